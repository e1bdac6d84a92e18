#include <chrono>
#include <cstdio>
#include <new>
#include <string>

#include "cli.h"
#include "crmkit/force.h"
#include "job.h"
#include "notifs/main.h"
#include "platform/log.h"
#include "salesforce/vars.h"
#include "withsecure/vars.h"

int main(int argc, char** argv) {
  // Answered before anything else: no .env, no variable, no network.
  if (argc > 1) {
    if (const auto text = orvansync::answerFor(argv[1], ORVANSYNC_WITHSECURE_API_URL,
                                               ORVANSYNC_SALESFORCE_LOGIN_URL)) {
      std::fwrite(text->data(), 1, text->size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }

  platform::log::EndProcessWhenOutOfMemory();
  // The server addresses and exchange limits are settings of the build, never
  // of the environment.
  withsecure::apiBaseURL = ORVANSYNC_WITHSECURE_API_URL;
  salesforce::loginURL = ORVANSYNC_SALESFORCE_LOGIN_URL;
  withsecure::exchangeTimeout = std::chrono::milliseconds(ORVANSYNC_WITHSECURE_TIMEOUT_MS);
  crmkit::exchangeTimeout = std::chrono::milliseconds(ORVANSYNC_SALESFORCE_TIMEOUT_MS);
  notifs::postTimeout = std::chrono::milliseconds(ORVANSYNC_TEAMS_TIMEOUT_MS);

  try {
    return orvansync::runJob();
  } catch (const std::bad_alloc&) {
    // An array size too large to ask for at all: no allocation had failed yet.
    platform::log::Fatal("out of memory");
  }
}
