#include "job.h"

#include "init.h"
#include "main.h"
#include "metrics.h"
#include "notifs/main.h"
#include "options.h"
#include "platform/log.h"

namespace orvansync {

int runJob() {
  notifs::Report finalReport = newReport();
  loadEnvironment();

  // Read before anything that can fail, so that even a failed start-up leaves
  // its metrics; the hook sees the counters as far as the run got.
  RunOptions options;
  options.MetricsFile = metricsFileFromEnv();
  if (!options.MetricsFile.empty()) {
    platform::log::SetFatalHook([&finalReport, &options] {
      recordRun(options.MetricsFile, finalReport, 1, false, options.DryRun);
    });
  }
  options.DryRun = dryRunFromEnv();
  if (options.DryRun)
    platform::log::Infof("Dry run: nothing is written to Salesforce nor posted to Teams.");

  runStartupStages();
  options.SalesforceBatchSize = batchSizeFromEnv();
  const bool delivered = main(finalReport, options);

  platform::log::SetFatalHook(nullptr);
  if (!options.MetricsFile.empty())
    recordRun(options.MetricsFile, finalReport, 0, delivered, options.DryRun);
  return 0;
}

}  // namespace orvansync
