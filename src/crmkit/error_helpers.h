#pragma once

// The error value of a request that Salesforce refused.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace crmkit {

struct SalesforceError {
  std::string Message;  // the whole text; the only part callers log
  std::int64_t HttpCode = 0;
  std::string ErrorCode;     // empty when the body gave none
  std::string ErrorMessage;  // empty when the body gave none

  const std::string& Error() const { return Message; }
  platform::Error AsError() const { return platform::Error{Message}; }
};

// Reads the refusal's body as a JSON error list, else as a SOAP fault, else
// keeps it as raw text. Never fails.
SalesforceError ParseSalesforceError(std::int64_t statusCode, std::string_view responseBody);

}  // namespace crmkit
