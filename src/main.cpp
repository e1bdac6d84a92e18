// The program: answers --help and --version, or runs the job once with the
// server addresses and exchange limits of its build.

#include <chrono>
#include <cstdio>
#include <string>

#include "cli.h"
#include "job.h"
#include "platform/clock.h"
#include "platform/log.h"

int main(int argc, char** argv) {
  // Before anything else, so that the reported run time covers the start-up.
  const platform::Instant start = platform::Now();

  // Answered before anything else: no .env, no variable, no network.
  if (argc > 1) {
    if (const auto text = orvansync::AnswerFor(argv[1], ORVANSYNC_WITHSECURE_API_URL,
                                               ORVANSYNC_SALESFORCE_LOGIN_URL)) {
      std::fwrite(text->data(), 1, text->size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }

  platform::log::EndProcessWhenOutOfMemory();
  // The server addresses and exchange limits are settings of the build, never
  // of the environment.
  const orvansync::BuildSettings build{
      .withsecureAPIURL = ORVANSYNC_WITHSECURE_API_URL,
      .salesforceLoginURL = ORVANSYNC_SALESFORCE_LOGIN_URL,
      .teamsTokenURL = ORVANSYNC_TEAMS_TOKEN_URL,
      .withsecureTimeout = std::chrono::milliseconds(ORVANSYNC_WITHSECURE_TIMEOUT_MS),
      .salesforceTimeout = std::chrono::milliseconds(ORVANSYNC_SALESFORCE_TIMEOUT_MS),
      .teamsTimeout = std::chrono::milliseconds(ORVANSYNC_TEAMS_TIMEOUT_MS),
      .retryBackoff = std::chrono::milliseconds(ORVANSYNC_RETRY_BACKOFF_MS),
  };
  orvansync::Job job(build, start);
  const orvansync::JobEnd end = job.Run();
  if (end.fatal) {
    if (!end.recordFailure) platform::log::Fatal(*end.fatal);
    platform::log::Fatal(*end.fatal, [&job] { job.RecordFailure(); });
  }
  return 0;
}
