#pragma once

// What the package's tests reach inside a Client: the raw exchange under every
// listing, and the token, which they set to watch it go out. Only the package's
// tests include this header.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/form.h"
#include "withsecure/client.h"

namespace withsecure {

struct ClientInternals {
  static platform::Partial<std::string> request(Client& client, std::string_view method,
                                                std::string_view path,
                                                const std::optional<platform::Params>& params,
                                                std::string_view body) {
    return client.request(method, path, params, body);
  }

  static std::string& Token(Client& client) { return client.authToken_; }

  static std::optional<std::chrono::milliseconds> TokenRenewedAfter(const Client& client) {
    return client.tokenRenewedAfter();
  }
};

}  // namespace withsecure
