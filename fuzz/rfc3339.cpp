// The RFC 3339 instant parser on arbitrary text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "platform/timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = platform::ParseRFC3339(text);
  if (!parsed) return 0;

  FUZZ_CHECK(parsed->nanos >= 0 && parsed->nanos < 1'000'000'000);
  FUZZ_CHECK(parsed->offset > -86400 && parsed->offset < 86400);

  // The whole-seconds text reads back as the same second in the same offset.
  const auto again = platform::ParseRFC3339(platform::FormatRFC3339Seconds(*parsed));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->seconds == parsed->seconds);
  FUZZ_CHECK(again->offset == parsed->offset);
  FUZZ_CHECK(again->nanos == 0);

  FUZZ_CHECK(!platform::FormatDefault(*parsed).empty());
  return 0;
}
