#pragma once

// The run's counters and times, filled by the run and shown in the report.

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace notifs {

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
};

}  // namespace notifs
