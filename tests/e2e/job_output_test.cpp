// What every run's output is checked against: the secrets of the job's
// environment and the credentials the simulator issued to it.

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "job_harness.h"

namespace {

using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

TEST(JobOutput, SecretsLookedForAreTheGivenOnesAndTheCredentialsIssuedToTheRun) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "1", "--devices-per-org", "3"}));
  // The webhook's key may sit in the query as well as in the path.
  const std::string teamsUrl = e2e::WebhookUrl() + "?sig=webhook-signature";
  std::map<std::string, std::string> env = e2e::DemoEnv();
  env["TEAMS_URL"] = teamsUrl;
  const std::string given[] = {"demo-secret", "demo-password", "demo-token",
                               "/webhook/demo-key?sig=webhook-signature"};
  EXPECT_THAT(e2e::SecretsOf(env), UnorderedElementsAre(given[0], given[1], given[2], given[3]));

  const e2e::JobRun run = e2e::RunJob({{"TEAMS_URL", teamsUrl}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out;
  EXPECT_THAT(
      e2e::SecretsOf(env),
      UnorderedElementsAre(given[0], given[1], given[2], given[3], MatchesRegex("wst_[0-9a-f]{32}"),
                           MatchesRegex("[0-9A-Za-z]+!AQ[0-9a-f]{32}")));
}

}  // namespace
