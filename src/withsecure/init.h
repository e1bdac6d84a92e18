#pragma once

#include <string>

#include "platform/error.h"

namespace withsecure {

// Obtains a bearer token with the client-credentials grant and stores it in
// authToken. authToken is left alone on any error.
platform::Status Init(const std::string& clientId, const std::string& clientSecret);

// Start-up stage: reads WITHSECURE_CLIENTID then WITHSECURE_SECRET and calls
// Init; any failure ends the process.
void SessionStage();

}  // namespace withsecure
