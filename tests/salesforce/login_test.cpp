/*
 * Checks the SOAP password login, both called directly through Login and run as the start-up step
 * SessionStage. A test points loginURL at a local fake server, logs in, then inspects the shared
 * `client` and the request the fake received. Login hands a failure back in its result, whereas
 * SessionStage reads its four inputs from the environment and ends the process with status 1, so
 * its failures are run in child processes. The fixture sets those variables before each test and
 * removes them afterwards.
 */
#include "salesforce/login.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crmkit/fake_salesforce.h"
#include "platform/log.h"
#include "salesforce/vars.h"
#include "support/package_state.h"

namespace salesforce {
namespace {

using crmkit_test::FakeSalesforce;
using testing::HasSubstr;
using testing::Not;

// The tests expect sessionId unchanged as the client's SessionID, but just the scheme and host of
// serverUrl as its InstanceURL: the path from /services on is dropped.
const char kLoginOK[] =
    R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">)"
    R"(<soapenv:Body><loginResponse xmlns="urn:partner.soap.sforce.com"><result>)"
    R"(<serverUrl>https://acme.my.salesforce.com/services/Soap/u/51.0/00D5e</serverUrl>)"
    R"(<sessionId>00D5e!SecretSession</sessionId><userId>0055e</userId>)"
    R"(</result></loginResponse></soapenv:Body></soapenv:Envelope>)";

// Each name listed here needs a value in SetUp, because the death test builds a string from
// getenv, which must not return null.
const char* const kVariables[] = {"SALESFORCE_USER", "SALESFORCE_PWD", "SALESFORCE_CLIENT_ID",
                                  "SALESFORCE_SECURITY_TOKEN"};

// A closed port refuses at once: a login that cannot reach its server.
std::string ClosedURL() {
  // The fake is destroyed on return, once its address is in the result, so nothing listens on that
  // port any more.
  FakeSalesforce fake;
  return fake.url();
}

class LoginTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SALESFORCE_USER", "jo@example.com", 1);
    setenv("SALESFORCE_PWD", "pa55word", 1);
    setenv("SALESFORCE_CLIENT_ID", "orvansync", 1);
    setenv("SALESFORCE_SECURITY_TOKEN", "TOKEN123", 1);
    platform::log::SetLevel(platform::log::Level::Info);
  }
  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
  }

  FakeSalesforce fake;

 private:
  // After the fake: the session holds a kept-alive connection to it, and
  // closing that first lets the fake stop at once.
  testsupport::SalesforceState saved_;
};

// The slash added to loginURL must not reach the request: baseURL equals the address without it,
// and the target starts with a single slash. The security token travels appended to the password,
// pa55word followed by TOKEN123.
TEST_F(LoginTest, OpensTheSessionOfTheProcess) {
  fake.Answer(200, kLoginOK, "text/xml");
  loginURL = fake.url() + "/";
  ASSERT_TRUE(Login("jo@example.com", "pa55word", "orvansync", "TOKEN123"));

  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->baseURL, fake.url());
  EXPECT_EQ(client->clientID, "orvansync");
  EXPECT_EQ(client->APIVersion(), "51.0");
  EXPECT_EQ(client->SessionID(), "00D5e!SecretSession");
  EXPECT_EQ(client->InstanceURL(), "https://acme.my.salesforce.com");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/services/Soap/u/51.0");
  EXPECT_THAT(requests[0].body, HasSubstr("<n1:password>pa55wordTOKEN123</n1:password>"));
}

// An empty reply leaves the bare prefix and its newline as the message; a SOAP fault adds the
// status, the faultstring and the faultcode after them.
TEST_F(LoginTest, FailureWrapsTheLoginErrorAndKeepsTheLoggedOutSession) {
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {500, "", "connexion impossible à salesforce :\n"},
      {500,
       R"(<Envelope><Body><Fault><faultcode>sf:INVALID_LOGIN</faultcode>)"
       R"(<faultstring>INVALID_LOGIN: Invalid username</faultstring></Fault></Body></Envelope>)",
       "connexion impossible à salesforce :\n[crmkit] Error. http code: 500 Error Message:  "
       "INVALID_LOGIN: Invalid username Error Code: sf:INVALID_LOGIN"},
  };
  for (const auto& c : cases) {
    fake.Answer(c.status, c.body, "text/xml");
    loginURL = fake.url();
    testing::internal::CaptureStderr();
    const auto err = Login("jo@example.com", "pa55word", "orvansync", "TOKEN123");
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_THAT(lines, Not(HasSubstr("pa55word")));
    EXPECT_THAT(lines, Not(HasSubstr("TOKEN123")));
    // `err` holds the whole result, which is true on success, so false is the failure wanted here.
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message, c.error);
    // A failed login still leaves a client object behind. The empty session id and instance URL
    // mark it as logged out, not a null pointer.
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->SessionID(), "");
    EXPECT_EQ(client->InstanceURL(), "");
  }
}

TEST_F(LoginTest, StageLogsSuccess) {
  fake.Answer(200, kLoginOK, "text/xml");
  loginURL = fake.url();
  testing::internal::CaptureStdout();
  SessionStage();
  const std::string out = testing::internal::GetCapturedStdout();
  // MatchesRegex must match the whole output, so the stage may log this one line and nothing else.
  // The line break inside the raw string matches the end of that line.
  EXPECT_THAT(out, testing::MatchesRegex(
                       R"(\[INFO\] [0-9/]+ [0-9:]+ Connexion à salesforce terminée avec succès\.
)"));
  EXPECT_EQ(client->SessionID(), "00D5e!SecretSession");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].body, HasSubstr("<urn:client>orvansync</urn:client>"));
  EXPECT_THAT(requests[0].body, HasSubstr("<n1:username>jo@example.com</n1:username>"));
  EXPECT_THAT(requests[0].body, HasSubstr("<n1:password>pa55wordTOKEN123</n1:password>"));
}

using LoginDeathTest = LoginTest;

// The threadsafe style starts the test program afresh for each EXPECT_EXIT and repeats the test up
// to that statement, so SetUp and the environment changes made here take effect in the child too.
TEST_F(LoginDeathTest, StageEndsTheProcessOnAnyFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The logger writes to standard output; the child sends it where the check reads.
  const auto stage = [] {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    SessionStage();
  };

  for (const char* name : kVariables) {
    // Copied before unsetenv, which may invalidate what getenv returned. The value is put back
    // after the check, so one variable at a time is missing.
    const std::string value = std::getenv(name);
    unsetenv(name);
    EXPECT_EXIT(stage(), testing::ExitedWithCode(1),
                std::string("Environment variable ") + name + " is not set")
        << name;
    setenv(name, value.c_str(), 1);
  }

  // An empty value must be reported just like a missing one.
  setenv("SALESFORCE_PWD", "", 1);
  EXPECT_EXIT(stage(), testing::ExitedWithCode(1),
              "Environment variable SALESFORCE_PWD is not set");
  setenv("SALESFORCE_PWD", "pa55word", 1);

  // The variables are all valid again, so the stage gets as far as connecting. The pattern accepts
  // any port, since the child makes its own closed address.
  loginURL = ClosedURL();
  EXPECT_EXIT(stage(), testing::ExitedWithCode(1),
              R"(\[FTAL\] .* Initializing Salesforce: connexion impossible à salesforce :)"
              "\nPost \"http://127.0.0.1:[0-9]+\": ");
}

}  // namespace
}  // namespace salesforce
