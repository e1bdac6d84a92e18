// Secrets that an error text or an answer could quote: a proxy's password in
// libcurl's words for an address it cannot use, and a webhook's key in the
// answer of a server that reads its address back decoded.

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

// The report goes through the proxy to a host that is not this machine's;
// an address libcurl cannot use ends the job at the post, quoted in its
// fatal line.
TEST(SecretsInErrorTexts, AMalformedProxyAddressIsQuotedWithoutItsCredentials) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "1", "--devices-per-org", "2"}));
  const std::string post = R"([FTAL] Post "http://vm.invalid:18610": )";
  const std::string syntax = "Couldn't resolve proxy name (Unsupported proxy syntax in ";
  const struct {
    std::string proxy;
    std::string fatal;
  } cases[] = {
      {"http://proxyuser:PROXYPASS@127.0.0.1:3128x", syntax + "'http://***@127.0.0.1:3128x')"},
      {"http://proxyuser:PROXYPASS@127.0.0.1:99999", syntax + "'http://***@127.0.0.1:99999')"},
      {"http://proxyuser:PROXYPASS@[::1", syntax + "'http://***@[::1')"},
      {"http://proxyuser:PROXYPASS@/", syntax + "'http://***@/')"},
      {"http://proxy%75ser:PROXY%2FPASS@127.0.0.1:3128 x",
       syntax + "'http://***@127.0.0.1:3128 x')"},
      {"socks9://proxyuser:PROXYPASS@127.0.0.1:3128",
       "Couldn't connect to server (Unsupported proxy scheme for "
       "'socks9://***@127.0.0.1:3128')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    const e2e::JobRun run = e2e::RunJob(
        {{"HTTP_PROXY", c.proxy}, {"TEAMS_URL", "http://vm.invalid:18610/webhook/demo-key"}});
    EXPECT_EQ(run.result.exitStatus, 1);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), post + c.fatal);
    EXPECT_THAT(run.result.out + run.result.err, Not(HasSubstr("proxyuser")));
  }
}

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
