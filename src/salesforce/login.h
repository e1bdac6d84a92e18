#pragma once

#include <string>

#include "platform/error.h"

namespace salesforce {

// Opens the session of the process in `client` (stored before the login is
// tried) and logs in with the user's password and security token.
platform::Status Login(const std::string& user, const std::string& password,
                       const std::string& clientID, const std::string& securityToken);

// Start-up stage: reads the four required SALESFORCE_* variables and logs in;
// any failure ends the process. SALESFORCE_CLIENT_SECRET or
// SALESFORCE_JWT_KEY_FILE selects an OAuth login instead.
void SessionStage();

}  // namespace salesforce
