#include "job.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "metrics.h"
#include "notifs/report.h"
#include "organization_counts.h"
#include "platform/file_lock.h"
#include "platform/log.h"
#include "run_options.h"
#include "sync.h"

namespace orvansync {
namespace {

// The fatal line, then the metrics of the run as far as it got, then the end.
// Before the run, no organisation is counted yet.
[[noreturn]] void endWithFatal(const std::string& message, const notifs::Report& report,
                               const RunOptions& options,
                               const OrganizationCounts& organizations = {}) {
  platform::log::Fatal(message, [&] {
    if (!options.MetricsFile.empty())
      recordRun(options.MetricsFile, organizations, report, 1, false, options);
  });
}

// Start-up and run; `options` fills up as the variables are read, so that a
// fatal error records the modes known by then.
int startAndRun(const BuildSettings& build, notifs::Report& finalReport, RunOptions& options,
                OrganizationCounts& organizations) {
  MarkLinesForJournal();
  LoadEnvironment();
  // Read before anything that can fail, so that even a failed start-up leaves
  // its metrics.
  options.MetricsFile = MetricsFileFromEnv();
  // Before any exchange, and held until the process ends: a second run
  // started meanwhile leaves everything alone, its metrics included.
  std::optional<platform::FileLock> oneRunAtATime;
  if (const std::string lockPath = LockFileFromEnv(); !lockPath.empty()) {
    auto taken = platform::FileLock::TryTake(lockPath);
    if (!taken && taken.error().heldElsewhere)
      platform::log::Fatalf("Another orvansync run holds the lock file {}; this run stops",
                            lockPath);
    if (!taken)
      endWithFatal(fmt::format("Environment variable ORVANSYNC_LOCK_FILE: cannot lock {}: {}",
                               lockPath, taken.error().message),
                   finalReport, options);
    oneRunAtATime.emplace(std::move(*taken));
  }
  const platform::Result<bool> dryRun = DryRunFromEnv();
  if (!dryRun) endWithFatal(dryRun.error().message, finalReport, options);
  options.DryRun = *dryRun;
  if (options.DryRun)
    platform::log::Infof("Dry run: nothing is written to Salesforce nor posted to Teams.");
  // Before the first exchange, the token request, which it covers too.
  const platform::Result<int> retries = RetriesFromEnv();
  if (!retries) endWithFatal(retries.error().message, finalReport, options);
  options.Retries = std::make_shared<platform::Retries>(platform::RetrySettings{
      .retries = *retries,
      .firstBackoff = build.retryBackoff,
      .maxBackoff = build.retryBackoff * 30,
  });

  // After .env, which may set them.
  platform::Result<std::string> additionalRoots = AdditionalRootsFromEnv();
  if (!additionalRoots) endWithFatal(additionalRoots.error().message, finalReport, options);
  const StartupContext context{.build = build,
                               .proxies = ReadProxies(),
                               .additionalRootsPEM = std::move(*additionalRoots),
                               .retries = options.Retries};
  platform::Result<notifs::Webhook> teams = TeamsAddressStage(context);
  if (!teams) endWithFatal(teams.error().message, finalReport, options);
  platform::Result<withsecure::Client> withsecure = WithSecureSessionStage(context);
  if (!withsecure) endWithFatal(withsecure.error().message, finalReport, options);
  platform::Result<std::unique_ptr<crmkit::Client>> salesforce = SalesforceSessionStage(context);
  if (!salesforce) endWithFatal(salesforce.error().message, finalReport, options);
  const platform::Result<std::size_t> batchSize = BatchSizeFromEnv();
  if (!batchSize) endWithFatal(batchSize.error().message, finalReport, options);
  options.SalesforceBatchSize = *batchSize;

  const Services services{.withsecure = *withsecure, .salesforce = **salesforce, .teams = *teams};
  const platform::Result<bool> delivered = RunSync(services, finalReport, options, organizations);
  options.Renewals = withsecure->renewals() + (*salesforce)->Renewals();
  if (!delivered) endWithFatal(delivered.error().message, finalReport, options, organizations);

  if (!options.MetricsFile.empty())
    recordRun(options.MetricsFile, organizations, finalReport, 0, *delivered, options);
  return 0;
}

}  // namespace

int RunJob(const BuildSettings& build, const platform::Instant& start) {
  notifs::Report finalReport = newReport(start);
  RunOptions options;
  OrganizationCounts organizations;
  try {
    return startAndRun(build, finalReport, options, organizations);
  } catch (const std::bad_alloc&) {
    // An array size too large to ask for at all: no allocation had failed yet,
    // so the metrics can still be written.
    endWithFatal("out of memory", finalReport, options, organizations);
  }
}

}  // namespace orvansync
