#include "notifs/main.h"

#include <cstdlib>

#include "notifs/format_internal.h"

#include "platform/checkenv.h"
#include "platform/log.h"

namespace notifs {

void TeamsAddressStage() {
  URL = platform::checkEnv("TEAMS_URL", "");
  // Optional: unset or empty picks the format from the address.
  const char* format = std::getenv("TEAMS_FORMAT");
  auto chosen = teamsFormatFor(format == nullptr ? "" : format, URL);
  if (!chosen) platform::log::Fatal(chosen.error().message);
  Format = *chosen;
}

}  // namespace notifs
