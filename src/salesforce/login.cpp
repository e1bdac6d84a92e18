/*
 * Opens the Salesforce session that the rest of the program uses. SessionStage picks one login
 * from the environment: client credentials, JWT bearer or, with neither chosen, Login with a user
 * and password. Login puts its session in the shared `client`, so it must run before code that
 * sends requests through it.
 */
#include "salesforce/login.h"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/checkenv.h"
#include "platform/log.h"
#include "salesforce/oauth_login.h"
#include "salesforce/vars.h"

namespace salesforce {

platform::Status Login(const std::string& user, const std::string& password,
                       const std::string& clientID, const std::string& securityToken) {
  // The shared client is replaced before the login is tried, so after a failure it holds the new
  // client, not the previous one.
  client = crmkit::NewClient(loginURL, clientID, "51.0");
  if (platform::Status login = client->LoginPassword(user, password, securityToken); !login) {
    return platform::Fail(
        fmt::format("connexion impossible à salesforce :\n{}", login.error().message));
  }
  return {};
}

void SessionStage() {
  // An OAuth login is chosen by its own variable; with neither set, the
  // password login below runs exactly as it always has.
  const char* secret = std::getenv("SALESFORCE_CLIENT_SECRET");
  const char* keyFile = std::getenv("SALESFORCE_JWT_KEY_FILE");
  // An empty variable counts as unset: with SALESFORCE_JWT_KEY_FILE="" and no secret, both flags
  // are false and the password login runs. The null test must come first, since getenv returns
  // null for an unset variable.
  const bool clientCredentials = secret != nullptr && *secret != '\0';
  const bool jwt = keyFile != nullptr && *keyFile != '\0';
  if (clientCredentials && jwt) {
    platform::log::Fatalf(
        "Initializing Salesforce: SALESFORCE_CLIENT_SECRET and SALESFORCE_JWT_KEY_FILE are both "
        "set; choose one: SALESFORCE_CLIENT_SECRET for the client-credentials login or "
        "SALESFORCE_JWT_KEY_FILE for the JWT bearer login");
  }
  if (clientCredentials || jwt) {
    if (clientCredentials) {
      ClientCredentialsStage(secret);
    } else {
      JWTStage(keyFile);
    }
    // No result is tested here, so this line is logged whenever the chosen stage returns.
    platform::log::Infof("Connexion à salesforce terminée avec succès.");
    return;
  }

  // Read only once both OAuth logins are ruled out, so those runs never check these four here.
  const std::string user = platform::checkEnv("SALESFORCE_USER", "");
  const std::string password = platform::checkEnv("SALESFORCE_PWD", "");
  const std::string clientID = platform::checkEnv("SALESFORCE_CLIENT_ID", "");
  const std::string securityToken = platform::checkEnv("SALESFORCE_SECURITY_TOKEN", "");
  // Login has already prefixed the cause, so the logged text carries both prefixes, then the cause
  // on its own line.
  if (platform::Status login = Login(user, password, clientID, securityToken); !login)
    platform::log::Fatalf("Initializing Salesforce: {}", login.error().message);
  platform::log::Infof("Connexion à salesforce terminée avec succès.");
}

}  // namespace salesforce
