// The job program posting to a Teams Workflows trigger that requires sign-in:
// an Entra ID token from the simulated identity platform, then the card with
// it as a bearer, which the trigger checks against its access policy.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "job_harness.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The simulator's demo app registration.
constexpr char kTenant[] = "6f2c1d4e-8a3b-4c5d-9e0f-1a2b3c4d5e6f";
constexpr char kClientID[] = "9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
constexpr char kClientSecret[] = "demo-entra-secret";
constexpr char kObjectID[] = "2d4f6a8c-0e1b-4d3f-a5c7-e9b1d3f5a7c9";
constexpr char kOtherID[] = "11111111-2222-4333-8444-555555555555";

const std::vector<std::string> kTwoDevices = {"--orgs", "1", "--devices-per-org", "2"};

// A trigger that requires sign-in is called without a signature in its query.
std::string SignedInFlowUrl() {
  const std::string signedUrl = e2e::WorkflowUrl();
  return signedUrl.substr(0, signedUrl.find('?')) + "?api-version=1";
}

std::map<std::string, std::string> SignInEnv(std::map<std::string, std::string> more = {}) {
  // The simulator's host does not tell the format a Workflows address wants.
  std::map<std::string, std::string> env = {{"TEAMS_URL", SignedInFlowUrl()},
                                            {"TEAMS_FORMAT", "adaptive-card"},
                                            {"TEAMS_TENANT_ID", kTenant},
                                            {"TEAMS_CLIENT_ID", kClientID},
                                            {"TEAMS_CLIENT_SECRET", kClientSecret}};
  for (auto& [name, value] : more) env[name] = value;
  return env;
}

// The simulator's options: a small inventory and `extra`.
std::vector<std::string> SimArgs(const std::vector<std::string>& extra) {
  std::vector<std::string> args = kTwoDevices;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(TeamsSignIn, TheTriggerTakesTheCardOnlyFromTheCallersItsPolicyNames) {
  const struct {
    const char* name;
    std::string workflowAuth;  // --workflow-auth
    std::map<std::string, std::string> env;
    bool delivered;
  } cases[] = {
      {"any user in the tenant", kTenant, SignInEnv(), true},
      {"the app's service principal named", fmt::format("{}:{}", kTenant, kObjectID), SignInEnv(),
       true},
      {"another service principal named", fmt::format("{}:{}", kTenant, kOtherID), SignInEnv(),
       false},
      {"a flow of another tenant", kOtherID, SignInEnv(), false},
      // The token is issued, but for another cloud's flow service.
      {"another cloud's audience", kTenant,
       SignInEnv({{"TEAMS_TOKEN_AUDIENCE", "https://gov.service.flow.microsoft.us/"}}), false},
      // Without sign-in the job posts anonymously, with the signed address.
      {"no sign-in",
       kTenant,
       {{"TEAMS_URL", e2e::WorkflowUrl()}, {"TEAMS_FORMAT", "adaptive-card"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(SimArgs({"--workflow-auth", c.workflowAuth})));
    const e2e::JobRun run = e2e::RunJob(c.env);
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.out;
    EXPECT_EQ(sim.ReadState().cards.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_THAT(run.log.back(), StartsWith("[INFO] orvansync ended in "));
    } else {
      // Today's path of a refused post, the status shown.
      EXPECT_THAT(run.result.out,
                  HasSubstr(fmt::format("Erreur pour la requete POST vers 'http://127.0.0.1:{}' "
                                        "code de retour HTTP : 401\n",
                                        ORVANSYNC_E2E_PORT)));
      EXPECT_EQ(run.log.back(), "[ERRO] Error sending report to teams");
    }
  }
}

// The secret may come from a file, as every other one.
TEST(TeamsSignIn, TheSecretCanComeFromAFile) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(SimArgs({"--workflow-auth", kTenant})));
  testsupport::TempDir dir;
  ASSERT_TRUE(dir.WriteFile("teams-client-secret", std::string(kClientSecret) + "\n"));
  const e2e::JobRun run = e2e::RunJob(
      SignInEnv({{"TEAMS_CLIENT_SECRET", ""},
                 {"TEAMS_CLIENT_SECRET_FILE", (dir.path() / "teams-client-secret").string()}}));
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.out;
  EXPECT_EQ(sim.ReadState().cards.size(), 1u);
}

// A refused token request ends the job with the identity platform's error and
// description, on one line, never the secret; nothing is posted.
TEST(TeamsSignIn, ARefusedTokenRequestIsFatal) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string fatal;  // the start of the fatal line
  } cases[] = {
      {"wrong secret", SignInEnv({{"TEAMS_CLIENT_SECRET", "not-the-secret"}}),
       "[FTAL] Signing in to Teams: the identity platform refused the token request (HTTP 401): "
       "invalid_client: AADSTS7000215: Invalid client secret provided."},
      {"unknown tenant", SignInEnv({{"TEAMS_TENANT_ID", "contoso.onmicrosoft.com"}}),
       "[FTAL] Signing in to Teams: the identity platform refused the token request (HTTP 400): "
       "invalid_request: AADSTS90002: Tenant 'contoso.onmicrosoft.com' not found."},
      {"unknown app", SignInEnv({{"TEAMS_CLIENT_ID", kOtherID}}),
       fmt::format("[FTAL] Signing in to Teams: the identity platform refused the token request "
                   "(HTTP 400): unauthorized_client: AADSTS700016: Application with identifier "
                   "'{}' was not found in the directory '{}'.",
                   kOtherID, kTenant)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(SimArgs({"--workflow-auth", kTenant})));
    const e2e::JobRun run = e2e::RunJob(c.env);
    EXPECT_EQ(run.result.exitStatus, 1);
    ASSERT_FALSE(run.log.empty());
    EXPECT_THAT(run.log.back(), StartsWith(c.fatal));
    // The description's trace lines are folded into the one fatal line.
    EXPECT_THAT(run.log.back(), HasSubstr(" Trace ID: "));
    EXPECT_TRUE(sim.ReadState().cards.empty());
  }
}

TEST(TeamsSignIn, IncompleteVariablesEndTheStartUpBeforeAnyRequest) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(kTwoDevices));
  const e2e::JobRun run = e2e::RunJob(SignInEnv({{"TEAMS_CLIENT_ID", ""}}));
  EXPECT_EQ(run.result.exitStatus, 1);
  EXPECT_EQ(run.log, (std::vector<std::string>{
                         e2e::StartupLog()[0],
                         "[FTAL] Environment variables TEAMS_TENANT_ID, TEAMS_CLIENT_ID and "
                         "TEAMS_CLIENT_SECRET go together: set all three or none (not set: "
                         "TEAMS_CLIENT_ID)"}));
  EXPECT_EQ(sim.ReadState().requests, 0);
}

}  // namespace
