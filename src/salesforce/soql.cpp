/*
 * Builds quoted SOQL literals byte by byte: O'Neil becomes 'O\'Neil', no text ''.
 */
#include "salesforce/records_internal.h"

namespace salesforce {

std::string SOQLLiteral(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace salesforce
