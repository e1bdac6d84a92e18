#include "notifs/main.h"

#include "platform/checkenv.h"

namespace notifs {

void TeamsAddressStage() { URL = platform::checkEnv("TEAMS_URL", ""); }

}  // namespace notifs
