#pragma once

// Writing JSON text. Strings are written safe for embedding in HTML: "<", ">"
// and "&" become \u003c, \u003e and \u0026, U+2028 and U+2029 are escaped, and
// bytes that are not valid UTF-8 become U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::json {

void AppendString(std::string& out, std::string_view text);
std::string Quote(std::string_view text);

void AppendInt(std::string& out, std::int64_t value);

// Shortest text that reads back as the same double; false for NaN and infinities,
// which have no JSON form.
bool AppendDouble(std::string& out, double value);

}  // namespace platform::json
