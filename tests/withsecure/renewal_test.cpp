// Tokens that end during a run: renewed before they run out, and once after a
// refusal, with the same exchange as at start.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_api.h"
#include "withsecure/client.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using withsecure_test::Answer;
using withsecure_test::FakeApi;

// Both paths start with a slash, as the server records them; the client's error messages name the
// path without it.
const std::string kTokenPath = "/as/token.oauth2";
const std::string kOrganizationsPath = "/organizations/v1/organizations";

// The life is written as a JSON number of seconds. Tests pass 0 for a token without a stated life.
Answer tokenAnswer(const std::string& token, int expiresIn) {
  return {200, R"({"access_token":")" + token + R"(","token_type":"Bearer","expires_in":)" +
                   std::to_string(expiresIn) + "}"};
}

// The client here gets its token through Init rather than having it set by the fixture, so the
// exchange at start is the first request in each list and count.
class RenewalTest : public ::testing::Test {
 protected:
  // A client that obtained its first token, "tok-1", living `expiresIn` seconds,
  // and whose later requests get `answers`.
  void start(int expiresIn, std::vector<Answer> answers) {
    // Init makes the first request, so its token has to come before the test's own answers.
    answers.insert(answers.begin(), tokenAnswer("tok-1", expiresIn));
    api.answer(std::move(answers));
    ASSERT_TRUE(client.Init("id", "secret"));
  }

  // Path and bearer of each request, the token exchanges shown by their path.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const auto& request : api.requests()) {
      out.push_back(request.path == kTokenPath
                        ? request.path
                        : request.path + " " + request.header("Authorization"));
    }
    return out;
  }

  // Declared before the client, whose initializer reads the server's address. Members are
  // destroyed in reverse, so the client goes first.
  FakeApi api;
  withsecure::Client client{api.baseURL(),
                            platform::HttpClientOptions{.timeout = std::chrono::seconds(10)}};
};

TEST_F(RenewalTest, RefusedRequestGetsANewTokenAndOneMoreTry) {
  start(1800, {{401, ""}, tokenAnswer("tok-2", 1800), {200, R"({"items":[]})"}});
  // Capture begins after start(), which keeps anything printed by Init out of the checked text.
  testing::internal::CaptureStdout();
  auto [organizations, error] = client.GetOrganizations();
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_FALSE(error) << error->message;
  EXPECT_EQ(client.Renewals(), 1);
  EXPECT_THAT(out, HasSubstr("WithSecure token renewed"));
  EXPECT_THAT(seen(), ElementsAre(kTokenPath, kOrganizationsPath + " Bearer tok-1", kTokenPath,
                                  kOrganizationsPath + " Bearer tok-2"));
}

TEST_F(RenewalTest, SecondRefusalAndFailedRenewalAreReportedWithoutALoop) {
  struct Case {
    const char* name;
    // What follows the first token, which the loop below puts in front.
    std::vector<Answer> answers;
    std::string error;
    int renewals;
  };
  // In the first case the renewal works and the retry is refused, so one renewal counts and the
  // plain status error is returned. In the second the second 401 answers the token exchange
  // itself, so the error names that step and no renewal counts.
  const Case cases[] = {
      {"refused again",
       {{401, ""}, tokenAnswer("tok-2", 1800), {401, ""}},
       "get on 'organizations/v1/organizations': error response status code: 401",
       1},
      {"renewal refused",
       {{401, ""}, {401, ""}},
       "get on 'organizations/v1/organizations': Initializing WithSecure: error response status "
       "code: 401",
       0},
  };
  for (const Case& c : cases) {
    // A new server and client for each case, so no token, renewal count or leftover answer carries
    // over from the one before.
    FakeApi fresh;
    fresh.answer([&] {
      std::vector<Answer> all{tokenAnswer("tok-1", 1800)};
      all.insert(all.end(), c.answers.begin(), c.answers.end());
      return all;
    }());
    withsecure::Client made(fresh.baseURL(),
                            platform::HttpClientOptions{.timeout = std::chrono::seconds(10)});
    ASSERT_TRUE(made.Init("id", "secret")) << c.name;
    auto [organizations, error] = made.GetOrganizations();
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->message, c.error) << c.name;
    EXPECT_EQ(made.Renewals(), c.renewals) << c.name;
    // The script is used up exactly: 1 + 3 = 4 requests in the first case and 1 + 2 = 3 in the
    // second. A further retry would raise the count.
    EXPECT_EQ(fresh.requests().size(), 1 + c.answers.size()) << c.name;
  }
}

TEST_F(RenewalTest, ATokenRefusedRightAfterItsRenewalStopsRenewalsOnRefusal) {
  const std::string refusedAgain =
      "WithSecure token refused again right after a renewal: no further renewal on refusal in "
      "this run\n";
  const std::string status401 =
      "get on 'organizations/v1/organizations': error response status code: 401";
  // The first call uses the 401, tok-2 and the next 401; the other two calls take one 401 each.
  // With the exchange at start that makes six requests.
  start(1800, {{401, ""}, tokenAnswer("tok-2", 1800), {401, ""}, {401, ""}, {401, ""}});
  testing::internal::CaptureStdout();
  const auto first = client.GetOrganizations();
  const auto second = client.GetOrganizations();
  const auto third = client.GetOrganizations();
  const std::string out = testing::internal::GetCapturedStdout();

  // Each fails as it would without renewal; only the first asked for a token.
  for (const auto* listing : {&first, &second, &third}) {
    ASSERT_TRUE(listing->error);
    EXPECT_EQ(listing->error->message, status401);
  }
  EXPECT_EQ(client.Renewals(), 1);
  EXPECT_THAT(seen(), ElementsAre(kTokenPath, kOrganizationsPath + " Bearer tok-1", kTokenPath,
                                  kOrganizationsPath + " Bearer tok-2",
                                  kOrganizationsPath + " Bearer tok-2",
                                  kOrganizationsPath + " Bearer tok-2"));
  // Without this check the next line would pass when the notice is absent, since both searches
  // would return npos. Equal positions then mean that it was printed once.
  ASSERT_NE(out.find(refusedAgain), std::string::npos) << out;
  EXPECT_EQ(out.find(refusedAgain), out.rfind(refusedAgain));
}

TEST_F(RenewalTest, TokensNearTheirEndAreStillRenewedOnceRefusalsNoLongerRenew) {
  // A one-second token refused at once, and its successor too; the next
  // request comes in that token's last quarter.
  start(1, {{401, ""},
            tokenAnswer("tok-2", 1),
            {401, ""},
            tokenAnswer("tok-3", 1800),
            {200, R"({"items":[]})"}});
  testing::internal::CaptureStdout();
  // This call is refused, renews to tok-2 and is refused again, which ends renewal on refusal for
  // this client.
  EXPECT_TRUE(client.GetOrganizations().error);
  // The last quarter of a one-second life starts at 750 ms, so 800 ms lands inside it with the
  // token not yet run out.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_FALSE(client.GetOrganizations().error);
  // The text is not checked, but the capture has to be ended to give stdout back.
  testing::internal::GetCapturedStdout();

  // One renewal after the refusal and one because of the token's age.
  EXPECT_EQ(client.Renewals(), 2);
  EXPECT_THAT(seen(), ElementsAre(kTokenPath, kOrganizationsPath + " Bearer tok-1", kTokenPath,
                                  kOrganizationsPath + " Bearer tok-2", kTokenPath,
                                  kOrganizationsPath + " Bearer tok-3"));
}

TEST_F(RenewalTest, TokenNearItsEndIsRenewedBeforeTheRequest) {
  // A one-second token is renewed in its last quarter.
  start(1, {{200, R"({"items":[]})"}, tokenAnswer("tok-2", 1800), {200, R"({"items":[]})"}});
  // Sent well before 750 ms of the token's life have passed, so it goes out with tok-1 and no
  // renewal.
  EXPECT_FALSE(client.GetOrganizations().error);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_FALSE(client.GetOrganizations().error);

  EXPECT_EQ(client.Renewals(), 1);
  // The second exchange comes ahead of the second listing, and no refused request lies between
  // them.
  EXPECT_THAT(seen(), ElementsAre(kTokenPath, kOrganizationsPath + " Bearer tok-1", kTokenPath,
                                  kOrganizationsPath + " Bearer tok-2"));
}

TEST_F(RenewalTest, TokenWithoutALifeIsKeptUntilRefused) {
  // A life of 0 must not be read as already over, or each listing would first ask for a new token
  // and take a listing body as its answer.
  start(0, {{200, R"({"items":[]})"}, {200, R"({"items":[]})"}});
  EXPECT_FALSE(client.GetOrganizations().error);
  EXPECT_FALSE(client.GetOrganizations().error);
  EXPECT_EQ(client.Renewals(), 0);
  // The exchange at start and the two listings.
  EXPECT_EQ(api.requests().size(), 3u);
}

}  // namespace
