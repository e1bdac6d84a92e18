// A session that ends mid-run: one new login and one more try of the refused
// request, at the new session's instance.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crmkit/force.h"
#include "fake_salesforce.h"

namespace {

using crmkit_test::FakeSalesforce;
using crmkit_test::LoggedIn;
using ::testing::HasSubstr;

// The errorCode in this body is what makes a 401 count as an ended session: a table below sends a
// 401 with another code and expects no login.
constexpr char kEnded[] =
    R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])";
// A full answer of one record with done set to true, so a query that receives it has nothing
// further to fetch and the request counts below stay exact.
constexpr char kPage[] = R"({"totalSize":1,"done":true,"records":[{"Id":"x"}]})";
constexpr char kSoql[] = "SELECT Id FROM Account";

TEST(SessionRenewalTest, EndedSessionIsOpenedAgainAndTheRequestRepeatedAtItsInstance) {
  FakeSalesforce oldInstance;
  FakeSalesforce newInstance;
  // Two servers stand in for two instances. The old one can only refuse and the new one can only
  // succeed, so a good result proves that the repeat went to the address passed to Resume.
  oldInstance.Answer(401, kEnded);
  newInstance.Answer(200, kPage);
  auto client = LoggedIn(oldInstance.url());
  int logins = 0;
  // The callback does the login's work by moving the same session to a new id and address. The
  // empty status it returns stands for success, which lets the refused request go out again.
  client->SetRenewal([&](crmkit::Client& session) -> platform::Status {
    ++logins;
    session.Resume("sid-new", newInstance.url());
    return {};
  });

  // Both captures end before the first assertion. A failed ASSERT leaves the test at once, and a
  // capture still open would swallow its message and clash with the next test's capture.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto result = client->Query(kSoql);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();

  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)->Records.at(0).ID(), "x");
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(client->Renewals(), 1);
  EXPECT_THAT(out, HasSubstr("Salesforce session renewed"));
  // These size checks must be ASSERTs, since the lines below index the first request of each list.
  ASSERT_EQ(oldInstance.requests().size(), 1u);
  ASSERT_EQ(newInstance.requests().size(), 1u);
  EXPECT_EQ(newInstance.requests()[0].header("Authorization"), "Bearer sid-new");
  // The repeat keeps the path and query of the refused request; just the host and the bearer token
  // change.
  EXPECT_EQ(newInstance.requests()[0].target, oldInstance.requests()[0].target);
}

TEST(SessionRenewalTest, OnlyAnEndedSessionRenewsAndOnlyOnce) {
  const struct {
    const char* name;
    int status;
    std::string body;
    int logins;
    // Counts the first try as well as the repeat, so one login goes with 2 requests and no login
    // with 1.
    std::size_t requests;
  } cases[] = {
      {"refused again after the new login", 401, kEnded, 1, 2},
      {"401 without the session's code", 401, R"([{"message":"no","errorCode":"OTHER"}])", 0, 1},
      {"a refusal of another kind", 400, R"([{"message":"bad","errorCode":"INVALID_FIELD"}])", 0,
       1},
  };
  for (const auto& c : cases) {
    FakeSalesforce fake;
    fake.Answer(c.status, c.body);
    auto client = LoggedIn(fake.url());
    int logins = 0;
    client->SetRenewal([&](crmkit::Client& session) -> platform::Status {
      ++logins;
      session.Resume("sid-new", fake.url());
      return {};
    });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto result = client->Query(kSoql);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result) << c.name;
    EXPECT_EQ(logins, c.logins) << c.name;
    EXPECT_EQ(fake.requests().size(), c.requests) << c.name;
    // A new session that is refused is not a failed login: the callback succeeded, so no renewal
    // failure is recorded.
    EXPECT_FALSE(client->RenewalFailure()) << c.name;
  }
}

// Traces the last row: query 1 gets 401, logs in and gets 200; query 2 gets 401, logs in again and
// gets 401, which stops renewals; query 3 gets 401 and fails without a login. That makes 5
// requests and 2 logins.
TEST(SessionRenewalTest, ASessionRefusedRightAfterItsLoginStopsRenewalsOnRefusal) {
  const struct {
    const char* name;
    // The answers to the requests of three queries, in order.
    std::vector<testsupport::Answer> answers;
    int logins;
    std::size_t requests;
    bool stopped;  // the warn line, and no renewal after it
  } cases[] = {
      // Each query's first try is refused and its repeat goes through: the
      // session ended by time each time, so each one renews it.
      {"repeats that go through",
       {{401, kEnded}, {200, kPage}, {401, kEnded}, {200, kPage}, {401, kEnded}, {200, kPage}},
       3,
       6,
       false},
      // The new session is refused at once: no later refusal logs in again.
      {"a repeat refused again",
       {{401, kEnded}, {401, kEnded}, {401, kEnded}, {401, kEnded}},
       1,
       4,
       true},
      {"refused again after a good renewal",
       {{401, kEnded}, {200, kPage}, {401, kEnded}, {401, kEnded}, {401, kEnded}},
       2,
       5,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    fake.AnswerInTurn(c.answers);
    auto client = LoggedIn(fake.url());
    int logins = 0;
    client->SetRenewal([&](crmkit::Client& session) -> platform::Status {
      ++logins;
      session.Resume("sid-" + std::to_string(logins), fake.url());
      return {};
    });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int failed = 0;
    for (int i = 0; i < 3; ++i) {
      auto result = client->Query(kSoql);
      if (!result) {
        ++failed;
        // Failed as without renewal: Salesforce's own refusal.
        EXPECT_THAT(result.error().message, HasSubstr("INVALID_SESSION_ID"));
      }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(logins, c.logins);
    EXPECT_EQ(client->Renewals(), c.logins);
    EXPECT_EQ(fake.requests().size(), c.requests);
    EXPECT_FALSE(client->RenewalFailure());
    const std::string stop =
        "Salesforce session refused again right after a renewal: no further renewal on refusal "
        "in this run\n";
    const std::size_t at = out.find(stop);
    EXPECT_EQ(at != std::string::npos, c.stopped) << out;
    // Equal first and last positions mean the line is printed at most once. When it is absent both
    // searches give npos, so the check holds for the first row too.
    EXPECT_EQ(at, out.rfind(stop)) << out;
    // When renewals stop, the last login belongs to the first failing query, so logins - 1 of the
    // 3 queries went through and 3 - (logins - 1) failed: 3 for one login, 2 for two.
    EXPECT_EQ(failed, c.stopped ? 4 - c.logins : 0);
  }
}

TEST(SessionRenewalTest, FailedLoginEndsTheSessionForGood) {
  FakeSalesforce fake;
  fake.Answer(401, kEnded);
  auto client = LoggedIn(fake.url());
  client->SetRenewal([](crmkit::Client&) -> platform::Status {
    // The message holds a line break and accented letters, so the comparison below also shows that
    // it reaches the caller unchanged.
    return platform::Fail("Initializing Salesforce: connexion impossible à salesforce :\nrefused");
  });

  testing::internal::CaptureStderr();
  auto first = client->Query(kSoql);
  auto second = client->Query(kSoql);
  testing::internal::GetCapturedStderr();

  ASSERT_FALSE(first);
  ASSERT_TRUE(client->RenewalFailure());
  EXPECT_EQ(client->RenewalFailure()->message,
            "Initializing Salesforce: connexion impossible à salesforce :\nrefused");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, client->RenewalFailure()->message);
  // The second query never left: the session is known to be gone.
  EXPECT_EQ(fake.requests().size(), 1u);
  // Counts logins that succeeded, not attempts: the callback ran, but its failure leaves the count
  // at 0.
  EXPECT_EQ(client->Renewals(), 0);
}

}  // namespace
