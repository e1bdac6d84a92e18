/*
 * Opens Salesforce sessions by password, client credentials or signed JWT, and renews a running
 * one in place. OpenSession picks the login from the alternative that the settings hold; each
 * login builds a new client, makes its login call on it and passes both through `opened`, which
 * gives back either the client or the wrapped error. Reopen takes the same path, then hands the
 * new session's id and address to the client that the caller already holds.
 */
#include "salesforce/session.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "crmkit/jwt.h"

namespace salesforce {
namespace {

using Session = platform::Result<std::unique_ptr<crmkit::Client>>;

std::unexpected<platform::Error> loginFailed(const platform::Error& cause) {
  return platform::Fail(fmt::format("connexion impossible à salesforce :\n{}", cause.message));
}

// Takes the client by value: when the login failed it is destroyed here, and the caller gets only
// the error.
Session opened(std::unique_ptr<crmkit::Client> client, const platform::Status& login) {
  if (!login) return loginFailed(login.error());
  return client;
}

// Reads the wall clock, not a steady one, because the server compares the assertion's expiry with
// its own time of day.
std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Session Login(const std::string& loginURL, const PasswordLogin& login,
              const platform::HttpClientOptions& http) {
  auto client = crmkit::NewClient(loginURL, login.clientID, kAPIVersion, http);
  const platform::Status status =
      client->LoginPassword(login.user, login.password, login.securityToken);
  return opened(std::move(client), status);
}

Session LoginClientCredentials(const ClientCredentialsLogin& login,
                               const platform::HttpClientOptions& http) {
  auto client = crmkit::NewClient(login.orgAddress, login.clientID, kAPIVersion, http);
  const platform::Status status = client->LoginClientCredentials(login.clientSecret);
  return opened(std::move(client), status);
}

platform::Result<std::string> SignAssertion(const JWTLogin& login) {
  return crmkit::SignJWT({.iss = login.clientID,
                          .sub = login.user,
                          .aud = login.audience,
                          .exp = unixNow() + crmkit::kJWTLifetimeSeconds},
                         login.privateKeyPEM);
}

Session LoginJWT(const JWTLogin& login, const platform::HttpClientOptions& http) {
  auto assertion = SignAssertion(login);
  // Signing comes first, so a key that cannot sign ends the login before a client is made.
  if (!assertion) return loginFailed(assertion.error());
  auto client = crmkit::NewClient(login.orgAddress, login.clientID, kAPIVersion, http);
  const platform::Status status = client->LoginJWT(*assertion);
  return opened(std::move(client), status);
}

Session OpenSession(const LoginSettings& settings, const std::string& loginURL,
                    const platform::HttpClientOptions& http) {
  if (const auto* password = std::get_if<PasswordLogin>(&settings))
    return Login(loginURL, *password, http);
  if (const auto* clientCredentials = std::get_if<ClientCredentialsLogin>(&settings))
    return LoginClientCredentials(*clientCredentials, http);
  // The two other alternatives are ruled out by now. A fourth one added to LoginSettings would
  // land here and make std::get throw.
  return LoginJWT(std::get<JWTLogin>(settings), http);
}

platform::Status Reopen(crmkit::Client& client, const LoginSettings& settings,
                        const std::string& loginURL, const platform::HttpClientOptions& http) {
  auto session = OpenSession(settings, loginURL, http);
  // A failed login returns before `client` is touched; the error already carries the login prefix.
  if (!session) return platform::Fail(std::move(session.error()));
  client.Resume((*session)->SessionID(), (*session)->InstanceURL());
  return {};
}

}  // namespace salesforce
