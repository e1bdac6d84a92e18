#pragma once

#include <string>
#include <string_view>

namespace salesforce {

// A SOQL string literal: quoted, with backslashes and single quotes escaped,
// so that outside values cannot change what a query selects.
std::string soqlLiteral(std::string_view value);

}  // namespace salesforce
