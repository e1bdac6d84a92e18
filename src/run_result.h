#pragma once

// What a run leaves behind, also one that could not go on: the report's
// counters as far as it got and what else it counted. The run fills it; the
// job records it and decides how the process ends.

#include <cstdint>
#include <optional>
#include <string>

#include "notifs/report.h"

namespace orvansync {

// What the run counts besides the report's counters.
struct RunCounts {
  // Organisations WithSecure gave the run (0 when it could not list them),
  // and of those the ones whose devices could not be listed: the report's
  // counters leave those out.
  std::int64_t organizationsListed = 0;
  std::int64_t organizationsFailed = 0;
  // Records left alone once the Salesforce session ended and no new one
  // could be opened: with the successes and errors they make the totals.
  std::int64_t notAttempted = 0;
  // Records that needed no write (ORVANSYNC_SKIP_UNCHANGED).
  std::int64_t assetsUnchanged = 0;
  std::int64_t licencesUnchanged = 0;
  // What WithSecure no longer lists, marked (ORVANSYNC_MARK_VANISHED).
  std::int64_t assetsMarkedMissing = 0;
  std::int64_t assetsCleared = 0;
  std::int64_t licencesZeroed = 0;
  // Where WithSecure and the org disagree, counted in every run: devices
  // without a serial number, devices whose serial number no
  // "Asset_Atera__c" record has, and serial numbers held by several devices
  // of the run.
  std::int64_t devicesWithoutSerial = 0;
  std::int64_t devicesWithoutAteraMatch = 0;
  std::int64_t sharedSerials = 0;
};

struct RunResult {
  notifs::Report report = {};  // the counters as far as the run got
  bool delivered = false;      // Teams acknowledged the report
  RunCounts counts = {};
  // Requests sent again, and tokens and sessions obtained again.
  std::int64_t retries = 0;
  std::int64_t renewals = 0;
  // The fatal line of a run that could not go on (the organisations cannot
  // be listed, the Salesforce session is gone, Teams cannot be reached).
  std::optional<std::string> fatal = std::nullopt;
};

}  // namespace orvansync
