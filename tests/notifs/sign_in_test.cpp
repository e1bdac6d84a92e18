// The Entra ID token request for flows that require sign-in, against a
// stand-in token endpoint: the form it sends, the answers it takes, and the
// refusals it turns into one fatal line without the secret.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notifs/sign_in.h"
#include "notifs/webhook.h"
#include "support/canned_answer.h"
#include "support/local_server.h"

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr char kSecret[] = "s3cr3t~value";
const platform::HttpClientOptions kDefaultHttp = notifs::Webhook{}.http;

class FlowTokenTest : public testing::Test {
 protected:
  platform::Result<std::string> Request(testsupport::Answer answer,
                                        const std::string& secret = kSecret) {
    answer_ = std::move(answer);
    return notifs::RequestFlowToken({.tokenURL = server_.url("/tenant-1/oauth2/v2.0/token"),
                                     .clientID = "app-1",
                                     .clientSecret = secret,
                                     .audience = "https://service.flow.microsoft.com/"},
                                    kDefaultHttp);
  }

  testsupport::Answer answer_;
  testsupport::LocalServer server_{
      [this](const httplib::Request&, httplib::Response& res) { testsupport::Send(res, answer_); }};
};

TEST_F(FlowTokenTest, SendsTheClientCredentialsGrantForTheFlowAudience) {
  const auto token = Request({200, R"({"token_type":"Bearer","expires_in":3599,)"
                                   R"("ext_expires_in":3599,"access_token":"eyJ0.eyJ1.c2ln"})"});
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "eyJ0.eyJ1.c2ln");
  ASSERT_EQ(server_.requests().size(), 1u);
  const testsupport::LocalRequest sent = server_.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/tenant-1/oauth2/v2.0/token");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  // The audience keeps its final "/" before "/.default".
  EXPECT_EQ(sent.body,
            "client_id=app-1&client_secret=s3cr3t~value&grant_type=client_credentials&"
            "scope=https%3A%2F%2Fservice.flow.microsoft.com%2F%2F.default");
}

TEST_F(FlowTokenTest, RefusalsAndUnusableAnswersAreErrorsWithoutTheSecret) {
  const std::string refused =
      "Signing in to Teams: the identity platform refused the token request";
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"refusal with its description on one line", 401,
       R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client )"
       R"(secret provided.\r\nTrace ID: t-1\r\nCorrelation ID: c-1","error_codes":[7000215]})",
       refused + " (HTTP 401): invalid_client: AADSTS7000215: Invalid client secret provided. "
                 "Trace ID: t-1 Correlation ID: c-1"},
      {"refusal that echoes the secret", 400,
       R"({"error":"invalid_request","error_description":"bad value s3cr3t~value"})",
       refused + " (HTTP 400): invalid_request: bad value ***"},
      {"refusal that is no JSON", 503, "<html>busy</html>", refused + " (HTTP 503)"},
      {"no bearer", 200, R"({"token_type":"pop","access_token":"abc"})",
       "Signing in to Teams: the token answer holds no bearer token"},
      {"no token", 200, R"({"token_type":"Bearer"})",
       "Signing in to Teams: the token answer has no access_token"},
      {"a token that would break the header", 200,
       R"({"token_type":"Bearer","access_token":"abc\r\nX-Injected: 1"})",
       "Signing in to Teams: the token answer's access_token is not a header value"},
      {"a token no request can carry", 200,
       R"({"token_type":"Bearer","access_token":")" + std::string(64 * 1024 + 1, 'a') + R"("})",
       "Signing in to Teams: the token answer's access_token has 65537 bytes, more than the "
       "65536 a request can carry"},
      {"not JSON", 200, "token", "Signing in to Teams: the token answer is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto token = Request({c.status, c.body});
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message, c.error);
    EXPECT_THAT(token.error().message, Not(HasSubstr(kSecret)));
  }
}

// A secret is marked where it was, so that the identity platform's message
// still reads however short the secret, and also where the answer quotes the
// form that carried it.
TEST_F(FlowTokenTest, AnEchoedSecretLeavesAMarkInItsPlace) {
  const std::string refused =
      "Signing in to Teams: the identity platform refused the token request (HTTP 401): ";
  const struct {
    std::string secret;
    std::string description;
    std::string shown;
  } cases[] = {
      {"e", "AADSTS7000215: Invalid client secret provided.",
       "invalid_cli***nt: AADSTS7000215: Invalid cli***nt s***cr***t provid***d."},
      {"pa/ss+w0rd", "client_secret=pa%2Fss%2Bw0rd or pa/ss+w0rd",
       "invalid_client: client_secret=*** or ***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    const auto token = Request(
        {401, R"({"error":"invalid_client","error_description":")" + c.description + R"("})"},
        c.secret);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message, refused + c.shown);
  }
}

}  // namespace
