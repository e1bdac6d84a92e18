// The WithSecure devices page decoder on arbitrary bodies.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "withsecure/decode_internal.h"

namespace {

// The nanosecond part must stay below one full second, so 999,999,999 is the largest value that
// passes.
void checkInstant(const platform::Timestamp& t) {
  FUZZ_CHECK(t.nanos >= 0 && t.nanos < 1'000'000'000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto decoded = withsecure::DecodeDevices(body);
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().message.empty());
    return 0;
  }
  for (const withsecure::Device& device : decoded->Items) {
    // These run for each device, whatever the body gave for it, so a time the page leaves out must
    // also end up with nanoseconds in range.
    checkInstant(device.RegistrationTimestamp);
    checkInstant(device.StatusUpdateTimestamp);
    checkInstant(device.MalwareDbUpdateTimestamp);
    checkInstant(device.PatchLastScanTimestamp);
    checkInstant(device.PatchLastInstallTimestamp);
  }
  return 0;
}
