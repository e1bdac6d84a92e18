#include "platform/form.h"

namespace platform {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string Escape(std::string_view text, bool blank_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out += ch;
    } else if (c == ' ' && blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view text) { return Escape(text, true); }
std::string PathEscape(std::string_view text) { return Escape(text, false); }

std::string EncodeForm(const Params& params) {
  std::string out;
  for (const auto& [key, values] : params) {
    const std::string escaped_key = QueryEscape(key);
    for (const std::string& value : values) {
      if (!out.empty()) out += '&';
      out += escaped_key;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

}  // namespace platform
