#pragma once

// Parameter sets and their form encoding, and the two escapings of addresses
// and their reading.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Keys compare byte by byte, so iteration order is the encoding order.
using Params = std::map<std::string, std::vector<std::string>>;

// Query component: unreserved bytes stay, a blank becomes "+", the rest %XX.
std::string QueryEscape(std::string_view text);

// One path segment: unreserved bytes stay, everything else %XX (a blank is %20).
std::string PathEscape(std::string_view text);

// %XX sequences decoded, as a server reads an address; a "%" without two hex
// digits after it stays as it is. With `plusIsBlank`, as a query or a form is
// read, "+" is a blank too.
std::string PercentDecode(std::string_view text, bool plusIsBlank = false);

// key=value pairs, keys ascending, values in stored order, joined by "&".
std::string EncodeForm(const Params& params);

}  // namespace platform
