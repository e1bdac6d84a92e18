/*
 * Drives the client's OAuth token logins against a fake server or a closed port and checks both
 * ends: the form that is posted and the state the client holds afterwards. An answer must have
 * status 200, a token and an acceptable instance address before the client shows a session; after
 * a failure the session and instance stay empty. The failure cases also compare the error text and
 * the stderr lines, and look for the secret in both. The fake's answer has to be set before the
 * login is called.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crmkit/fake_salesforce.h"
#include "crmkit/force.h"
#include "crmkit/force_internal.h"
#include "crmkit/oauth.h"
#include "support/local_server.h"

namespace crmkit {
namespace {

using crmkit_test::DiagLines;
using crmkit_test::FakeSalesforce;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

// A full token answer. Two details matter to the checks: instance_url ends in a slash, which the
// session drops, and the last path segment of id is the user id the client keeps.
const char kTokenOK[] =
    R"({"access_token":"00D5e!AQ4AQSecretToken","signature":"c2lnbmF0dXJl","scope":"api",)"
    R"("instance_url":"https://acme.my.salesforce.com/","id":)"
    R"("https://login.salesforce.com/id/00D5e000000AbcdEAC/0055e000001XyZQAA2",)"
    R"("token_type":"Bearer","issued_at":"1700000000000"})";

// A refusal is still a decoded answer, with error filled in and accessToken left empty, so the
// caller has to tell the two apart. The instance address keeps its trailing slash at this stage.
TEST(DecodeOAuthAnswerTest, ReadsTheMembersTheLoginUses) {
  auto ok = DecodeOAuthAnswer(kTokenOK);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->accessToken, "00D5e!AQ4AQSecretToken");
  EXPECT_EQ(ok->instanceURL, "https://acme.my.salesforce.com/");
  EXPECT_EQ(ok->id, "https://login.salesforce.com/id/00D5e000000AbcdEAC/0055e000001XyZQAA2");
  EXPECT_EQ(ok->error, "");

  auto refused =
      DecodeOAuthAnswer(R"({"error":"invalid_grant","error_description":"invalid assertion"})");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->error, "invalid_grant");
  EXPECT_EQ(refused->errorDescription, "invalid assertion");
  EXPECT_EQ(refused->accessToken, "");

  // Bodies that must yield no value at all. A member of the wrong type fails the whole answer, so
  // the token 42 is not turned into text, and neither an outer list nor a truncated object is
  // accepted in part.
  const struct {
    const char* name;
    std::string body;
  } broken[] = {
      {"empty", ""},
      {"not JSON", "<html>Bad Gateway</html>"},
      {"a list", R"([{"access_token":"x"}])"},
      {"a number for the token", R"({"access_token":42,"instance_url":"https://a.example"})"},
      {"an object for the error", R"({"error":{"code":"x"}})"},
      {"cut short", R"({"access_token":"00D5e!AQ4)"},
  };
  for (const auto& c : broken) EXPECT_FALSE(DecodeOAuthAnswer(c.body).has_value()) << c.name;
}

TEST(LoginOAuthTest, PostsTheGrantAsAFormAndOpensTheSession) {
  // The expected bodies show the form encoding: a space becomes + and a literal + becomes %2B, so
  // the two stay distinct. The secret s3cr=t&+ is sent as s3cr%3Dt%26%2B, and its ampersand cannot
  // start a new field. The dots of the assertion need no escape.
  const struct {
    const char* name;
    bool jwt;
    std::string body;
  } cases[] = {
      {"client credentials", false,
       "grant_type=client_credentials&client_id=demo+key%26x&client_secret=s3cr%3Dt%26%2B"},
      {"JWT bearer", true,
       "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=eyJh.eyJp.c2ln"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    fake.Answer(200, kTokenOK);
    // The added slash must not show up in the request; the target checked below starts with a
    // single one.
    auto client = NewClient(fake.url() + "/", "demo key&x", "51.0");
    const auto err =
        c.jwt ? client->LoginJWT("eyJh.eyJp.c2ln") : client->LoginClientCredentials("s3cr=t&+");
    ASSERT_TRUE(err) << err.error().message;

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/services/oauth2/token");
    EXPECT_EQ(requests[0].body, c.body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), platform::UserAgent());
    // This text is what the fake gives for a header that did not arrive. There is no session yet,
    // so the credentials travel in the form.
    EXPECT_EQ(requests[0].header("Authorization"), "<absent>");

    EXPECT_EQ(client->SessionID(), "00D5e!AQ4AQSecretToken");
    // The answer's address ended in a slash. It is stored without it, so makeURL can append its
    // path and not double the slash.
    EXPECT_EQ(client->InstanceURL(), "https://acme.my.salesforce.com");
    EXPECT_EQ(client->user.id, "0055e000001XyZQAA2");
    EXPECT_EQ(crmkit::ClientInternals::makeURL(*client, "sobjects/Account/"),
              "https://acme.my.salesforce.com/services/data/v51.0/sobjects/Account/");
  }
}

// Each row ends in a failed login, whether the server refuses or a 200 answer is unusable. Rows
// with another status expect two stderr lines; rows with status 200 expect none and report through
// the returned error. In the row with the long token, SecretToken is 11 characters and the filler
// 65536 - 10 = 65526, which makes 65537, one over the limit.
TEST(LoginOAuthTest, FailureNamesTheStatusAndOAuthErrorButNoSecret) {
  const std::string secret = "Sup3rS3cret";
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string error;
    std::vector<std::string> diag;
  } cases[] = {
      {"refused",
       400,
       R"({"error":"invalid_client","error_description":"invalid client credentials"})",
       "[crmkit] OAuth token request refused. http code: 400 error: invalid_client "
       "error_description: invalid client credentials",
       {"[crmkit] request failed, 400",
        R"([crmkit] Failed resp.body:  {"error":"invalid_client","error_description":"invalid client credentials"})"}},
      {"no OAuth error",
       503,
       "<html>Service Unavailable</html>",
       "[crmkit] OAuth token request refused. http code: 503 error: (none) error_description: "
       "(none)",
       {"[crmkit] request failed, 503",
        "[crmkit] Failed resp.body:  <html>Service Unavailable</html>"}},
      {"echoes the secret",
       400,
       R"({"error":"invalid_request","error_description":"bad client_secret Sup3rS3cret"})",
       "[crmkit] OAuth token request refused. http code: 400 error: invalid_request "
       "error_description: bad client_secret ***",
       {"[crmkit] request failed, 400",
        R"x([crmkit] Failed resp.body:  {"error":"invalid_request","error_description":"bad client_secret ***"})x"}},
      {"201 is no success",
       201,
       kTokenOK,
       "[crmkit] OAuth token request refused. http code: 201 error: (none) error_description: "
       "(none)",
       {"[crmkit] request failed, 201", std::string("[crmkit] Failed resp.body:  ") + kTokenOK}},
      {"no token",
       200,
       R"({"instance_url":"https://acme.my.salesforce.com"})",
       "[crmkit] OAuth answer without access_token. http code: 200 error: (none) "
       "error_description: (none)",
       {}},
      {"no instance",
       200,
       R"({"access_token":"00D5e!AQ4AQSecretToken"})",
       "[crmkit] OAuth answer without instance_url. http code: 200 error: (none) "
       "error_description: (none)",
       {}},
      {"unusable instance",
       200,
       R"({"access_token":"00D5e!AQ4AQSecretToken","instance_url":"acme"})",
       "[crmkit] OAuth answer without a usable instance_url. http code: 200 error: (none) "
       "error_description: (none)",
       {}},
      {"not JSON", 200, "<html>OK</html>", "error occurred parsing login response: ", {}},
      // The token would go to these addresses on every request.
      {"instance in the clear elsewhere",
       200,
       R"({"access_token":"00D5e!AQ4AQSecretToken","instance_url":"http://evil.example:8080/x"})",
       "[crmkit] OAuth answer with an instance_url that is not allowed: "
       "\"http://evil.example:8080\" (https, plain http only to this machine, no user name or "
       "password)",
       {}},
      {"instance not http",
       200,
       R"({"access_token":"00D5e!AQ4AQSecretToken","instance_url":"ftp://acme.example"})",
       "[crmkit] OAuth answer with an instance_url that is not allowed: \"ftp://acme.example\" "
       "(https, plain http only to this machine, no user name or password)",
       {}},
      {"instance with user info",
       200,
       R"({"access_token":"00D5e!AQ4AQSecretToken","instance_url":"https://u:pw@acme.example"})",
       "[crmkit] OAuth answer with an instance_url that is not allowed: \"https://acme.example\" "
       "(https, plain http only to this machine, no user name or password)",
       {}},
      {"token too long for a header",
       200,
       R"({"instance_url":"https://acme.example","access_token":"SecretToken)" +
           std::string(64 * 1024 - 10, 'x') + R"("})",
       "[crmkit] OAuth answer with an access_token of 65537 bytes, more than the 65536 a request "
       "can carry",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    fake.Answer(c.status, c.body);
    auto client = NewClient(fake.url(), "cid", "51.0");
    // The capture surrounds just the login call and ends before the first ASSERT. GoogleTest
    // allows one stderr capture at a time, so leaving the test early with it still on would upset
    // the next one.
    testing::internal::CaptureStderr();
    const auto err = client->LoginClientCredentials(secret);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(err);
    EXPECT_THAT(err.error().message, StartsWith(c.error));
    // The decoder's own wording follows the prefix of an answer that is not JSON.
    if (c.name != std::string("not JSON")) {
      EXPECT_EQ(err.error().message, c.error);
    }
    EXPECT_THAT(err.error().message, Not(HasSubstr(secret)));
    EXPECT_THAT(err.error().message, Not(HasSubstr("SecretToken")));
    std::vector<std::string> lines = DiagLines(stderrText);
    EXPECT_EQ(lines, c.diag);
    EXPECT_THAT(stderrText, Not(HasSubstr(secret)));
    // A failed login leaves nothing behind, even where the answer held a token and only the
    // address was refused.
    EXPECT_EQ(client->SessionID(), "");
    EXPECT_EQ(client->InstanceURL(), "");
  }
}

TEST(LoginOAuthTest, TakesALoopbackInstanceAndATokenAtTheLimit) {
  FakeSalesforce fake;
  // Exactly 64 * 1024 = 65536 bytes, the longest token accepted; the failure table above refuses
  // 65537.
  const std::string token(64 * 1024, 't');
  fake.Answer(200, R"({"instance_url":"http://127.0.0.1:9","access_token":")" + token + R"("})");
  auto client = NewClient(fake.url(), "cid", "51.0");
  ASSERT_TRUE(client->LoginClientCredentials("s3cret"));
  // Plain http passes because the address is this machine; the table above refuses it for another
  // host.
  EXPECT_EQ(client->InstanceURL(), "http://127.0.0.1:9");
  EXPECT_EQ(client->SessionID(), token);
}

// With no response there is no status to report. The failure is the transport error, and the same
// text goes to the caller and to stderr.
TEST(LoginOAuthTest, UnreachableServerWritesTheSubmittingLine) {
  auto client = NewClient("http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()),
                          "cid", "51.0");
  testing::internal::CaptureStderr();
  const auto err = client->LoginJWT("eyJh.eyJp.c2ln");
  const std::string stderrText = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(err);
  EXPECT_THAT(err.error().message, StartsWith("Post \"http://127.0.0.1:"));
  EXPECT_THAT(DiagLines(stderrText),
              ElementsAre("[crmkit] error occurred submitting request, " + err.error().message));
  EXPECT_THAT(stderrText, Not(HasSubstr("eyJh")));
}

}  // namespace
}  // namespace crmkit
