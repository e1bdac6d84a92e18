#pragma once

// Guards for the package state that tests swap to point a package at a
// stand-in: addresses, tokens, sessions and clients. A fixture holds the
// guard of each package it touches; when the guard goes, the state is what it
// was before, whatever the test set.

#include <chrono>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "crmkit/force.h"
#include "notifs/main.h"
#include "platform/http_client.h"
#include "salesforce/vars.h"
#include "withsecure/vars.h"

namespace testsupport {

// Puts each variable back when the guard goes. A copyable value is copied and
// stays as it is meanwhile; a client or session, which cannot be copied, is
// taken out, so the test starts without one.
template <class... T>
class Restore {
 public:
  explicit Restore(T&... variables) : places_(variables...), saved_(take(variables)...) {}
  ~Restore() {
    std::apply([this](auto&... saved) { putBack(saved...); }, saved_);
  }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  template <class V>
  static V take(V& variable) {
    if constexpr (std::copy_constructible<V>) {
      return variable;
    } else {
      return std::exchange(variable, V{});
    }
  }
  template <class... S>
  void putBack(S&... saved) {
    std::apply([&](auto&... places) { ((places = std::move(saved)), ...); }, places_);
  }

  std::tuple<T&...> places_;
  std::tuple<T...> saved_;
};

template <class... T>
Restore(T&...) -> Restore<T...>;

// WithSecure: the API address, the token, and the client with its time limit.
class WithSecureState {
  Restore<std::string, std::string, std::chrono::milliseconds, std::optional<platform::HttpClient>>
      saved_{withsecure::apiBaseURL, withsecure::authToken, withsecure::exchangeTimeout,
             withsecure::httpClient};
};

// Salesforce: the login address and the session. A session keeps a connection
// to its server open, so a fixture declares this guard after its stand-in:
// the test's session then closes before the stand-in stops.
class SalesforceState {
  Restore<std::string, std::unique_ptr<crmkit::Client>> saved_{salesforce::loginURL,
                                                               salesforce::client};
};

// Teams: the webhook address and the message format.
class TeamsState {
  Restore<std::string, notifs::TeamsFormat> saved_{notifs::URL, notifs::Format};
};

}  // namespace testsupport
