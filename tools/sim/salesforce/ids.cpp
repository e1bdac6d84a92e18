/*
 * Builds record ids and tests their shape. A serial becomes nine base-62 digits behind the key
 * prefix, and the letter case of those 15 characters is folded into a three-character suffix.
 */
#include "sim/salesforce/ids.h"

namespace sim {

std::string IdChecksum(std::string_view id15) {
  static constexpr std::string_view kSuffix = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  std::string out;
  for (std::size_t chunk = 0; chunk < 3; ++chunk) {
    unsigned flags = 0;
    for (std::size_t i = 0; i < 5; ++i) {
      char c = id15[chunk * 5 + i];
      // Bit i marks an uppercase letter, so flags stays within the 32 entries of kSuffix: "00D7Q"
      // sets bits 2 and 4, giving 20 and 'U'.
      if (c >= 'A' && c <= 'Z') flags |= 1u << i;
    }
    out.push_back(kSuffix[flags]);
  }
  return out;
}

std::string MakeId(std::string_view keyPrefix, std::uint64_t serial) {
  static constexpr std::string_view kBase62 =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Prefix, a two-character instance part, one reserved "0", then nine digits.
  std::string digits(9, '0');
  // Fills from the right, so serial 62 becomes "000000010".
  for (int i = 8; i >= 0 && serial > 0; --i) {
    digits[i] = kBase62[serial % 62];
    serial /= 62;
  }
  std::string id15 = std::string(keyPrefix) + "7Q0" + digits;
  return id15 + IdChecksum(id15);
}

bool LooksLikeId(std::string_view text) {
  if (text.size() != 15 && text.size() != 18) return false;
  for (char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace sim
