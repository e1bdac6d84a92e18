// The job program logging in to the simulated org with OAuth 2.0 instead of
// the SOAP password login: the client-credentials grant and the JWT bearer
// grant, and the ways each is refused or misconfigured.

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include "support/temp_dir.h"
#include "support/test_keys.h"

#include "job_harness.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The org's My Domain; the build's login address, 127.0.0.1, refuses the
// client-credentials grant as login.salesforce.com does.
const std::string kOrgURL = fmt::format("http://localhost:{}", ORVANSYNC_E2E_PORT);

// The password login's variables are not needed: empty ones count as unset.
std::map<std::string, std::string> ClientCredentialsEnv() {
  // RunJob() without arguments logs in by password, so the three password variables have to be
  // blanked here, not just left out.
  return {{"SALESFORCE_CLIENT_SECRET", "demo-consumer-secret"},
          {"SALESFORCE_CLIENT_ID", "orvansync-demo"},
          {"SALESFORCE_URL", kOrgURL},
          {"SALESFORCE_USER", ""},
          {"SALESFORCE_PWD", ""},
          {"SALESFORCE_SECURITY_TOKEN", ""}};
}

std::map<std::string, std::string> JwtEnv(const std::string& keyFile) {
  return {{"SALESFORCE_JWT_KEY_FILE", keyFile},
          {"SALESFORCE_CLIENT_ID", "orvansync-demo"},
          {"SALESFORCE_USER", "demo@example.com"},
          {"SALESFORCE_PWD", ""},
          {"SALESFORCE_SECURITY_TOKEN", ""}};
}

// Takes env by value and edits that copy, so a case can start from a shared set of variables. A
// change overrides an entry of the same name and adds one that is absent; an empty value unsets a
// variable without removing its entry.
std::map<std::string, std::string> With(std::map<std::string, std::string> env,
                                        const std::map<std::string, std::string>& changes) {
  for (const auto& [name, value] : changes) env[name] = value;
  return env;
}

// Gives "METHOD target" strings in log order, for requests numbered strictly above `after`.
// Passing the request count read before a run leaves only that run's requests; passing 0 keeps the
// whole log.
std::vector<std::string> Requests(const e2e::State& state, std::int64_t after) {
  std::vector<std::string> requests;
  for (const e2e::LoggedRequest& r : state.log) {
    if (static_cast<std::int64_t>(r.number) > after) requests.push_back(r.method + " " + r.target);
  }
  return requests;
}

// Builds the complete fatal entry for a token request the org answers with 400. The tests compare
// it for equality, line break included. Refused("invalid_client", "invalid client credentials")
// ends in "error: invalid_client error_description: invalid client credentials".
std::string Refused(const std::string& error, const std::string& description) {
  return "[FTAL] Initializing Salesforce: connexion impossible à salesforce :\n[crmkit] OAuth "
         "token request refused. http code: 400 error: " +
         error + " error_description: " + description;
}

// The org's certificate and the job's key: one pair, and a second one the org
// does not know.
class OAuthJob : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each gets its own directory and newly made
  // keys. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    const testsupport::KeyPair app = testsupport::NewRsaKeyPair();
    ASSERT_TRUE(dir_.WriteFile("app.key", app.privatePem));
    ASSERT_TRUE(dir_.WriteFile("app.pub", app.publicPem));
    // Only the private half is kept: the simulator is given app.pub alone, so an assertion signed
    // with this key cannot verify.
    ASSERT_TRUE(dir_.WriteFile("other.key", testsupport::NewRsaKeyPair().privatePem));
    // A readable PEM file that holds just a public key. It separates "no private key inside" from
    // "file cannot be read", which the tests get from a name that is not written here.
    ASSERT_TRUE(dir_.WriteFile("not-a-key.pem", app.publicPem));
  }
  // Joins the name without checking that the file exists; the missing-key case depends on that.
  std::string Path(const char* name) const { return (dir_.path() / name).string(); }
  std::vector<std::string> SimArgs(std::vector<std::string> more = {}) const {
    // The simulator gets the public key even in tests that use client credentials, so one running
    // instance can serve both logins. Extra options go after these.
    std::vector<std::string> args = {
        "--orgs", "2", "--devices-per-org", "6", "--sf-jwt-public-key", Path("app.pub")};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

 private:
  // The fixture outlives the Sim declared in a test body, so the key paths handed to the simulator
  // stay valid while it runs.
  testsupport::TempDir dir_;
};

TEST_F(OAuthJob, EitherLoginRunsTheWholeJob) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(SimArgs()));
  const e2e::Inventory inventory = sim.ReadInventory();
  // Computed once, outside the loop: both logins have to produce the same records and the same
  // counters.
  const e2e::Expected expected = e2e::ExpectedRun(inventory);
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
  } cases[] = {{"client credentials", ClientCredentialsEnv()},
               {"JWT bearer", JwtEnv(Path("app.key"))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second login needs a clean start. With the first one's requests and report still there,
    // requests[0] and the count of one message would no longer describe this run.
    ASSERT_TRUE(httplib::Client("127.0.0.1", ORVANSYNC_E2E_PORT).Post("/_sim/reset"));
    const e2e::JobRun run = e2e::RunJob(c.env);
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
    // Guards the begin() + 3 below, which would run past the end of a shorter log.
    ASSERT_GE(run.log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(run.log.begin(), run.log.begin() + 3), e2e::StartupLog());
    EXPECT_EQ(run.result.err, "");

    const e2e::State state = sim.ReadState();
    const std::vector<std::string> requests = Requests(state, 0);
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0], "POST /as/token.oauth2");
    EXPECT_EQ(requests[1], "POST /services/oauth2/token");
    // The password login posts to /services/Soap/u/51.0, so this shows that no step of the run
    // falls back to it.
    for (const std::string& request : requests) EXPECT_THAT(request, Not(HasSubstr("/Soap/")));
    // Requests() was called with 0 and dropped nothing, so log[1] is the same entry as
    // requests[1], the OAuth token request.
    EXPECT_EQ(state.log[1].status, 200);
    EXPECT_EQ(state.log[1].body, "(token request hidden)");
    e2e::ExpectSalesforceHolds(state, inventory, expected);
    ASSERT_EQ(state.messages.size(), 1u);
    EXPECT_EQ(e2e::ParseReport(state.messages[0].text), expected.counters);
  }
}

TEST_F(OAuthJob, RefusedOrMisconfiguredLoginEndsTheJobBeforeAnythingIsWritten) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(SimArgs()));
  // The two lists also sort the cases: tokenOnly means the job stopped by itself before contacting
  // the org, bothLogins that the org was asked and refused.
  const std::vector<std::string> tokenOnly = {"POST /as/token.oauth2"};
  const std::vector<std::string> bothLogins = {"POST /as/token.oauth2",
                                               "POST /services/oauth2/token"};
  // A failed login puts its fatal line where the third start-up line would stand, so only the
  // first two are expected.
  const std::string startup0 = e2e::StartupLog()[0], startup1 = e2e::StartupLog()[1];
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string fatal;  // the last log line
    std::vector<std::string> requests;
  };
  // The first six cases are refused by the org with a 400. The last four are found by the job
  // itself, from its variables or the key file, so no token request reaches the org.
  const Case cases[] = {
      {"wrong client secret",
       With(ClientCredentialsEnv(), {{"SALESFORCE_CLIENT_SECRET", "wrong-secret"}}),
       Refused("invalid_client", "invalid client credentials"), bothLogins},
      {"client credentials at the login host",
       With(ClientCredentialsEnv(),
            {{"SALESFORCE_URL", fmt::format("http://127.0.0.1:{}", ORVANSYNC_E2E_PORT)}}),
       Refused("invalid_grant", "request not supported on this domain"), bothLogins},
      {"unknown consumer key",
       With(ClientCredentialsEnv(), {{"SALESFORCE_CLIENT_ID", "someone-else"}}),
       Refused("invalid_client_id", "client identifier invalid"), bothLogins},
      {"key the org does not know", JwtEnv(Path("other.key")),
       Refused("invalid_grant", "invalid assertion"), bothLogins},
      {"user not pre-authorised",
       With(JwtEnv(Path("app.key")), {{"SALESFORCE_USER", "intern@example.com"}}),
       Refused("invalid_grant", "user hasn't approved this consumer"), bothLogins},
      {"production audience against this org",
       With(JwtEnv(Path("app.key")), {{"SALESFORCE_JWT_AUDIENCE", "https://login.salesforce.com"}}),
       Refused("invalid_grant", "audience is invalid"), bothLogins},
      {"missing key file", JwtEnv(Path("missing.key")),
       "[FTAL] Initializing Salesforce: SALESFORCE_JWT_KEY_FILE \"" + Path("missing.key") +
           "\" cannot be read: No such file or directory",
       tokenOnly},
      {"key file without a private key", JwtEnv(Path("not-a-key.pem")),
       "[FTAL] Initializing Salesforce: SALESFORCE_JWT_KEY_FILE \"" + Path("not-a-key.pem") +
           "\" is not usable: no unencrypted PEM private key found",
       tokenOnly},
      {"client credentials without the org address",
       With(ClientCredentialsEnv(), {{"SALESFORCE_URL", ""}}),
       "[FTAL] Environment variable SALESFORCE_URL is not set", tokenOnly},
      {"secret and key file both set",
       With(ClientCredentialsEnv(), {{"SALESFORCE_JWT_KEY_FILE", Path("app.key")}}),
       "[FTAL] Initializing Salesforce: SALESFORCE_CLIENT_SECRET and SALESFORCE_JWT_KEY_FILE are "
       "both set; choose one: SALESFORCE_CLIENT_SECRET for the client-credentials login or "
       "SALESFORCE_JWT_KEY_FILE for the JWT bearer login",
       tokenOnly},
  };
  // One simulator serves all cases without a reset. The request check is therefore cut at
  // `before`, while the checks for no assets and no messages cover the earlier cases as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t before = sim.ReadState().requests;
    const e2e::JobRun run = e2e::RunJob(c.env);
    EXPECT_EQ(run.result.exitStatus, 1);
    EXPECT_EQ(run.log, (std::vector<std::string>{startup0, startup1, c.fatal}));
    // A refusal by the org also leaves a line on standard error; a local misconfiguration shows in
    // the log alone.
    if (c.requests == bothLogins) {
      EXPECT_THAT(run.result.err, HasSubstr(" [crmkit] request failed, 400\n"));
    } else {
      EXPECT_EQ(run.result.err, "");
    }
    const e2e::State state = sim.ReadState();
    EXPECT_EQ(Requests(state, before), c.requests);
    EXPECT_TRUE(state.Records("Asset_WithSecure__c").empty());
    EXPECT_TRUE(state.messages.empty());
  }
}

// The org's clock runs ten minutes ahead of this machine: the assertion,
// good for three minutes, has expired when it arrives.
TEST_F(OAuthJob, ExpiredAssertionIsRefused) {
  e2e::Sim sim;
  // With the org 600 seconds ahead and the assertion good for 180, it arrives about 420 seconds
  // past its expiry.
  ASSERT_TRUE(sim.Start(SimArgs({"--sf-clock-offset", "600"})));
  const e2e::JobRun run = e2e::RunJob(JwtEnv(Path("app.key")));
  EXPECT_EQ(run.result.exitStatus, 1);
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), Refused("invalid_grant", "expired authorization code"));
}

// Salesforce retires the SOAP login: in an org that has it switched off, the
// password login's fatal line names the logins that still work, and they do.
TEST_F(OAuthJob, ARetiredSoapLoginNamesTheOAuthLoginsWhichStillWork) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(SimArgs({"--sf-soap-login-disabled"})));
  // No variables are passed, so this is the password login.
  const e2e::JobRun refused = e2e::RunJob();
  EXPECT_EQ(refused.result.exitStatus, 1);
  EXPECT_EQ(refused.log,
            (std::vector<std::string>{
                e2e::StartupLog()[0], e2e::StartupLog()[1],
                "[FTAL] Initializing Salesforce: connexion impossible à salesforce :\n[crmkit] "
                "Error. http code: 500 Error Message:  INVALID_OPERATION: login() endpoint has "
                "been deactivated Error Code: sf:INVALID_OPERATION Salesforce has switched off the "
                "SOAP login of this org: log in with OAuth instead, SALESFORCE_CLIENT_SECRET and "
                "SALESFORCE_URL for the client-credentials login or SALESFORCE_JWT_KEY_FILE for "
                "the JWT bearer login, set up as the README's section \"Salesforce OAuth login\" "
                "says."}));
  EXPECT_THAT(refused.result.err, HasSubstr(" [crmkit] request failed, 500\n"));
  e2e::State state = sim.ReadState();
  // The job tries the SOAP login once and stops: it neither repeats it nor switches to OAuth
  // unasked.
  EXPECT_EQ(Requests(state, 0),
            (std::vector<std::string>{"POST /as/token.oauth2", "POST /services/Soap/u/51.0"}));
  EXPECT_TRUE(state.messages.empty());

  const e2e::Inventory inventory = sim.ReadInventory();
  const e2e::Expected expected = e2e::ExpectedRun(inventory);
  // Both logins run against the simulator that has just refused the password login.
  for (const auto& env : {ClientCredentialsEnv(), JwtEnv(Path("app.key"))}) {
    // JwtEnv() has no entry for the client secret, which is enough to tell the two sets apart.
    SCOPED_TRACE(env.contains("SALESFORCE_CLIENT_SECRET") ? "client credentials" : "JWT bearer");
    // Clears the refused run and then the first OAuth run, so that the single message expected
    // below belongs to this pass.
    ASSERT_TRUE(httplib::Client("127.0.0.1", ORVANSYNC_E2E_PORT).Post("/_sim/reset"));
    const e2e::JobRun run = e2e::RunJob(env);
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
    state = sim.ReadState();
    e2e::ExpectSalesforceHolds(state, inventory, expected);
    ASSERT_EQ(state.messages.size(), 1u);
    EXPECT_EQ(e2e::ParseReport(state.messages[0].text), expected.counters);
  }
}

}  // namespace
