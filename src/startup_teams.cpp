#include "startup.h"

#include <utility>

#include "notifs/webhook.h"

namespace orvansync {

platform::Result<notifs::Webhook> TeamsAddressStage(const StartupContext& context) {
  // The address is not checked here: its first use, the report at the end of
  // the run, says what is wrong with it.
  auto url = checkEnv("TEAMS_URL", "");
  if (!url) return platform::Fail(std::move(url.error()));
  // Optional: unset or empty picks the format from the address.
  auto format = notifs::teamsFormatFor(optionalEnv("TEAMS_FORMAT"), *url);
  if (!format) return platform::Fail(std::move(format.error()));
  return notifs::Webhook{
      .URL = std::move(*url),
      .Format = *format,
      .http = {.timeout = context.build.teamsTimeout,
               .proxies = context.proxies,
               .retries = context.retries},
  };
}

}  // namespace orvansync
