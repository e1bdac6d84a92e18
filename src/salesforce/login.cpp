#include "salesforce/login.h"

#include <fmt/format.h>

#include "platform/checkenv.h"
#include "platform/log.h"
#include "salesforce/vars.h"

namespace salesforce {

platform::Status Login(const std::string& user, const std::string& password,
                       const std::string& clientID, const std::string& securityToken) {
  clientOwner = crmkit::NewClient(loginURL, clientID, "51.0");
  client = clientOwner.get();
  if (auto err = client->LoginPassword(user, password, securityToken))
    return platform::Error{fmt::format("connexion impossible à salesforce :\n{}", err->message)};
  return std::nullopt;
}

void SessionStage() {
  const std::string user = platform::checkEnv("SALESFORCE_USER", "");
  const std::string password = platform::checkEnv("SALESFORCE_PWD", "");
  const std::string clientID = platform::checkEnv("SALESFORCE_CLIENT_ID", "");
  const std::string securityToken = platform::checkEnv("SALESFORCE_SECURITY_TOKEN", "");
  if (auto err = Login(user, password, clientID, securityToken))
    platform::log::Fatalf("Initializing Salesforce: {}", err->message);
  platform::log::Infof("Connexion à salesforce terminée avec succès.");
}

}  // namespace salesforce
