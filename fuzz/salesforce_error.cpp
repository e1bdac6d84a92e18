// The Salesforce refusal reader on arbitrary bodies and status codes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "check.h"
#include "crmkit/error_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes pick the status code, the rest is the body.
  std::int64_t status = 400;
  if (size >= 2) {
    status = 100 + (data[0] << 8 | data[1]) % 500;
    data += 2;
    size -= 2;
  }
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const crmkit::SalesforceError error = crmkit::ParseSalesforceError(status, body);

  FUZZ_CHECK(error.HttpCode == status);
  // Either the body read as an error and the text is built from its parts, or
  // the body is kept as it came.
  const std::string built =
      fmt::format("[crmkit] Error. http code: {} Error Message:  {} Error Code: {}", status,
                  error.ErrorMessage, error.ErrorCode);
  FUZZ_CHECK(error.Message == built ||
             (error.Message == body && error.ErrorCode.empty() && error.ErrorMessage.empty()));
  FUZZ_CHECK(error.AsError().message == error.Message);
  return 0;
}
