#pragma once

// The job's own modes, each chosen by one variable at start-up; with all of
// them unset the run is the plain one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/retry.h"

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
  // ORVANSYNC_RETRIES: how often a request that did no harm is sent again;
  // the object counts them for the metrics.
  std::shared_ptr<platform::Retries> Retries;
  // Tokens and sessions obtained again during the run, for the metrics.
  std::int64_t Renewals = 0;
};

}  // namespace orvansync
