#pragma once

// The job's own modes, each chosen by one variable that the start-up reads
// once; the run takes them as they are and never writes them. With all of
// them unset the run is the plain one.

#include <cstddef>
#include <string>

#include "salesforce/plan.h"

namespace orvansync {

struct RunSettings {
  // ORVANSYNC_DRY_RUN: read everything, write nothing to Salesforce, post
  // nothing to Teams, print the report on standard output instead.
  bool dryRun = false;
  // ORVANSYNC_METRICS_FILE: where to leave the run's metrics; empty: nowhere.
  std::string metricsFile;
  // SALESFORCE_BATCH_SIZE: 1, a lookup and a write per record; 2 to 200, that
  // many records per request.
  std::size_t salesforceBatchSize = 1;
  // What the record sets read and decide (ORVANSYNC_SKIP_UNCHANGED).
  salesforce::RecordOptions records = {};
  // ORVANSYNC_MARK_VANISHED: once every organisation is done, the licences of
  // an organisation listed whole that no device uses any more go to a
  // quantity of 0, and its assets whose device was not listed are marked
  // missing (and unmarked when it comes back).
  bool markVanished = false;
};

}  // namespace orvansync
