#pragma once

// The Salesforce session of the process.

#include <memory>
#include <string>

#include "crmkit/force.h"

namespace salesforce {

// Salesforce's production login service. The program sets it from its build
// settings before start-up.
inline std::string loginURL = "https://login.salesforce.com";

// Owns the session that Login opens; kept until the process ends because
// records and query results hold plain links to it.
inline std::unique_ptr<crmkit::Client> clientOwner;

// The session; set by Login, then only read.
inline crmkit::Client* client = nullptr;

}  // namespace salesforce
