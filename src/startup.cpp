#include "startup.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "envfile/envfile.h"
#include "platform/log.h"
#include "salesforce/batch.h"

namespace orvansync {

std::string optionalEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

platform::Result<std::string> checkEnv(std::string_view keyName, std::string_view defaultValue) {
  std::string value = optionalEnv(keyName);
  if (!value.empty()) return value;
  if (!defaultValue.empty()) return std::string(defaultValue);
  return platform::Fail(fmt::format("Environment variable {} is not set", keyName));
}

void LoadEnvironment() {
  // A missing or unusable .env is normal: the environment is then the whole
  // configuration, so the loader's own error is not worth showing. The line,
  // "environement" and all, is the earlier program's (a contract).
  if (!envfile::Load())
    platform::log::Infof("No .env file to load, getting environement variable.");

  const std::string level = optionalEnv("LOG_LEVEL");
  platform::log::SetLevel(platform::log::LevelFromName(level.empty() ? "info" : level));
}

platform::Proxies ReadProxies() {
  const auto first = [](const char* upper, const char* lower) {
    std::string value = optionalEnv(upper);
    return value.empty() ? optionalEnv(lower) : value;
  };
  return {.https = first("HTTPS_PROXY", "https_proxy"), .http = first("HTTP_PROXY", "http_proxy")};
}

std::string MetricsFileFromEnv() { return optionalEnv("ORVANSYNC_METRICS_FILE"); }

std::string LockFileFromEnv() { return optionalEnv("ORVANSYNC_LOCK_FILE"); }

platform::Result<int> RetriesFromEnv() {
  const std::string value = optionalEnv("ORVANSYNC_RETRIES");
  if (value.empty()) return 0;
  if (value.size() <= 2 &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int n = std::stoi(value);
    if (n <= 10) return n;
  }
  return platform::Fail(fmt::format(
      "Environment variable ORVANSYNC_RETRIES has an invalid value '{}': allowed are a whole "
      "number from 0 to 10 (retries of a request that did no harm), or empty (none)",
      value));
}

platform::Result<bool> DryRunFromEnv() {
  const std::string value = optionalEnv("ORVANSYNC_DRY_RUN");
  if (value == "1" || value == "true") return true;
  if (value.empty() || value == "0" || value == "false") return false;
  return platform::Fail(fmt::format(
      "Environment variable ORVANSYNC_DRY_RUN has an invalid value '{}': allowed are 1 or true "
      "(dry run), 0, false or empty (normal run)",
      value));
}

platform::Result<std::size_t> BatchSizeFromEnv() {
  return salesforce::ParseBatchSize(optionalEnv(salesforce::kBatchSizeVariable));
}

}  // namespace orvansync
