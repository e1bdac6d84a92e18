#pragma once

// Command-line options of orvansync-sim.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "sim/faults.h"
#include "sim/salesforce/store.h"
#include "sim/withsecure/inventory.h"

namespace sim {

struct Options {
  int port = 0;  // 0: any free port
  std::string portFile;
  bool verbose = false;
  bool help = false;
  // Service requests kept for the state's request log, the first ones first.
  std::int64_t requestLog = 100000;

  GeneratorOptions data;

  std::string wsClientId = "demo-client";
  std::string wsSecret = "demo-secret";
  std::string sfUser = "demo@example.com";
  std::string sfPassword = "demo-password";
  std::string sfToken = "demo-token";
  std::string sfConsumerKey = "orvansync-demo";
  std::string sfConsumerSecret = "demo-consumer-secret";
  std::string sfJwtPublicKey;     // path given
  std::string sfJwtPublicKeyPem;  // its contents
  std::int64_t sfClockOffsetSeconds = 0;
  bool sfNoRunAsUser = false;  // the app has no client-credentials run-as user
  // The org's SOAP login is switched off: every one is refused.
  bool sfSoapLoginDisabled = false;
  // Custom fields ("Object.Field") the org was never given.
  std::vector<std::string> sfWithoutFields;
  // Life of a WithSecure token (its expires_in) and of a Salesforce session;
  // a session lifetime of 0 never ends.
  std::int64_t wsTokenLifetimeSeconds = 1800;
  std::int64_t sfSessionLifetimeSeconds = 0;
  std::string teamsKey = "demo-key";
  std::string teamsAnswer = "1";
  std::string workflowId = "5a1f0c9e2b7d4e3f8a6c0b1d2e3f4a5b";
  std::string workflowSig = "demo-sig";
  bool workflowRefuse = false;
  // --workflow-auth TENANT[:OBJECT_ID]: the trigger requires sign-in.
  std::string workflowAuthTenant;
  std::string workflowAuthObjectId;
  // The app registration the job signs in to Teams flows with.
  std::string entraTenant = "6f2c1d4e-8a3b-4c5d-9e0f-1a2b3c4d5e6f";
  std::string entraClientId = "9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
  std::string entraClientSecret = "demo-entra-secret";
  std::string entraObjectId = "2d4f6a8c-0e1b-4d3f-a5c7-e9b1d3f5a7c9";

  FaultOptions faults;
  bool repeatAnchor = false;
  // REST requests the organisation answers before REQUEST_LIMIT_EXCEEDED.
  std::int64_t apiLimit = 1000000;
  std::vector<RefusalRule> refusals;
  // Record writes refused with UNABLE_TO_LOCK_ROW.
  Selection lockRow;
};

platform::Result<Options> ParseOptions(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace sim
