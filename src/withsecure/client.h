#pragma once

// The WithSecure API session: the base address, one HTTP client for every
// exchange (so the connection is reused), and the bearer token.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/form.h"
#include "platform/http_client.h"
#include "withsecure/devices.h"
#include "withsecure/organizations.h"

namespace withsecure {

class Client {
 public:
  // `apiBaseURL` is scheme, host and a final "/": API paths are appended to it
  // without a separator. `http` sets the limit of each exchange and the proxies.
  Client(std::string apiBaseURL, platform::HttpClientOptions http);

  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Obtains a bearer token with the client-credentials grant and keeps it for
  // every later request. The token is left alone on any error. The
  // credentials are kept too: a token lives about 30 minutes, and a long run
  // obtains new ones with the same exchange.
  platform::Status Init(const std::string& clientId, const std::string& clientSecret);

  // Tokens obtained after Init's, each logged as it came: before a token
  // ends, and once for a request refused with 401. Once a request is refused
  // again right after its new token, no refusal renews the token for the rest
  // of the run; renewals before a token ends go on.
  int Renewals() const { return renewals_; }

  // Every organization the API client may see, in the answer's order. A full
  // page of 1000 is refused rather than silently truncated, since paging is
  // not followed. On error the list is empty.
  platform::Partial<std::vector<Organization>> GetOrganizations();

  // Every device of the organization, page after page in the order received.
  // With an error, also the devices of the pages that came before the failure.
  platform::Partial<std::vector<Device>> GetDevices(const std::string& orgID);

  // The same pages handed to `onPage` one at a time, as each arrives, so that
  // a caller keeps only what it takes out of them. An error when a page
  // fails; the pages before it were handed over.
  platform::Status ForEachDevicePage(const std::string& orgID,
                                     const std::function<void(std::vector<Device>&)>& onPage);

  // The X-Transaction id of the answer to the last exchange, which WithSecure's
  // support asks for; empty when no answer came, it had none, or it was not a
  // plain id.
  const std::string& LastTransaction() const { return lastTransaction_; }

 private:
  friend struct ClientInternals;  // client_internal.h, for the package's tests

  // One authenticated exchange: apiBaseURL + path (+ "?" and the encoded
  // params when a set is given, even an empty one). Returns the whole body, or
  // an error; after a failed body read, the bytes that did arrive come with it.
  platform::Partial<std::string> request(std::string_view method, std::string_view path,
                                         const std::optional<platform::Params>& params,
                                         std::string_view body);

  // Keeps the answer's X-Transaction, or clears it when none came.
  void noteTransaction(const std::expected<platform::HttpResponse, platform::HttpError>& sent);
  // The token exchange with the kept credentials; on success the new token,
  // its life and when it was asked for replace the old ones.
  platform::Status obtainToken();
  // A new token in place of one that is about to end or was refused; the
  // error is the start-up's text for a failed token request.
  platform::Status renewToken();
  // How long after its request the token is renewed; nothing for a token
  // without a life, which only a refusal renews.
  std::optional<std::chrono::milliseconds> tokenRenewedAfter() const;
  bool tokenEndsSoon() const;
  // One exchange with the current token, its answer as it came and its
  // X-Transaction kept.
  std::expected<platform::HttpResponse, platform::HttpError> exchange(std::string_view method,
                                                                      const std::string& url,
                                                                      std::string_view body);

  std::string apiBaseURL_;
  platform::HttpClient http_;
  std::string authToken_;  // never logged
  std::string lastTransaction_;
  // Set by Init; without them (tests that hand a token in) nothing is renewed.
  std::optional<platform::BasicAuth> credentials_;  // never logged
  // The token's expires_in, at most kLongestTokenLife (0: not given, so only
  // a refusal renews it), and the monotonic instant its request was sent,
  // which errs on the early side.
  static constexpr std::chrono::seconds kLongestTokenLife = std::chrono::hours(24);
  std::chrono::seconds tokenLife_{0};
  std::chrono::steady_clock::time_point tokenAskedAt_{};
  bool renewOnRefusal_ = true;
  int renewals_ = 0;
};

}  // namespace withsecure
