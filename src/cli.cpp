/*
 * Builds the texts that the program can answer with instead of running the job. AnswerFor compares
 * the first argument and hands over to HelpText or VersionText; it returns the text and leaves the
 * printing to its caller. Nothing here keeps state, and the server addresses are passed in, so the
 * version text shows whatever the caller was built or set up with.
 */
#include "cli.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/version.h"

namespace orvansync {

// The text is a raw string returned as it stands: its line breaks and column spacing are the
// output, and it starts right after the opening parenthesis so that no blank line comes first. It
// is not a format string, so braces would need no doubling, but a closing parenthesis directly
// followed by a double quote would end it early. The limits and defaults it lists are only words
// here; a change to the code that applies them needs the same change in this text.
std::string HelpText() {
  return R"(Usage: orvansync [--help | --version]

Copies the device inventory of the WithSecure API into Salesforce: one licence
per subscription (Software_WithSecure__c) and one asset per device
(Asset_WithSecure__c), then posts a summary of the run to a Microsoft Teams
channel. It runs once and exits; a scheduler starts it (orvansync.timer, or
cron). Any other argument is ignored.

Configuration is the environment, seeded from an optional .env file in the
working directory (a variable already set wins over the file):
  LOG_LEVEL                  disable, fatal, error, warn, info (default), debug
  TEAMS_URL                  Teams webhook address, incoming or Workflows (required)
  TEAMS_FORMAT               connector or adaptive-card (default: by webhook host)
  WITHSECURE_CLIENTID        WithSecure API client identifier (required)
  WITHSECURE_SECRET          WithSecure API client secret (required)
  SALESFORCE_CLIENT_ID       client identifier (consumer key) of the Salesforce app (required)
  SALESFORCE_USER            Salesforce user name (password and JWT bearer logins)
  SALESFORCE_PWD             Salesforce password (password login)
  SALESFORCE_SECURITY_TOKEN  Salesforce security token (password login)
  SALESFORCE_CLIENT_SECRET   consumer secret: selects the OAuth client-credentials login
  SALESFORCE_URL             the org's https My Domain address; required with the client
                             secret, the JWT token endpoint when set
  SALESFORCE_JWT_KEY_FILE    PEM RSA private key: selects the OAuth JWT bearer login
  SALESFORCE_JWT_AUDIENCE    audience of the JWT (default: the build's login address)
  SALESFORCE_BATCH_SIZE      1 or unset: one record per request (default); 2 to 200: batches
  ORVANSYNC_DRY_RUN          1 or true: read everything, write nothing, print the report
  ORVANSYNC_SKIP_UNCHANGED   1 or true: write only the records whose values changed
  ORVANSYNC_MARK_VANISHED    1 or true: set to 0 the licences no device uses any more, mark
                             the assets WithSecure no longer lists (needs Missing_Since__c)
  ORVANSYNC_METRICS_FILE     file to write the run's Prometheus metrics to
  TEAMS_URL_FILE             file holding TEAMS_URL instead of the variable
  WITHSECURE_SECRET_FILE     file holding WITHSECURE_SECRET instead
  SALESFORCE_PWD_FILE        file holding SALESFORCE_PWD instead
  SALESFORCE_SECURITY_TOKEN_FILE  file holding SALESFORCE_SECURITY_TOKEN instead
  SALESFORCE_CLIENT_SECRET_FILE   file holding SALESFORCE_CLIENT_SECRET instead
  ORVANSYNC_CA_FILE          PEM CA certificates trusted besides the system's roots
  TEAMS_TENANT_ID            tenant of the app signing in to a flow that requires it
  TEAMS_CLIENT_ID            that app's application (client) id
  TEAMS_CLIENT_SECRET        that app's client secret (all three or none)
  TEAMS_CLIENT_SECRET_FILE   file holding TEAMS_CLIENT_SECRET instead
  TEAMS_TOKEN_AUDIENCE       flow service of another cloud (default the public cloud's)
  ORVANSYNC_LOCK_FILE        file locked for the whole run: a second run stops at once
  ORVANSYNC_RETRIES          0 to 10: retries of a request that surely did no harm (default 0)
The HTTPS client also honours HTTPS_PROXY, HTTP_PROXY and NO_PROXY.

Exit status:
  0  the run completed, whatever its counters, also when Teams refused the
     report (a dry run too)
  1  a fatal error: a missing or invalid variable, a refused token request or
     login, a failed organisation listing, or a Teams post that gets no answer
     (or one cut off by the time limit, or larger than 32 MiB)

Documentation: orvansync(1), /usr/share/doc/orvansync/README.md
)";
}

std::string VersionText(std::string_view withsecureURL, std::string_view salesforceURL) {
  // Points at static data inside libcurl, so it must not be freed. The version it gives is that of
  // the library loaded at run time, which can differ from the headers compiled against.
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  // libcurl leaves ssl_version null when it was built without TLS, and fmt throws on a null C
  // string, so empty text stands in for it. The space before it is an argument of its own, so that
  // the line then ends right after the libcurl version, with no trailing blank.
  return fmt::format(
      "orvansync {}\n"
      "WithSecure API: {}\n"
      "Salesforce login: {}\n"
      "libcurl {}{}{}\n",
      platform::kVersion, withsecureURL, salesforceURL, curl->version,
      curl->ssl_version != nullptr ? " " : "",
      curl->ssl_version != nullptr ? curl->ssl_version : "");
}

// The match is exact and case-sensitive: "-h", "--Help" and an empty argument all give nullopt,
// which tells the caller to go on with the job.
std::optional<std::string> AnswerFor(std::string_view firstArgument, std::string_view withsecureURL,
                                     std::string_view salesforceURL) {
  if (firstArgument == "--help") return HelpText();
  if (firstArgument == "--version") return VersionText(withsecureURL, salesforceURL);
  return std::nullopt;
}

}  // namespace orvansync
