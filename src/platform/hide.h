#pragma once

// Keeping secrets out of the texts the job writes: an error text or an answer
// may quote a password, a key, or an address that holds one.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What stands where a secret was cut out: a mark rather than nothing, so
// that a line stays readable even when a short secret occurs in its words.
inline constexpr std::string_view kHiddenMark = "***";

struct Replacement {
  std::string from;
  std::string to = std::string(kHiddenMark);
};

// `text` with every appearance of each `from` replaced by its `to`, all
// found in `text` as given: a secret that holds or overlaps another is hidden
// whole, and no `to` is searched again. An empty `from` replaces nothing.
std::string Hide(std::string_view text, std::vector<Replacement> replacements);

// The same, each secret replaced by kHiddenMark.
std::string HideSecrets(std::string_view text, const std::vector<std::string>& secrets);

// A secret sent in a form, hidden as it is and as the form encoded it: a
// server that echoes the request may quote either.
std::string HideFormSecret(std::string_view text, std::string_view secret);

// What hides the user name and password of a proxy's address, as written
// there and percent-decoded, wherever a text quotes the address or the
// password alone. The address need not parse: libcurl's error texts quote
// a malformed one as it was given.
std::vector<Replacement> ProxyCredentials(std::string_view proxy);

}  // namespace platform
