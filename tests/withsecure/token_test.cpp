#include "withsecure/client.h"

#include <chrono>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <ostream>

#include <gtest/gtest.h>

#include "fake_api.h"
#include "support/canned_answer.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using withsecure_test::Answer;
using withsecure_test::WithFakeApi;

using InitTest = WithFakeApi;

TEST_F(InitTest, TokenRequestIsTheClientCredentialsGrant) {
  api.answer({{200, R"({"access_token":"tok-new","token_type":"Bearer","expires_in":3599})"}});
  token() = "stale-bearer";

  // A colon, a blank and non-ASCII letters go into the credentials unchanged.
  const platform::Status status = client.Init("id:with colon été", "s3cré t");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(token(), "tok-new");

  const auto seen = api.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& req = seen[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/as/token.oauth2");
  EXPECT_EQ(req.body, "grant_type=client_credentials&scope=connect.api.read");
  EXPECT_EQ(req.body.size(), 52u);
  EXPECT_EQ(req.header("Content-Length"), "52");
  EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(req.header("Accept"), "application/json");
  // base64("id:with colon été:s3cré t")
  EXPECT_EQ(req.header("Authorization"), "Basic aWQ6d2l0aCBjb2xvbiDDqXTDqTpzM2Nyw6kgdA==");
  EXPECT_EQ(req.headers.count("Authorization"), 1u);
}

struct TokenCase {
  const char* name;
  int status;
  std::string body;
  std::string token;  // stored token on success
  std::string error;  // expected error text, or its start when it ends in "..."
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class TokenAnswers : public WithFakeApi, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenAnswers, DecideTheOutcome) {
  const TokenCase& c = GetParam();
  api.answer({{c.status, c.body}});
  token() = "before";

  const platform::Status status = client.Init("id", "secret");
  if (c.error.empty()) {
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(token(), c.token);
    return;
  }
  ASSERT_FALSE(status);
  if (c.error.ends_with("...")) {
    EXPECT_THAT(status.error().message, StartsWith(c.error.substr(0, c.error.size() - 3)));
  } else {
    EXPECT_EQ(status.error().message, c.error);
  }
  EXPECT_EQ(token(), "before");
  EXPECT_THAT(status.error().message, ::testing::Not(HasSubstr("secret")));
}

const char kDecodeFailure[] = "error decoding login response: ...";

INSTANTIATE_TEST_SUITE_P(
    Init, TokenAnswers,
    ::testing::Values(
        TokenCase{"Plain", 200, R"({"access_token":"t1"})", "t1", ""},
        TokenCase{"TrailingJunkIgnored", 200, R"({"access_token":"t1"} trailing "junk)", "t1", ""},
        TokenCase{"SecondValueIgnored", 200, R"( {"access_token":"t1"}{"access_token":"t2"})", "t1",
                  ""},
        TokenCase{"KeyCaseIgnored", 200, R"({"Access_Token":"t1"})", "t1", ""},
        TokenCase{"NoTokenGivesEmpty", 200, R"({"token_type":"Bearer"})", "", ""},
        TokenCase{"NullTokenGivesEmpty", 200, R"({"access_token":null,"expires_in":null})", "", ""},
        TokenCase{"TopLevelNull", 200, "null", "", ""},
        TokenCase{"Status399IsSuccess", 399, R"({"access_token":"t1"})", "t1", ""},
        TokenCase{"Status400", 400, R"({"access_token":"t1"})", "",
                  "error response status code: 400"},
        TokenCase{"Status401", 401, "", "", "error response status code: 401"},
        TokenCase{"EmptyBody", 200, "", "", kDecodeFailure},
        TokenCase{"BlankBody", 200, " \n", "", kDecodeFailure},
        TokenCase{"FractionInUnusedField", 200, R"({"access_token":"t1","expires_in":1.5})", "",
                  kDecodeFailure},
        TokenCase{"TextInUnusedField", 200, R"({"access_token":"t1","expires_in":"3600"})", "",
                  kDecodeFailure},
        TokenCase{"NumberForText", 200, R"({"access_token":12})", "", kDecodeFailure},
        TokenCase{"Truncated", 200, R"({"access_token":"t1")", "", kDecodeFailure},
        TokenCase{"ListAtTop", 200, R"([{"access_token":"t1"}])", "", kDecodeFailure},
        TokenCase{"MalformedFirstValue", 200, R"({"access_token":"t1",} x)", "", kDecodeFailure}),
    [](const auto& info) { return info.param.name; });

TEST_F(InitTest, ExchangeFailuresAreWordedByStage) {
  token() = "before";

  replaceClient("no address at all/");
  platform::Status status = client.Init("id", "secret");
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message, StartsWith("error creating login request: "));

  // Nothing listens on port 1.
  replaceClient("http://127.0.0.1:1/");
  status = client.Init("id", "secret");
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message, StartsWith("error sending login request: "));
  EXPECT_EQ(token(), "before");
}

TEST_F(InitTest, ErrorStatusDoesNotWaitForTheBody) {
  shortenTimeLimit(std::chrono::milliseconds(400));
  api.respond([](const httplib::Request&, httplib::Response& res) {
    testsupport::SendSlowly(res, 401, "{", "}", std::chrono::milliseconds(1000));
  });
  const platform::Status status = client.Init("id", "secret");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "error response status code: 401");
}

TEST_F(InitTest, TokenCountsOnceItsValueIsWhole) {
  shortenTimeLimit(std::chrono::milliseconds(400));
  // The first JSON value is complete before the transfer stalls.
  api.respond([](const httplib::Request&, httplib::Response& res) {
    testsupport::SendSlowly(res, 200, R"({"access_token":"early"} )", "{}",
                            std::chrono::milliseconds(1000));
  });
  platform::Status status = client.Init("id", "secret");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(token(), "early");

  token() = "before";
  api.respond([](const httplib::Request&, httplib::Response& res) {
    testsupport::SendSlowly(res, 200, R"({"access_token":"ea)", R"(rly"})",
                            std::chrono::milliseconds(1000));
  });
  status = client.Init("id", "secret");
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message, StartsWith("error decoding login response: "));
  EXPECT_EQ(token(), "before");
}

TEST(TokenLife, IsTakenAsGivenUpToADaySoThatNoArithmeticOverflows) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const std::optional<milliseconds> never;
  const struct {
    const char* name;
    const char* expiresIn;  // the JSON text of "expires_in"; null: no such key
    bool decoded;
    std::optional<milliseconds> renewedAfter;  // after the token request
  } cases[] = {
      {"absent", nullptr, true, never},
      {"zero", "0", true, never},
      {"negative", "-5", true, never},
      {"most negative", "-9223372036854775808", true, never},
      // A quarter of a short life is its margin, a minute that of a longer one.
      {"one second", "1", true, milliseconds(750)},
      {"half an hour", "1800", true, seconds(1740)},
      {"2^31 seconds", "2147483648", true, hours(24) - seconds(60)},
      {"2^63 - 1 seconds", "9223372036854775807", true, hours(24) - seconds(60)},
      {"beyond the integer", "9223372036854775808", false, never},
      {"a fraction", "1.5", false, never},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    withsecure_test::FakeApi api;
    std::string token = R"({"access_token":"tok-1")";
    if (c.expiresIn != nullptr) token += std::string(R"(,"expires_in":)") + c.expiresIn;
    api.answer({{200, token + "}"}, {200, R"({"items":[]})"}, {200, R"({"items":[]})"}});
    withsecure::Client client(api.baseURL(),
                              platform::HttpClientOptions{.timeout = std::chrono::seconds(10)});

    const platform::Status status = client.Init("id", "secret");
    if (!c.decoded) {
      ASSERT_FALSE(status);
      EXPECT_THAT(status.error().message, StartsWith("error decoding login response: "));
      continue;
    }
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(withsecure::ClientInternals::TokenRenewedAfter(client), c.renewedAfter);
    // Requests right after the token use it: none asks for another.
    EXPECT_FALSE(client.GetOrganizations().error);
    EXPECT_FALSE(client.GetOrganizations().error);
    EXPECT_EQ(api.requests().size(), 3u);
    EXPECT_EQ(client.Renewals(), 0);
  }
}

}  // namespace
