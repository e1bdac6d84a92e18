#include "withsecure/client.h"

#include <utility>

#include <fmt/format.h>

namespace withsecure {

Client::Client(std::string apiBaseURL, platform::HttpClientOptions http)
    : apiBaseURL_(std::move(apiBaseURL)), http_(std::move(http)) {}

platform::Partial<std::string> Client::request(std::string_view method, std::string_view path,
                                               const std::optional<platform::Params>& params,
                                               std::string_view body) {
  std::string target(path);
  if (params) {
    target += '?';
    target += platform::EncodeForm(*params);
  }

  platform::HttpRequest req;
  req.method = std::string(method);
  req.url = apiBaseURL_ + target;
  if (!body.empty()) req.body = std::string(body);
  req.headers = {
      {"Accept", "application/json"},
      {"Content-Type", "application/json"},
      {"Authorization", "Bearer " + authToken_},
  };
  // An error answer is reported by its status alone.
  req.skip_body_on_error_status = true;

  auto response = http_.Send(req);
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

}  // namespace withsecure
