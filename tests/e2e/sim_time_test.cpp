// The simulator's clock: WithSecure tokens and Salesforce sessions that end
// after the life they were given, as the real services' do.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "e2e/json_pointer.h"
#include "e2e/sim_fixture.h"

namespace {

using e2e::Json;

// It exceeds the one-second lives set by the tests by 200 ms. Since sleep_for blocks for at least
// the time given, a token or session issued before the sleep is past its life afterwards.
constexpr auto kPastOneSecond = std::chrono::milliseconds(1200);

class SimTimeTest : public e2e::InProcessSim {
 protected:
  // Hands back the whole result rather than the token, so that a caller can read /expires_in and
  // /access_token from the same answer.
  httplib::Result WithSecureToken() {
    auto client = Client();
    client.set_basic_auth("demo-client", "demo-secret");
    return client.Post("/as/token.oauth2", "grant_type=client_credentials&scope=connect.api.read",
                       "application/x-www-form-urlencoded");
  }

  // Gives 0 when no response came, which is no HTTP status, so a comparison with 200 fails as an
  // ordinary expectation instead of dereferencing an empty result.
  int Organizations(const std::string& token) {
    auto res = Client().Get("/organizations/v1/organizations?limit=1000",
                            {{"Authorization", "Bearer " + token}});
    return res ? res->status : 0;
  }

  // Logs in anew on each call. A failed connection and a status other than 200 both give an empty
  // string.
  std::string OAuthAccessToken() {
    auto res = Client().Post("/services/oauth2/token", MyDomainHost(),
                             "grant_type=client_credentials&client_id=orvansync-demo&"
                             "client_secret=demo-consumer-secret",
                             "application/x-www-form-urlencoded");
    return res && res->status == 200 ? Json(res->body).Text("/access_token") : "";
  }

  // Returns the whole result because the expiry test reads the error body as well as the status;
  // callers dereference it themselves.
  httplib::Result Query(const std::string& session) {
    return Client().Get("/services/data/v51.0/query?q=SELECT+Id+FROM+Asset_Atera__c+LIMIT+1",
                        {{"Authorization", "Bearer " + session}});
  }
};

TEST_F(SimTimeTest, WithSecureTokenLivesAsLongAsItsExpiresInSays) {
  StartSim({});
  auto standard = WithSecureToken();
  ASSERT_TRUE(standard);
  EXPECT_EQ(Json(standard->body).Int("/expires_in"), 1800);
  EXPECT_EQ(Organizations(Json(standard->body).Text("/access_token")), 200);
}

// The 200 before the sleep shows that the token was good, so the 401 after it comes from age
// alone. That first request must fall within the token's one second of life. Adding "x" to the
// token makes the wrong one, and the equal bodies show that a client can't tell the two cases
// apart.
TEST_F(SimTimeTest, ExpiredWithSecureTokenGetsTheAnswerOfAWrongOne) {
  StartSim({"--ws-token-lifetime", "1"});
  auto issued = WithSecureToken();
  ASSERT_TRUE(issued);
  EXPECT_EQ(Json(issued->body).Int("/expires_in"), 1);
  const std::string token = Json(issued->body).Text("/access_token");
  EXPECT_EQ(Organizations(token), 200);

  std::this_thread::sleep_for(kPastOneSecond);
  auto expired = Client().Get("/organizations/v1/organizations?limit=1000",
                              {{"Authorization", "Bearer " + token}});
  auto wrong = Client().Get("/organizations/v1/organizations?limit=1000",
                            {{"Authorization", "Bearer " + token + "x"}});
  ASSERT_TRUE(expired && wrong);
  EXPECT_EQ(expired->status, 401);
  EXPECT_EQ(expired->body, wrong->body);
  EXPECT_EQ(expired->get_header_value("WWW-Authenticate"), "Bearer");
  // A fresh token works again.
  EXPECT_EQ(Organizations(Json(WithSecureToken()->body).Text("/access_token")), 200);
}

// The same access token is used before and after the sleep, and the last query logs in again to
// show that only the old session ended, not the login itself.
TEST_F(SimTimeTest, SalesforceSessionsEndAfterTheirLifeWithInvalidSessionId) {
  StartSim({"--sf-session-lifetime", "1"});
  const std::string accessToken = OAuthAccessToken();
  ASSERT_FALSE(accessToken.empty());
  ASSERT_EQ(Query(accessToken)->status, 200);

  std::this_thread::sleep_for(kPastOneSecond);
  auto expired = Query(accessToken);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 401);
  // The error body is a JSON array, so the pointers start at its first element, /0.
  EXPECT_EQ(Json(expired->body).Text("/0/errorCode"), "INVALID_SESSION_ID");
  EXPECT_EQ(Json(expired->body).Text("/0/message"), "Session expired or invalid");
  EXPECT_EQ(Query(OAuthAccessToken())->status, 200);
}

// The wait that ends a one-second session in the test above leaves this one usable.
TEST_F(SimTimeTest, SalesforceSessionsLastForEverByDefault) {
  StartSim({});
  const std::string accessToken = OAuthAccessToken();
  std::this_thread::sleep_for(kPastOneSecond);
  EXPECT_EQ(Query(accessToken)->status, 200);
}

// Each case starts a simulator of its own, since the life is a start option: without options the
// answer says 7200, with a life of 90 it says 90.
TEST(SimTime, SoapLoginSaysHowLongItsSessionLives) {
  const struct {
    std::vector<std::string> args;
    const char* seconds;
  } cases[] = {{{}, "7200"}, {{"--sf-session-lifetime", "90"}, "90"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    testsupport::InProcessSim sim;
    ASSERT_TRUE(sim.Start(c.args));
    auto res = httplib::Client("127.0.0.1", sim.port())
                   .Post("/services/Soap/u/51.0", {{"SOAPAction", "login"}},
                         "<?xml version=\"1.0\" encoding=\"utf-8\" ?><env:Envelope "
                         "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body>"
                         "<n1:login xmlns:n1=\"urn:partner.soap.sforce.com\"><n1:username>"
                         "demo@example.com</n1:username><n1:password>demo-passworddemo-token"
                         "</n1:password></n1:login></env:Body></env:Envelope>",
                         "text/xml");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // Both tags are part of the text searched for, so "90" can't match inside a longer number such
    // as 900.
    EXPECT_NE(
        res->body.find(std::string("<sessionSecondsValid>") + c.seconds + "</sessionSecondsValid>"),
        std::string::npos)
        << res->body;
  }
}

}  // namespace
