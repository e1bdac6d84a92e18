#include "notifs/format.h"

#include <curl/curl.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/ascii.h"

namespace notifs {
namespace {

// The host the request goes to, in lower case; empty when the address does
// not parse. Parsed the way the HTTP client parses it, so that a user part or
// a look-alike prefix cannot pass for the host.
std::string hostOf(std::string_view url) {
  std::string host;
  CURLU* parsed = curl_url();
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) ==
          CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = platform::ascii::Lower(part);
  }
  curl_free(part);
  curl_url_cleanup(parsed);
  // "name." is the same host as "name".
  if (host.ends_with('.')) host.pop_back();
  return host;
}

// Whether the webhook's host is a Power Automate / Logic Apps one, whose
// Workflows webhooks take Adaptive Cards only.
bool isWorkflowsAddress(std::string_view url) {
  const std::string host = hostOf(url);
  return host.ends_with(".environment.api.powerplatform.com") || host.ends_with(".logic.azure.com");
}

}  // namespace

platform::Result<TeamsFormat> TeamsFormatFor(std::string_view value, std::string_view url) {
  if (value.empty()) {
    return isWorkflowsAddress(url) ? TeamsFormat::kAdaptiveCard : TeamsFormat::kConnector;
  }
  if (value == "connector") return TeamsFormat::kConnector;
  if (value == "adaptive-card") return TeamsFormat::kAdaptiveCard;
  return platform::Fail(fmt::format(
      "Environment variable TEAMS_FORMAT is '{}', expected 'connector' or 'adaptive-card'", value));
}

}  // namespace notifs
