// The job program reporting to a Teams Workflows webhook with an Adaptive
// Card: the card's facts, its error block, refusals and a bad format choice.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "job_harness.h"
#include "support/local_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

const char* const kWorkflowsPath = "/powerautomate/automations/direct/workflows/";

std::map<std::string, std::string> CardEnv(const std::string& url) {
  return {{"TEAMS_URL", url}, {"TEAMS_FORMAT", "adaptive-card"}};
}

TEST(JobCards, CardCarriesTheRunsCountersAndIsAcknowledgedBy202) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "2", "--devices-per-org", "6"}));
  const e2e::Inventory inventory = sim.ReadInventory();
  const e2e::Expected expected = e2e::ExpectedRun(inventory);

  const e2e::JobRun run = e2e::RunJob(CardEnv(e2e::WorkflowUrl()));
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
  const std::vector<std::string> head = e2e::Concat(e2e::StartupLog(), expected.debugLines);
  ASSERT_EQ(run.log.size(), head.size() + 1) << run.result.out;
  EXPECT_EQ(std::vector<std::string>(run.log.begin(), run.log.end() - 1), head);
  EXPECT_THAT(run.log.back(), MatchesRegex(e2e::kClosingLine));

  const e2e::State state = sim.ReadState();
  e2e::ExpectSalesforceHolds(state, inventory, expected);
  EXPECT_TRUE(state.messages.empty());
  ASSERT_EQ(state.cards.size(), 1u);
  EXPECT_EQ(state.cards[0].title, "Résumé pour la tâche orvansync");
  EXPECT_EQ(e2e::ParseCardReport(state.cards[0]), expected.counters);
  EXPECT_TRUE(state.cards[0].attention.empty());
  ASSERT_FALSE(state.log.empty());
  EXPECT_THAT(state.log.back().target, StartsWith(kWorkflowsPath));
  EXPECT_EQ(state.log.back().status, 202);
}

TEST(JobCards, FailedLicenceAndItsAssetsShowInTheAttentionBlock) {
  e2e::Sim sim;
  ASSERT_TRUE(
      sim.Start({"--orgs", "1", "--devices-per-org", "8", "--fault-path",
                 "/services/data/v51.0/sobjects/Software_WithSecure__c/", "--error-on", "1"}));

  const e2e::JobRun run = e2e::RunJob(CardEnv(e2e::WorkflowUrl()));
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out;
  EXPECT_THAT(run.log.back(), MatchesRegex(e2e::kClosingLine));

  const e2e::State state = sim.ReadState();
  ASSERT_EQ(state.cards.size(), 1u);
  const auto counters = e2e::ParseCardReport(state.cards[0]);
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->licenceErrors, 1);
  // The failed licence's devices are refused for their empty licence.
  ASSERT_GT(counters->assetsErrors, 0);
  EXPECT_EQ(counters->assetsSuccess + counters->assetsErrors, counters->assetsTotal);
  EXPECT_EQ(state.cards[0].attention,
            std::vector<std::string>{fmt::format("{} asset{} et 1 licence en erreur",
                                                 counters->assetsErrors,
                                                 counters->assetsErrors > 1 ? "s" : "")});
}

// The report is posted after the run; only the end of the log and the exit
// status differ, as with a connector webhook, and no part of the address
// but its scheme and host is shown (RunJob checks the signature too).
TEST(JobCards, WebhookRefusingOrUnreachable) {
  const std::string origin = fmt::format("http://127.0.0.1:{}", ORVANSYNC_E2E_PORT);
  const std::string closed = fmt::format("http://127.0.0.1:{}", testsupport::ClosedLoopbackPort());
  const std::string statusLine =
      "[ERRO] Erreur pour la requete POST vers '" + origin + "' code de retour HTTP : ";
  const std::string notSent = "[ERRO] Error sending report to teams";
  const std::string workflowUrl = e2e::WorkflowUrl();
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::map<std::string, std::string> env;
    int exitStatus;
    std::vector<std::string> tail;  // a line ending in "*" is a prefix
  };
  const Case cases[] = {
      {"trigger refusing every post",
       {"--workflow-refuse"},
       CardEnv(workflowUrl),
       0,
       {statusLine + "400\n", R"([ERRO] {"error":{"code":"TriggerInputSchemaMismatch"*)", notSent}},
      {"wrong signature",
       {},
       CardEnv(e2e::WorkflowUrl("not-the-sig")),
       0,
       {statusLine + "401\n",
        R"([ERRO] {"error":{"code":"DirectApiInvalidAuthorizationSignature"*)", notSent}},
      {"a connector message is no card",
       {},
       {{"TEAMS_URL", workflowUrl}, {"TEAMS_FORMAT", "connector"}},
       0,
       {statusLine + "400\n", R"([ERRO] {"error":{"code":"InvalidRequestContent"*)", notSent}},
      {"nobody listening",
       {},
       CardEnv(closed + workflowUrl.substr(origin.size())),
       1,
       {"[FTAL] *"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(e2e::Concat({"--orgs", "1", "--devices-per-org", "3"}, c.sim)));
    const e2e::Expected expected = e2e::ExpectedRun(sim.ReadInventory());

    const e2e::JobRun run = e2e::RunJob(c.env);
    EXPECT_EQ(run.result.exitStatus, c.exitStatus);
    const std::vector<std::string> head = e2e::Concat(e2e::StartupLog(), expected.debugLines);
    ASSERT_EQ(run.log.size(), head.size() + c.tail.size()) << run.result.out;
    EXPECT_EQ(std::vector<std::string>(run.log.begin(), run.log.begin() + head.size()), head);
    for (std::size_t i = 0; i < c.tail.size(); ++i) {
      const std::string& want = c.tail[i];
      if (want.ends_with('*')) {
        EXPECT_THAT(run.log[head.size() + i], StartsWith(want.substr(0, want.size() - 1)));
      } else {
        EXPECT_EQ(run.log[head.size() + i], want);
      }
    }
    if (c.exitStatus == 1) {
      EXPECT_THAT(run.log.back(), HasSubstr("\"" + closed + "\""));
    }
    EXPECT_TRUE(sim.ReadState().cards.empty());
  }
}

TEST(JobCards, UnknownFormatEndsTheRunBeforeAnyExchange) {
  const struct {
    std::map<std::string, std::string> env;
    std::string fatal;
  } cases[] = {
      {{{"TEAMS_FORMAT", "Adaptive-Card"}},
       "[FTAL] Environment variable TEAMS_FORMAT is 'Adaptive-Card', expected 'connector' or "
       "'adaptive-card'"},
      {{{"TEAMS_FORMAT", "html"}, {"TEAMS_URL", e2e::WorkflowUrl()}},
       "[FTAL] Environment variable TEAMS_FORMAT is 'html', expected 'connector' or "
       "'adaptive-card'"},
      // The address is read first.
      {{{"TEAMS_FORMAT", "html"}, {"TEAMS_URL", ""}},
       "[FTAL] Environment variable TEAMS_URL is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fatal);
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start({"--orgs", "1", "--devices-per-org", "1"}));
    const e2e::JobRun run = e2e::RunJob(c.env);
    EXPECT_EQ(run.result.exitStatus, 1);
    EXPECT_EQ(run.log,
              (std::vector<std::string>{
                  "[INFO] No .env file to load, getting environement variable.", c.fatal}));
    EXPECT_EQ(sim.ReadState().requests, 0);
  }
}

}  // namespace
