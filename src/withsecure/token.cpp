// The token exchange: the OAuth 2.0 client-credentials grant against the API's
// own token address.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/form.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "withsecure/client.h"
#include "withsecure/decode_internal.h"

namespace withsecure {

platform::Status Client::Init(const std::string& clientId, const std::string& clientSecret) {
  credentials_ = platform::BasicAuth{clientId, clientSecret};
  return obtainToken();
}

platform::Status Client::obtainToken() {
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
  req.basicAuth = credentials_;
  req.skipBodyOnErrorStatus = true;

  const auto askedAt = std::chrono::steady_clock::now();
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
        if (FirstValueLength(error.partial.body) == 0)
          return platform::Fail(fmt::format("error decoding login response: {}", error.message));
        body = error.partial.body;
        break;
    }
  }

  auto decoded = DecodeAuth(body);
  if (!decoded)
    return platform::Fail(
        fmt::format("error decoding login response: {}", decoded.error().message));
  authToken_ = std::move(decoded->AccessToken);
  // Taken to live a day at most: a daily run needs no more, and an
  // expires_in near the integer's limit would overflow the clock's arithmetic.
  tokenLife_ = std::chrono::seconds(
      std::clamp<std::int64_t>(decoded->ExpiresIn, 0, kLongestTokenLife.count()));
  tokenAskedAt_ = askedAt;
  return {};
}

std::optional<std::chrono::milliseconds> Client::tokenRenewedAfter() const {
  if (!credentials_ || tokenLife_.count() == 0) return std::nullopt;
  // A minute of margin covers a slow request; a token that lives only a few
  // minutes gets a quarter of its life instead, or every request would renew it.
  const std::chrono::milliseconds life = tokenLife_;
  return life - std::min<std::chrono::milliseconds>(std::chrono::seconds(60), life / 4);
}

bool Client::tokenEndsSoon() const {
  const auto renewedAfter = tokenRenewedAfter();
  return renewedAfter && std::chrono::steady_clock::now() - tokenAskedAt_ >= *renewedAfter;
}

platform::Status Client::renewToken() {
  if (const platform::Status obtained = obtainToken(); !obtained)
    return platform::Fail(fmt::format("Initializing WithSecure: {}", obtained.error().message));
  ++renewals_;
  platform::log::Infof("WithSecure token renewed");
  return {};
}

}  // namespace withsecure
