#pragma once

// The OAuth 2.0 logins of the Salesforce session stage, chosen by the
// environment instead of the SOAP password login.

#include <string>

#include "platform/error.h"

namespace salesforce {

// Open the session of the process in `client` (stored before the login is
// tried) at the token endpoint below `url`, with the client-credentials grant
// or the JWT bearer grant.
platform::Status LoginClientCredentials(const std::string& url, const std::string& clientID,
                                        const std::string& clientSecret);
platform::Status LoginJWT(const std::string& url, const std::string& clientID,
                          const std::string& assertion);

// Halves of the session stage: read the mode's variables and log in; every
// failure ends the process. They return once the session is open.
void ClientCredentialsStage(const std::string& clientSecret);
void JWTStage(const std::string& keyFile);

}  // namespace salesforce
