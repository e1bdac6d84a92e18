#pragma once

// The Salesforce session of the process.

#include <memory>
#include <string>

#include "crmkit/force.h"

namespace salesforce {

// Salesforce's production login service. The program sets it from its build
// settings before start-up.
inline std::string loginURL = "https://login.salesforce.com";

// The session that Login opens, and its only owner; kept until the process
// ends because records and query results hold plain links to it.
inline std::unique_ptr<crmkit::Client> client;

}  // namespace salesforce
