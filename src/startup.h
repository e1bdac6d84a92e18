#pragma once

// Start-up: the one place that reads the configuration (the environment,
// seeded from an optional .env file) and turns it into the values and
// sessions the run takes. Nothing here ends the process: every failure comes
// back as an error whose text is the fatal line, and the job decides.
//
// The order of the reads is part of the job's behaviour: a missing variable
// is reported only once every stage before it has run, so the stages read
// their own variables just before they act.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "crmkit/force.h"
#include "notifs/webhook.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/retry.h"
#include "settings.h"
#include "withsecure/client.h"

namespace orvansync {

// Settings of the build, never of the environment: the service addresses and
// the limit of each exchange.
struct BuildSettings {
  std::string withsecureAPIURL;    // scheme, host and a final "/"
  std::string salesforceLoginURL;  // scheme and host, no final "/"
  // The Microsoft identity platform, for Teams flows that require sign-in:
  // scheme and host, no final "/".
  std::string teamsTokenURL = {};
  std::chrono::milliseconds withsecureTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds salesforceTimeout{std::chrono::seconds(120)};
  std::chrono::milliseconds teamsTimeout{std::chrono::seconds(60)};
  // First backoff of a retry without Retry-After; tests shorten it.
  std::chrono::milliseconds retryBackoff{std::chrono::seconds(1)};
};

// What every stage takes besides its own variables.
struct StartupContext {
  BuildSettings build;
  platform::Proxies proxies;
  std::string additionalRootsPEM = {};  // ORVANSYNC_CA_FILE's certificates; empty: none
  // Shared by every HTTP client, so that they count the run's retries together.
  std::shared_ptr<platform::Retries> retries = {};
};

// What every service's HTTP client takes from the context, with its limit.
platform::HttpClientOptions HttpOptions(const StartupContext& context,
                                        std::chrono::milliseconds timeout);

// The variable's value, else `defaultValue`. An unset variable and an empty
// one are alike; when both are empty the variable is required and its absence
// is the error "Environment variable NAME is not set".
platform::Result<std::string> checkEnv(std::string_view keyName, std::string_view defaultValue);

// The variable's value; empty when unset.
std::string OptionalEnv(std::string_view name);

// Under systemd, JOURNAL_STREAM names the journal's stream; each standard
// stream connected to it gets the priority prefixes the journal records.
// Read before .env, which has no say in where the output goes.
void MarkLinesForJournal();

// A secret: NAME, or the content of the file NAME_FILE names (one final line
// feed dropped), so that secrets can stay out of the environment. Both set,
// an unreadable or empty file, a file holding a NUL byte: an error naming the
// variables and the path, never the content. Empty when neither is set.
platform::Result<std::string> SecretEnv(std::string_view name);
// The same for a required secret: neither set is checkEnv's error.
platform::Result<std::string> RequiredSecretEnv(std::string_view name);

// Seeds the environment from .env (one info line when there is none or it is
// unusable) and applies LOG_LEVEL. Never fails.
void LoadEnvironment();

// HTTPS_PROXY or https_proxy, HTTP_PROXY or http_proxy: upper case first,
// since libcurl alone ignores HTTP_PROXY.
platform::Proxies ReadProxies();

// The certificates of ORVANSYNC_CA_FILE, trusted besides the system's roots;
// empty when unset. A file that cannot be read or holds no certificate is an
// error naming the variable and the path.
platform::Result<std::string> AdditionalRootsFromEnv();

// ORVANSYNC_METRICS_FILE as it stands; any path is taken.
std::string MetricsFileFromEnv();
// ORVANSYNC_LOCK_FILE as it stands; empty: runs may overlap.
std::string LockFileFromEnv();
// ORVANSYNC_RETRIES: a whole number from 0 to 10; unset or empty is 0 (no
// retry); anything else is an error naming the variable and its value.
platform::Result<int> RetriesFromEnv();
// A mode's variable: "1" or "true" turn it on (`on` says what it does);
// unset, empty, "0" or "false" leave it off (`off`); anything else is an error
// naming the variable, its value and the values allowed.
platform::Result<bool> FlagFromEnv(std::string_view name, std::string_view on,
                                   std::string_view off);
// ORVANSYNC_DRY_RUN: a dry run.
platform::Result<bool> DryRunFromEnv();
// ORVANSYNC_SKIP_UNCHANGED: records that already hold their values are not
// written.
platform::Result<bool> SkipUnchangedFromEnv();
// ORVANSYNC_MARK_VANISHED: licences that lost their devices go to 0, assets
// whose device is no longer listed are marked.
platform::Result<bool> MarkVanishedFromEnv();
// SALESFORCE_BATCH_SIZE; an unusable value is an error naming the variable,
// its value and the range.
platform::Result<std::size_t> BatchSizeFromEnv();

// The Teams stage: TEAMS_URL (required) then TEAMS_FORMAT.
platform::Result<notifs::Webhook> TeamsAddressStage(const StartupContext& context);

// The WithSecure stage: WITHSECURE_CLIENTID then WITHSECURE_SECRET, then the
// token request; on success it has logged "Connexion à withsecure terminée
// avec succès.".
platform::Result<withsecure::Client> WithSecureSessionStage(const StartupContext& context);

// The Salesforce stage: the login its variables choose (password over SOAP,
// OAuth client credentials or JWT bearer); on success it has logged
// "Connexion à salesforce terminée avec succès.".
platform::Result<std::unique_ptr<crmkit::Client>> SalesforceSessionStage(
    const StartupContext& context);

// With ORVANSYNC_MARK_VANISHED, before any write: the org must have the field
// the marking writes, or the error names it and the metadata to deploy.
platform::Status CheckMarkingField(crmkit::Client& client);

}  // namespace orvansync
