#pragma once

// What the run made of WithSecure's organisations. The report's counters
// leave out an organisation whose devices could not be listed; the metrics
// file counts it here.

#include <cstdint>

namespace orvansync {

struct OrganizationCounts {
  std::int64_t Listed = 0;  // organisations WithSecure gave the run; 0 when it could not list them
  std::int64_t Failed = 0;  // of those, the ones whose devices could not be listed
};

}  // namespace orvansync
