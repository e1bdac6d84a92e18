#pragma once

// The Salesforce session of the process.

#include <memory>
#include <string>

#include "crmkit/force.h"

namespace salesforce {

// Salesforce's production login service; a build may point it elsewhere.
inline std::string loginURL = ORVANSYNC_SALESFORCE_LOGIN_URL;

// Owns the session that Login opens; kept until the process ends because
// records and query results hold plain links to it.
inline std::unique_ptr<crmkit::Client> clientOwner;

// The session; set by Login, then only read.
inline crmkit::Client* client = nullptr;

}  // namespace salesforce
