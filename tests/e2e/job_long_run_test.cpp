// Runs that outlive a WithSecure token or a Salesforce session: the job
// renews what ended, once, and every record still lands.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "job_harness.h"
#include "support/lines.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace {

// The org's My Domain, where the client-credentials grant is served.
const std::string kMyDomain = fmt::format("http://localhost:{}", ORVANSYNC_E2E_PORT);
// A token or session of two seconds, and a first request held back past it.
const std::vector<std::string> kShortLife = {"--orgs", "2", "--devices-per-org", "4"};
constexpr char kHeldPastTheEnd[] = "2500";

const std::map<std::string, std::string> kBatchMode = {{"SALESFORCE_BATCH_SIZE", "200"}};

std::map<std::string, std::string> Merged(std::map<std::string, std::string> env,
                                          const std::map<std::string, std::string>& more) {
  for (const auto& [name, value] : more) env[name] = value;
  return env;
}

long Count(const e2e::JobRun& run, const std::string& line) {
  return std::count(run.log.begin(), run.log.end(), line);
}

// Every record of the inventory landed, and the report says so.
void ExpectWholeRun(const e2e::JobRun& run, const e2e::State& state,
                    const e2e::Inventory& inventory) {
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
  const e2e::Expected expected = e2e::ExpectedRun(inventory);
  e2e::ExpectSalesforceHolds(state, inventory, expected);
  ASSERT_EQ(state.messages.size(), 1u);
  EXPECT_EQ(e2e::ParseReport(state.messages[0].text), expected.counters);
  EXPECT_EQ(run.result.err, "");
}

TEST(JobLongRun, WithSecureTokenThatEndsMidRunIsRenewedInEitherMode) {
  const struct {
    const char* name;
    const char* heldBack;  // the path of the request held past the token's end
    long refused;          // 401 answers the run met
  } cases[] = {
      // The first organisation's push outlives the token: the second listing
      // asks for a new one first and is never refused.
      {"ends between two listings", "/services/data/", 0},
      // A listing that waits past the end is refused, and sent once more
      // with a new token.
      {"ends while a listing waits", "/devices/v1/devices", 1},
  };
  testsupport::TempDir dir;
  const std::string metrics = (dir.path() / "orvansync.prom").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim;
    std::vector<std::string> args = kShortLife;
    args.insert(args.end(), {"--ws-token-lifetime", "2", "--fault-path", c.heldBack, "--delay",
                             kHeldPastTheEnd, "--delay-on", "1"});
    ASSERT_TRUE(sim.Start(args));
    const e2e::Inventory inventory = sim.ReadInventory();
    for (const auto& mode : {std::map<std::string, std::string>{}, kBatchMode}) {
      SCOPED_TRACE(mode.empty() ? "one record at a time" : "batch mode");
      ASSERT_TRUE(httplib::Client("127.0.0.1", ORVANSYNC_E2E_PORT).Post("/_sim/reset"));
      const e2e::JobRun run = e2e::RunJob(Merged(mode, {{"ORVANSYNC_METRICS_FILE", metrics}}));
      const e2e::State state = sim.ReadState();
      ExpectWholeRun(run, state, inventory);
      EXPECT_EQ(Count(run, "[INFO] WithSecure token renewed"), 1) << run.result.out;
      const std::string text = testsupport::FileText(metrics);
      EXPECT_NE(text.find("\norvansync_renewals 1\n"), std::string::npos) << text;
      EXPECT_NE(text.find("\norvansync_retries 0\n"), std::string::npos) << text;
      long tokens = 0, refused = 0;
      for (const e2e::LoggedRequest& request : state.log) {
        if (request.target == "/as/token.oauth2") ++tokens;
        if (request.status == 401) ++refused;
      }
      EXPECT_EQ(tokens, 2);
      EXPECT_EQ(refused, c.refused);
    }
  }
}

class SessionRenewal : public ::testing::Test {
 protected:
  void SetUp() override {
    const testsupport::KeyPair app = testsupport::NewRsaKeyPair();
    ASSERT_TRUE(dir_.WriteFile("app.key", app.privatePem));
    ASSERT_TRUE(dir_.WriteFile("app.pub", app.publicPem));
  }
  std::string Path(const char* name) const { return (dir_.path() / name).string(); }

 private:
  testsupport::TempDir dir_;
};

TEST_F(SessionRenewal, SalesforceSessionThatEndsMidRunIsOpenedAgainByEachLoginInEitherMode) {
  e2e::Sim sim;
  std::vector<std::string> args = kShortLife;
  args.insert(args.end(),
              {"--sf-session-lifetime", "2", "--fault-path", "/services/data/", "--delay",
               kHeldPastTheEnd, "--delay-on", "1", "--sf-jwt-public-key", Path("app.pub")});
  ASSERT_TRUE(sim.Start(args));
  const e2e::Inventory inventory = sim.ReadInventory();

  const std::map<std::string, std::string> clientCredentials = {
      {"SALESFORCE_CLIENT_SECRET", "demo-consumer-secret"},
      {"SALESFORCE_CLIENT_ID", "orvansync-demo"},
      {"SALESFORCE_URL", kMyDomain},
      {"SALESFORCE_USER", ""},
      {"SALESFORCE_PWD", ""},
      {"SALESFORCE_SECURITY_TOKEN", ""}};
  const std::map<std::string, std::string> jwt = {{"SALESFORCE_JWT_KEY_FILE", Path("app.key")},
                                                  {"SALESFORCE_CLIENT_ID", "orvansync-demo"},
                                                  {"SALESFORCE_PWD", ""},
                                                  {"SALESFORCE_SECURITY_TOKEN", ""}};
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    const char* login;  // the path each login posts to
  } cases[] = {
      {"password, one record at a time", {}, "/services/Soap/u/51.0"},
      {"password, batch mode", kBatchMode, "/services/Soap/u/51.0"},
      {"client credentials, one record at a time", clientCredentials, "/services/oauth2/token"},
      {"JWT bearer, batch mode", Merged(jwt, kBatchMode), "/services/oauth2/token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(httplib::Client("127.0.0.1", ORVANSYNC_E2E_PORT).Post("/_sim/reset"));
    const e2e::JobRun run = e2e::RunJob(c.env);
    const e2e::State state = sim.ReadState();
    ExpectWholeRun(run, state, inventory);
    EXPECT_EQ(Count(run, "[INFO] Salesforce session renewed"), 1) << run.result.out;
    // The held-back request was refused once and repeated; nothing else was.
    long logins = 0, refused = 0;
    for (const e2e::LoggedRequest& request : state.log) {
      if (request.target.starts_with(c.login)) ++logins;
      if (request.status == 401) ++refused;
    }
    EXPECT_EQ(logins, 2);
    EXPECT_EQ(refused, 1);
  }
}

TEST(JobLongRun, ACredentialRefusedRightAfterItsRenewalIsRenewedNoMore) {
  const std::string upsert = std::string(e2e::kRest) + "/sobjects/Asset_WithSecure__c";
  const std::string collectionUpsert =
      std::string(e2e::kRest) + "/composite/sobjects/Asset_WithSecure__c";
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string refusedPath;  // every request below it answers 401
    const char* renewedLine;
    const char* stopLine;
    const char* credentialPath;  // where a new token or session is asked for
    // Requests refused: one per asset upsert, collection or listing, and the
    // one repeat after the renewal.
    long refused;
  } cases[] = {
      {"Salesforce, one record at a time",
       {},
       upsert,
       "[INFO] Salesforce session renewed",
       "[WARN] Salesforce session refused again right after a renewal: no further renewal on "
       "refusal in this run",
       "/services/Soap/u/51.0",
       12 + 1},
      {"Salesforce, batch mode", kBatchMode, collectionUpsert, "[INFO] Salesforce session renewed",
       "[WARN] Salesforce session refused again right after a renewal: no further renewal on "
       "refusal in this run",
       "/services/Soap/u/51.0", 3 + 1},
      {"WithSecure",
       {},
       "/devices/v1/devices",
       "[INFO] WithSecure token renewed",
       "[WARN] WithSecure token refused again right after a renewal: no further renewal on "
       "refusal in this run",
       "/as/token.oauth2",
       3 + 1},
  };
  testsupport::TempDir dir;
  const std::string metrics = (dir.path() / "orvansync.prom").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start({"--orgs", "3", "--devices-per-org", "4", "--fault-path", c.refusedPath,
                           "--error-status", "401", "--error-share", "1"}));
    const e2e::Inventory inventory = sim.ReadInventory();
    const e2e::JobRun run = e2e::RunJob(Merged(c.env, {{"ORVANSYNC_METRICS_FILE", metrics}}));
    const e2e::State state = sim.ReadState();

    // The run goes on, and every refused request is counted as a failure.
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
    e2e::Failures failures;
    for (const e2e::Organization& org : inventory) {
      if (c.refusedPath.starts_with("/devices/")) failures.organizations.insert(org.id);
      for (const e2e::Record& device : org.devices)
        failures.assets.insert(e2e::Field(device, "id"));
    }
    const e2e::Expected expected = e2e::ExpectedRun(inventory, failures);
    e2e::ExpectSalesforceHolds(state, inventory, expected);
    ASSERT_EQ(state.messages.size(), 1u);
    EXPECT_EQ(e2e::ParseReport(state.messages[0].text), expected.counters);

    EXPECT_EQ(Count(run, c.renewedLine), 1) << run.result.out;
    EXPECT_EQ(Count(run, c.stopLine), 1) << run.result.out;
    const std::string text = testsupport::FileText(metrics);
    EXPECT_NE(text.find("\norvansync_renewals 1\n"), std::string::npos) << text;
    long credentials = 0, refused = 0;
    for (const e2e::LoggedRequest& request : state.log) {
      if (request.target.starts_with(c.credentialPath)) ++credentials;
      if (request.status == 401) ++refused;
    }
    EXPECT_EQ(credentials, 2);
    EXPECT_EQ(refused, c.refused);
  }
}

// The login works once: the second one is the fault path's second request,
// after the first REST request outlived the session. The run stops at once in
// either mode: one line for what the failed request carried, none for the
// records left, which the metrics count so that everything adds up.
TEST(JobLongRun, SessionThatCannotBeOpenedAgainEndsTheRunAsAtStartInEitherMode) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "2", "--devices-per-org", "4", "--sf-session-lifetime", "1",
                         "--fault-path", "/services/", "--delay", "1500", "--delay-on", "2",
                         "--error-on", "3", "--error-status", "500"}));
  testsupport::TempDir dir;
  const std::string metrics = (dir.path() / "orvansync.prom").string();
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    const char* failedLine;  // how the one error line starts
  } cases[] = {
      {"one record at a time", {}, "[ERRO] Error pushing licence '"},
      {"batch mode", kBatchMode, "[ERRO] Error pushing "},
      // The existing assets are read in IN queries in either mode: the
      // assets left without their licence are not refused one by one.
      {"one record at a time, skipping unchanged records",
       {{"ORVANSYNC_SKIP_UNCHANGED", "1"}},
       "[ERRO] Error pushing licence '"},
      {"batch mode, skipping unchanged records",
       Merged(kBatchMode, {{"ORVANSYNC_SKIP_UNCHANGED", "1"}}), "[ERRO] Error pushing "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(httplib::Client("127.0.0.1", ORVANSYNC_E2E_PORT).Post("/_sim/reset"));
    const e2e::JobRun run = e2e::RunJob(Merged(c.env, {{"ORVANSYNC_METRICS_FILE", metrics}}));
    EXPECT_EQ(run.result.exitStatus, 1) << run.result.out;
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back().substr(0, run.log.back().find('\n')),
              "[FTAL] Initializing Salesforce: connexion impossible à salesforce :")
        << run.result.out;
    EXPECT_EQ(Count(run, "[INFO] Salesforce session renewed"), 0);
    std::vector<std::string> errors;
    for (const std::string& line : run.log) {
      if (line.starts_with("[ERRO] ")) errors.push_back(line.substr(0, line.find('\n')));
    }
    ASSERT_EQ(errors.size(), 1u) << run.result.out;
    EXPECT_TRUE(errors[0].starts_with(c.failedLine)) << errors[0];
    EXPECT_TRUE(errors[0].ends_with(" to salesforce:")) << errors[0];
    const e2e::State state = sim.ReadState();
    EXPECT_TRUE(state.messages.empty());
    // Nothing was sent with the dead session after the failed login.
    ASSERT_FALSE(state.log.empty());
    EXPECT_TRUE(state.log.back().target.starts_with("/services/Soap/u/"))
        << state.log.back().target;

    auto m = testsupport::MetricSamples(testsupport::FileText(metrics));
    const auto n = [&m](const char* name) { return std::stol(m[name]); };
    // Only the first organisation was listed before the run stopped.
    EXPECT_EQ(n("orvansync_assets_listed"), 4);
    EXPECT_EQ(n("orvansync_licences_listed") + n("orvansync_assets_listed"),
              n("orvansync_licences_success") + n("orvansync_licences_errors") +
                  n("orvansync_assets_success") + n("orvansync_assets_errors") +
                  n("orvansync_records_not_attempted"));
    EXPECT_GT(n("orvansync_records_not_attempted"), 0);
    EXPECT_EQ(n("orvansync_exit_status"), 1);
  }
}

}  // namespace
