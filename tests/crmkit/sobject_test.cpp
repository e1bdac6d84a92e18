/*
 * Checks how a record's fields turn into the address and JSON body of a create, update or upsert,
 * and how the answer turns back into a result and an id. The first tests work on records alone:
 * typed reads, the type entry and the copy that gets encoded. The later ones send records through
 * a logged-in client to a local fake server, then compare the requests it saw with the lines
 * printed on stderr. A write needs a linked client, a type and, depending on the method, an id or
 * external id, all set beforehand. A failed write is expected to leave the record's id as it was.
 */
#include "crmkit/sobject.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crmkit/fake_salesforce.h"
#include "crmkit/force.h"
#include "crmkit/force_internal.h"
#include "crmkit/json.h"

namespace crmkit {
namespace {

using crmkit_test::DiagLines;
using crmkit_test::FakeSalesforce;
using crmkit_test::LoggedIn;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// Replaces *lines with the diagnostic lines that the action printed to stderr. GoogleTest allows
// one stderr capture at a time, so the action must not start its own.
std::string CaptureLinesOf(const std::function<void()>& action, std::vector<std::string>* lines) {
  testing::internal::CaptureStderr();
  action();
  const std::string captured = testing::internal::GetCapturedStderr();
  *lines = DiagLines(captured);
  return captured;
}

TEST(SObjectTest, MadeBySessionWithFirstTypeName) {
  auto client = LoggedIn("https://i.example.com");
  auto untyped = client->SObject();
  EXPECT_EQ(crmkit::ClientInternals::client(*untyped), client.get());
  EXPECT_EQ(untyped->Type(), "");
  // An untyped record has no attributes entry at all, which differs from an entry with an empty
  // type.
  EXPECT_FALSE(untyped->AttributesField().has_value());

  auto typed = client->SObject("Asset_WithSecure__c", "Ignored__c");
  EXPECT_EQ(crmkit::ClientInternals::client(*typed), client.get());
  // The first name becomes the type and any later one is dropped; the url starts out empty.
  EXPECT_EQ(typed->AttributesField(), (SObjectAttributes{"Asset_WithSecure__c", ""}));
}

// A field of the wrong kind reads like a missing one: the accessor gives an empty string and does
// not convert or fail. The write methods build on this, since a numeric id must count as no id.
TEST(SObjectTest, AccessorsReadOnlyTheirOwnKind) {
  Client client;
  SObject record;
  record.Set("Id", 42)
      .Set("Name", "Jo")
      .Set("ExternalIDField", "Ext__c")
      .Set("Ext__c", 7)
      .Set("attributes", Value::Object{{"type", "T__c"}, {"url", nullptr}});
  EXPECT_EQ(record.ID(), "");  // a number is no id
  EXPECT_EQ(record.StringField("Name"), "Jo");
  EXPECT_EQ(record.StringField("Missing"), "");
  // The untyped read gives a null value for a missing field, so on its own it can't tell missing
  // from null.
  EXPECT_TRUE(record.InterfaceField("Missing").IsNull());
  EXPECT_EQ(record.ExternalIDFieldName(), "Ext__c");
  // The external id is found in two steps: ExternalIDField names Ext__c, then Ext__c is read as a
  // string. It holds the number 7 here, so the result is empty until the string SN-1 replaces it
  // below.
  EXPECT_EQ(record.ExternalID(), "");
  // A null url inside the attributes reads as an empty string and does not spoil the type.
  EXPECT_EQ(record.AttributesField(), (SObjectAttributes{"T__c", ""}));
  EXPECT_EQ(crmkit::ClientInternals::client(record), nullptr);

  crmkit::ClientInternals::setID(record.Set("Ext__c", "SN-1"), "a01");
  crmkit::ClientInternals::setClient(record, &client);
  EXPECT_EQ(record.ExternalID(), "SN-1");
  EXPECT_EQ(record.ID(), "a01");
  EXPECT_EQ(crmkit::ClientInternals::client(record), &client);

  // An attributes entry that is not an object counts as none, so the type is empty as well.
  record.Set("attributes", "junk");
  EXPECT_FALSE(record.AttributesField().has_value());
  EXPECT_EQ(record.Type(), "");
}

// The two records differ in how their attributes are stored. A plain JSON object, the form used
// here for a queried record, loses its url when the type is set, while an SObjectAttributes value
// keeps it.
TEST(SObjectTest, SetTypeKeepsOnlyALocalResourcePath) {
  SObject fromQuery;
  fromQuery.Set("attributes", Value::Object{{"type", "Old__c"}, {"url", "/services/x/a01"}});
  crmkit::ClientInternals::setType(fromQuery, "New__c");
  EXPECT_EQ(fromQuery.InterfaceField("attributes"), Value(SObjectAttributes{"New__c", ""}));

  SObject local;
  local.Set("attributes", SObjectAttributes{"Old__c", "/kept"});
  crmkit::ClientInternals::setType(local, "New__c");
  EXPECT_EQ(local.AttributesField(), (SObjectAttributes{"New__c", "/kept"}));
}

TEST(SObjectTest, BodyLeavesOutReservedExternalAndBlacklistedEntries) {
  Client client;
  SObject record;
  crmkit::ClientInternals::setClient(record, &client);
  crmkit::ClientInternals::setType(record, "Asset_WithSecure__c");
  crmkit::ClientInternals::setID(record, "a01");
  record.Set("ExternalIDField", "ExternalID__c").Set("ExternalID__c", "dev-1");
  for (std::string_view name : BlacklistedUpdateFields) record.Set(std::string(name), "x");
  record.Set("Quantite__c", 12)
      .Set("Ratio__c", 0.25)
      .Set("Active__c", false)
      .Set("Gone__c", nullptr)
      .Set("Nom_d_hote__c", "<pc & co>")
      .Set("Z__c", Value::List{1, "b"})
      .Set("B__c", Value::Object{{"z", 1}, {"a", SObjectAttributes{"T", "u"}}})
      .Set("a__c", "lower after upper");

  EXPECT_EQ(EncodeJSON(crmkit::ClientInternals::makeCopy(record)).value(),
            R"({"Active__c":false,"B__c":{"a":{"type":"T","url":"u"},"z":1},"Gone__c":null,)"
            R"("Nom_d_hote__c":"\u003cpc \u0026 co\u003e","Quantite__c":12,"Ratio__c":0.25,)"
            R"("Z__c":[1,"b"],"a__c":"lower after upper"})");
}

// JSON has no form for NaN or infinity. The bad number sits in an object inside a list, so the
// failure has to travel up through both levels to reach the caller.
TEST(SObjectTest, NonFiniteNumbersFailTheEncoding) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(EncodeJSON({{"X", Value::List{Value::Object{{"y", bad}}}}}).has_value());
  }
}

// Answers query GETs with one record and everything else with `status`/`body`.
void AnswerWrites(FakeSalesforce& fake, int status, std::string body) {
  // The handler runs after this function has returned, so it captures status and body by value.
  fake.OnRequest([=](const crmkit_test::SeenRequest& req, httplib::Response& res) {
    // Queries succeed whatever status was asked for, so a test can first fetch a record and then
    // have its write refused.
    if (req.method == "GET") {
      res.set_content(R"({"totalSize":1,"done":true,"records":[{"attributes":)"
                      R"({"type":"Software_WithSecure__c","url":"/x/a0B1"},)"
                      R"("Id":"a0B1","ExternalID__c":"KEY-1","Compte__c":"acc"}]})",
                      "application/json");
      return;
    }
    res.status = status;
    // With an empty body no content is set, which gives the bare answer that a 204 needs.
    if (!body.empty()) res.set_content(body, "application/json");
  });
}

TEST(CreateTest, PostsFieldsAndStoresTheNewId) {
  FakeSalesforce fake;
  AnswerWrites(fake, 201, R"({"id":"a0B5e00000XyZ","success":true,"errors":[]})");
  auto client = LoggedIn(fake.url());
  auto record = client->SObject("Software_WithSecure__c");
  record->Set("ExternalID__c", "KEY-1").Set("Quantite__c", 3);

  std::vector<std::string> lines;
  SObject* created = nullptr;
  // value_or(nullptr) folds a failure into a null pointer, so a single comparison with the record
  // covers both success and identity.
  CaptureLinesOf([&] { created = record->Create().value_or(nullptr); }, &lines);
  EXPECT_EQ(created, record.get());
  EXPECT_EQ(record->ID(), "a0B5e00000XyZ");
  EXPECT_THAT(lines, IsEmpty());

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/services/data/v51.0/sobjects/Software_WithSecure__c/");
  // ExternalID__c is sent as an ordinary field here because the record sets no ExternalIDField;
  // with one that names it, it would be left out.
  EXPECT_EQ(requests[0].body, R"({"ExternalID__c":"KEY-1","Quantite__c":3})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sid-123");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

// A 201 status is not enough for a create: the answer must parse, report success and carry a
// non-empty string id. The first two rows break the success flag and the id, the next two fail in
// parsing, and the last is a plain refusal.
TEST(CreateTest, FailedAnswersLeaveTheRecordAndSayWhy) {
  const struct {
    int status;
    std::string body;
    std::vector<std::string> linePrefixes;
  } cases[] = {
      {201,
       R"({"id":"a0B","success":false})",
       {"[crmkit] unsuccessful", "[crmkit] failed to parse response, request was unsuccessful"}},
      {201,
       R"({"id":"","success":true})",
       {"[crmkit] unsuccessful", "[crmkit] failed to parse response, request was unsuccessful"}},
      {201,
       "",
       {"[crmkit] failed to process response data, json: ",
        "[crmkit] failed to parse response, json: "}},
      {201,
       R"({"id":7,"success":true})",
       {"[crmkit] failed to process response data, json: ",
        "[crmkit] failed to parse response, json: "}},
      {400,
       R"([{"message":"Required fields are missing: [Name]","errorCode":"REQUIRED_FIELD_MISSING"}])",
       {"[crmkit] request failed, 400",
        R"([crmkit] Failed resp.body:  [{"message":"Required fields are missing: [Name]","errorCode":"REQUIRED_FIELD_MISSING"}])",
        "[crmkit] failed to process http request, [crmkit] Error. http code: 400 Error Message:  "
        "Required fields are missing: [Name] Error Code: REQUIRED_FIELD_MISSING"}},
  };
  for (const auto& c : cases) {
    FakeSalesforce fake;
    AnswerWrites(fake, c.status, c.body);
    auto client = LoggedIn(fake.url());
    auto record = client->SObject("Software_WithSecure__c");
    record->Set("Name", "x");
    std::vector<std::string> lines;
    // A non-null marker that is never dereferenced. Finding null afterwards proves that the call
    // ran and failed, which a null start could not show.
    SObject* created = reinterpret_cast<SObject*>(1);
    CaptureLinesOf([&] { created = record->Create().value_or(nullptr); }, &lines);
    EXPECT_EQ(created, nullptr) << c.body;
    EXPECT_EQ(record->ID(), "") << c.body;
    ASSERT_EQ(lines.size(), c.linePrefixes.size()) << c.body;
    // The rows that end in "json: " leave the parser's own wording open, so prefixes are compared
    // here.
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(c.linePrefixes[i]));
    if (c.status == 400) {
      EXPECT_EQ(lines, c.linePrefixes);  // the whole text is known here
    }
  }
}

// Create and Update refuse an incomplete record without printing a line, while Upsert prints one.
// The error in the result is therefore the sole sign of the first two, and a caller has to check
// it.
TEST(WritesTest, IncompleteRecordsSendNothing) {
  FakeSalesforce fake;
  AnswerWrites(fake, 204, "");
  auto client = LoggedIn(fake.url());
  const struct {
    const char* name;
    std::function<std::unique_ptr<SObject>()> make;
    platform::Result<SObject*> (SObject::*write)();
    std::vector<std::string> lines;
  } cases[] = {
      {"create untyped", [&] { return client->SObject(); }, &SObject::Create, {}},
      {"create unlinked",
       [] {
         // Built directly and not through the client, so it has a type but no session to send
         // with.
         auto r = std::make_unique<SObject>();
         crmkit::ClientInternals::setType(*r, "A__c");
         return r;
       },
       &SObject::Create,
       {}},
      {"update without id", [&] { return client->SObject("A__c"); }, &SObject::Update, {}},
      {"update numeric id",
       [&] {
         auto r = client->SObject("A__c");
         // The number 5 reads as an empty id, so this row ends like the one without an id.
         r->Set("Id", 5);
         return r;
       },
       &SObject::Update,
       {}},
      {"upsert untyped",
       [&] {
         auto r = client->SObject();
         r->Set("ExternalIDField", "E__c").Set("E__c", "k");
         return r;
       },
       &SObject::Upsert,
       {"[crmkit] required fields are missing"}},
      {"upsert without field name",
       [&] { return client->SObject("A__c"); },
       &SObject::Upsert,
       {"[crmkit] required fields are missing"}},
      {"upsert numeric external id",
       [&] {
         auto r = client->SObject("A__c");
         r->Set("ExternalIDField", "E__c").Set("E__c", 12);
         return r;
       },
       &SObject::Upsert,
       {"[crmkit] required fields are missing"}},
  };
  for (const auto& c : cases) {
    auto record = c.make();
    std::vector<std::string> lines;
    // Starts as a success holding null, so the missing value checked below can come from the call
    // alone.
    platform::Result<SObject*> written = nullptr;
    CaptureLinesOf([&] { written = ((*record).*c.write)(); }, &lines);
    EXPECT_FALSE(written.has_value()) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
  // One fake serves all the rows, so a single look at the end shows that none of them sent a
  // request.
  EXPECT_THAT(fake.requests(), IsEmpty());
}

TEST(WritesTest, UnencodableBodySendsNothing) {
  FakeSalesforce fake;
  AnswerWrites(fake, 204, "");
  auto client = LoggedIn(fake.url());
  for (auto write : {&SObject::Create, &SObject::Update, &SObject::Upsert}) {
    auto record = client->SObject("A__c");
    crmkit::ClientInternals::setID(*record, "a01");
    // The id, the external id and the type are all filled in so that each of the three methods
    // gets past its check for missing fields and fails at the encoding, on the NaN.
    record->Set("ExternalIDField", "E__c").Set("E__c", "k").Set("Ratio__c", std::nan(""));
    std::vector<std::string> lines;
    platform::Result<SObject*> written = nullptr;
    CaptureLinesOf([&] { written = ((*record).*write)(); }, &lines);
    ASSERT_FALSE(written.has_value());
    EXPECT_THAT(written.error().message, HasSubstr("json: unsupported value: NaN"));
    EXPECT_THAT(
        lines,
        ElementsAre("[crmkit] failed to convert sobject to json, json: unsupported value: NaN"));
  }
  EXPECT_THAT(fake.requests(), IsEmpty());
}

TEST(UpdateTest, QueriedRecordIsPatchedWithItsOwnType) {
  FakeSalesforce fake;
  AnswerWrites(fake, 204, "");
  auto client = LoggedIn(fake.url());
  // This query is the fake's first request, which is why the PATCH is looked up at index 1 below.
  auto page = client->Query("SELECT Id, ExternalID__c FROM Software_WithSecure__c LIMIT 1");
  ASSERT_TRUE(page.has_value()) << page.error().message;
  // A reference into the page, which must stay alive as long as the record is used.
  SObject& record = (*page)->Records.at(0);
  record.Set("Quantite__c", 4).Set("Produit__c", "Elements EPP");
  // Update has to strip entries such as Id and attributes from the body. Comparing the fields
  // before and after shows that it strips a copy and leaves the caller's record whole.
  const auto before = record.fields;

  std::vector<std::string> lines;
  SObject* updated = nullptr;
  CaptureLinesOf([&] { updated = record.Update().value_or(nullptr); }, &lines);
  EXPECT_EQ(updated, &record);
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_EQ(record.fields, before);

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "PATCH");
  // Both the type and the id come from the queried record: Software_WithSecure__c from its
  // attributes and a0B1 from its Id.
  EXPECT_EQ(requests[1].target, "/services/data/v51.0/sobjects/Software_WithSecure__c/a0B1");
  // Id and attributes are gone from the body. ExternalID__c stays because a queried record carries
  // no ExternalIDField to mark it, and the untouched Compte__c is sent along with the two new
  // fields.
  EXPECT_EQ(requests[1].body,
            R"({"Compte__c":"acc","ExternalID__c":"KEY-1","Produit__c":"Elements EPP",)"
            R"("Quantite__c":4})");
}

// Update goes by the status alone and does not parse the answer, unlike Create and Upsert, where a
// body that is not JSON is a failure.
TEST(UpdateTest, AnswerBodyIsIgnored) {
  FakeSalesforce fake;
  AnswerWrites(fake, 200, "not even json");
  auto client = LoggedIn(fake.url());
  auto record = client->SObject("A__c");
  crmkit::ClientInternals::setID(*record, "a01");
  EXPECT_EQ(record->Update().value_or(nullptr), record.get());
  EXPECT_EQ(record->ID(), "a01");
}

// The last line has "[] , " ahead of the error, which the same line for a refused create or upsert
// lacks. The match is exact, so the odd spacing counts too.
TEST(UpdateTest, FailedRequestLineShowsTheEmptyData) {
  FakeSalesforce fake;
  AnswerWrites(fake, 404, R"([{"message":"not found","errorCode":"NOT_FOUND"}])");
  auto client = LoggedIn(fake.url());
  auto record = client->SObject("A__c");
  crmkit::ClientInternals::setID(*record, "a01");
  std::vector<std::string> lines;
  SObject* updated = reinterpret_cast<SObject*>(1);
  CaptureLinesOf([&] { updated = record->Update().value_or(nullptr); }, &lines);
  EXPECT_EQ(updated, nullptr);
  EXPECT_THAT(
      lines, ElementsAre(
                 "[crmkit] request failed, 404",
                 R"([crmkit] Failed resp.body:  [{"message":"not found","errorCode":"NOT_FOUND"}])",
                 "[crmkit] failed to process http request, [] , [crmkit] Error. http "
                 "code: 404 Error Message:  not found Error Code: NOT_FOUND"));
}

TEST(UpsertTest, AddressesTheRecordByItsEscapedExternalId) {
  FakeSalesforce fake;
  AnswerWrites(fake, 204, "");
  auto client = LoggedIn(fake.url());
  auto record = client->SObject("Asset_WithSecure__c");
  record->Set("ExternalIDField", "ExternalID__c")
      .Set("ExternalID__c", "dev 1/2?#%")
      .Set("Nom_d_hote__c", "pc-1")
      .Set("Licence__c", "a0B1");
  ASSERT_EQ(record->Upsert().value_or(nullptr), record.get());
  EXPECT_EQ(record->ID(), "");  // an empty answer names no id

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target,
            "/services/data/v51.0/sobjects/Asset_WithSecure__c/ExternalID__c/dev%201%2F2%3F%23%25");
  // The external id already stands in the address, so it is left out of the body along with
  // ExternalIDField.
  EXPECT_EQ(requests[0].body, R"({"Licence__c":"a0B1","Nom_d_hote__c":"pc-1"})");
}

// Upsert accepts an empty answer, as the test above shows, but a body that is present must parse
// and report success. A 200 with success set to false is therefore a failure.
TEST(UpsertTest, AnswersWithABodyAreRead) {
  const struct {
    int status;
    std::string body;
    bool ok;
    std::string id;
    std::vector<std::string> linePrefixes;
  } cases[] = {
      {201, R"({"id":"a0C9","success":true,"created":true})", true, "a0C9", {}},
      {200,
       R"({"id":"a0C9","success":false})",
       false,
       "old",
       {"[crmkit] unsuccessful", "[crmkit] failed to parse response, request was unsuccessful"}},
      {200,
       "garbage",
       false,
       "old",
       {"[crmkit] failed to process response data, json: ",
        "[crmkit] failed to parse response, json: "}},
      {400,
       R"([{"message":"bad","errorCode":"E"}])",
       false,
       "old",
       {"[crmkit] request failed, 400", "[crmkit] Failed resp.body:  ",
        "[crmkit] failed to process http request, [crmkit] Error. http code: 400 Error Message:  "
        "bad Error Code: E"}},
  };
  for (const auto& c : cases) {
    FakeSalesforce fake;
    AnswerWrites(fake, c.status, c.body);
    auto client = LoggedIn(fake.url());
    auto record = client->SObject("Asset_WithSecure__c");
    // Starting from a known id tells the outcomes apart: a good answer replaces old with a0C9, and
    // a failed one must leave old in place.
    crmkit::ClientInternals::setID(*record, "old");
    record->Set("ExternalIDField", "ExternalID__c").Set("ExternalID__c", "dev-1");
    std::vector<std::string> lines;
    SObject* written = nullptr;
    CaptureLinesOf([&] { written = record->Upsert().value_or(nullptr); }, &lines);
    EXPECT_EQ(written, c.ok ? record.get() : nullptr) << c.body;
    EXPECT_EQ(record->ID(), c.id) << c.body;
    ASSERT_EQ(lines.size(), c.linePrefixes.size()) << c.body;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(c.linePrefixes[i]));
  }
}

}  // namespace
}  // namespace crmkit
