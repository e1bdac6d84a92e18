#pragma once

// The WithSecure API session: the base address, one HTTP client for every
// exchange (so the connection is reused), and the bearer token.

#include <expected>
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
  // every later request. The token is left alone on any error.
  platform::Status Init(const std::string& clientId, const std::string& clientSecret);

  // Every organization the API client may see, in the answer's order. A full
  // page of 1000 is refused rather than silently truncated, since paging is
  // not followed. On error the list is empty.
  platform::Partial<std::vector<Organization>> GetOrganizations();

  // Every device of the organization, page after page in the order received.
  // With an error, also the devices of the pages that came before the failure.
  platform::Partial<std::vector<Device>> GetDevices(const std::string& orgID);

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

  std::string apiBaseURL_;
  platform::HttpClient http_;
  std::string authToken_;  // never logged
  std::string lastTransaction_;
};

}  // namespace withsecure
