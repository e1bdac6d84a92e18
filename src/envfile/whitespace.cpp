#include <cstddef>
#include <string_view>

#include "envfile/envfile_internal.h"

namespace envfile {
namespace {

// Every Unicode white space character as UTF-8. The multi-byte ones start with
// a lead byte, so a prefix or suffix match is always a whole character.
constexpr std::string_view kSpaces[] = {
    " ",
    "\t",
    "\n",
    "\v",
    "\f",
    "\r",
    "\xc2\x85",      // U+0085
    "\xc2\xa0",      // U+00A0
    "\xe1\x9a\x80",  // U+1680
    "\xe2\x80\x80",
    "\xe2\x80\x81",
    "\xe2\x80\x82",
    "\xe2\x80\x83",  // U+2000..
    "\xe2\x80\x84",
    "\xe2\x80\x85",
    "\xe2\x80\x86",
    "\xe2\x80\x87",
    "\xe2\x80\x88",
    "\xe2\x80\x89",
    "\xe2\x80\x8a",  // ..U+200A
    "\xe2\x80\xa8",
    "\xe2\x80\xa9",  // U+2028, U+2029
    "\xe2\x80\xaf",  // U+202F
    "\xe2\x81\x9f",  // U+205F
    "\xe3\x80\x80",  // U+3000
};

std::size_t leadingSpace(std::string_view text) {
  for (std::string_view s : kSpaces)
    if (text.starts_with(s)) return s.size();
  return 0;
}

std::size_t trailingSpace(std::string_view text) {
  for (std::string_view s : kSpaces)
    if (text.ends_with(s)) return s.size();
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (std::size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (std::size_t n = trailingSpace(text)) text.remove_suffix(n);
  return text;
}

}  // namespace envfile
