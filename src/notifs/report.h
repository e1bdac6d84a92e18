#pragma once

// The run's counters and times, filled by the run and shown in the report.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace notifs {

// A count a mode of the run adds to the report, with its French label.
struct ReportCount {
  std::string label;  // "Assets inchangés"
  std::int64_t value = 0;
};

struct Report {
  std::string AppName;
  std::int64_t AssetsTotal = 0;
  std::int64_t AssetsSuccess = 0;
  std::int64_t AssetsErrors = 0;
  std::int64_t LicenceTotal = 0;
  std::int64_t LicenceSuccess = 0;
  std::int64_t LicenceErrors = 0;
  platform::Instant BeginAt;
  platform::Instant EndAt;
  // Shown after everything else, in this order; none unless a mode of the
  // run adds them, so that the report reads as it always has.
  std::vector<ReportCount> extraCounts = {};
};

}  // namespace notifs
