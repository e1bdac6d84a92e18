#pragma once

// Readers of Salesforce answer bodies. Pure functions of the bytes, so they can
// be tested and fuzzed without a network. Only the package, its tests and
// fuzzers include this header.

#include <string>
#include <string_view>

#include "crmkit/force.h"
#include "platform/error.h"

namespace crmkit {

// The fields of a SOAP login answer that the session keeps.
struct loginResponse {
  std::string serverURL;
  std::string sessionID;
  std::string userID;
  std::string userEmail;
  std::string userFullName;
  std::string userName;
};

// Fails unless the body is XML whose root is an Envelope; an absent field
// reads as empty text.
platform::Status DecodeLoginResponse(std::string_view body, loginResponse& out);

// One page of a query answer; a top-level null leaves `result` as it is.
platform::Status DecodeQueryResult(std::string_view data, QueryResult& result);

}  // namespace crmkit
