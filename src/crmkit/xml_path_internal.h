#pragma once

// Reading fields of an XML answer by element paths below the root element:
// local names joined by ">", so namespace prefixes play no part. Only the
// package and its tests include this header.

#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "platform/error.h"

namespace crmkit {

// Parses `body` into `doc`; fails when it is not XML with a root element.
platform::Status XMLParse(std::string_view body, pugi::xml_document& doc);

// The element's name without its namespace prefix.
std::string_view XMLLocalName(const pugi::xml_node& node);

// Character data directly inside the first element at `path` below `root`,
// entities resolved; empty text when there is no such element.
std::string XMLText(const pugi::xml_node& root, std::string_view path);

}  // namespace crmkit
