#include "job.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "metrics.h"
#include "platform/log.h"
#include "salesforce/plan.h"
#include "sync.h"

namespace orvansync {
namespace {

JobEnd fatal(std::string line) { return {.fatal = std::move(line)}; }

// The one executor of the run, as the settings choose it.
std::unique_ptr<salesforce::Executor> newExecutor(crmkit::Client& salesforce,
                                                  const RunSettings& settings) {
  const std::size_t size = settings.salesforceBatchSize;
  if (settings.dryRun) return salesforce::NewDryRun(salesforce, size);
  if (size > 1) return salesforce::NewCollections(salesforce, size);
  return salesforce::NewOneByOne(salesforce);
}

}  // namespace

Job::Job(BuildSettings build, const platform::Instant& start)
    : build_(std::move(build)), start_(start), result_{.report = NewReport(start)} {}

JobEnd Job::Run() {
  try {
    return startAndRun();
  } catch (const std::bad_alloc&) {
    // An array size too large to ask for at all: no allocation had failed yet,
    // so the metrics can still be written.
    return fatal("out of memory");
  }
}

void Job::RecordFailure() { record(1); }

void Job::record(int exitStatus) {
  if (settings_.metricsFile.empty()) return;
  // Retries made before a failed start-up count too.
  if (retries_) result_.retries = static_cast<std::int64_t>(retries_->Made());
  RecordRun(settings_.metricsFile, result_, exitStatus, settings_.dryRun);
}

JobEnd Job::startAndRun() {
  MarkLinesForJournal();
  LoadEnvironment();
  // Read before anything that can fail, so that even a failed start-up leaves
  // its metrics.
  settings_.metricsFile = MetricsFileFromEnv();
  // Before any exchange.
  if (const std::string lockPath = LockFileFromEnv(); !lockPath.empty()) {
    auto taken = platform::FileLock::TryTake(lockPath);
    if (!taken && taken.error().heldElsewhere) {
      return {.fatal = fmt::format("Another orvansync run holds the lock file {}; this run stops",
                                   lockPath),
              .recordFailure = false};
    }
    if (!taken) {
      return fatal(fmt::format("Environment variable ORVANSYNC_LOCK_FILE: cannot lock {}: {}",
                               lockPath, taken.error().message));
    }
    oneRunAtATime_.emplace(std::move(*taken));
  }
  const platform::Result<bool> dryRun = DryRunFromEnv();
  if (!dryRun) return fatal(dryRun.error().message);
  settings_.dryRun = *dryRun;
  if (settings_.dryRun)
    platform::log::Infof("Dry run: nothing is written to Salesforce nor posted to Teams.");
  const platform::Result<bool> skipUnchanged = SkipUnchangedFromEnv();
  if (!skipUnchanged) return fatal(skipUnchanged.error().message);
  settings_.records.skipUnchanged = *skipUnchanged;
  const platform::Result<bool> markVanished = MarkVanishedFromEnv();
  if (!markVanished) return fatal(markVanished.error().message);
  settings_.markVanished = *markVanished;
  // Before the first exchange, the token request, which it covers too.
  const platform::Result<int> retries = RetriesFromEnv();
  if (!retries) return fatal(retries.error().message);
  retries_ = std::make_shared<platform::Retries>(platform::RetrySettings{
      .retries = *retries,
      .firstBackoff = build_.retryBackoff,
      .maxBackoff = build_.retryBackoff * 30,
  });

  // After .env, which may set them.
  platform::Result<std::string> additionalRoots = AdditionalRootsFromEnv();
  if (!additionalRoots) return fatal(additionalRoots.error().message);
  const StartupContext context{.build = build_,
                               .proxies = ReadProxies(),
                               .additionalRootsPEM = std::move(*additionalRoots),
                               .retries = retries_};
  platform::Result<notifs::Webhook> teams = TeamsAddressStage(context);
  if (!teams) return fatal(teams.error().message);
  platform::Result<withsecure::Client> withsecure = WithSecureSessionStage(context);
  if (!withsecure) return fatal(withsecure.error().message);
  platform::Result<std::unique_ptr<crmkit::Client>> salesforce = SalesforceSessionStage(context);
  if (!salesforce) return fatal(salesforce.error().message);
  const platform::Result<std::size_t> batchSize = BatchSizeFromEnv();
  if (!batchSize) return fatal(batchSize.error().message);
  settings_.salesforceBatchSize = *batchSize;
  // Before any write: a marking the org cannot hold would fail record by record.
  if (settings_.markVanished) {
    if (platform::Status field = CheckMarkingField(**salesforce); !field)
      return fatal(field.error().message);
  }

  const std::unique_ptr<salesforce::Executor> records = newExecutor(**salesforce, settings_);
  const Services services{
      .withsecure = *withsecure, .salesforce = **salesforce, .teams = *teams, .records = *records};
  RunSync(services, start_, settings_, result_);
  result_.renewals = withsecure->Renewals() + (*salesforce)->Renewals();
  if (result_.fatal) return fatal(*result_.fatal);

  record(0);
  return {};
}

}  // namespace orvansync
