#pragma once

// The exchange both logins share: send the request, keep an answer whose body
// broke off part way with what was read, and write the diagnostic line of a
// request that could not be built or sent. Only the package and its tests
// include this header.

#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/http_client.h"

namespace crmkit {

struct LoginAnswer {
  platform::HttpResponse response;
  std::optional<std::string> readError;  // why the body is incomplete, if it is
};

platform::Result<LoginAnswer> SendLogin(platform::HttpClient& client,
                                        const platform::HttpRequest& request);

}  // namespace crmkit
