#pragma once

// The job's own modes, each chosen by one environment variable; with both
// unset the run is exactly the plain one.

#include <cstddef>
#include <string>

namespace orvansync {

struct RunOptions {
  // ORVANSYNC_DRY_RUN: read everything, write nothing to Salesforce, post
  // nothing to Teams, print the report on standard output instead.
  bool DryRun = false;
  // ORVANSYNC_METRICS_FILE: where to leave the run's metrics; empty: nowhere.
  std::string MetricsFile;
  // SALESFORCE_BATCH_SIZE: 1, a lookup and a write per record; 2 to 200, that
  // many records per request.
  std::size_t SalesforceBatchSize = 1;
};

// ORVANSYNC_METRICS_FILE as it stands; any path is taken.
std::string metricsFileFromEnv();

// ORVANSYNC_DRY_RUN: "1" or "true" select a dry run; unset, empty, "0" or
// "false" a normal one. Any other value ends the process with a fatal line
// naming the variable, its value and the values allowed.
bool dryRunFromEnv();

// SALESFORCE_BATCH_SIZE; an unusable value ends the process with a fatal line
// naming the variable, its value and the range.
std::size_t batchSizeFromEnv();

}  // namespace orvansync
