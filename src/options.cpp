/*
 * Reads the job's modes from environment variables, ending the process on a value it cannot use.
 */
#include "options.h"

#include <cstdlib>
#include <string_view>

#include "platform/checkenv.h"
#include "platform/log.h"
#include "salesforce/batch.h"

namespace orvansync {
namespace {

// Unset and empty look alike to callers. The view refers to the environment's own storage, so it
// must be used or copied before the variable changes.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

std::string metricsFileFromEnv() { return std::string(env("ORVANSYNC_METRICS_FILE")); }

bool dryRunFromEnv() {
  const std::string_view value = env("ORVANSYNC_DRY_RUN");
  // The comparison is exact: "TRUE" or "yes" ends the process.
  if (value == "1" || value == "true") return true;
  if (value.empty() || value == "0" || value == "false") return false;
  platform::log::Fatalf(
      "Environment variable ORVANSYNC_DRY_RUN has an invalid value '{}': allowed are 1 or true "
      "(dry run), 0, false or empty (normal run)",
      value);
}

std::size_t batchSizeFromEnv() {
  // Unset or empty becomes "1", one record per request.
  auto size = salesforce::ParseBatchSize(platform::checkEnv(salesforce::kBatchSizeVariable, "1"));
  if (!size) platform::log::Fatalf("{}", size.error().message);
  return *size;
}

}  // namespace orvansync
