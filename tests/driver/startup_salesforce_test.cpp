// The Salesforce stage of start-up: which login its variables choose, their
// checks and their order, and the session it hands back.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crmkit/fake_salesforce.h"
#include "platform/log.h"
#include "startup.h"
#include "support/local_server.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace orvansync {
namespace {

using crmkit_test::FakeSalesforce;
using crmkit_test::SeenRequest;
using crmkit_test::SoapFault;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::StartsWith;

// Drives the Salesforce login stage and the check for the marking field against a fake server on
// this machine, then compares the session or error text, the standard output and the requests the
// server saw. The fixture clears the variables and points the login address at its fake; a test
// sets what it needs and calls Run, or ExpectLogin where the login must work. Failures come back
// as values, so one test can go through many rows. Rows of a test share the environment and the
// context, so each must overwrite or clear what the one before left.
const char kSuccessLine[] =
    R"(\[INFO\] [0-9/]+ [0-9:]+ Connexion à salesforce terminée avec succès\.
)";

// Every variable the stage may read, and those of libcurl that would change
// where its requests go.
const char* const kVariables[] = {"SALESFORCE_USER",
                                  "SALESFORCE_PWD",
                                  "SALESFORCE_CLIENT_ID",
                                  "SALESFORCE_SECURITY_TOKEN",
                                  "SALESFORCE_CLIENT_SECRET",
                                  "SALESFORCE_URL",
                                  "SALESFORCE_JWT_KEY_FILE",
                                  "SALESFORCE_JWT_AUDIENCE",
                                  "NO_PROXY",
                                  "no_proxy"};

// An address where connecting fails. Tests use it to provoke a failed login, or as the address
// that must not be used: a login that succeeds then proves that the other one was taken.
std::string ClosedURL() {
  return "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
}

// Each test starts with none of the variables set and leaves them as it found them.
class SalesforceStageTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      // Copies the text before unsetenv, since the pointer from getenv need not outlive the
      // variable. Only variables that were set get an entry.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    // The success line is an INFO message; ExpectLogin can only see it if the level lets it
    // through.
    platform::log::SetLevel(platform::log::Level::kInfo);
    // The default for every test; one that needs another login address overwrites it before
    // calling Run.
    context.build.salesforceLoginURL = fake.url();
  }
  void TearDown() override {
    // Clears before restoring: a variable the test set but that was absent at the start has no
    // entry in saved_ and would otherwise stay behind.
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  static void Set(const std::map<std::string, std::string>& env) {
    // Overwrites the names given and leaves the others alone, so successive calls add up and never
    // remove a variable.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  }

  // Sets the four variables the password login requires. Calling it again also repairs whichever
  // of them a previous row removed.
  static void SetPassword() {
    Set({{"SALESFORCE_USER", "jo@example.com"},
         {"SALESFORCE_PWD", "pa55word"},
         {"SALESFORCE_CLIENT_ID", "orvansync"},
         {"SALESFORCE_SECURITY_TOKEN", "TOKEN123"}});
  }

  // The stage's result, with what it wrote on standard output.
  struct Outcome {
    platform::Result<std::unique_ptr<crmkit::Client>> session;
    std::string out;
  };
  // Runs the stage once with both output streams captured. Each capture is ended before returning,
  // because gtest allows only one at a time per stream and tests call this in loops. Standard
  // error is discarded, so no test here checks it.
  Outcome Run() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto session = SalesforceSessionStage(context);
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return {std::move(session), std::move(out)};
  }

  // A login that works: the stage hands a session back, says so, and sent
  // `server` a single request, to `target`. On any other outcome the test has
  // failed and the session is null.
  struct Login {
    std::unique_ptr<crmkit::Client> session;
    SeenRequest request;
  };
  // Counts every request the server has seen, not just those of this call, so it can serve a given
  // server only once. A test that logs in several times needs a new server for each login.
  Login ExpectLogin(const FakeSalesforce& server, std::string_view target) {
    auto [session, out] = Run();
    // The streamed message is evaluated only when the expectation fails, so error() is not asked
    // of a successful result.
    EXPECT_TRUE(session) << session.error().message;
    // An ASSERT cannot be used in a function that returns a value, so the early returns here stop
    // it by hand. Callers must check the session for null before using it.
    if (!session) return {};
    // The pattern has to match the entire output, final line feed included, so a second line or
    // any extra text fails the login.
    EXPECT_THAT(out, MatchesRegex(kSuccessLine));
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.size() != 1) return {};
    EXPECT_EQ(requests[0].target, target);
    return {std::move(*session), requests[0]};
  }

  static const testsupport::KeyPair& Keys() {
    // Generated on the first call and shared by the tests after that, so the key is not made anew
    // for each one.
    static const testsupport::KeyPair keys = testsupport::NewRsaKeyPair(1024);
    return keys;
  }

  // A member, so it outlives the sessions a test body holds as locals: those are destroyed before
  // the server stops.
  FakeSalesforce fake;
  StartupContext context;

 private:
  // The values found at the start, by name; a variable missing here was not set.
  std::map<std::string, std::string> saved_;
};

TEST_F(SalesforceStageTest, PasswordLoginLogsSuccessAndHandsTheSessionBack) {
  fake.Answer(200, crmkit_test::kSoapLoginOK, "text/xml");
  SetPassword();
  // The version at the end of the path is the one the session reports below.
  const Login login = ExpectLogin(fake, "/services/Soap/u/51.0");
  ASSERT_NE(login.session, nullptr);
  EXPECT_EQ(login.session->SessionID(), "00D5e!SecretSession");
  EXPECT_EQ(login.session->APIVersion(), "51.0");
  EXPECT_THAT(login.request.body, HasSubstr("<urn:client>orvansync</urn:client>"));
  EXPECT_THAT(login.request.body, HasSubstr("<n1:username>jo@example.com</n1:username>"));
  // The password and the security token travel as one string: "pa55word" and "TOKEN123" are sent
  // joined, with nothing between them.
  EXPECT_THAT(login.request.body, HasSubstr("<n1:password>pa55wordTOKEN123</n1:password>"));
}

TEST_F(SalesforceStageTest, PasswordLoginFailsOnTheFirstMissingVariableOrTheLogin) {
  const char* const required[] = {"SALESFORCE_USER", "SALESFORCE_PWD", "SALESFORCE_CLIENT_ID",
                                  "SALESFORCE_SECURITY_TOKEN"};
  // Each one missing, the others set; an empty one is a missing one.
  for (const char* name : required) {
    for (const bool empty : {false, true}) {
      SCOPED_TRACE(std::string(name) + (empty ? " empty" : " unset"));
      // Puts back the variable the previous row took away, so exactly one is missing in each run.
      SetPassword();
      if (empty) {
        setenv(name, "", 1);
      } else {
        unsetenv(name);
      }
      auto [session, out] = Run();
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().message,
                std::string("Environment variable ") + name + " is not set");
      // The stage prints nothing on failure; the text is only in the returned error.
      EXPECT_THAT(out, IsEmpty());
    }
  }
  // Reported in the order they are read: the user before the token.
  SetPassword();
  unsetenv("SALESFORCE_USER");
  unsetenv("SALESFORCE_SECURITY_TOKEN");
  // Two variables are missing, yet the error names one: the check stops at the first.
  const Outcome first = Run();
  ASSERT_FALSE(first.session);
  EXPECT_EQ(first.session.error().message, "Environment variable SALESFORCE_USER is not set");
  // None of the nine runs so far, four names in two ways each and then the pair, got as far as the
  // server.
  EXPECT_THAT(fake.requests(), IsEmpty());

  SetPassword();
  const std::string closed = ClosedURL();
  // All variables are complete again, so this run passes the checks and fails in the login itself.
  context.build.salesforceLoginURL = closed;
  auto [session, out] = Run();
  ASSERT_FALSE(session);
  // Only the start is compared, since what follows the address is the transport's own wording.
  EXPECT_THAT(session.error().message,
              StartsWith("Initializing Salesforce: connexion impossible à salesforce :\nPost \"" +
                         closed + "\": "));
  EXPECT_THAT(out, IsEmpty());
}

TEST_F(SalesforceStageTest, ARetiredSoapLoginEndsWithTheLoginsToSetUpInstead) {
  // Both rows answer with status 500 and share this beginning; they differ in the fault and in
  // whether the advice to use OAuth follows. The second row shows that a wrong password does not
  // bring up that advice.
  const std::string today =
      "Initializing Salesforce: connexion impossible à salesforce :\n[crmkit] Error. http code: "
      "500 Error Message:  ";
  const struct {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"retired",
       SoapFault("sf:INVALID_OPERATION",
                 "INVALID_OPERATION: login() endpoint has been deactivated"),
       today +
           "INVALID_OPERATION: login() endpoint has been deactivated Error Code: "
           "sf:INVALID_OPERATION Salesforce has switched off the SOAP login of this org: log in "
           "with OAuth instead, SALESFORCE_CLIENT_SECRET and SALESFORCE_URL for the "
           "client-credentials login or SALESFORCE_JWT_KEY_FILE for the JWT bearer login, set up "
           "as the README's section \"Salesforce OAuth login\" says."},
      {"refused credentials",
       SoapFault("sf:INVALID_LOGIN",
                 "INVALID_LOGIN: Invalid username, password, security token; "
                 "or user locked out."),
       today +
           "INVALID_LOGIN: Invalid username, password, security token; or user locked out. Error "
           "Code: sf:INVALID_LOGIN"},
  };
  // Once is enough: the rows change the server's answer and leave the variables alone.
  SetPassword();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Answer(500, c.body, "text/xml");
    auto [session, out] = Run();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message, c.error);
    EXPECT_THAT(out, IsEmpty());
  }
}

TEST_F(SalesforceStageTest, EmptyModeVariablesKeepThePasswordLogin) {
  // The login is made to fail with an empty body, which is why the expected error ends right after
  // its line feed. What counts is which endpoint was asked.
  fake.Answer(500, "");
  // Set but empty must not select an OAuth login, nor count as both being chosen.
  Set({{"SALESFORCE_CLIENT_SECRET", ""}, {"SALESFORCE_JWT_KEY_FILE", ""}});
  SetPassword();
  auto [session, out] = Run();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message,
            "Initializing Salesforce: connexion impossible à salesforce :\n");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/services/Soap/u/51.0");
}

TEST_F(SalesforceStageTest, ClientCredentialsNeedNoUserPasswordOrToken) {
  fake.Answer(200, crmkit_test::kOAuthTokenOK);
  // The build's login address leads nowhere, so the login can only succeed if the stage goes to
  // SALESFORCE_URL.
  context.build.salesforceLoginURL = ClosedURL();
  // Any case, and one trailing "/", still name the org's address.
  std::string url = fake.url() + "/";
  url.replace(0, 4, "HTTP");
  Set({{"SALESFORCE_CLIENT_ID", "orvansync-demo"},
       {"SALESFORCE_CLIENT_SECRET", "s3cret"},
       {"SALESFORCE_URL", url}});
  const Login login = ExpectLogin(fake, "/services/oauth2/token");
  ASSERT_NE(login.session, nullptr);
  // The whole body is compared, so a user name or password slipping into the request would fail
  // here.
  EXPECT_EQ(login.request.body,
            "grant_type=client_credentials&client_id=orvansync-demo&client_secret=s3cret");
  EXPECT_EQ(login.session->APIVersion(), "51.0");
  EXPECT_EQ(login.session->SessionID(), "00D5e!AQ4AQSecretToken");
  // The session works against this address, not the one the token was requested from, which was
  // the fake's.
  EXPECT_EQ(login.session->InstanceURL(), "https://acme.my.salesforce.com");
}

TEST_F(SalesforceStageTest, JWTGoesToTheOrgOrLoginAddressWithTheAudienceOfTheBuild) {
  const testsupport::TempDir dir;
  ASSERT_TRUE(dir.WriteFile("key.pem", Keys().privatePem));
  const std::string keyFile = (dir.path() / "key.pem").string();
  struct Case {
    const char* name;
    // True sends the request to SALESFORCE_URL; false leaves that variable unset, so the login
    // address is used.
    bool orgURL;
    // Empty leaves SALESFORCE_JWT_AUDIENCE unset, and the audience is then the login address.
    std::string audience;
  };
  const Case cases[] = {{"defaults", false, ""},
                        {"org address", true, ""},
                        {"sandbox audience", false, "https://test.salesforce.com"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row, because ExpectLogin accepts exactly one request per server.
    FakeSalesforce server;
    server.Answer(200, crmkit_test::kOAuthTokenOK);
    Set({{"SALESFORCE_CLIENT_ID", "orvansync-demo"},
         {"SALESFORCE_JWT_KEY_FILE", keyFile},
         {"SALESFORCE_USER", "jo@example.com"}});
    // The token endpoint is the org's address when set, else the login address.
    context.build.salesforceLoginURL = c.orgURL ? ClosedURL() : server.url();
    if (c.orgURL) setenv("SALESFORCE_URL", server.url().c_str(), 1);
    if (!c.audience.empty()) setenv("SALESFORCE_JWT_AUDIENCE", c.audience.c_str(), 1);
    // Setting SALESFORCE_URL does not move the audience: in the "org address" row the token goes
    // to the server, while the claim still names the closed login address.
    const std::string audience = c.audience.empty() ? context.build.salesforceLoginURL : c.audience;

    // Taken before the login, so the assertion's own clock reading cannot be earlier. With a
    // lifetime of 180 seconds the expiry is at least now + 180; the upper bound of 182 leaves room
    // for the seconds to tick over during the login.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    Login login = ExpectLogin(server, "/services/oauth2/token");
    ASSERT_NE(login.session, nullptr);
    EXPECT_THAT(login.request.body,
                StartsWith("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-"
                           "bearer&assertion=eyJhbGciOiJSUzI1NiJ9."));
    const std::string claims = testsupport::JwtClaimsOf(login.request.body);
    // Fixes the order of the claims as well as their values, and ends just where the expiry's
    // digits begin.
    const std::string prefix =
        R"({"iss":"orvansync-demo","sub":"jo@example.com","aud":")" + audience + R"(","exp":)";
    ASSERT_THAT(claims, StartsWith(prefix));
    // stoll stops at the first character that is not a digit, so the rest of the JSON after the
    // number does no harm.
    const long long exp = std::stoll(claims.substr(prefix.size()));
    EXPECT_GE(exp, now + 180);
    EXPECT_LE(exp, now + 182);
    EXPECT_EQ(login.session->SessionID(), "00D5e!AQ4AQSecretToken");
    login.session.reset();  // before its server stops
    // Only some rows set these two, and a leftover would change the next row; the other variables
    // are overwritten each time.
    for (const char* name : {"SALESFORCE_URL", "SALESFORCE_JWT_AUDIENCE"}) unsetenv(name);
  }
}

TEST_F(SalesforceStageTest, EveryMisconfigurationOrRefusalIsReturnedWithItsLine) {
  // The answer to any request that reaches the fake. Just one row below is meant to get that far.
  fake.Answer(400,
              R"({"error":"invalid_client","error_description":"invalid client credentials"})");
  const testsupport::TempDir dir;
  const std::string keyFile = (dir.path() / "key.pem").string();
  ASSERT_TRUE(dir.WriteFile("key.pem", Keys().privatePem));
  const std::string notAKey = (dir.path() / "not-a-key.pem").string();
  // A readable PEM file of the wrong kind: it holds the public half only.
  ASSERT_TRUE(dir.WriteFile("not-a-key.pem", Keys().publicPem));
  const std::string ecKey = (dir.path() / "ec.pem").string();
  ASSERT_TRUE(dir.WriteFile("ec.pem", testsupport::NewEcKeyPair().privatePem));
  const std::string missing = (dir.path() / "missing.pem").string();
  const std::string directory = dir.path().string();
  // A FIFO nobody writes to would block an ordinary open for ever.
  const std::string fifo = (dir.path() / "key.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = (dir.path() / "huge.pem").string();
  // One byte over the limit: (1 << 20) + 1 is 1048577 and the error names 1048576.
  ASSERT_TRUE(dir.WriteFile("huge.pem", std::string((1 << 20) + 1, 'k')));

  struct Case {
    // Not owned: the text it points to must live as long as the cases do.
    const char* name;
    std::map<std::string, std::string> env;
    std::string error;
  };
  // The first variable selects the client-credentials login, the second the JWT one; setting both
  // is an error of its own.
  const std::string cc = "SALESFORCE_CLIENT_SECRET", key = "SALESFORCE_JWT_KEY_FILE";
  // Some rows hold two faults to pin down the order of the checks: with a missing key file and an
  // ftp address, the address is reported. Where an address with a path is refused, the message
  // quotes just its scheme and host.
  std::vector<Case> cases = {
      {"both",
       {{cc, "s3cret"}, {key, keyFile}, {"SALESFORCE_URL", fake.url()}},
       "Initializing Salesforce: SALESFORCE_CLIENT_SECRET and SALESFORCE_JWT_KEY_FILE are both "
       "set; choose one: SALESFORCE_CLIENT_SECRET for the client-credentials login or "
       "SALESFORCE_JWT_KEY_FILE for the JWT bearer login"},
      {"no org address", {{cc, "s3cret"}}, "Environment variable SALESFORCE_URL is not set"},
      {"no consumer key",
       {{cc, "s3cret"}, {"SALESFORCE_CLIENT_ID", ""}, {"SALESFORCE_URL", fake.url()}},
       "Environment variable SALESFORCE_CLIENT_ID is not set"},
      {"org address with a path",
       {{cc, "s3cret"}, {"SALESFORCE_URL", "https://acme.my.salesforce.com/services/oauth2/token"}},
       "Initializing Salesforce: SALESFORCE_URL \"https://acme.my.salesforce.com\" is not allowed: "
       "give the scheme and host of the org's My Domain, https (http only "
       "to this machine), for example https://acme.my.salesforce.com"},
      {"plain http to another machine",
       {{cc, "s3cret"}, {"SALESFORCE_URL", "http://acme.my.salesforce.com"}},
       "Initializing Salesforce: SALESFORCE_URL \"http://acme.my.salesforce.com\" is not allowed: "
       "give the scheme and host of the org's My Domain, https (http only to this machine), for "
       "example https://acme.my.salesforce.com"},
      {"no scheme",
       {{cc, "s3cret"}, {"SALESFORCE_URL", "acme.my.salesforce.com"}},
       "Initializing Salesforce: SALESFORCE_URL \"acme.my.salesforce.com\" is not allowed: give "
       "the scheme and host of the org's My Domain, https (http only to this machine), for "
       "example https://acme.my.salesforce.com"},
      {"refused secret",
       {{cc, "s3cret"}, {"SALESFORCE_URL", fake.url()}},
       "Initializing Salesforce: connexion impossible à salesforce :\n[crmkit] OAuth token request "
       "refused. http code: 400 error: invalid_client error_description: invalid client "
       "credentials"},
      {"JWT without user", {{key, keyFile}}, "Environment variable SALESFORCE_USER is not set"},
      {"JWT address refused before the key is read",
       {{key, missing}, {"SALESFORCE_USER", "jo@example.com"}, {"SALESFORCE_URL", "ftp://acme"}},
       "Initializing Salesforce: SALESFORCE_URL \"ftp://acme\" is not allowed: give the scheme "
       "and host of the org's My Domain, https (http only to this machine), for example "
       "https://acme.my.salesforce.com"},
  };
  // A key file that cannot serve is named, with why.
  const std::pair<std::string, std::string> unusableKeys[] = {
      {missing, "cannot be read: No such file or directory"},
      {directory, "cannot be read: Is a directory"},
      {fifo, "cannot be read: not a regular file"},
      {"/dev/zero", "cannot be read: not a regular file"},
      {huge, "cannot be read: larger than 1048576 bytes"},
      {notAKey, "is not usable: no unencrypted PEM private key found"},
      {ecKey, "is not usable: the key is an EC key, RS256 needs an RSA key"},
  };
  for (const auto& [file, why] : unusableKeys) {
    // The name points into the string held by unusableKeys. Taking the pair by value in this loop
    // would leave the pointer dangling once the iteration ends.
    cases.push_back({why.c_str(),
                     {{key, file}, {"SALESFORCE_USER", "jo@example.com"}},
                     "Initializing Salesforce: SALESFORCE_JWT_KEY_FILE \"" + file + "\" " + why});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set never removes anything, so without this a row would inherit the variables of the rows
    // before it.
    for (const char* name : kVariables) unsetenv(name);
    // Comes before the row's own variables so that a row can override it, as "no consumer key"
    // does with an empty value.
    setenv("SALESFORCE_CLIENT_ID", "orvansync-demo", 1);
    Set(c.env);
    auto [session, out] = Run();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message, c.error);
    EXPECT_THAT(out, IsEmpty());
  }
  // Only the refused secret got as far as a request.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(SalesforceStageTest, PlainHttpIsAllowedToThisMachineOnly) {
  // Each address that passes is tried, and fails at the closed port.
  const std::string port = std::to_string(testsupport::ClosedLoopbackPort());
  const struct {
    std::string url;
    // Whether the address passes the check, not whether the login works: every row ends in an
    // error, and its text tells the two apart.
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:" + port, true},
      {"http://localhost:" + port + "/", true},
      {"http://LocalHost:" + port, true},
      // Any address of 127.0.0.0/8 is this machine.
      {"http://127.0.0.2:" + port, true},
      {"http://[::1]:" + port, true},
      {"https://127.0.0.1:" + port, true},
      {"http://10.0.0.1:" + port, false},
      {"http://localhost.example.com:" + port, false},
      {"http://127.0.0.1:" + port + "/services", false},
      {"http://jo@127.0.0.1:" + port, false},
      {"http://u:p@127.0.0.1:" + port, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Each row writes the same three variables, so nothing has to be cleared in between.
    Set({{"SALESFORCE_CLIENT_ID", "orvansync-demo"},
         {"SALESFORCE_CLIENT_SECRET", "s3cret"},
         {"SALESFORCE_URL", c.url}});
    auto [session, out] = Run();
    ASSERT_FALSE(session);
    if (c.allowed) {
      // This wording comes from an attempted login, so seeing it means the address was accepted.
      EXPECT_THAT(session.error().message,
                  StartsWith("Initializing Salesforce: connexion impossible à salesforce :\n"));
    } else {
      // Scheme and host only: a user name, password or path may be secret.
      EXPECT_EQ(session.error().message,
                "Initializing Salesforce: SALESFORCE_URL \"" + platform::Origin(c.url) +
                    "\" is not allowed: give the scheme and host of the org's My Domain, https "
                    "(http only to this machine), for example https://acme.my.salesforce.com");
    }
  }
}

TEST_F(SalesforceStageTest, TheSessionTakesTheContextsProxiesAndTimeLimit) {
  // Loopback is never proxied: the login server is a name that resolves nowhere.
  fake.Answer(200, crmkit_test::kSoapLoginOK, "text/xml");
  // Names under .invalid never resolve, so a request can reach the fake only by way of the proxy.
  context.build.salesforceLoginURL = "http://login.orvansync.invalid";
  context.proxies.http = fake.url();
  SetPassword();
  {
    // The block ends this session before the second login and frees both names for it.
    auto [session, out] = Run();
    ASSERT_TRUE(session) << session.error().message;
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A proxy is sent the full address as the target of a plain http request; a direct connection
    // would show the path alone.
    EXPECT_EQ(requests[0].target, "http://login.orvansync.invalid/services/Soap/u/51.0");
  }

  // A server that answers after the limit fails the login at the limit.
  fake.OnRequest([](const crmkit_test::SeenRequest&, httplib::Response& res) {
    // Well beyond the 200 ms limit set below, so the answer always comes too late.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    res.set_content(crmkit_test::kSoapLoginOK, "text/xml");
  });
  context.build.salesforceTimeout = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  auto [session, out] = Run();
  // 900 ms lies between the limit of 200 ms and the answer at one second: a login that waited for
  // the server would overrun it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  ASSERT_FALSE(session);
  EXPECT_THAT(session.error().message,
              StartsWith("Initializing Salesforce: connexion impossible à salesforce :\n"));
}

// With the marking on, the start-up looks for its field in the description
// of the assets' object; an answer that cannot tell ends it with the cause.
TEST(MarkingField, IsLookedForInTheObjectsDescription) {
  // Shared by the rows where the description cannot be used. For "not JSON" and "refused" it is
  // all that is compared, since the cause after it is left open.
  const std::string cannotRead =
      "Initializing Salesforce: the fields of Asset_WithSecure__c cannot be read:\n";
  // Case is ignored but the suffix is not: "missing_since__c" counts as the field, "Missing_Since"
  // without "__c" does not.
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string want;  // the start of the error; empty: the field is there
  } cases[] = {
      {"there, in any case", 200,
       R"({"name":"Asset_WithSecure__c","fields":[{"name":"Id"},{"name":"missing_since__c"}]})",
       ""},
      {"not there", 200, R"({"fields":[{"name":"Id"},{"name":"Missing_Since"}]})",
       "Initializing Salesforce: ORVANSYNC_MARK_VANISHED needs the field "
       "Asset_WithSecure__c.Missing_Since__c, which the org does not have: deploy"},
      {"no list of fields", 200, R"({"fields":{}})",
       cannotRead + "the description of the object lists no fields"},
      {"not JSON", 200, "<html>", cannotRead},
      {"refused", 404, R"([{"message":"not found","errorCode":"NOT_FOUND"}])", cannotRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row, so that the request count below covers this check alone.
    FakeSalesforce fake;
    fake.Answer(c.status, c.body);
    // Declared after the server, so it is destroyed first. Obtaining the client sends this server
    // nothing, or the count below would not be one.
    const auto client = crmkit_test::LoggedIn(fake.url());
    testing::internal::CaptureStderr();
    const platform::Status got = CheckMarkingField(*client);
    testing::internal::GetCapturedStderr();
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The check reads the object's description with a single GET and writes no record to find out.
    EXPECT_EQ(requests[0].target, "/services/data/v51.0/sobjects/Asset_WithSecure__c/describe");
    if (c.want.empty()) {
      EXPECT_TRUE(got) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      // Compares the beginning only, so the advice or cause that follows may change without
      // breaking the row.
      EXPECT_THAT(got.error().message, StartsWith(c.want));
    }
  }
}

}  // namespace
}  // namespace orvansync
