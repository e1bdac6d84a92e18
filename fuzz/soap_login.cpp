// The SOAP login answer reader on arbitrary bodies.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "crmkit/answers_internal.h"
#include "crmkit/force_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  crmkit::loginResponse decoded;
  if (const platform::Status status = crmkit::DecodeLoginResponse(body, decoded); !status) {
    FUZZ_CHECK(!status.error().message.empty());
    return 0;
  }
  // The session's server address is cut down to scheme and host whatever it is.
  FUZZ_CHECK(!crmkit::parseHost(decoded.serverURL).empty());
  return 0;
}
