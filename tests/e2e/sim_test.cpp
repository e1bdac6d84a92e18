// The simulator seen from outside: plain HTTP against a running instance.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <simdjson.h>

#include "e2e/json_pointer.h"
#include "e2e/sim_fixture.h"
#include "platform/form.h"
#include "sim/options.h"
#include "sim/simulator.h"
#include "sim/text.h"
#include "support/tcp_segments.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using e2e::Json;

// Sends HTTP requests to a simulator in the test process and checks both the answers and what its
// state endpoint reports afterwards. A test calls Start with its options, obtains a bearer token
// or a Salesforce session through the fixture's helpers, and sends its requests with it. Records,
// messages, cards, faults and the request log are then read from the state as JSON. One test talks
// over a raw socket to see how answers are sent and connections end. The last two leave the
// fixture aside: one runs the simulator's binary as a child process, the other only parses
// options.
std::string LoginEnvelope(std::string_view user, std::string_view passwordAndToken) {
  // Both values are inserted as they are, so a caller whose password holds XML characters must
  // escape it first, as the login test does with sim::XmlEscape.
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><env:Envelope "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:urn=\"urn:partner.soap.sforce.com\"><env:Header><urn:CallOptions>"
         "<urn:client>cid</urn:client><urn:defaultNamespace>sf</urn:defaultNamespace>"
         "</urn:CallOptions></env:Header><env:Body><n1:login "
         "xmlns:n1=\"urn:partner.soap.sforce.com\"><n1:username>" +
         std::string(user) + "</n1:username><n1:password>" + std::string(passwordAndToken) +
         "</n1:password></n1:login></env:Body></env:Envelope>";
}

using e2e::kRest;

// Start has to run before any other helper, since they all send requests to the running simulator.
// Token and Session each make a request of their own, which shows up in the log and in the counts.
class SimTest : public e2e::InProcessSim {
 protected:
  void Start(std::vector<std::string> args = {}) { StartSim(std::move(args)); }

  // Returns an empty string when the request fails or is refused, so a test that depends on the
  // token should check it. Each successful call has the simulator issue one more token, which
  // matters where the issued tokens are counted.
  std::string Token() {
    auto client = Client();
    client.set_basic_auth("demo-client", "demo-secret");
    auto res =
        client.Post("/as/token.oauth2", "grant_type=client_credentials&scope=connect.api.read",
                    "application/x-www-form-urlencoded");
    if (!res || res->status != 200) return "";
    return Json(res->body).Text("/access_token");
  }

  // Salesforce takes the password and the security token as one string, joined without a
  // separator.
  httplib::Result Login(std::string_view user, std::string_view passwordAndToken) {
    return Client().Post("/services/Soap/u/51.0", {{"SOAPAction", "login"}, {"charset", "UTF-8"}},
                         LoginEnvelope(user, passwordAndToken), "text/xml");
  }

  httplib::Headers Session() {
    auto res = Login("demo@example.com", "demo-passworddemo-token");
    std::string body = res ? res->body : "";
    // 11 is the length of "<sessionId>", so the cut begins right after the tag and ends at the
    // closing one. This reads the body of a successful login.
    std::size_t from = body.find("<sessionId>") + 11;
    return {{"Authorization", "Bearer " + body.substr(from, body.find("</sessionId>") - from)}};
  }

  httplib::Result Query(const httplib::Headers& session, std::string_view soql) {
    return Client().Get(QueryTarget(soql), session);
  }

  std::string State() { return Client().Get("/_sim/state")->body; }
};

TEST_F(SimTest, TokenChecksClientCredentialsAndListingsCheckTheBearer) {
  Start();
  struct Case {
    const char* name;
    std::string user, password, body, contentType;
    int status;
  };
  const std::string good = "grant_type=client_credentials&scope=connect.api.read";
  // Wrong credentials give 401. A wrong grant, a missing scope or a wrong content type gives 400,
  // even though the credentials are right. Each row departs from the first in one respect.
  const Case cases[] = {
      {"good", "demo-client", "demo-secret", good, "application/x-www-form-urlencoded", 200},
      {"wrong secret", "demo-client", "demo-secreT", good, "application/x-www-form-urlencoded",
       401},
      {"wrong id", "demo", "demo-secret", good, "application/x-www-form-urlencoded", 401},
      {"other grant", "demo-client", "demo-secret", "grant_type=password&scope=connect.api.read",
       "application/x-www-form-urlencoded", 400},
      {"no scope", "demo-client", "demo-secret", "grant_type=client_credentials",
       "application/x-www-form-urlencoded", 400},
      {"json body", "demo-client", "demo-secret", good, "application/json", 400},
  };
  for (const Case& c : cases) {
    auto client = Client();
    client.set_basic_auth(c.user, c.password);
    auto res = client.Post("/as/token.oauth2", c.body, c.contentType);
    // A Result is empty when no HTTP answer arrived, so it is tested before its status is read.
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
  }
  // The same form without any basic credentials is refused like wrong ones.
  EXPECT_EQ(Client().Post("/as/token.oauth2", good, "application/x-www-form-urlencoded")->status,
            401);

  std::string token = Token();
  ASSERT_FALSE(token.empty());
  const std::string path = "/organizations/v1/organizations?limit=1000";
  auto listed = Client().Get(path, {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(listed->status, 200);
  EXPECT_EQ(Json(listed->body).Count("/items"), 3u);
  // One character added to a valid token must be enough for a refusal.
  EXPECT_EQ(Client().Get(path, {{"Authorization", "Bearer " + token + "x"}})->status, 401);
  EXPECT_EQ(Client().Get(path)->status, 401);

  // Tests look for the issued tokens (the "good" case's and this one) in the
  // job's output.
  Json state(State());
  // Two tokens, since only two requests were granted: the refused cases above must not add to the
  // list. The order within the list is left open.
  ASSERT_EQ(state.Count("/issued/bearerTokens"), 2u);
  EXPECT_THAT((std::vector<std::string>{state.Text("/issued/bearerTokens/0"),
                                        state.Text("/issued/bearerTokens/1")}),
              ::testing::Contains(token));
}

// Walks through the pages of each organization as a client would, passing every nextAnchor back
// until a page comes without one. The ids gathered must then equal the inventory's in number and
// order.
TEST_F(SimTest, DevicePagesFollowOpaqueAnchorsToTheEnd) {
  Start({"--orgs", "3", "--devices-per-org", "7"});
  httplib::Headers bearer = {{"Authorization", "Bearer " + Token()}};
  Json inventory(Client().Get("/_sim/inventory")->body);
  ASSERT_TRUE(inventory.ok());

  for (int org = 0; org < 3; ++org) {
    std::string orgId = inventory.Text("/organizations/" + std::to_string(org) + "/id");
    platform::Params params{{"limit", {"3"}}, {"organizationId", {orgId}}};
    std::vector<std::string> ids;
    int pages = 0;
    // The bound of 10 pages turns an anchor that leads nowhere into a failed count instead of an
    // endless loop.
    while (pages < 10) {
      auto res = Client().Get("/devices/v1/devices?" + platform::EncodeForm(params), bearer);
      ASSERT_EQ(res->status, 200) << res->body;
      Json page(res->body);
      ++pages;
      for (std::size_t i = 0; i < page.Count("/items"); ++i) {
        ids.push_back(page.Text("/items/" + std::to_string(i) + "/id"));
        EXPECT_EQ(page.Text("/items/" + std::to_string(i) + "/company/id"), orgId);
      }
      if (!page.Has("/nextAnchor")) break;
      // Assigning to the key replaces the former anchor, while the limit and the organization stay
      // in the request for every page.
      params["anchor"] = {page.Text("/nextAnchor")};
    }
    EXPECT_EQ(pages, 3) << orgId;  // 3 + 3 + 1
    std::vector<std::string> expected;
    for (int j = 0; j < 7; ++j) {
      // The inventory lists devices organization by organization, seven each, so the first device
      // of the third organization is at 2 * 7 + 0 = 14.
      expected.push_back(inventory.Text("/devices/" + std::to_string(org * 7 + j) + "/id"));
    }
    EXPECT_EQ(ids, expected) << orgId;
  }

  // Anchors carry "+" and "/": sent without escaping they are not recognised.
  auto first = Client().Get("/devices/v1/devices?limit=3", bearer);
  std::string anchor = Json(first->body).Text("/nextAnchor");
  // A precondition of the next check: an anchor without a "+" could pass through unescaped and the
  // refusal would not be shown. In a query string, a bare "+" stands for a space.
  ASSERT_THAT(anchor, HasSubstr("+"));
  EXPECT_EQ(Client().Get("/devices/v1/devices?limit=3&anchor=" + anchor, bearer)->status, 400);
  EXPECT_EQ(Client()
                .Get("/devices/v1/devices?limit=3&anchor=" + platform::QueryEscape(anchor), bearer)
                ->status,
            200);
  EXPECT_EQ(Client().Get("/devices/v1/devices?limit=201", bearer)->status, 400);
}

// With this option, following an anchor leads to a page that carries the same anchor, so a client
// that pages until the anchor is gone would not finish. Each repeated request still answers 200,
// which leaves it to the client to notice.
TEST_F(SimTest, RepeatedAnchorKeepsThePagingGoing) {
  Start({"--devices-per-org", "5", "--repeat-anchor"});
  httplib::Headers bearer = {{"Authorization", "Bearer " + Token()}};
  auto first = Client().Get("/devices/v1/devices?limit=2", bearer);
  std::string anchor = Json(first->body).Text("/nextAnchor");
  for (int i = 0; i < 3; ++i) {
    auto next = Client().Get(
        "/devices/v1/devices?anchor=" + platform::QueryEscape(anchor) + "&limit=2", bearer);
    ASSERT_EQ(next->status, 200);
    EXPECT_EQ(Json(next->body).Text("/nextAnchor"), anchor);
  }
}

TEST_F(SimTest, LoginChecksCredentialsAndGuardsTheRestApi) {
  // The password holds the five characters that XML escapes, so the login works only if the
  // simulator undoes the escaping before it compares.
  const std::string password = "p&<w>'\"d";
  Start({"--sf-password", password, "--sf-token", "TOK"});

  auto ok = Login("demo@example.com", sim::XmlEscape(password) + "TOK");
  ASSERT_EQ(ok->status, 200) << ok->body;
  EXPECT_THAT(ok->body, HasSubstr("<serverUrl>http://127.0.0.1:" + std::to_string(port_) +
                                  "/services/Soap/u/51.0/"));
  std::size_t from = ok->body.find("<sessionId>") + 11;
  std::string session = ok->body.substr(from, ok->body.find("</sessionId>") - from);

  // In turn: the password without the token, the token in the wrong case, and the token without
  // the password.
  for (const std::string& wrong :
       {sim::XmlEscape(password), sim::XmlEscape(password) + "tok", std::string("TOK")}) {
    auto refused = Login("demo@example.com", wrong);
    // SOAP over HTTP delivers a fault with status 500, so refused credentials do not show as 401
    // here. The fault code is what tells the cause.
    EXPECT_EQ(refused->status, 500);
    EXPECT_THAT(refused->body, HasSubstr("<faultcode>sf:INVALID_LOGIN</faultcode>"));
  }
  EXPECT_EQ(Client().Post("/services/Soap/u/51.0", "not xml", "text/xml")->status, 500);

  const std::string soql = "SELECT Id FROM Asset_Atera__c LIMIT 1";
  EXPECT_EQ(Query({{"Authorization", "Bearer " + session}}, soql)->status, 200);
  // In turn: no header at all, a session id with one character too many, and a bearer without a
  // value. All three get the same error code.
  for (const httplib::Headers& bad :
       {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer " + session + "x"}},
        httplib::Headers{{"Authorization", "Bearer "}}}) {
    auto res = Query(bad, soql);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(Json(res->body).Text("/0/errorCode"), "INVALID_SESSION_ID");
  }

  // Tests look for the issued session ids in the job's output.
  Json state(State());
  // One successful login gives one session id, so the refused logins issued none.
  ASSERT_EQ(state.Count("/issued/sessionIds"), 1u);
  EXPECT_EQ(state.Text("/issued/sessionIds/0"), session);
}

TEST_F(SimTest, OAuthTokenAnswersAsAnOrgDoesAndItsTokenOpensTheRestApi) {
  Start({"--sf-consumer-key", "key-1", "--sf-consumer-secret", "s&cret"});
  const std::string form = "application/x-www-form-urlencoded";
  // The client-credentials grant is served at the org's My Domain only.
  const httplib::Headers myDomain = {{"Host", "localhost:" + std::to_string(port_)}};
  // "s%26cret" is the form encoding of "s&cret". Unescaped, the "&" would end the value after the
  // "s".
  auto ok = Client().Post("/services/oauth2/token", myDomain,
                          "grant_type=client_credentials&client_id=key-1&client_secret=s%26cret",
                          form.c_str());
  ASSERT_EQ(ok->status, 200) << ok->body;
  const Json answer(ok->body);
  // The two origins differ on purpose: the id link carries the loopback address, while
  // instance_url carries the host name the request was sent to.
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(answer.Text("/instance_url"), "http://localhost:" + std::to_string(port_));
  EXPECT_EQ(answer.Text("/api_instance_url"), "https://api.salesforce.com");
  // Each of the two ids in the link is a prefix of 3 characters plus 15 more, 18 in all.
  EXPECT_THAT(answer.Text("/id"),
              ::testing::MatchesRegex(origin + "/id/00D[0-9A-Za-z]{15}/005[0-9A-Za-z]{15}"));
  EXPECT_EQ(answer.Text("/token_type"), "Bearer");
  EXPECT_EQ(answer.Text("/scope"), "api");
  EXPECT_THAT(answer.Text("/issued_at"), ::testing::MatchesRegex("[0-9]{13}"));
  // 43 characters and one "=" are the base64 form of 32 bytes, the length of an SHA-256 digest.
  EXPECT_THAT(answer.Text("/signature"), ::testing::MatchesRegex("[A-Za-z0-9+/]{43}="));
  const std::string soql = "SELECT Id FROM Asset_Atera__c LIMIT 1";
  // The access token serves as a bearer on the REST API just as a SOAP session id does.
  EXPECT_EQ(Query({{"Authorization", "Bearer " + answer.Text("/access_token")}}, soql)->status,
            200);

  // All refusals answer 400, wrong credentials included, so a client has to tell them apart by the
  // error and its description. The assertion in the last row ends with a dot, which leaves its
  // signature part empty.
  const struct {
    const char* name;
    std::string body, contentType, error, description;
  } refusals[] = {
      {"wrong secret", "grant_type=client_credentials&client_id=key-1&client_secret=s", form,
       "invalid_client", "invalid client credentials"},
      {"wrong key", "grant_type=client_credentials&client_id=key-2&client_secret=s%26cret", form,
       "invalid_client_id", "client identifier invalid"},
      {"other grant", "grant_type=password&client_id=key-1", form, "unsupported_grant_type",
       "grant type not supported"},
      {"JSON body", R"({"grant_type":"client_credentials"})", "application/json", "invalid_request",
       "invalid content type"},
      {"assertion without a signature",
       "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=eyJhbGciOiJub25"
       "lIn0.eyJpc3MiOiJrZXktMSJ9.",
       form, "invalid_grant", "invalid assertion"},
  };
  for (const auto& r : refusals) {
    auto res = Client().Post("/services/oauth2/token", myDomain, r.body, r.contentType.c_str());
    EXPECT_EQ(res->status, 400) << r.name;
    EXPECT_EQ(Json(res->body).Text("/error"), r.error) << r.name;
    EXPECT_EQ(Json(res->body).Text("/error_description"), r.description) << r.name;
  }
  // What the requests carried stays out of the state.
  EXPECT_THAT(State(), Not(HasSubstr("s%26cret")));
  // The placeholder must be there as well: it shows that the token requests were logged, so the
  // missing secret above is not just the result of an empty log.
  EXPECT_THAT(State(), HasSubstr("(token request hidden)"));
}

TEST_F(SimTest, SoqlSelectsByEscapedLiterals) {
  Start();
  httplib::Headers session = Session();
  // The first device of the first organization has this serial, seeded in Atera.
  auto found = Query(session,
                     "SELECT Id, Vendor_Serial_Number__c FROM Asset_Atera__c WHERE "
                     "Vendor_Serial_Number__c = 'SN-O\\'HARA\\\\01' LIMIT 1");
  // Two levels of escaping meet in the query above. C++ turns the doubled backslashes into single
  // ones, so SOQL reads O\'HARA\\01 and takes it as O'HARA\01, with one quote and one backslash.
  ASSERT_EQ(found->status, 200) << found->body;
  Json result(found->body);
  EXPECT_EQ(result.Int("/totalSize"), 1);
  EXPECT_EQ(result.Text("/records/0/Vendor_Serial_Number__c"), "SN-O'HARA\\01");
  EXPECT_EQ(result.Text("/records/0/attributes/type"), "Asset_Atera__c");
  std::string id = result.Text("/records/0/Id");
  EXPECT_EQ(id.size(), 18u);
  // The url in the attributes is a path without a host, made of the REST root, the object's name
  // and the record's id.
  EXPECT_EQ(result.Text("/records/0/attributes/url"),
            "/services/data/v51.0/sobjects/Asset_Atera__c/" + id);

  struct Case {
    std::string soql;
    int status;
    std::string want;  // record count, or error code
  };
  // The first row shows that keywords, names and text values are matched without regard to case. A
  // value that matches nothing is a success with 0 records. Malformed queries, unknown names and a
  // quoted literal for a number field are errors, each with its own code.
  const Case cases[] = {
      {"select id from asset_atera__c where vendor_serial_number__c = 'sn-o\\'hara\\\\01'", 200,
       "1"},
      {"SELECT Id FROM Asset_Atera__c WHERE Vendor_Serial_Number__c = 'SN-O\\'HARA\\\\02'", 200,
       "0"},
      // A backslash left unescaped makes an illegal escape, not a different value.
      {"SELECT Id FROM Asset_Atera__c WHERE Vendor_Serial_Number__c = 'SN-O\\'HARA\\01'", 400,
       "MALFORMED_QUERY"},
      {"SELECT Id, Name FROM Asset_Atera__c LIMIT 2", 200, "2"},
      {"SELECT Id, Serial__c FROM Asset_Atera__c", 400, "INVALID_FIELD"},
      {"SELECT Id FROM Asset__c", 400, "INVALID_TYPE"},
      {"SELECT Id Asset_Atera__c", 400, "MALFORMED_QUERY"},
      {"SELECT Id FROM Asset_Atera__c WHERE Name = 'a\\qb'", 400, "MALFORMED_QUERY"},
      {"SELECT Id FROM Asset_Atera__c WHERE Name = 'open", 400, "MALFORMED_QUERY"},
      {"SELECT Id FROM Asset_Atera__c LIMIT", 400, "MALFORMED_QUERY"},
      {"SELECT Id FROM Software_WithSecure__c WHERE Quantite__c = '3'", 400, "INVALID_FIELD"},
  };
  // For a success, want is compared with the number of records; for an error, with the code of the
  // first entry in the list. Every error message must also give the row and column.
  for (const Case& c : cases) {
    auto res = Query(session, c.soql);
    ASSERT_TRUE(res) << c.soql;
    EXPECT_EQ(res->status, c.status) << c.soql << ": " << res->body;
    Json body(res->body);
    if (c.status == 200) {
      EXPECT_EQ(std::to_string(body.Count("/records")), c.want) << c.soql;
    } else {
      EXPECT_EQ(body.Text("/0/errorCode"), c.want) << c.soql;
      EXPECT_THAT(body.Text("/0/message"), HasSubstr("ERROR at Row:1:Column:")) << c.soql;
    }
  }
  // A query request without the q parameter is refused too.
  EXPECT_EQ(Client().Get(std::string(kRest) + "/query", session)->status, 400);
}

// Follows one licence and one asset through creation, update by id and upsert by external id, and
// then checks the stored form of each value in the state.
TEST_F(SimTest, WritesCreateUpdateAndUpsertRecords) {
  Start();
  httplib::Headers session = Session();
  const std::string sobjects = std::string(kRest) + "/sobjects/";

  auto created =
      Client().Post(sobjects + "Software_WithSecure__c/", session,
                    R"({"ExternalID__c":"K'1\\","Compte__c":"0012p00002MLt0VAAT",)"
                    R"("Organization_Name__c":"Müller","Quantite__c":3,"Produit__c":"EPP"})",
                    "application/json");
  ASSERT_EQ(created->status, 201) << created->body;
  Json createdBody(created->body);
  std::string licence = createdBody.Text("/id");
  EXPECT_EQ(licence.size(), 18u);
  // The whole body is compared, so the order of its members and the empty error list are fixed
  // too.
  EXPECT_EQ(created->body, R"({"id":")" + licence + R"(","success":true,"errors":[]})");

  auto found = Query(session,
                     "SELECT Id, ExternalID__c FROM Software_WithSecure__c WHERE ExternalID__c = "
                     "'K\\'1\\\\' LIMIT 1");
  EXPECT_EQ(Json(found->body).Text("/records/0/Id"), licence);

  // An update by record id answers 204 without a body, unlike the upsert below, which returns the
  // id. The attributes member is accepted beside the fields and not treated as an unknown field.
  auto updated = Client().Patch(
      sobjects + "Software_WithSecure__c/" + licence, session,
      R"({"Quantite__c":5,"attributes":{"type":"Software_WithSecure__c"}})", "application/json");
  EXPECT_EQ(updated->status, 204);
  EXPECT_TRUE(updated->body.empty());

  // An external id with a slash, a space, a quote, a backslash and a non-ASCII letter.
  const std::string external = "WKS 01/Ö'Brien\\x";
  // The external id is one segment of the path. Its slash must be escaped, or the server would see
  // two segments and a different id.
  const std::string upsertPath =
      sobjects + "Asset_WithSecure__c/ExternalID__c/" + platform::PathEscape(external);
  const std::string asset = R"({"Licence__c":")" + licence +
                            R"(","Asset_RMM__c":"","Nom_d_hote__c":"PC-1",)"
                            R"("Last_Contact_Date__c":"2024-05-01T10:00:00+02:00",)"
                            R"("Registration_Date__c":"0001-01-01T00:00:00Z"})";
  // The same request twice: the first creates and answers 201, the second finds the record by its
  // external id and answers 200 with the same id. This is what lets a job repeat its writes
  // without making duplicates.
  auto inserted = Client().Patch(upsertPath, session, asset, "application/json");
  ASSERT_EQ(inserted->status, 201) << inserted->body;
  auto again = Client().Patch(upsertPath, session, asset, "application/json");
  ASSERT_EQ(again->status, 200) << again->body;
  EXPECT_EQ(Json(again->body).Text("/id"), Json(inserted->body).Text("/id"));
  EXPECT_THAT(again->body, HasSubstr(R"("success":true)"));

  Json state(State());
  EXPECT_EQ(state.Count("/records/Software_WithSecure__c"), 1u);
  EXPECT_EQ(state.Number("/records/Software_WithSecure__c/0/Quantite__c"), 5);
  EXPECT_EQ(state.Text("/records/Software_WithSecure__c/0/Organization_Name__c"), "Müller");
  ASSERT_EQ(state.Count("/records/Asset_WithSecure__c"), 1u);
  const std::string stored = "/records/Asset_WithSecure__c/0/";
  EXPECT_EQ(state.Text(stored + "ExternalID__c"), external);
  EXPECT_EQ(state.Text(stored + "Licence__c"), licence);
  // Text gives "<absent>" for a null, so Has is needed to show that the field is there and holds
  // null.
  EXPECT_TRUE(state.Has(stored + "Asset_RMM__c"));
  EXPECT_EQ(state.Text(stored + "Asset_RMM__c"), "<absent>");  // empty text is stored as null
  // Stored in UTC: 10:00 at +02:00 becomes 08:00. The registration date in the year 1 is kept as
  // it is and not turned into null.
  EXPECT_EQ(state.Text(stored + "Last_Contact_Date__c"), "2024-05-01T08:00:00.000+0000");
  EXPECT_EQ(state.Text(stored + "Registration_Date__c"), "0001-01-01T00:00:00.000+0000");
}

TEST_F(SimTest, RefusedWritesAnswerSalesforceErrorListsAndStoreNothing) {
  Start();
  httplib::Headers session = Session();
  const std::string sobjects = std::string(kRest) + "/sobjects/";
  struct Case {
    const char* method;
    std::string path, body;
    int status;
    std::string code;
  };
  // Each row pairs one faulty write with its code. A text of 256 characters is one more than the
  // field takes. An id of the right form that names no record gives INVALID_CROSS_REFERENCE_KEY,
  // while a text that is no id gives MALFORMED_ID. An upsert through a field that is not an
  // external id is answered as a path that does not exist.
  const Case cases[] = {
      {"POST", "Software_WithSecure__c/", R"({"ExternalID__c":"A","Colour__c":"x"})", 400,
       "INVALID_FIELD"},
      {"POST", "Software_WithSecure__c/", R"({"Id":"a0A7Q0000000001UAA"})", 400,
       "INVALID_FIELD_FOR_INSERT_UPDATE"},
      {"POST", "Software_WithSecure__c/", R"({"Quantite__c":"3"})", 400, "JSON_PARSER_ERROR"},
      {"POST", "Software_WithSecure__c/", R"({"Quantite__c":3)", 400, "JSON_PARSER_ERROR"},
      {"POST", "Software_WithSecure__c/", "", 400, "JSON_PARSER_ERROR"},
      {"POST", "Software_WithSecure__c/", R"({"Produit__c":")" + std::string(256, 'x') + "\"}", 400,
       "STRING_TOO_LONG"},
      {"POST", "Licence__c/", R"({"Name":"x"})", 404, "NOT_FOUND"},
      {"PATCH", "Asset_WithSecure__c/ExternalID__c/D1", R"({"Licence__c":"a0A7Q0000000009UAA"})",
       400, "INVALID_CROSS_REFERENCE_KEY"},
      {"PATCH", "Asset_WithSecure__c/ExternalID__c/D1", R"({"Licence__c":"not-an-id"})", 400,
       "MALFORMED_ID"},
      {"PATCH", "Asset_WithSecure__c/ExternalID__c/D1", R"({"Registration_Date__c":"yesterday"})",
       400, "JSON_PARSER_ERROR"},
      {"PATCH", "Asset_WithSecure__c/Serial_Number__c/D1", R"({"Type__c":"x"})", 404, "NOT_FOUND"},
      {"PATCH", "Software_WithSecure__c/a0A7Q0000000009UAA", R"({"Quantite__c":1})", 404,
       "NOT_FOUND"},
      {"PUT", "Software_WithSecure__c/a0A7Q0000000009UAA", R"({"Quantite__c":1})", 405,
       "METHOD_NOT_ALLOWED"},
  };
  for (const Case& c : cases) {
    auto client = Client();
    std::string method = c.method;
    // A method that is neither POST nor PATCH is sent as PUT, which the table uses for its last
    // row.
    auto res =
        method == "POST"    ? client.Post(sobjects + c.path, session, c.body, "application/json")
        : method == "PATCH" ? client.Patch(sobjects + c.path, session, c.body, "application/json")
                            : client.Put(sobjects + c.path, session, c.body, "application/json");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path << " " << c.body << ": " << res->body;
    Json errors(res->body);
    EXPECT_EQ(errors.Text("/0/errorCode"), c.code) << c.path << " " << c.body;
    // "<absent>" is what Text returns when there is no such text, so this checks that every error
    // carries a message.
    EXPECT_NE(errors.Text("/0/message"), "<absent>");
  }
  // A new simulator starts without licences or assets, so counts of zero show that none of the
  // refused writes got through in part, the upserts of D1 included.
  Json state(State());
  EXPECT_EQ(state.Count("/records/Software_WithSecure__c"), 0u);
  EXPECT_EQ(state.Count("/records/Asset_WithSecure__c"), 0u);
}

TEST_F(SimTest, WebhookStoresEachMessageAndAnswersOne) {
  Start({"--teams-key", "k-42"});
  const std::string card =
      R"({"title":"R\u00e9sum\u00e9 pour la t\u00e2che orvansync","text":"\u003cb\u003e3\u003c/b\u003e"})";
  auto res = Client().Post("/webhook/k-42", card, "application/json; charset=utf-8");
  ASSERT_EQ(res->status, 200);
  // The status is not enough: the webhook confirms a message with the body "1", and the malformed
  // card below must not get that answer.
  EXPECT_EQ(res->body, "1");

  EXPECT_EQ(Client().Post("/webhook/other", card, "application/json")->status, 404);
  auto bad = Client().Post("/webhook/k-42", "{\"title\":", "application/json");
  EXPECT_EQ(bad->status, 400);
  EXPECT_NE(bad->body, "1");
  EXPECT_EQ(Client().Post("/webhook/k-42", R"({"title":"no text"})", "application/json")->status,
            400);

  Json state(State());
  // Of the four posts only the first is stored; a wrong key, broken JSON and a card without text
  // leave no message.
  ASSERT_EQ(state.Count("/messages"), 1u);
  EXPECT_EQ(state.Text("/messages/0/title"), "Résumé pour la tâche orvansync");
  EXPECT_EQ(state.Text("/messages/0/text"), "<b>3</b>");
  EXPECT_EQ(state.Text("/messages/0/body"), card);
  EXPECT_EQ(state.Text("/messages/0/contentType"), "application/json; charset=utf-8");
  // The logged target keeps the webhook's key, so the log shows which address was called.
  EXPECT_THAT(state.Text("/log/0/target"), HasSubstr("k-42"));
}

// A card as a Workflows webhook takes it, with `body` as the card's elements.
std::string CardMessage(std::string_view body, std::string_view version = "1.4") {
  // The elements are put in unescaped and have to be valid JSON, with commas between them. Tests
  // build refused cards this way by changing one element or the version, while the envelope stays
  // valid.
  return R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",)"
         R"("contentUrl":null,"content":{"type":"AdaptiveCard","version":")" +
         std::string(version) + R"(","body":[)" + std::string(body) + "]}}]}";
}

TEST_F(SimTest, WorkflowsWebhookChecksSignatureAndCardAndAnswers202) {
  Start({"--workflow-id", "wf1", "--workflow-sig", "s1g"});
  const std::string invoke =
      "/powerautomate/automations/direct/workflows/wf1/triggers/manual/paths/invoke";
  // The accepted target, with all the parameters of a signed trigger address. The refused rows
  // below take away or change one of them at a time.
  const std::string signed_ =
      invoke + "?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=s1g";
  const std::string card =
      CardMessage(R"({"type":"TextBlock","text":"R\u00e9sum\u00e9","weight":"Bolder"},)"
                  R"({"type":"FactSet","facts":[{"title":"Assets","value":"3"}]},)"
                  R"({"type":"TextBlock","text":"1 asset en erreur","color":"attention"})");
  auto res = Client().Post(signed_, card, "application/json; charset=utf-8");
  ASSERT_TRUE(res);
  // Accepted with 202 and an empty body, where the other webhook answers 200 and "1".
  EXPECT_EQ(res->status, 202);
  EXPECT_EQ(res->body, "");

  // Rows with a faulty address send the good card, and rows with a faulty card use the good
  // address, so each code has one cause. The title and text message that the other webhook takes
  // is refused here.
  const struct {
    const char* name;
    std::string target;
    std::string body;
    int status;
    const char* code;
  } refused[] = {
      {"unknown workflow",
       "/powerautomate/automations/direct/workflows/wf2/triggers/manual/paths/invoke"
       "?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=s1g",
       card, 404, "WorkflowNotFound"},
      {"no api version", invoke + "?sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=s1g", card, 400,
       "MissingApiVersionParameter"},
      {"no signature", invoke + "?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0", card, 401,
       "DirectApiAuthorizationRequired"},
      {"wrong signature", invoke + "?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=s1h",
       card, 401, "DirectApiInvalidAuthorizationSignature"},
      {"connector message", signed_, R"({"title":"t","text":"x"})", 400, "InvalidRequestContent"},
      {"not JSON", signed_, "{\"type\":", 400, "InvalidRequestContent"},
      {"unknown version", signed_, CardMessage(R"({"type":"TextBlock","text":"x"})", "2.0"), 400,
       "InvalidRequestContent"},
      {"HTML in a text block", signed_, CardMessage(R"({"type":"TextBlock","text":"<b>3</b>"})"),
       400, "InvalidRequestContent"},
      {"unknown element", signed_, CardMessage(R"({"type":"Marquee","text":"x"})"), 400,
       "InvalidRequestContent"},
      {"fact without value", signed_, CardMessage(R"({"type":"FactSet","facts":[{"title":"a"}]})"),
       400, "InvalidRequestContent"},
      {"unknown colour", signed_, CardMessage(R"({"type":"TextBlock","text":"x","color":"red"})"),
       400, "InvalidRequestContent"},
      {"larger than 28 KB", signed_,
       CardMessage(R"({"type":"TextBlock","text":")" + std::string(29 * 1024, 'x') + "\"}"), 400,
       "InvalidRequestContent"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    auto answer = Client().Post(r.target, r.body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, r.status);
    Json error(answer->body);
    // These refusals hold a single error object with a code and a message, unlike the error lists
    // of the Salesforce endpoints.
    EXPECT_EQ(error.Text("/error/code"), r.code) << answer->body;
    EXPECT_NE(error.Text("/error/message"), "<absent>");
  }

  Json state(State());
  // Only the first post left a card. Cards are kept apart from the messages of the other webhook,
  // whose list must stay empty.
  ASSERT_EQ(state.Count("/cards"), 1u);
  EXPECT_EQ(state.Text("/cards/0/contentType"), "application/json; charset=utf-8");
  EXPECT_EQ(state.Text("/cards/0/message/attachments/0/content/body/0/text"), "Résumé");
  EXPECT_EQ(state.Text("/cards/0/message/attachments/0/content/body/1/facts/0/value"), "3");
  EXPECT_EQ(state.Count("/messages"), 0u);
}

TEST_F(SimTest, RefusingWorkflowsWebhookKeepsNoCard) {
  Start({"--workflow-refuse"});
  // No workflow id or signature was given to Start, so this target has to match the simulator's
  // defaults. The code checked below then comes from the refusing option and not from an unknown
  // workflow.
  auto res = Client().Post(
      "/powerautomate/automations/direct/workflows/5a1f0c9e2b7d4e3f8a6c0b1d2e3f4a5b/triggers/"
      "manual/paths/invoke?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=demo-sig",
      CardMessage(R"({"type":"TextBlock","text":"x"})"), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(Json(res->body).Text("/error/code"), "TriggerInputSchemaMismatch");
  EXPECT_EQ(Json(State()).Count("/cards"), 0u);
}

// The identity platform's token endpoint and a trigger that requires
// sign-in: its refusals in the platform's shape, and a token that opens the
// trigger only for the tenant, audience and caller its policy names.
TEST_F(SimTest, EntraTokenOpensOnlyTheTriggerItsPolicyAllows) {
  // The --workflow-auth value joins the tenant and the object id with a colon. It names the same
  // tenant and caller that the identity options set up, so a token issued here can satisfy the
  // trigger.
  Start({"--entra-tenant", "t1", "--entra-client-id", "app1", "--entra-client-secret", "s&cret",
         "--entra-object-id", "oid1", "--workflow-id", "wf1", "--workflow-auth", "t1:oid1"});
  const std::string form = "application/x-www-form-urlencoded";
  // Decoded, the scope has two slashes before ".default": one ends the resource's own address and
  // the other begins the suffix. The refused row with a single slash lacks the suffix altogether.
  const std::string flowScope = "scope=https%3A%2F%2Fservice.flow.microsoft.com%2F%2F.default";
  // Ends with "&" so that a scope can be appended directly.
  const std::string grant = "client_id=app1&client_secret=s%26cret&grant_type=client_credentials&";
  // The last row names no client at all and still gets the error for its grant, so the grant type
  // is judged before the client.
  const struct {
    const char* name;
    std::string target, body;
    int status;
    std::string error;
    int code;
  } refusals[] = {
      {"unknown tenant", "/t2/oauth2/v2.0/token", grant + flowScope, 400, "invalid_request", 90002},
      {"unknown app", "/t1/oauth2/v2.0/token",
       "client_id=app2&client_secret=s%26cret&grant_type=client_credentials&" + flowScope, 400,
       "unauthorized_client", 700016},
      {"wrong secret", "/t1/oauth2/v2.0/token",
       "client_id=app1&client_secret=s&grant_type=client_credentials&" + flowScope, 401,
       "invalid_client", 7000215},
      {"no secret", "/t1/oauth2/v2.0/token",
       "client_id=app1&grant_type=client_credentials&" + flowScope, 401, "invalid_client", 7000218},
      {"scope without /.default", "/t1/oauth2/v2.0/token",
       grant + "scope=https%3A%2F%2Fservice.flow.microsoft.com%2F", 400, "invalid_scope", 1002012},
      {"unknown resource", "/t1/oauth2/v2.0/token",
       grant + "scope=https%3A%2F%2Fgraph.microsoft.com%2F.default", 400, "invalid_resource",
       500011},
      {"other grant", "/t1/oauth2/v2.0/token", "grant_type=password&" + flowScope, 400,
       "unsupported_grant_type", 70003},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    auto res = Client().Post(r.target, r.body, form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, r.status);
    const Json error(res->body);
    EXPECT_EQ(error.Text("/error"), r.error);
    // The numeric code appears twice, at the start of the description and in error_codes, and both
    // must agree with the table.
    EXPECT_THAT(error.Text("/error_description"),
                ::testing::StartsWith(fmt::format("AADSTS{}: ", r.code)));
    EXPECT_THAT(error.Text("/error_description"), HasSubstr("\r\nTrace ID: "));
    EXPECT_EQ(error.Int("/error_codes/0"), r.code);
    EXPECT_NE(error.Text("/trace_id"), "<absent>");
  }

  // The lambda returns the token, and gtest's ASSERT macros work only in functions returning void,
  // so a failed request is recorded with EXPECT.
  auto issue = [&](std::string_view scope) {
    auto res = Client().Post("/t1/oauth2/v2.0/token", grant + std::string(scope), form);
    EXPECT_EQ(res->status, 200) << res->body;
    const Json answer(res->body);
    EXPECT_EQ(answer.Text("/token_type"), "Bearer");
    EXPECT_EQ(answer.Int("/expires_in"), 3599);
    return answer.Text("/access_token");
  };
  const std::string token = issue(flowScope);
  const std::string govToken =
      issue("scope=https%3A%2F%2Fgov.service.flow.microsoft.us%2F%2F.default");

  // One character of the signature is changed, and the choice between "A" and "B" makes sure it
  // differs from the old one. The very last character of a base64 text may carry unused bits, so a
  // place further in is used.
  std::string forged = token;
  char& signatureChar = forged[forged.size() - 10];
  signatureChar = signatureChar == 'A' ? 'B' : 'A';

  const std::string invoke =
      "/powerautomate/automations/direct/workflows/wf1/triggers/manual/paths/invoke?api-version=1";
  const std::string card = CardMessage(R"({"type":"TextBlock","text":"x"})");
  const struct {
    const char* name;
    std::string target;
    std::string authorization;  // empty: none
    int status;
    const char* code;
  } posts[] = {
      {"no bearer", invoke, "", 401, "DirectApiAuthorizationRequired"},
      {"a signature and a bearer", invoke + "&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=demo-sig",
       "Bearer " + token, 400, "DirectApiRequestHasMoreThanOneAuthorization"},
      {"a forged token", invoke, "Bearer " + forged, 401, "InvalidAuthenticationToken"},
      {"another cloud's audience", invoke, "Bearer " + govToken, 401, "MisMatchingOAuthClaims"},
      {"the token", invoke, "Bearer " + token, 202, ""},
  };
  for (const auto& p : posts) {
    SCOPED_TRACE(p.name);
    httplib::Headers headers;
    // The header is left out when the row has none, since an empty Authorization header would be a
    // different case.
    if (!p.authorization.empty()) headers.emplace("Authorization", p.authorization);
    auto res = Client().Post(p.target, headers, card, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, p.status) << res->body;
    if (p.status != 202) {
      EXPECT_EQ(Json(res->body).Text("/error/code"), p.code);
    }
  }
  // One card for five posts: the four refused ones stored nothing.
  EXPECT_EQ(Json(State()).Count("/cards"), 1u);
  // The issued tokens are listed for the secret scans, the requests hidden.
  EXPECT_THAT(State(), HasSubstr(token));
  EXPECT_THAT(State(), Not(HasSubstr("s%26cret")));
}

TEST_F(SimTest, FaultsHitTheChosenRequestsOfTheFaultPath) {
  // Each fault is tied to the number of a request, counted from 1 among those on the fault path.
  // The token request lies outside that path, so the first listing is number 1.
  Start({"--fault-path", "/organizations/", "--drop-on", "1", "--error-on", "2", "--error-status",
         "503", "--cut-on", "3", "--slow-on", "4", "--slow-body", "200", "--delay-on", "5",
         "--delay", "200"});
  httplib::Headers bearer = {{"Authorization", "Bearer " + Token()}};  // outside the fault path
  // An empty token would let the later requests fail for the wrong reason.
  ASSERT_NE(bearer.begin()->second, "Bearer ");
  const std::string path = "/organizations/v1/organizations?limit=1000";

  EXPECT_FALSE(Client().Get(path, bearer));            // 1: dropped
  EXPECT_EQ(Client().Get(path, bearer)->status, 503);  // 2: error status
  // Half a body is less than the length announced, so the client reports a failed read and the
  // Result is empty, as it is for the dropped connection.
  auto cut = Client().Get(path, bearer);               // 3: half a body
  EXPECT_FALSE(cut);
  auto started = std::chrono::steady_clock::now();
  auto slow = Client().Get(path, bearer);  // 4: slow but whole
  auto elapsed = std::chrono::steady_clock::now() - started;
  started = std::chrono::steady_clock::now();
  auto delayed = Client().Get(path, bearer);  // 5: late but whole
  auto delay = std::chrono::steady_clock::now() - started;
  // The first request that no fault applies to serves as the model for the slow and the late
  // answers, which must match it in full.
  auto normal = Client().Get(path, bearer);  // 6: untouched
  ASSERT_TRUE(slow);
  ASSERT_TRUE(delayed);
  ASSERT_TRUE(normal);
  EXPECT_EQ(slow->body, normal->body);
  EXPECT_EQ(delayed->body, normal->body);
  // Both bounds lie a little below the configured 200, leaving room for timing differences. There
  // is no upper bound, so a busy machine does not fail the test.
  EXPECT_GE(elapsed, std::chrono::milliseconds(150));
  EXPECT_GE(delay, std::chrono::milliseconds(190));

  Json state(State());
  EXPECT_EQ(state.Int("/faults/drop"), 1);
  EXPECT_EQ(state.Int("/faults/error"), 1);
  EXPECT_EQ(state.Int("/faults/cut"), 1);
  EXPECT_EQ(state.Int("/faults/slow"), 1);
  EXPECT_EQ(state.Int("/faults/delay"), 1);
  EXPECT_EQ(state.Int("/log/0/status"), 200);  // the token request
  // Log entry 0 is the token request, so listing number n stands at entry n. A dropped request is
  // logged with status 0, as no answer was sent.
  EXPECT_EQ(state.Int("/log/1/status"), 0);
  EXPECT_EQ(state.Text("/log/1/fault"), "drop");
}

TEST_F(SimTest, StateCountsRequestsAndConnectionsAndResets) {
  Start();
  std::string token = Token();  // one connection
  httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
  {
    // The block ends the life of this client and with it the connection. Its three requests share
    // one connection, whereas every Client() used for a single request opens its own.
    auto keepAlive = Client();
    keepAlive.set_keep_alive(true);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(keepAlive.Get("/organizations/v1/organizations", bearer)->status, 200);
    }
  }
  // Session() logs in while the arguments are being prepared, so the login comes before the create
  // in the log.
  ASSERT_EQ(Client()
                .Post(std::string(kRest) + "/sobjects/Software_WithSecure__c", Session(),
                      R"({"ExternalID__c":"A"})", "application/json")
                ->status,
            201);  // two connections: login and create

  Json state(State());
  // One token request, three listings, one login and one create make 6 requests. The listings
  // share a connection, so there are 1 + 1 + 1 + 1 = 4 of those. Requests to the simulator's own
  // /_sim paths are not counted.
  EXPECT_EQ(state.Int("/requests"), 6);
  EXPECT_EQ(state.Int("/connections"), 4);
  // Entries 1 to 3 are the listings, and equal connection numbers show that they used the same
  // one.
  EXPECT_EQ(state.Int("/log/1/connection"), state.Int("/log/3/connection"));
  EXPECT_EQ(state.Text("/log/0/headers/Authorization"), "Basic (hidden)");
  EXPECT_EQ(state.Text("/log/4/body"), "(login request hidden)");
  std::size_t ateras = state.Count("/records/Asset_Atera__c");
  EXPECT_GT(ateras, 3u);

  // A reset clears the log, the counters and the records written by the test, but the seeded Atera
  // assets are there again in the same number.
  EXPECT_EQ(Client().Post("/_sim/reset", "", "text/plain")->status, 204);
  Json reset(State());
  EXPECT_EQ(reset.Int("/requests"), 0);
  EXPECT_EQ(reset.Count("/log"), 0u);
  EXPECT_EQ(reset.Count("/records/Software_WithSecure__c"), 0u);
  EXPECT_EQ(reset.Count("/records/Asset_Atera__c"), ateras);
}

// One connection as the job holds it: kept open between requests, each
// answer read as it comes, and left idle when the simulator stops.
TEST_F(SimTest, AnswersLeaveWholeAndAStopEndsIdleConnections) {
  Start();
  // A plain socket is used because the test looks at segments and at the closing of an idle
  // connection, which an HTTP client would hide.
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // With a receive limit of two seconds, a missing answer or a connection left open fails the test
  // instead of blocking it.
  timeval limit{2, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  const std::string request = "GET /_sim/counts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // The second round shows that the connection is kept open after the first answer.
  for (int i = 0; i < 2; ++i) {
    // The count covers the whole connection, so the value from before the request is subtracted
    // afterwards.
    auto segmentsBefore = testsupport::DataSegmentsIn(sock);
    ASSERT_TRUE(segmentsBefore);
    ASSERT_EQ(send(sock, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string answer;
    std::size_t headEnd = std::string::npos;
    std::size_t length = 0;
    // Reads until the head is complete and the body has the announced length. The 4 stands for the
    // blank line that ends the head. Until the head's end is seen, the first condition keeps the
    // loop going whatever the length is.
    while (headEnd == std::string::npos || answer.size() < headEnd + 4 + length) {
      char buffer[4096];
      ssize_t got = recv(sock, buffer, sizeof buffer, 0);
      ASSERT_GT(got, 0) << answer;
      answer.append(buffer, static_cast<std::size_t>(got));
      headEnd = answer.find("\r\n\r\n");
      std::size_t field = answer.find("Content-Length: ");
      // 16 is the length of "Content-Length: ". The length is worked out anew after every read, so
      // a number cut off at the end of one read is put right by the next.
      if (field < headEnd) length = std::stoul(answer.substr(field + 16));
    }
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    // Not a byte may follow the announced body, or it would be taken for the start of the next
    // answer.
    EXPECT_EQ(answer.size(), headEnd + 4 + length);
    // Head and body in one segment, so that a client waiting for the answer
    // is woken once.
    EXPECT_EQ(*testsupport::DataSegmentsIn(sock) - *segmentsBefore, 1u) << answer;
  }

  // Well within the connection's own idle limit.
  sim_.simulator().Stop();
  char byte;
  // A result of 0 means that the other side closed the connection in order; running into the time
  // limit would give -1.
  EXPECT_EQ(recv(sock, &byte, 1, 0), 0) << "the connection is still open";
  close(sock);
}

// The program itself, as scripts use it: the ready line, the port file, and
// a clean stop on SIGTERM.
TEST(SimProgram, AnnouncesItsPortAndStopsOnTerm) {
  // The process id in the name keeps test runs in parallel from sharing the file.
  std::string portFile = ::testing::TempDir() + "sim-port-" + std::to_string(getpid());
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's standard output becomes the pipe, from which the parent reads the ready line.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(ORVANSYNC_SIM_BINARY, ORVANSYNC_SIM_BINARY, "--port", "0", "--port-file",
          portFile.c_str(), "--orgs", "1", static_cast<char*>(nullptr));
    // Reached only if the program could not be started. _exit ends the child at once, without
    // running the test program's own exit handlers a second time.
    _exit(127);
  }
  // The parent must give up its copy of the writing end. Otherwise the read below would see no end
  // of file when the child dies before writing a line, and would wait forever.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);

  ASSERT_THAT(line, ::testing::StartsWith("listening on 127.0.0.1:"));
  std::string port = line.substr(line.rfind(':') + 1);
  // The file is read once the ready line has arrived, so the program must have written it before
  // announcing itself. Scripts can rely on the same order.
  std::ifstream file(portFile);
  std::string written;
  file >> written;
  EXPECT_EQ(written, port);

  httplib::Client client("127.0.0.1", std::stoi(port));
  auto res = client.Get("/_sim/state");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Distinguishes a program that handled SIGTERM and left by itself from one that the signal
  // killed, for which WIFEXITED is false.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::filesystem::remove(portFile);
}

TEST(SimProgram, RefusesBadOptions) {
  // The values include a port above 65535, a share above 1, request number 0 where counting starts
  // at 1, and an option without its value. A "/" or "&" in a key, id or signature is refused
  // because it would change the path or the query it becomes part of.
  for (std::vector<std::string> args : {std::vector<std::string>{"--bogus"},
                                        {"--port", "70000"},
                                        {"--error-share", "1.5"},
                                        {"--drop-on", "0"},
                                        {"--orgs"},
                                        {"--teams-key", "a/b"},
                                        {"--workflow-id", "a/b"},
                                        {"--workflow-sig", "a&b"},
                                        {"--sf-jwt-public-key", "/nonexistent/app.pub"},
                                        {"--sf-jwt-public-key", "/etc/hostname"},
                                        {"--sf-clock-offset", "soon"}}) {
    EXPECT_FALSE(sim::ParseOptions(args)) << args.front();
  }
  // A value may follow an equals sign or stand as the next argument, a list of request numbers is
  // separated by commas, and a plain switch takes no value.
  auto parsed = sim::ParseOptions({"--port=8123", "--error-on", "2,5", "--repeat-anchor"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->port, 8123);
  EXPECT_EQ(parsed->faults.error.requests, (std::set<std::uint64_t>{2, 5}));
  EXPECT_TRUE(parsed->repeatAnchor);
}

}  // namespace
