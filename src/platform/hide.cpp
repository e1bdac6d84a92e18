#include "platform/hide.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/form.h"

namespace platform {
namespace {

// One pass per replacement over what the earlier ones left, never over the
// marks they put in.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, done)) {
    out.append(text, done, at - done);
    out += to;
    done = at + from.size();
  }
  out.append(text, done);
  return out;
}

}  // namespace

std::string Hide(std::string_view text, std::vector<Replacement> replacements) {
  std::stable_sort(
      replacements.begin(), replacements.end(),
      [](const Replacement& a, const Replacement& b) { return a.from.size() > b.from.size(); });
  std::string out(text);
  for (const Replacement& r : replacements) {
    // An answer body may be megabytes long: it is copied only where a secret shows.
    if (!r.from.empty() && r.from != r.to && out.find(r.from) != std::string::npos)
      out = replaceAll(out, r.from, r.to);
  }
  return out;
}

std::string HideSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::vector<Replacement> replacements;
  replacements.reserve(secrets.size());
  for (const std::string& secret : secrets) replacements.push_back({secret});
  return Hide(text, std::move(replacements));
}

std::vector<Replacement> ProxyCredentials(std::string_view proxy) {
  // The user information ends at the last "@": a password may hold a "/" or
  // a blank that no parser takes, and the text then quotes it all the same.
  const std::size_t scheme = proxy.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t at = proxy.rfind('@');
  if (at == std::string_view::npos || at < start) return {};
  const std::string_view userinfo = proxy.substr(start, at - start);
  std::vector<Replacement> hide;
  // In the address the user name goes too, and the "@" stays to show where.
  for (const std::string& form : {std::string(userinfo), PercentDecode(userinfo)})
    hide.push_back({form + "@", std::string(kHiddenMark) + "@"});
  if (const std::size_t colon = userinfo.find(':'); colon != std::string_view::npos) {
    const std::string_view password = userinfo.substr(colon + 1);
    hide.push_back({std::string(password)});
    hide.push_back({PercentDecode(password)});
  }
  return hide;
}

}  // namespace platform
