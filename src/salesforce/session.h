#pragma once

// The logins that open the job's Salesforce session: the password login over
// SOAP, or an OAuth 2.0 login (client credentials or a signed JWT). Each
// returns the session it opened; nothing is kept here, so the same settings
// open a new session whenever one is needed.

#include <memory>
#include <string>
#include <variant>

#include "crmkit/force.h"
#include "platform/error.h"
#include "platform/http_client.h"

namespace salesforce {

// The REST and SOAP version every session speaks.
inline constexpr char kAPIVersion[] = "51.0";

// The password login at the login server. The token follows the password in
// the request, as Salesforce expects from outside its trusted networks.
struct PasswordLogin {
  std::string user;
  std::string password;
  std::string clientID;
  std::string securityToken;
};

// The client-credentials grant. The login server refuses it: only the org's
// own address (scheme and host) serves it.
struct ClientCredentialsLogin {
  std::string orgAddress;
  std::string clientID;  // the consumer key
  std::string clientSecret;
};

// The JWT bearer grant. The key stays in memory so that each login signs an
// assertion of its own: one is good for a few minutes only.
struct JWTLogin {
  std::string orgAddress;  // the token endpoint's server: the org's address or the login server
  std::string clientID;    // the consumer key, the assertion's issuer
  std::string user;        // the user the session runs as
  std::string audience;    // the login server the assertion is meant for
  std::string privateKeyPEM;
};

using LoginSettings = std::variant<PasswordLogin, ClientCredentialsLogin, JWTLogin>;

// Every login fails with "connexion impossible à salesforce :\n" followed by
// the cause; its exchanges run with `http`'s time limit and proxies.
platform::Result<std::unique_ptr<crmkit::Client>> Login(const std::string& loginURL,
                                                        const PasswordLogin& login,
                                                        const platform::HttpClientOptions& http);
platform::Result<std::unique_ptr<crmkit::Client>> LoginClientCredentials(
    const ClientCredentialsLogin& login, const platform::HttpClientOptions& http);
// Signs a fresh assertion, then logs in with it.
platform::Result<std::unique_ptr<crmkit::Client>> LoginJWT(const JWTLogin& login,
                                                           const platform::HttpClientOptions& http);

// The assertion a JWT login sends now: good for crmkit::kJWTLifetimeSeconds.
// Fails when the key cannot sign (the signer's text, which never quotes the key).
platform::Result<std::string> SignAssertion(const JWTLogin& login);

// The login that `settings` describe; `loginURL` serves the password login.
platform::Result<std::unique_ptr<crmkit::Client>> OpenSession(
    const LoginSettings& settings, const std::string& loginURL,
    const platform::HttpClientOptions& http);

// Logs in again as `settings` say and hands the new session to `client`,
// whose records and connection stay; for a session that ended mid-run.
platform::Status Reopen(crmkit::Client& client, const LoginSettings& settings,
                        const std::string& loginURL, const platform::HttpClientOptions& http);

}  // namespace salesforce
