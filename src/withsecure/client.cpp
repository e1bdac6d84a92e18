#include "withsecure/client.h"

#include <utility>

#include <fmt/format.h>

#include "platform/log.h"

namespace withsecure {

Client::Client(std::string apiBaseURL, platform::HttpClientOptions http)
    : apiBaseURL_(std::move(apiBaseURL)), http_(std::move(http)) {}

void Client::noteTransaction(
    const std::expected<platform::HttpResponse, platform::HttpError>& sent) {
  lastTransaction_.clear();
  const platform::HttpResponse* answer = nullptr;
  if (sent) {
    answer = &*sent;
  } else if (sent.error().kind == platform::HttpFailure::kBodyIncomplete) {
    answer = &sent.error().partial;
  }
  const std::string* id = answer != nullptr ? answer->Header("X-Transaction") : nullptr;
  if (id == nullptr) return;
  // It goes into a log line as it is: a plain id only, never the header's
  // bytes, whatever a server or proxy puts there.
  constexpr std::size_t kMaxTransactionLength = 128;
  if (id->empty() || id->size() > kMaxTransactionLength) return;
  for (const char c : *id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == ':';
    if (!plain) return;
  }
  lastTransaction_ = *id;
}

namespace {

bool refusesToken(const std::expected<platform::HttpResponse, platform::HttpError>& response) {
  return response ? response->status == 401
                  : response.error().kind == platform::HttpFailure::kBodyIncomplete &&
                        response.error().partial.status == 401;
}

}  // namespace

platform::Partial<std::string> Client::request(std::string_view method, std::string_view path,
                                               const std::optional<platform::Params>& params,
                                               std::string_view body) {
  std::string target(path);
  if (params) {
    target += '?';
    target += platform::EncodeForm(*params);
  }

  const std::string url = apiBaseURL_ + target;

  if (tokenEndsSoon()) {
    if (platform::Status renewed = renewToken(); !renewed) return {{}, std::move(renewed.error())};
  }
  auto response = exchange(method, url, body);
  // A refused token may have ended early (revoked, or a clock that differs
  // from ours): a new one gets a single second try.
  if (refusesToken(response) && credentials_ && renewOnRefusal_) {
    if (platform::Status renewed = renewToken(); !renewed) return {{}, std::move(renewed.error())};
    response = exchange(method, url, body);
    // A token refused as soon as it was issued did not end early: another one
    // would only be refused the same way, once per request.
    if (refusesToken(response)) {
      renewOnRefusal_ = false;
      platform::log::Warnf(
          "WithSecure token refused again right after a renewal: no further renewal on refusal "
          "in this run");
    }
  }

  if (!response) {
    platform::HttpError& error = response.error();
    switch (error.kind) {
      case platform::HttpFailure::kInvalidRequest:
        return {{}, platform::Error{fmt::format("error creating request: {}", error.message)}};
      case platform::HttpFailure::kNoResponse:
        return {{}, platform::Error{fmt::format("error sending request: {}", error.message)}};
      case platform::HttpFailure::kBodyIncomplete:
        if (error.partial.status >= 400) break;
        return {std::move(error.partial.body),
                platform::Error{fmt::format("error reading response body: {}", error.message)}};
    }
    return {{},
            platform::Error{fmt::format("error response status code: {}", error.partial.status)}};
  }
  if (response->status >= 400) {
    return {{}, platform::Error{fmt::format("error response status code: {}", response->status)}};
  }
  return {std::move(response->body), std::nullopt};
}

std::expected<platform::HttpResponse, platform::HttpError> Client::exchange(std::string_view method,
                                                                            const std::string& url,
                                                                            std::string_view body) {
  platform::HttpRequest req;
  req.method = std::string(method);
  req.url = url;
  if (!body.empty()) req.body = std::string(body);
  req.headers = {
      {"Accept", "application/json"},
      {"Content-Type", "application/json"},
      {"Authorization", "Bearer " + authToken_},
  };
  // An error answer is reported by its status alone.
  req.skipBodyOnErrorStatus = true;
  auto sent = http_.Send(req);
  noteTransaction(sent);
  return sent;
}

}  // namespace withsecure
