// The token exchange: the OAuth 2.0 client-credentials grant against the API's
// own token address.

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/form.h"
#include "platform/http_client.h"
#include "withsecure/client.h"
#include "withsecure/decode_internal.h"

namespace withsecure {

platform::Status Client::Init(const std::string& clientId, const std::string& clientSecret) {
  platform::HttpRequest req;
  req.method = "POST";
  req.url = apiBaseURL_ + "as/token.oauth2";
  req.body = platform::EncodeForm(
      {{"grant_type", {"client_credentials"}}, {"scope", {"connect.api.read"}}});
  req.headers = {
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Accept", "application/json"},
  };
  // Used as given: the identifier may itself hold a colon.
  req.basic_auth = platform::BasicAuth{clientId, clientSecret};
  req.skip_body_on_error_status = true;

  auto response = http_.Send(req);
  noteTransaction(response);
  std::string_view body;
  if (response) {
    if (response->status >= 400)
      return platform::Fail(fmt::format("error response status code: {}", response->status));
    body = response->body;
  } else {
    const platform::HttpError& error = response.error();
    switch (error.kind) {
      case platform::HttpFailure::kInvalidRequest:
        return platform::Fail(fmt::format("error creating login request: {}", error.message));
      case platform::HttpFailure::kNoResponse:
        return platform::Fail(fmt::format("error sending login request: {}", error.message));
      case platform::HttpFailure::kBodyIncomplete:
        if (error.partial.status >= 400)
          return platform::Fail(
              fmt::format("error response status code: {}", error.partial.status));
        // Only the first JSON value counts: if it arrived whole before the
        // transfer broke off, the token is good.
        if (firstValueLength(error.partial.body) == 0)
          return platform::Fail(fmt::format("error decoding login response: {}", error.message));
        body = error.partial.body;
        break;
    }
  }

  auto decoded = decodeAuth(body);
  if (!decoded)
    return platform::Fail(
        fmt::format("error decoding login response: {}", decoded.error().message));
  authToken_ = std::move(decoded->AccessToken);
  return {};
}

}  // namespace withsecure
