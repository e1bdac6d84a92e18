#pragma once

// ASCII case folding and the loopback test. Protocol names (header names,
// schemes, hosts, level names, Salesforce's case-blind `=`) fold ASCII only:
// a locale must never change what matches.

#include <string>
#include <string_view>

namespace platform::ascii {

constexpr char ToLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLower(c);
  return out;
}

constexpr bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

// A host name of this machine: "localhost" in any case, an IPv4 address of
// 127.0.0.0/8, or "[::1]". Takes the host as an address writes it, without
// scheme or port. "127.example.com" is a name like any other, not loopback.
constexpr bool IsLoopbackHost(std::string_view host) {
  if (EqualFold(host, "localhost") || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  for (const char c : host) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

}  // namespace platform::ascii
