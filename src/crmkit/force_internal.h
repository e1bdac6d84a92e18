#pragma once

// Helpers of the session's own units. Only the package and its tests include
// this header.

#include <string>

namespace crmkit {

// scheme://host[:port] of an address, or "Failed to parse URL input".
std::string parseHost(const std::string& input);

}  // namespace crmkit
