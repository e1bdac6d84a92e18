// The Teams start-up stage: the required address, the optional format, and
// the client settings the webhook takes from the build and the environment.

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "notifs/webhook.h"
#include "startup.h"
#include "startup_texts.h"
#include "support/scoped_env.h"

namespace {

using namespace std::chrono_literals;
using notifs::TeamsFormat;

// Sets the TEAMS_ variables, calls TeamsAddressStage and checks the Webhook or the error message
// that comes back. The fixture's Run handles the address and the format, and also checks that
// standard output stays empty. The sign-in test does not use the fixture, since it varies more
// variables and sets them afresh for each row. In both tables the expected columns decide which
// way a row is checked: an error ends the row early, otherwise the webhook's fields are compared.
// Nothing is posted; only the settings are examined.
constexpr char kClassic[] = "https://acme.webhook.office.com/webhookb2/k3y/IncomingWebhook/x";
// The port and the query belong to the address and must come back unchanged, as the URL comparison
// in the table test requires.
constexpr char kWorkflows[] =
    "https://prod-12.westeurope.logic.azure.com:443/workflows/abc/triggers/manual/paths/"
    "invoke?api-version=2016-06-01&sig=s1g";
using startup_texts::kTeamsMissing;

// Both variables start unset whatever the machine has, and are put back after.
class TeamsStage : public testing::Test {
 protected:
  // Runs the stage with the two variables as given (nothing: unset); it must
  // write nothing, since the address is the webhook's key.
  platform::Result<notifs::Webhook> Run(const std::optional<std::string>& url,
                                        const std::optional<std::string>& format,
                                        const orvansync::StartupContext& context = {}) {
    // Both variables are written on every call, so nothing remains from the previous row of a
    // table; nullopt removes a variable and an empty string sets it to empty.
    env_.Set("TEAMS_URL", url);
    env_.Set("TEAMS_FORMAT", format);
    // Capturing starts just before the stage and ends just after it, so only the stage's own
    // output is judged. Standard error is not captured.
    testing::internal::CaptureStdout();
    auto webhook = orvansync::TeamsAddressStage(context);
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only stand in a function that
    // returns void. The webhook is returned to the caller even when this check fails.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    return webhook;
  }

 private:
  // GoogleTest builds a new fixture object for each test, so this initializer runs before each one
  // and its destructor puts the variables back afterwards.
  testsupport::ScopedEnv env_{{"TEAMS_URL", std::nullopt}, {"TEAMS_FORMAT", std::nullopt}};
};

TEST_F(TeamsStage, AddressIsRequiredAndFormatFollowsTheVariableElseTheHost) {
  // Without a format the host decides: kClassic gives kConnector and kWorkflows gives
  // kAdaptiveCard. The two "format wins" rows pair each host with the opposite format, so a stage
  // that ignored the variable would fail them. "Adaptive-Card" is refused because the names are
  // matched with their exact case.
  const struct {
    const char* name;
    std::optional<std::string> url;
    std::optional<std::string> format;
    std::optional<TeamsFormat> want;  // nothing: `error` is returned
    std::string error;
  } cases[] = {
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, kTeamsMissing},
      {"empty address", "", std::nullopt, std::nullopt, kTeamsMissing},
      // The address is read first, so a bad format behind a missing one is
      // never reported.
      {"missing address before a bad format", std::nullopt, "card", std::nullopt, kTeamsMissing},
      {"classic host", kClassic, std::nullopt, TeamsFormat::kConnector, ""},
      {"Workflows host", kWorkflows, std::nullopt, TeamsFormat::kAdaptiveCard, ""},
      {"empty format is unset", kWorkflows, "", TeamsFormat::kAdaptiveCard, ""},
      {"format wins over a classic host", kClassic, "adaptive-card", TeamsFormat::kAdaptiveCard,
       ""},
      {"format wins over a Workflows host", kWorkflows, "connector", TeamsFormat::kConnector, ""},
      // Not checked until the report is posted.
      {"address not validated", "not an address", std::nullopt, TeamsFormat::kConnector, ""},
      {"unknown format", kClassic, "Adaptive-Card", std::nullopt,
       "Environment variable TEAMS_FORMAT is 'Adaptive-Card', expected 'connector' or "
       "'adaptive-card'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = Run(c.url, c.format);
    // A row without a wanted format expects failure. It must leave the loop body here, as the
    // result then holds no webhook to look into.
    if (!c.want) {
      ASSERT_FALSE(got) << got->URL;
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    // Dereferencing the optional is sound because each row that wants a format also gives an
    // address. The text must come back as given, even "not an address".
    EXPECT_EQ(got->URL, *c.url);
    EXPECT_EQ(got->format, *c.want);
  }
}

TEST_F(TeamsStage, WebhookTakesTheTeamsLimitAndTheProxies) {
  // The three timeouts differ, so taking the WithSecure or Salesforce one by mistake would show.
  // 1234ms is no whole number of seconds, so rounding to seconds would show too. The proxies
  // differ in port, 3128 against 8080, which reveals a swap.
  const orvansync::StartupContext context = {
      .build = {.withsecureAPIURL = "https://api.invalid/",
                .salesforceLoginURL = "https://login.invalid",
                .withsecureTimeout = 7s,
                .salesforceTimeout = 8s,
                .teamsTimeout = 1234ms},
      .proxies = {.https = "http://proxy.invalid:3128", .http = "http://proxy.invalid:8080"},
  };
  const auto got = Run(kClassic, std::nullopt, context);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->http.timeout, 1234ms);
  EXPECT_EQ(got->http.proxies.https, "http://proxy.invalid:3128");
  EXPECT_EQ(got->http.proxies.http, "http://proxy.invalid:8080");
}

// The sign-in of flows that refuse anonymous posts: all three variables or
// none, a tenant that can only be a path segment, a known audience, and the
// token endpoint below the build's identity platform address.
TEST(TeamsSignInStage, VariablesGoTogetherAndNameTheTokenEndpoint) {
  constexpr char kFlow[] =
      "https://flow.invalid/workflows/1/triggers/manual/paths/invoke?api-version=1";
  // Rows append the missing names and the closing bracket. The names come in the order tenant,
  // client, secret, whichever are missing: with only the secret set, the message ends in
  // "TEAMS_TENANT_ID, TEAMS_CLIENT_ID)".
  const std::string together =
      "Environment variables TEAMS_TENANT_ID, TEAMS_CLIENT_ID and TEAMS_CLIENT_SECRET go "
      "together: set all three or none (not set: ";
  const struct {
    const char* name;
    // An empty pair of braces in a row means the variable is unset, not that it is an empty
    // string.
    std::optional<std::string> url, tenant, client, secret, audience;
    std::string error;     // empty: the stage succeeds
    std::string tokenURL;  // empty with no error: no sign-in
    std::string wantAudience;
  } cases[] = {
      {"none", kFlow, {}, {}, {}, {}, "", "", ""},
      {"all three",
       kFlow,
       "contoso.onmicrosoft.com",
       "app",
       "s3cret",
       {},
       "",
       "https://login.invalid/contoso.onmicrosoft.com/oauth2/v2.0/token",
       "https://service.flow.microsoft.com/"},
      {"another cloud", kFlow, "t-1", "app", "s3cret", "https://service.powerautomate.cn/", "",
       "https://login.invalid/t-1/oauth2/v2.0/token", "https://service.powerautomate.cn/"},
      {"secret missing", kFlow, "t-1", "app", {}, {}, together + "TEAMS_CLIENT_SECRET)", "", ""},
      {"only the secret",
       kFlow,
       {},
       {},
       "s3cret",
       {},
       together + "TEAMS_TENANT_ID, TEAMS_CLIENT_ID)",
       "",
       ""},
      {"audience alone",
       kFlow,
       {},
       {},
       {},
       "https://service.flow.microsoft.com/",
       "Environment variable TEAMS_TOKEN_AUDIENCE is set without TEAMS_TENANT_ID, "
       "TEAMS_CLIENT_ID and TEAMS_CLIENT_SECRET",
       "",
       ""},
      {"tenant with a path",
       kFlow,
       "t/../common",
       "app",
       "s3cret",
       {},
       "Environment variable TEAMS_TENANT_ID \"t/../common\" is not a tenant: give the directory "
       "(tenant) id or a domain name such as contoso.onmicrosoft.com",
       "",
       ""},
      {"unknown audience", kFlow, "t-1", "app", "s3cret", "https://service.flow.microsoft.com",
       "Environment variable TEAMS_TOKEN_AUDIENCE \"https://service.flow.microsoft.com\" is not "
       "a flow service audience: https://service.flow.microsoft.com/, "
       "https://gov.service.flow.microsoft.us/, https://high.service.flow.microsoft.us/, "
       "https://service.powerautomate.cn/, https://service.flow.appsplatform.us/",
       "", ""},
      // The bearer never goes in the clear to another machine.
      {"plain http flow",
       "http://flow.invalid/workflows/1?api-version=1",
       "t-1",
       "app",
       "s3cret",
       {},
       "Environment variable TEAMS_URL \"http://flow.invalid\" is not allowed with "
       "TEAMS_TENANT_ID: the signed-in post goes over https only (plain http only to this "
       "machine)",
       "",
       ""},
      {"plain http to this machine",
       "http://127.0.0.1:8080/flow",
       "t-1",
       "app",
       "s3cret",
       {},
       "",
       "https://login.invalid/t-1/oauth2/v2.0/token",
       "https://service.flow.microsoft.com/"},
  };
  orvansync::StartupContext context;
  context.build.teamsTokenURL = "https://login.invalid";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // TEAMS_CLIENT_SECRET_FILE is cleared as well, since a value from the machine would clash with
    // the secret of a row or supply one where the row expects it missing.
    const testsupport::ScopedEnv env{{"TEAMS_URL", c.url},
                                     {"TEAMS_FORMAT", std::nullopt},
                                     {"TEAMS_TENANT_ID", c.tenant},
                                     {"TEAMS_CLIENT_ID", c.client},
                                     {"TEAMS_CLIENT_SECRET", c.secret},
                                     {"TEAMS_CLIENT_SECRET_FILE", std::nullopt},
                                     {"TEAMS_TOKEN_AUDIENCE", c.audience}};
    const auto got = orvansync::TeamsAddressStage(context);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    // Neither an error nor a token address: the webhook is valid and simply has no sign-in, as
    // when none of the variables is set.
    if (c.tokenURL.empty()) {
      EXPECT_FALSE(got->signIn);
      continue;
    }
    // This has to be fatal, because the lines below look inside signIn.
    ASSERT_TRUE(got->signIn);
    EXPECT_EQ(got->signIn->tokenURL, c.tokenURL);
    // Each row that names a token address also sets client and secret, so both optionals hold a
    // value here.
    EXPECT_EQ(got->signIn->clientID, *c.client);
    EXPECT_EQ(got->signIn->clientSecret, *c.secret);
    EXPECT_EQ(got->signIn->audience, c.wantAudience);
  }
}

}  // namespace
