#include "startup.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "notifs/webhook.h"
#include "platform/form.h"

namespace orvansync {
namespace {

// A directory (tenant) id or one of its domain names: it becomes a path
// segment of the token endpoint, so nothing else may pass.
bool isTenant(std::string_view tenant) {
  return !tenant.empty() && std::ranges::all_of(tenant, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
  });
}

// The sign-in of a flow that refuses anonymous posts; nothing when none of
// its variables is set.
platform::Result<std::optional<notifs::SignIn>> signInFromEnv(const StartupContext& context,
                                                              std::string_view webhookURL) {
  const std::string tenant = OptionalEnv("TEAMS_TENANT_ID");
  const std::string clientID = OptionalEnv("TEAMS_CLIENT_ID");
  auto secret = SecretEnv("TEAMS_CLIENT_SECRET");
  if (!secret) return platform::Fail(std::move(secret.error()));
  std::string audience = OptionalEnv("TEAMS_TOKEN_AUDIENCE");

  if (tenant.empty() && clientID.empty() && secret->empty()) {
    if (!audience.empty()) {
      return platform::Fail(
          "Environment variable TEAMS_TOKEN_AUDIENCE is set without TEAMS_TENANT_ID, "
          "TEAMS_CLIENT_ID and TEAMS_CLIENT_SECRET");
    }
    return std::nullopt;
  }
  std::string missing;
  const std::pair<const char*, const std::string*> required[] = {{"TEAMS_TENANT_ID", &tenant},
                                                                 {"TEAMS_CLIENT_ID", &clientID},
                                                                 {"TEAMS_CLIENT_SECRET", &*secret}};
  for (const auto& [name, value] : required) {
    if (value->empty()) missing += missing.empty() ? name : fmt::format(", {}", name);
  }
  if (!missing.empty()) {
    return platform::Fail(fmt::format(
        "Environment variables TEAMS_TENANT_ID, TEAMS_CLIENT_ID and TEAMS_CLIENT_SECRET go "
        "together: set all three or none (not set: {})",
        missing));
  }
  if (!isTenant(tenant)) {
    return platform::Fail(fmt::format(
        "Environment variable TEAMS_TENANT_ID \"{}\" is not a tenant: give the directory "
        "(tenant) id or a domain name such as contoso.onmicrosoft.com",
        tenant));
  }
  if (audience.empty()) audience = notifs::kPublicFlowAudience;
  if (std::ranges::find(notifs::kFlowAudiences, audience) == std::end(notifs::kFlowAudiences)) {
    std::string known;
    for (const std::string_view one : notifs::kFlowAudiences)
      known += known.empty() ? std::string(one) : fmt::format(", {}", one);
    return platform::Fail(
        fmt::format("Environment variable TEAMS_TOKEN_AUDIENCE \"{}\" is not a flow service "
                    "audience: {}",
                    audience, known));
  }
  // The bearer would travel with the post: never in the clear to another
  // machine.
  if (!platform::CarriesCredentialsSafely(webhookURL)) {
    return platform::Fail(fmt::format(
        "Environment variable TEAMS_URL \"{}\" is not allowed with TEAMS_TENANT_ID: the signed-in "
        "post goes over https only (plain http only to this machine)",
        platform::Origin(webhookURL)));
  }
  return notifs::SignIn{
      .tokenURL = fmt::format("{}/{}/oauth2/v2.0/token", context.build.teamsTokenURL,
                              platform::PathEscape(tenant)),
      .clientID = clientID,
      .clientSecret = std::move(*secret),
      .audience = std::move(audience),
  };
}

}  // namespace

platform::Result<notifs::Webhook> TeamsAddressStage(const StartupContext& context) {
  // The address is not checked here: its first use, the report at the end of
  // the run, says what is wrong with it.
  auto url = RequiredSecretEnv("TEAMS_URL");
  if (!url) return platform::Fail(std::move(url.error()));
  // Optional: unset or empty picks the format from the address.
  auto format = notifs::TeamsFormatFor(OptionalEnv("TEAMS_FORMAT"), *url);
  if (!format) return platform::Fail(std::move(format.error()));
  auto signIn = signInFromEnv(context, *url);
  if (!signIn) return platform::Fail(std::move(signIn.error()));
  return notifs::Webhook{
      .URL = std::move(*url),
      .format = *format,
      .http = HttpOptions(context, context.build.teamsTimeout),
      .signIn = std::move(*signIn),
  };
}

}  // namespace orvansync
