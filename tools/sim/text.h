#pragma once

// Small text helpers shared by the simulated services: percent-decoding,
// query strings, Base64, XML escaping and ASCII case folding.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// %XX sequences decoded; with plusIsSpace a "+" becomes a blank (query
// components) and stays a "+" otherwise (path segments). Nothing for a broken
// escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=2" into decoded pairs in order; nothing when an escape is broken.
std::optional<QueryPairs> ParseQuery(std::string_view query);

// The first value under key, if any.
std::optional<std::string> QueryValue(const QueryPairs& pairs, std::string_view key);

// Raw path segments after prefix, split at "/" and decoded one by one, so an
// escaped "/" stays inside its segment.
std::optional<std::vector<std::string>> PathSegments(std::string_view path);

std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);
// base64url without padding, as JWS writes it.
std::optional<std::string> Base64UrlDecode(std::string_view text);

std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWith(std::string_view text, std::string_view prefix);

// Text for an XML element or attribute: the five special characters as entities.
std::string XmlEscape(std::string_view text);

// Number of Unicode code points in UTF-8 text (continuation bytes skipped).
std::size_t CodePoints(std::string_view text);

}  // namespace sim
