/*
 * Percent-encodes text and decodes it again, byte by byte. Both escapings share one routine and
 * differ only in how a blank is written; the form encoder passes keys and values through the query
 * one.
 */
#include "platform/form.h"

#include <cstddef>

namespace platform {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string escape(std::string_view text, bool blankAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so that a byte from 0x80 up still gives table indexes of 0 to 15: 0xC3 becomes
    // "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else if (c == ' ' && blankAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = i + 2 < text.size() && text[i] == '%' ? hexValue(text[i + 1]) : -1;
    const int low = high < 0 ? -1 : hexValue(text[i + 2]);
    // A sequence that fails costs only its "%", and the next byte is looked at afresh: "%%41"
    // gives "%A".
    if (low >= 0) {
      out += static_cast<char>(high << 4 | low);
      i += 2;
    } else {
      out += plusIsBlank && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

std::string QueryEscape(std::string_view text) { return escape(text, true); }
std::string PathEscape(std::string_view text) { return escape(text, false); }

std::string EncodeForm(const Params& params) {
  std::string out;
  for (const auto& [key, values] : params) {
    const std::string escapedKey = QueryEscape(key);
    for (const std::string& value : values) {
      // Each pair adds at least its "=", so `out` is empty only before the first one; a key
      // without values writes nothing.
      if (!out.empty()) out += '&';
      out += escapedKey;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

}  // namespace platform
