// The simulator's trouble: throttling with Retry-After, records another
// process holds, and services unavailable for a while.

#include <chrono>
#include <ctime>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "e2e/json_pointer.h"
#include "e2e/sim_fixture.h"

namespace {

using e2e::Json;

constexpr char kSObjectCollections[] = "/services/data/v51.0/composite/sobjects";
constexpr char kSoftware[] = "/services/data/v51.0/sobjects/Software_WithSecure__c/";

class SimTroubleTest : public e2e::InProcessSim {
 protected:
  std::string Session() {
    auto res = Client().Post("/services/oauth2/token", MyDomainHost(),
                             "grant_type=client_credentials&client_id=orvansync-demo&"
                             "client_secret=demo-consumer-secret",
                             "application/x-www-form-urlencoded");
    return res && res->status == 200 ? "Bearer " + Json(res->body).Text("/access_token") : "";
  }

  httplib::Result Post(const std::string& path, const std::string& body,
                       const std::string& session) {
    return Client().Post(path, {{"Authorization", session}}, body, "application/json");
  }

  static std::string Licences(int n) {
    std::string body = R"({"allOrNone":false,"records":[)";
    for (int i = 1; i <= n; ++i) {
      if (i > 1) body += ',';
      // Appended piece by piece: GCC 12 at -O3 sees a false overflow in a
      // temporary concatenation here.
      body += R"({"attributes":{"type":"Software_WithSecure__c"},"ExternalID__c":"key-)";
      body += std::to_string(i);
      body += R"("})";
    }
    return body + "]}";
  }
};

TEST_F(SimTroubleTest, ThrottleRefusesEveryNthRequestOfItsServiceOnly) {
  StartSim({"--throttle", "withsecure:2", "--retry-after", "3"});
  auto client = Client();
  client.set_basic_auth("demo-client", "demo-secret");
  std::vector<int> statuses;
  std::string retryAfter;
  for (int i = 0; i < 4; ++i) {
    auto res =
        client.Post("/as/token.oauth2", "grant_type=client_credentials&scope=connect.api.read",
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    statuses.push_back(res->status);
    if (res->status == 429) retryAfter = res->get_header_value("Retry-After");
    // Salesforce is not throttled.
    EXPECT_FALSE(Session().empty());
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 429, 200, 429}));
  EXPECT_EQ(retryAfter, "3");
}

TEST_F(SimTroubleTest, RetryAfterCanBeAnHttpDate) {
  StartSim({"--throttle", "teams:1", "--retry-after", "5", "--retry-after-date"});
  auto res = Client().Post("/webhook/demo-key", R"({"text":"x"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 429);
  const std::string value = res->get_header_value("Retry-After");
  const std::time_t at = curl_getdate(value.c_str(), nullptr);
  const std::time_t now = std::time(nullptr);
  EXPECT_GE(at, now + 3) << value;
  EXPECT_LE(at, now + 6) << value;
}

TEST_F(SimTroubleTest, LockedRowsRefuseTheirRecordOrTheWholeSingleWrite) {
  // Writes 2 (in the collection) and 4 (the single create) are refused.
  StartSim({"--lock-row-on", "2,4"});
  const std::string session = Session();
  auto collection = Post(kSObjectCollections, Licences(3), session);
  ASSERT_TRUE(collection);
  ASSERT_EQ(collection->status, 200);
  const Json results(collection->body);
  EXPECT_EQ(results.Bool("/0/success"), "true");
  EXPECT_EQ(results.Bool("/1/success"), "false");
  EXPECT_EQ(results.Text("/1/errors/0/statusCode"), "UNABLE_TO_LOCK_ROW");
  EXPECT_EQ(results.Text("/1/errors/0/message")
                .rfind("unable to obtain exclusive access to this record or 1 records: a0", 0),
            0u)
      << collection->body;
  EXPECT_EQ(results.Bool("/2/success"), "true");

  auto single = Post(kSoftware, R"({"ExternalID__c":"key-9"})", session);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->status, 400);
  EXPECT_EQ(Json(single->body).Text("/0/errorCode"), "UNABLE_TO_LOCK_ROW");
  // The next write goes through, and the refused ones left nothing behind.
  auto again = Post(kSoftware, R"({"ExternalID__c":"key-9"})", session);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 201);
}

TEST_F(SimTroubleTest, UnavailableAnswersSayWhenToComeBack) {
  StartSim({"--error-status", "503", "--error-on", "1", "--fault-path", "/services/data/"});
  const std::string session = Session();
  auto refused = Post(kSoftware, R"({"ExternalID__c":"key-1"})", session);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(Json(refused->body).Text("/0/errorCode"), "SERVER_UNAVAILABLE");
  EXPECT_EQ(refused->get_header_value("Retry-After"), "1");
}

// A request can be throttled, over the API limit and drawn for a fault all at
// once: the throttle answers first, then the limit, then the fault, while each
// is still counted. The request log shows the status answered, and as its
// fault the throttle, else the fault drawn (the limit is no fault).
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* errorCode;
  const char* limitInfo;
  const char* loggedFault;
  const char* drawnFault;  // counted in the state although not answered; "" for none
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// The token request is the first Salesforce request, the query the second.
const RefusalCase kRefusalCases[] = {
    {"ThrottledRatherThanDropped",
     {"--throttle", "salesforce:2", "--drop-on", "1", "--fault-path", "/services/data/"},
     429,
     "REQUEST_THROTTLED",
     "api-usage=1/1000000; api-bursts=0/250",
     "throttle",
     "drop"},
    {"ThrottledRatherThanOverTheLimit",
     {"--throttle", "salesforce:2", "--api-limit", "0"},
     429,
     "REQUEST_THROTTLED",
     "api-usage=0/0; api-bursts=0/250",
     "throttle",
     ""},
    {"OverTheLimitRatherThanFailed",
     {"--api-limit", "0", "--error-on", "1", "--fault-path", "/services/data/"},
     403,
     "REQUEST_LIMIT_EXCEEDED",
     "api-usage=0/0; api-bursts=0/250",
     "error",
     "error"},
};

class SimRefusalOrder : public SimTroubleTest, public ::testing::WithParamInterface<RefusalCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, SimRefusalOrder, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SimRefusalOrder, TheThrottleThenTheLimitThenTheFaultAnswerARequestHitByAll) {
  const RefusalCase& c = GetParam();
  StartSim(c.args);
  const std::string session = Session();
  ASSERT_FALSE(session.empty());
  auto res = Client().Get(QueryTarget("SELECT Id FROM Asset_Atera__c LIMIT 1"),
                          {{"Authorization", session}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, c.status);
  EXPECT_EQ(Json(res->body).Text("/0/errorCode"), c.errorCode) << res->body;
  EXPECT_EQ(res->get_header_value("Sforce-Limit-Info"), c.limitInfo);

  const Json state(Client().Get("/_sim/state")->body);
  EXPECT_EQ(state.Int("/log/1/status"), c.status);
  EXPECT_EQ(state.Text("/log/1/fault"), c.loggedFault);
  for (std::string_view kind : {"error", "drop", "cut", "slow", "delay"}) {
    EXPECT_EQ(state.Int(std::string("/faults/").append(kind)), kind == c.drawnFault ? 1 : 0)
        << kind;
  }
}

}  // namespace
