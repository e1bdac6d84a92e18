/*
 * Sends a login request and sorts the outcome into a whole response, a partial one with its read
 * error, or a logged failure.
 */
#include "crmkit/login_exchange_internal.h"

#include <utility>

#include "platform/linelog.h"

namespace crmkit {

platform::Result<LoginAnswer> SendLogin(platform::HttpClient& client,
                                        const platform::HttpRequest& request) {
  auto sent = client.Send(request);
  if (sent) return LoginAnswer{std::move(*sent), std::nullopt};
  // Counts as success, so that the caller can judge the status first and readError after it.
  if (sent.error().kind == platform::HttpFailure::kBodyIncomplete) {
    return LoginAnswer{std::move(sent.error().partial), sent.error().message};
  }
  const char* what = sent.error().kind == platform::HttpFailure::kInvalidRequest
                         ? "error occurred creating request,"
                         : "error occurred submitting request,";
  platform::linelog::Println("[crmkit]", what, sent.error().message);
  return platform::Fail(sent.error().message);
}

}  // namespace crmkit
