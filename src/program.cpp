#include <chrono>

#include "crmkit/force.h"
#include "init.h"
#include "main.h"
#include "notifs/main.h"
#include "salesforce/vars.h"
#include "withsecure/vars.h"

int main() {
  // The server addresses and exchange limits are settings of the build, never
  // of the environment.
  withsecure::apiBaseURL = ORVANSYNC_WITHSECURE_API_URL;
  salesforce::loginURL = ORVANSYNC_SALESFORCE_LOGIN_URL;
  withsecure::client.set_timeout(std::chrono::milliseconds(ORVANSYNC_WITHSECURE_TIMEOUT_MS));
  crmkit::exchangeTimeout = std::chrono::milliseconds(ORVANSYNC_SALESFORCE_TIMEOUT_MS);
  notifs::postTimeout = std::chrono::milliseconds(ORVANSYNC_TEAMS_TIMEOUT_MS);

  orvansync::init();
  orvansync::main();
  return 0;
}
