/*
 * Appends JSON strings and numbers to text the caller owns, keeping no state between calls.
 * AppendString copies runs of plain ASCII whole and handles what stops a run one character at a
 * time, asking validSequenceLength about bytes from 0x80 up. The number functions format straight
 * onto the end of the same text, so a document is built by calling them in output order.
 */
#include "platform/json_writer.h"

#include <cmath>

#include "platform/fmt_engine.h"

// An explicit instantiation definition: it emits fmt's char formatting core in this object file,
// and a program may hold just one such definition.
template void fmt::detail::vformat_to<char>(fmt::detail::buffer<char>& buf, fmt::string_view format,
                                            fmt::basic_format_args<fmt::buffer_context<char>> args,
                                            fmt::detail::locale_ref loc);

namespace platform::json {
namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when invalid.
size_t validSequenceLength(std::string_view text, size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  size_t len = 0;
  // Range of the second byte, which some lead bytes narrow: E0 and F0 raise the low end to refuse
  // overlong forms, and F4 lowers the high end to stop at U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII; they end in the
  // last branch, as stray continuation bytes do.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and checking first keeps the loop below
  // within bounds.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    const unsigned min = k == 1 ? lo : 0x80;
    const unsigned max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
  }
  return len;
}

// ASCII that is written as itself.
bool isPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // A run of characters that need no escape goes out in one piece.
    size_t plain = i;
    while (plain < text.size() && isPlain(static_cast<unsigned char>(text[plain]))) ++plain;
    if (plain > i) {
      out.append(text.data() + i, plain - i);
      i = plain;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const size_t len = validSequenceLength(text, i);
    if (len == 0) {
      // Just one byte is skipped, so the scan resumes at the very next one: E2 82 41 gives two
      // replacements and then "A".
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // The mask above drops the lowest bit and so matches A8 and A9 together; this line tells
      // them apart.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendString(out, text);
  return out;
}

void AppendInt(std::string& out, std::int64_t value) {
  fmt::format_to(std::back_inserter(out), "{}", value);
}

bool AppendDouble(std::string& out, double value) {
  // On failure nothing has been appended, so the caller can still write another value in this
  // place.
  if (!std::isfinite(value)) return false;
  // Integral values print without a fraction or exponent while they are exact.
  if (value == std::trunc(value) && std::fabs(value) < 1e21) {
    // 1e20 prints here as 100000000000000000000, where the other branch would give 1e+20.
    fmt::format_to(std::back_inserter(out), "{:.0f}", value);
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
  return true;
}

}  // namespace platform::json
