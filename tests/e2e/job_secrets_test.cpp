// Secrets that an answer could quote: a webhook's key in the answer of a
// server that reads its address back decoded.

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/local_server.h"

#include "job_harness.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A server that reads the webhook's address percent-decoded, as most do, and
// quotes it in its refusal: the key is hidden in that form too.
TEST(SecretsInAnswers, AWebhookQuotingItsAddressDecodedHasItsKeyHidden) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "1", "--devices-per-org", "2"}));
  testsupport::LocalServer echo([](const httplib::Request& req, httplib::Response& res) {
    res.status = 400;
    res.set_content(fmt::format("no flow at {} (sig={})", req.path, req.get_param_value("sig")),
                    "text/plain");
  });
  const e2e::JobRun run = e2e::RunJob(
      {{"TEAMS_URL", echo.url("/webhookb2/KEY%40pp33t/IncomingWebhook/x?sig=WFSIG%2Bmm66s")}});
  EXPECT_EQ(run.result.exitStatus, 0);
  ASSERT_EQ(echo.requests().size(), 1u);
  ASSERT_GE(run.log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(run.log.end() - 3, run.log.end()),
            (std::vector<std::string>{
                fmt::format("[ERRO] Erreur pour la requete POST vers '{}' code de retour HTTP : "
                            "400\n",
                            echo.url()),
                "[ERRO] no flow at *** (sig=***)", "[ERRO] Error sending report to teams"}));
}

}  // namespace
