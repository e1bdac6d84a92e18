#include <chrono>
#include <new>

#include "crmkit/force.h"
#include "init.h"
#include "main.h"
#include "notifs/main.h"
#include "platform/log.h"
#include "salesforce/vars.h"
#include "withsecure/vars.h"

int main() {
  platform::log::EndProcessWhenOutOfMemory();
  // The server addresses and exchange limits are settings of the build, never
  // of the environment.
  withsecure::apiBaseURL = ORVANSYNC_WITHSECURE_API_URL;
  salesforce::loginURL = ORVANSYNC_SALESFORCE_LOGIN_URL;
  withsecure::client.set_timeout(std::chrono::milliseconds(ORVANSYNC_WITHSECURE_TIMEOUT_MS));
  crmkit::exchangeTimeout = std::chrono::milliseconds(ORVANSYNC_SALESFORCE_TIMEOUT_MS);
  notifs::postTimeout = std::chrono::milliseconds(ORVANSYNC_TEAMS_TIMEOUT_MS);

  try {
    orvansync::init();
    orvansync::main();
  } catch (const std::bad_alloc&) {
    // An array size too large to ask for at all: no allocation had failed yet.
    platform::log::Fatal("out of memory");
  }
  return 0;
}
