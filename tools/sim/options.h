#pragma once

// Command-line options of orvansync-sim.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "sim/faults.h"
#include "sim/inventory.h"
#include "sim/store.h"

namespace sim {

struct Options {
  int port = 0;  // 0: any free port
  std::string portFile;
  bool verbose = false;
  bool help = false;

  GeneratorOptions data;

  std::string wsClientId = "demo-client";
  std::string wsSecret = "demo-secret";
  std::string sfUser = "demo@example.com";
  std::string sfPassword = "demo-password";
  std::string sfToken = "demo-token";
  std::string teamsKey = "demo-key";
  std::string teamsAnswer = "1";

  FaultOptions faults;
  bool repeatAnchor = false;
  // REST requests the organisation answers before REQUEST_LIMIT_EXCEEDED.
  std::int64_t apiLimit = 1000000;
  std::vector<RefusalRule> refusals;
};

platform::Result<Options> ParseOptions(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace sim
