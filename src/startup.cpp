/*
 * Reads the job's settings from the environment and turns them into typed values, with a Result
 * carrying the error where a value is unusable. The reads go through OptionalEnv, for which an
 * unset variable and an empty one are the same; the readers of required values, secrets, flags and
 * numbers build on it. LoadEnvironment has to come before the readers whose variables a .env file
 * may supply. HttpOptions then combines the start-up context with a time limit for each client.
 */
#include "startup.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "envfile/envfile.h"
#include "platform/journal.h"
#include "platform/linelog.h"
#include "platform/log.h"
#include "platform/small_file.h"
#include "salesforce/plan.h"

namespace orvansync {
namespace {

// Secrets are tokens, passwords and addresses: a few hundred bytes.
constexpr std::size_t kMaxSecretFileBytes = 64 * 1024;
// The system's whole bundle is about 200 KiB.
constexpr std::size_t kMaxCAFileBytes = 4 * 1024 * 1024;

}  // namespace

std::string OptionalEnv(std::string_view name) {
  // getenv needs a NUL-terminated name, which a string_view does not promise, hence the copy. The
  // value is copied too, because a later change to the environment may invalidate the pointer.
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

platform::Result<std::string> checkEnv(std::string_view keyName, std::string_view defaultValue) {
  std::string value = OptionalEnv(keyName);
  if (!value.empty()) return value;
  // An empty default means that there is none, so checkEnv(name, "") makes the variable required.
  if (!defaultValue.empty()) return std::string(defaultValue);
  return platform::Fail(fmt::format("Environment variable {} is not set", keyName));
}

void MarkLinesForJournal() {
  const std::string stream = OptionalEnv("JOURNAL_STREAM");
  // Each stream is tested on its own, as one can go to the journal while the other is redirected
  // to a file.
  platform::log::SetJournalPriorities(platform::journal::StreamIsJournal(stream, STDOUT_FILENO));
  platform::linelog::SetJournalPriority(platform::journal::StreamIsJournal(stream, STDERR_FILENO));
}

// Takes the secret from the variable itself or from the file that its "_FILE" twin names. With
// neither set it succeeds with an empty text, leaving it to the caller whether that is an error.
platform::Result<std::string> SecretEnv(std::string_view name) {
  const std::string fileVariable = fmt::format("{}_FILE", name);
  std::string value = OptionalEnv(name);
  const std::string path = OptionalEnv(fileVariable);
  if (path.empty()) return value;
  if (!value.empty()) {
    return platform::Fail(fmt::format(
        "Environment variables {0} and {1} are both set: set either {0} or {1}, not both", name,
        fileVariable));
  }
  auto content = platform::ReadSmallFile(path, kMaxSecretFileBytes);
  if (!content) {
    return platform::Fail(fmt::format("Environment variable {}: \"{}\" cannot be read: {}",
                                      fileVariable, path, content.error().message));
  }
  // Removes one final newline, which many editors add, and no other white space: "abc\n\n" becomes
  // "abc\n". The test for an empty file follows, so a file with just a newline is refused.
  if (content->ends_with('\n')) content->pop_back();
  if (content->empty())
    return platform::Fail(
        fmt::format("Environment variable {}: \"{}\" is empty", fileVariable, path));
  // libcurl and the other C interfaces take a text only up to its first NUL:
  // the secret would be cut short without a word.
  if (content->find('\0') != std::string::npos)
    return platform::Fail(
        fmt::format("Environment variable {}: \"{}\" holds a NUL byte", fileVariable, path));
  return content;
}

platform::Result<std::string> RequiredSecretEnv(std::string_view name) {
  auto value = SecretEnv(name);
  // Reached when neither the variable nor its file twin is set; checkEnv finds the variable empty
  // again and words the error. Other errors of SecretEnv pass through unchanged.
  if (value && value->empty()) return checkEnv(name, "");
  return value;
}

void LoadEnvironment() {
  // A missing or unusable .env is normal: the environment is then the whole
  // configuration, so the loader's own error is not worth showing. The line,
  // "environement" and all, is the earlier program's (a contract).
  if (!envfile::Load())
    platform::log::Infof("No .env file to load, getting environement variable.");

  // Read after the load, so that a LOG_LEVEL from the .env file counts. The line about a missing
  // file is therefore logged under the level in force before.
  const std::string level = OptionalEnv("LOG_LEVEL");
  platform::log::SetLevel(platform::log::LevelFromName(level.empty() ? "info" : level));
}

platform::Proxies ReadProxies() {
  // The upper-case name wins; the lower-case one is used when the first is unset or empty.
  const auto first = [](const char* upper, const char* lower) {
    std::string value = OptionalEnv(upper);
    return value.empty() ? OptionalEnv(lower) : value;
  };
  return {.https = first("HTTPS_PROXY", "https_proxy"), .http = first("HTTP_PROXY", "http_proxy")};
}

platform::HttpClientOptions HttpOptions(const StartupContext& context,
                                        std::chrono::milliseconds timeout) {
  return {.timeout = timeout,
          .proxies = context.proxies,
          .additionalRootsPEM = context.additionalRootsPEM,
          .retries = context.retries};
}

platform::Result<std::string> AdditionalRootsFromEnv() {
  const std::string path = OptionalEnv("ORVANSYNC_CA_FILE");
  // An empty text is a success here and means that no additional roots are configured.
  if (path.empty()) return std::string();
  auto pem = platform::ReadSmallFile(path, kMaxCAFileBytes);
  if (!pem) {
    return platform::Fail(
        fmt::format("Environment variable ORVANSYNC_CA_FILE: \"{}\" cannot be read: {}", path,
                    pem.error().message));
  }
  // Only whether the count succeeds matters. Checking at start-up ties an unusable file to its
  // variable, instead of leaving it to surface in a later connection.
  if (auto count = platform::CountCertificates(*pem); !count) {
    return platform::Fail(
        fmt::format("Environment variable ORVANSYNC_CA_FILE: \"{}\" is not usable: {}", path,
                    count.error().message));
  }
  return pem;
}

std::string MetricsFileFromEnv() { return OptionalEnv("ORVANSYNC_METRICS_FILE"); }

std::string LockFileFromEnv() { return OptionalEnv("ORVANSYNC_LOCK_FILE"); }

platform::Result<int> RetriesFromEnv() {
  const std::string value = OptionalEnv("ORVANSYNC_RETRIES");
  if (value.empty()) return 0;
  // At most two characters, all digits, means that stoi can neither throw nor overflow. "07" gives
  // 7 and "10" passes; "11" fails the limit below, while "-1" and "100" are stopped here, and all
  // three end in the error.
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

// The accepted spellings are exact, so "TRUE" or "yes" is an error. Taking them as off would let a
// mistyped dry run write for real. `on` and `off` serve only to explain the two choices in the
// error.
platform::Result<bool> FlagFromEnv(std::string_view name, std::string_view on,
                                   std::string_view off) {
  const std::string value = OptionalEnv(name);
  if (value == "1" || value == "true") return true;
  if (value.empty() || value == "0" || value == "false") return false;
  return platform::Fail(fmt::format(
      "Environment variable {} has an invalid value '{}': allowed are 1 or true ({}), 0, false or "
      "empty ({})",
      name, value, on, off));
}

platform::Result<bool> DryRunFromEnv() {
  return FlagFromEnv("ORVANSYNC_DRY_RUN", "dry run", "normal run");
}

platform::Result<bool> SkipUnchangedFromEnv() {
  return FlagFromEnv("ORVANSYNC_SKIP_UNCHANGED", "write only the records that changed",
                     "write every record");
}

platform::Result<bool> MarkVanishedFromEnv() {
  return FlagFromEnv("ORVANSYNC_MARK_VANISHED", "mark what WithSecure no longer lists",
                     "leave it as it is");
}

platform::Result<std::size_t> BatchSizeFromEnv() {
  // An unset variable reaches the parser as an empty text, so what that means is settled there.
  return salesforce::ParseBatchSize(OptionalEnv(salesforce::kBatchSizeVariable));
}

}  // namespace orvansync
