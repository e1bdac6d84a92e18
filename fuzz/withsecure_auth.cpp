// The WithSecure token answer decoder on arbitrary bodies.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "withsecure/decode_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto decoded = withsecure::DecodeAuth(body);

  const std::size_t length = withsecure::FirstValueLength(body);
  FUZZ_CHECK(length <= size);

  // Only the first value counts: once an object is complete, what follows it
  // changes nothing.
  const std::size_t start = body.find_first_not_of(" \t\r\n");
  if (length > 0 && body[start] == '{') {
    const std::string longer = std::string(body) + "\0]}{\"access_token\":\"other\"}";
    const auto again = withsecure::DecodeAuth(longer);
    FUZZ_CHECK(again.has_value() == decoded.has_value());
    if (decoded) {
      FUZZ_CHECK(again->AccessToken == decoded->AccessToken);
      FUZZ_CHECK(again->TokenType == decoded->TokenType);
      FUZZ_CHECK(again->ExpiresIn == decoded->ExpiresIn);
    }
  }
  return 0;
}
