#include <cstdio>
#include <string>

#include "cli.h"
#include "job.h"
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

  // The server addresses are settings of the build, never of the environment.
  withsecure::apiBaseURL = ORVANSYNC_WITHSECURE_API_URL;
  salesforce::loginURL = ORVANSYNC_SALESFORCE_LOGIN_URL;

  return orvansync::runJob();
}
