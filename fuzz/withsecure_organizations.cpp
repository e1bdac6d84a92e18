// The WithSecure organisations page decoder on arbitrary bodies.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "withsecure/decode_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto decoded = withsecure::DecodeOrganizations(body);

  // White space after the one value is allowed; anything else is not.
  const auto spaced = withsecure::DecodeOrganizations(std::string(body) + " \r\n\t");
  FUZZ_CHECK(spaced.has_value() == decoded.has_value());
  if (decoded) {
    FUZZ_CHECK(spaced->Anchor == decoded->Anchor);
    FUZZ_CHECK(spaced->Items.size() == decoded->Items.size());
    FUZZ_CHECK(!withsecure::DecodeOrganizations(std::string(body) + " x"));
  }
  return 0;
}
