/*
 * Checks how a client with a session reads data: the address and headers a query sends, how the
 * answer becomes a page of records, and what a failure returns and writes. The query text is
 * either SOQL, escaped into one parameter, or a next-page path used as it stands. A good answer is
 * decoded and its records are tied to the client that asked. Through ClientInternals the tests
 * also call the address builder and the plain request directly, where status, error code and usage
 * can be seen.
 */
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crmkit/fake_salesforce.h"
#include "crmkit/force.h"
#include "crmkit/force_internal.h"
#include "crmkit/json.h"
#include "support/local_server.h"

namespace crmkit {
namespace {

using crmkit_test::DiagLines;
using crmkit_test::FakeSalesforce;
using crmkit_test::LoggedIn;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

// The C++ literal puts a backslash before the quote in O'Brien, so the parameter holds %5C%27. The
// ampersand must become %26, or a server would read the rest as a second parameter. A space
// becomes +.
TEST(QueryTest, SendsSoqlAsOneEscapedParameter) {
  FakeSalesforce fake;
  fake.Answer(200, R"({"totalSize":0,"done":true,"records":[]})");
  auto client = LoggedIn(fake.url());
  auto result = client->Query("SELECT Id, Name FROM Account WHERE Name = 'O\\'Brien & Co' LIMIT 1");
  ASSERT_TRUE(result.has_value()) << result.error().message;

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/services/data/v51.0/query?q=SELECT+Id%2C+Name+FROM+Account+WHERE+Name+%3D+%27O%5C%"
            "27Brien+%26+Co%27+LIMIT+1");
  // LoggedIn supplies the session sid-123 without a login request, so the query is the one request
  // the fake has seen.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sid-123");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, "");
}

// If the address were rebuilt, the version v99.0 set here would show up in the target. It keeps
// v51.0, so the path was taken as given.
TEST(QueryTest, NextPagePathIsAppendedUnchanged) {
  FakeSalesforce fake;
  fake.Answer(200, R"({"totalSize":2001,"done":true,"records":[]})");
  auto client = LoggedIn(fake.url());
  crmkit::ClientInternals::apiVersion(*client) =
      "v99.0";  // a next-page path carries its own version
  ASSERT_TRUE(client->Query("/services/data/v51.0/query/01gD0000002HU6KIAW-2000").has_value());
  EXPECT_EQ(fake.requests().at(0).target, "/services/data/v51.0/query/01gD0000002HU6KIAW-2000");
}

TEST(QueryTest, DecodesPageAndLinksEveryRecord) {
  FakeSalesforce fake;
  // Besides plain fields the first record has a nested object, a mixed list, a null and an integer
  // too large for a double to hold exactly. The second has nulls where text is expected.
  fake.Answer(200, R"({
    "totalSize": 2, "done": false,
    "nextRecordsUrl": "/services/data/v51.0/query/01g-2000",
    "records": [
      {"attributes": {"type": "Software_WithSecure__c",
                      "url": "/services/data/v51.0/sobjects/Software_WithSecure__c/a0B1"},
       "Id": "a0B1", "ExternalID__c": "KEY-1", "Quantite__c": 3, "Ratio__c": 1.5,
       "Big__c": 18446744073709551615, "Active__c": true, "Empty__c": null,
       "Owner": {"attributes": {"type": "User"}, "Name": "Jo"}, "Tags__c": [1, "a", null]},
      {"attributes": {"type": "Software_WithSecure__c", "url": null}, "Id": null}
    ]})");
  auto client = LoggedIn(fake.url());
  auto result = client->Query("SELECT Id FROM Software_WithSecure__c");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const QueryResult& page = **result;
  EXPECT_EQ(page.TotalSize, 2);
  EXPECT_FALSE(page.Done);
  EXPECT_EQ(page.NextRecordsURL, "/services/data/v51.0/query/01g-2000");
  ASSERT_EQ(page.Records.size(), 2u);

  const SObject& first = page.Records[0];
  // The record points back to the very client object that fetched it, so that client has to
  // outlive any use of the link.
  EXPECT_EQ(crmkit::ClientInternals::client(first), client.get());
  EXPECT_EQ(first.ID(), "a0B1");
  EXPECT_EQ(first.Type(), "Software_WithSecure__c");
  EXPECT_EQ(first.AttributesField()->URL,
            "/services/data/v51.0/sobjects/Software_WithSecure__c/a0B1");
  EXPECT_EQ(first.InterfaceField("Quantite__c"), Value(3));
  EXPECT_EQ(first.InterfaceField("Ratio__c"), Value(1.5));
  // Written back as they came: integers stay integers, nested members sorted.
  EXPECT_EQ(EncodeJSON(crmkit::ClientInternals::makeCopy(first)).value(),
            R"({"Active__c":true,"Big__c":18446744073709551616,"Empty__c":null,)"
            R"("ExternalID__c":"KEY-1","Owner":{"Name":"Jo","attributes":{"type":"User"}},)"
            R"("Quantite__c":3,"Ratio__c":1.5,"Tags__c":[1,"a",null]})");

  const SObject& second = page.Records[1];
  EXPECT_EQ(crmkit::ClientInternals::client(second), client.get());
  // A null Id or url reads as an empty string and does not fail the page.
  EXPECT_EQ(second.ID(), "");
  EXPECT_EQ(second.AttributesField(), (SObjectAttributes{"Software_WithSecure__c", ""}));
}

// For a query 299 is still a success and 300 is not, unlike the logins, which refuse even 201. An
// error list gives a composed message with its code, while the object in the 300 row is returned
// as it came.
TEST(QueryTest, StatusDecidesSuccess) {
  const struct {
    int status;
    std::string body;
    bool ok;
    std::string error;  // prefix
  } cases[] = {
      {299, R"({"totalSize":1,"done":true,"records":[{"Id":"x"}]})", true, ""},
      {300, R"({"totalSize":1})", false, R"({"totalSize":1})"},
      {401, R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])", false,
       "[crmkit] Error. http code: 401 Error Message:  Session expired or invalid Error Code: "
       "INVALID_SESSION_ID"},
  };
  for (const auto& c : cases) {
    FakeSalesforce fake;
    fake.Answer(c.status, c.body);
    auto client = LoggedIn(fake.url());
    testing::internal::CaptureStderr();
    auto result = client->Query("SELECT Id FROM Account");
    const auto lines = DiagLines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(result.has_value(), c.ok) << c.status;
    if (c.ok) {
      EXPECT_THAT(lines, IsEmpty());
      EXPECT_EQ((*result)->Records.at(0).ID(), "x");
      continue;
    }
    EXPECT_EQ(result.error().message, c.error);
    // A refused query writes three lines in this order: the status, the body, and the full address
    // of the query.
    EXPECT_THAT(lines, ElementsAre("[crmkit] request failed, " + std::to_string(c.status),
                                   "[crmkit] Failed resp.body:  " + c.body,
                                   "[crmkit] HTTP GET request failed: " + fake.url() +
                                       "/services/data/v51.0/query?q=SELECT+Id+FROM+Account"));
  }
}

// The session id is masked in the body line and in the returned error alike, since a server may
// quote the header it was sent.
TEST(QueryTest, AFailureThatQuotesTheSessionShowsAMarkInstead) {
  FakeSalesforce fake;
  fake.Answer(400, R"([{"message":"bad header: Bearer sid-123","errorCode":"X"}])");
  auto client = LoggedIn(fake.url());
  testing::internal::CaptureStderr();
  auto result = client->Query("SELECT Id FROM Account");
  const std::string diag = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(diag, HasSubstr(R"(Failed resp.body:  [{"message":"bad header: Bearer ***")"));
  EXPECT_THAT(diag, Not(HasSubstr("sid-123")));
  EXPECT_THAT(result.error().message, Not(HasSubstr("sid-123")));
}

// Status and usage header are filled in for refusals too, so a caller can tell a spent request
// limit from other failures by errorCode. Plain text in place of an error list leaves the code
// empty.
TEST(HttpRequestTest, AnswerTellsStatusErrorCodeAndApiUsage) {
  const struct {
    int status;
    std::string body;
    std::string errorCode;
  } cases[] = {
      {200, R"([])", ""},
      {403, R"([{"message":"TotalRequests Limit exceeded.","errorCode":"REQUEST_LIMIT_EXCEEDED"}])",
       "REQUEST_LIMIT_EXCEEDED"},
      {500, "plain text", ""},
  };
  for (const auto& c : cases) {
    FakeSalesforce fake;
    fake.OnRequest([&](const crmkit_test::SeenRequest&, httplib::Response& res) {
      res.status = c.status;
      res.set_header("Sforce-Limit-Info", "api-usage=18/5000");
      res.set_content(c.body, "application/json");
    });
    auto client = LoggedIn(fake.url());
    testing::internal::CaptureStderr();
    const HttpResult answer = crmkit::ClientInternals::httpRequest(
        *client, "GET", crmkit::ClientInternals::makeURL(*client, "limits"), std::nullopt);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.value.status, c.status);
    EXPECT_EQ(answer.value.errorCode, c.errorCode) << c.status;
    EXPECT_EQ(answer.value.limitInfo, "api-usage=18/5000") << c.status;
    EXPECT_EQ(answer.error.has_value(), c.status != 200);
  }
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
  auto unreachable = LoggedIn(closed);
  const HttpResult none =
      crmkit::ClientInternals::httpRequest(*unreachable, "GET", closed + "/x", std::nullopt);
  // Status 0 says that no response came at all; the reason is in error.
  EXPECT_EQ(none.value.status, 0);
  EXPECT_TRUE(none.error.has_value());
}

// Without a response there is no status or body to show, so of the three lines of a refused query
// only the one with the address remains.
TEST(QueryTest, NoResponseWritesOnlyTheQueryLine) {
  std::string closedURL;
  {
    FakeSalesforce fake;
    closedURL = fake.url();
  }
  auto client = LoggedIn(closedURL);
  testing::internal::CaptureStderr();
  auto result = client->Query("SELECT Id FROM Account");
  const auto lines = DiagLines(testing::internal::GetCapturedStderr());
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(lines, ElementsAre("[crmkit] HTTP GET request failed: " + closedURL +
                                 "/services/data/v51.0/query?q=SELECT+Id+FROM+Account"));
}

TEST(QueryTest, SuccessCutShortFailsWithTheReadError) {
  FakeSalesforce fake;
  fake.AnswerCutShort(200, R"({"totalSize":1,"done":true,"records":[)");
  auto client = LoggedIn(fake.url());
  testing::internal::CaptureStderr();
  auto result = client->Query("SELECT Id FROM Account");
  const auto lines = DiagLines(testing::internal::GetCapturedStderr());
  ASSERT_FALSE(result.has_value());
  // The message names the server address without the query path, while the stderr line below holds
  // the full address.
  EXPECT_THAT(result.error().message, StartsWith("Get \"" + fake.url() + "\": "));
  EXPECT_THAT(lines, ElementsAre("[crmkit] HTTP GET request failed: " + fake.url() +
                                 "/services/data/v51.0/query?q=SELECT+Id+FROM+Account"));

  // The data read so far comes back with the error.
  HttpResult answer = crmkit::ClientInternals::httpRequest(
      *client, "GET", fake.url() + "/services/data/v51.0/x", {});
  ASSERT_TRUE(answer.error.has_value());
  EXPECT_EQ(answer.value.data, R"({"totalSize":1,"done":true,"records":[)");
}

// These answers pass the status check and fail in decoding, so the caller gets an error and stderr
// stays empty. totalSize must be a whole JSON number, neither the text 2 nor 1.5, and stray text
// after the closing brace spoils the whole answer.
TEST(QueryTest, AnswersThatAreNoQueryResultFailWithoutALine) {
  const struct {
    int status;
    const char* body;
  } cases[] = {
      {204, ""},
      {200, "not json"},
      {200, R"({"totalSize":"2"})"},
      {200, R"({"totalSize":1.5})"},
      {200, R"({"done":"yes"})"},
      {200, R"({"records":[1]})"},
      {200, R"({"records":{"Id":"x"}})"},
      {200, R"([])"},
      {200, R"({"totalSize":1} trailing)"},
  };
  for (const auto& c : cases) {
    FakeSalesforce fake;
    fake.Answer(c.status, c.body);
    auto client = LoggedIn(fake.url());
    testing::internal::CaptureStderr();
    auto result = client->Query("SELECT Id FROM Account");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.body;
    EXPECT_FALSE(result.has_value()) << c.body;
  }
}

// A member that is null or missing takes its default: 0, false or no records. Names match in spite
// of case, as TotalSize and DONE show, and unknown members are skipped. A null inside records
// still makes one record, tied to the client like the others.
TEST(QueryTest, LenientDecoding) {
  const struct {
    const char* body;
    std::int64_t total;
    bool done;
    size_t records;
  } cases[] = {
      {"null", 0, false, 0},
      {R"({"TotalSize":4,"DONE":true,"records":null,"extra":{"x":1}})", 4, true, 0},
      {R"({"totalSize":null,"done":null,"records":[null]})", 0, false, 1},
  };
  for (const auto& c : cases) {
    FakeSalesforce fake;
    fake.Answer(200, c.body);
    auto client = LoggedIn(fake.url());
    auto result = client->Query("SELECT Id FROM Account");
    ASSERT_TRUE(result.has_value()) << c.body << ": " << result.error().message;
    EXPECT_EQ((*result)->TotalSize, c.total) << c.body;
    EXPECT_EQ((*result)->Done, c.done) << c.body;
    ASSERT_EQ((*result)->Records.size(), c.records) << c.body;
    for (const SObject& record : (*result)->Records)
      EXPECT_EQ(crmkit::ClientInternals::client(record), client.get());
  }
}

TEST(MakeURLTest, DropsEveryVFromTheStoredVersion) {
  const struct {
    const char* stored;
    const char* url;
    const char* after;
  } cases[] = {
      {"51.0", "https://i.example.com/services/data/v51.0/sobjects/A/", "51.0"},
      {"v51.0", "https://i.example.com/services/data/v51.0/sobjects/A/", "51.0"},
      {"v5v1.0v", "https://i.example.com/services/data/v51.0/sobjects/A/", "51.0"},
  };
  for (const auto& c : cases) {
    auto client = LoggedIn("https://i.example.com");
    crmkit::ClientInternals::apiVersion(*client) = c.stored;
    EXPECT_EQ(crmkit::ClientInternals::makeURL(*client, "sobjects/A/"), c.url) << c.stored;
    EXPECT_EQ(client->APIVersion(), c.after) << c.stored;
  }
}

// User name, password, path, query and fragment are dropped, and the port stays. Failure is told
// by a fixed text in place of an address, and empty input counts as a failure, so a caller has to
// compare with that text to notice it.
TEST(ParseHostTest, KeepsSchemeAndHostWithPort) {
  const struct {
    const char* input;
    const char* want;
  } cases[] = {
      {"https://acme.my.salesforce.com/services/Soap/u/51.0/00D5e",
       "https://acme.my.salesforce.com"},
      {"https://acme.my.salesforce.com", "https://acme.my.salesforce.com"},
      {"https://jo:pw@acme.example.com:8443/x?y=1#z", "https://acme.example.com:8443"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9"},
      {"not an address", "Failed to parse URL input"},
      {"", "Failed to parse URL input"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHost(c.input), c.want) << c.input;
}

}  // namespace
}  // namespace crmkit
