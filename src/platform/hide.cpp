#include "platform/hide.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/form.h"

namespace platform {

std::string Hide(std::string_view text, std::vector<Replacement> replacements) {
  // Every place a secret shows in the text as given, and no other: a mark or
  // a replacement is never searched again. Where two places overlap they go
  // as one, under what replaces the one that starts first (the longer one
  // where both start together), so no part of either shows.
  std::stable_sort(
      replacements.begin(), replacements.end(),
      [](const Replacement& a, const Replacement& b) { return a.from.size() > b.from.size(); });
  struct Place {
    std::size_t begin;
    std::size_t end;
    const Replacement* by;
  };
  std::vector<Place> places;
  for (const Replacement& r : replacements) {
    if (r.from.empty() || r.from == r.to) continue;
    for (std::size_t at = text.find(r.from); at != std::string_view::npos;
         at = text.find(r.from, at + 1))
      places.push_back({at, at + r.from.size(), &r});
  }
  // An answer body may be megabytes long: it is copied only where a secret shows.
  if (places.empty()) return std::string(text);
  std::stable_sort(places.begin(), places.end(),
                   [](const Place& a, const Place& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t i = 0; i < places.size();) {
    const Place& first = places[i];
    std::size_t end = first.end;
    for (++i; i < places.size() && places[i].begin < end; ++i) end = std::max(end, places[i].end);
    out.append(text, done, first.begin - done);
    out += first.by->to;
    done = end;
  }
  out.append(text, done);
  return out;
}

std::string HideSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::vector<Replacement> replacements;
  replacements.reserve(secrets.size());
  for (const std::string& secret : secrets) replacements.push_back({secret});
  return Hide(text, std::move(replacements));
}

std::string HideFormSecret(std::string_view text, std::string_view secret) {
  return HideSecrets(text, {std::string(secret), QueryEscape(secret)});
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
