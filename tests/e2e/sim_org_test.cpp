// The simulated organisation as the job finds it out: objects' descriptions,
// an org that lacks a field of the set-up, and the shapes in which Salesforce
// answers the values it holds.

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "e2e/json_pointer.h"
#include "e2e/sim_fixture.h"
#include "platform/form.h"
#include "sim/options.h"
#include "sim/salesforce/salesforce.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using e2e::Json;
using e2e::kRest;

// Runs a simulator in the test process and asks it over HTTP for object descriptions, queries and
// writes, then compares the answers with the shapes Salesforce gives. Start launches the simulator
// and stores a session header in session_. Describe, Query and Send all pass that header on, so
// Start must run first. Writes are checked through a later query or the state endpoint, and
// answers are read by JSON pointer. The option-parsing test and the number-format test call the
// sim functions directly and need no running simulator.
class SimOrgTest : public e2e::InProcessSim {
 protected:
  // A fatal assertion inside StartSim ends only that function, so its failure has to be looked for
  // here. Without the check, the session would be asked of a simulator that may not have started.
  void Start(std::vector<std::string> args = {}) {
    StartSim(std::move(args));
    if (HasFatalFailure()) return;
    session_ = {{"Authorization", "Bearer " + sim_.DemoSession()}};
  }

  // Any method other than "POST" is sent as a GET. The POST carries an empty JSON object, so a
  // refusal is about the method and not about an unreadable body.
  httplib::Result Describe(std::string_view object, const std::string& method = "GET") {
    const std::string path = fmt::format("{}/sobjects/{}/describe", kRest, object);
    if (method == "POST") return Client().Post(path, session_, "{}", "application/json");
    return Client().Get(path, session_);
  }

  httplib::Result Query(std::string_view soql) { return Client().Get(QueryTarget(soql), session_); }

  // Any method other than "POST" goes out as a PATCH. The path must begin with a slash, because it
  // is appended directly to the REST root.
  httplib::Result Send(const std::string& method, const std::string& path,
                       const std::string& body) {
    const std::string target = std::string(kRest) + path;
    if (method == "POST") return Client().Post(target, session_, body, "application/json");
    return Client().Patch(target, session_, body, "application/json");
  }

  // The description of one field of an object's describe, by its name; the
  // empty pointer when the describe does not list it.
  static std::string FieldPointer(const Json& described, std::string_view name) {
    // The result is a prefix such as "/fields/3", to which callers append "/type" or "/label".
    // With an empty result the same suffix would address the top of the description instead, so
    // the table test checks for emptiness before using it.
    for (std::size_t i = 0; i < described.Count("/fields"); ++i) {
      const std::string at = fmt::format("/fields/{}", i);
      if (described.Text(at + "/name") == name) return at;
    }
    return "";
  }

  httplib::Headers session_;
};

TEST_F(SimOrgTest, DescribeListsTheObjectAndEachFieldWithItsTypeAndTarget) {
  Start();
  struct Expected {
    const char* object;
    const char* field;
    const char* type;
    int length;
    bool nillable;
    bool externalId;
    const char* referenceTo;  // "" for none
    const char* label;
  };
  // One row per kind of field. Ids and references have length 18, text fields their own limit
  // (255, or 80 for Name), and date-times and numbers 0. Labels are compared as well, because they
  // differ from the API names and may hold accents.
  const Expected fields[] = {
      {"Asset_WithSecure__c", "Id", "id", 18, false, false, "", "Record ID"},
      {"Asset_WithSecure__c", "ExternalID__c", "string", 255, true, true, "", "ExternalID"},
      {"Asset_WithSecure__c", "Licence__c", "reference", 18, true, false, "Software_WithSecure__c",
       "Licence"},
      {"Asset_WithSecure__c", "Asset_RMM__c", "reference", 18, true, false, "Asset_Atera__c",
       "Asset RMM"},
      {"Asset_WithSecure__c", "Last_Contact_Date__c", "datetime", 0, true, false, "",
       "Date du dernier contact"},
      {"Asset_WithSecure__c", "Missing_Since__c", "datetime", 0, true, false, "",
       "Absent de WithSecure depuis"},
      {"Software_WithSecure__c", "Quantite__c", "double", 0, true, false, "", "Quantité"},
      {"Software_WithSecure__c", "Compte__c", "reference", 18, true, false, "Account", "Compte"},
      {"Software_WithSecure__c", "Name", "string", 80, false, false, "",
       "Software WithSecure Name"},
      {"Asset_Atera__c", "Vendor_Serial_Number__c", "string", 255, true, false, "",
       "Vendor Serial Number"},
  };
  for (const Expected& want : fields) {
    SCOPED_TRACE(fmt::format("{}.{}", want.object, want.field));
    auto res = Describe(want.object);
    // The loop cannot go on usefully after a failure here, so this is fatal, and the body is
    // printed to show why.
    ASSERT_EQ(res->status, 200) << res->body;
    const Json described(res->body);
    ASSERT_TRUE(described.ok());
    EXPECT_EQ(described.Text("/name"), want.object);
    // Bool hands back text, hence the comparison with "true" here and the conversion of the
    // expected flags below.
    EXPECT_EQ(described.Bool("/custom"), "true");
    const std::string at = FieldPointer(described, want.field);
    ASSERT_FALSE(at.empty()) << res->body;
    EXPECT_EQ(described.Text(at + "/type"), want.type);
    EXPECT_EQ(described.Text(at + "/label"), want.label);
    EXPECT_EQ(described.Int(at + "/length"), want.length);
    EXPECT_EQ(described.Bool(at + "/nillable"), want.nillable ? "true" : "false");
    EXPECT_EQ(described.Bool(at + "/externalId"), want.externalId ? "true" : "false");
    const std::string target = want.referenceTo;
    // referenceTo is a list even for a plain field, where it is empty. Only a lookup has an entry
    // to compare, so the target is read when one is expected.
    EXPECT_EQ(described.Count(at + "/referenceTo"), target.empty() ? 0u : 1u);
    if (!target.empty()) {
      EXPECT_EQ(described.Text(at + "/referenceTo/0"), target);
    }
  }

  // The object's own properties are checked once, outside the loop. The field count below adds up
  // as 1 + 1 + 3 + 16 + 1 = 22, so a field added to the set-up has to change it.
  const Json asset(Describe("Asset_WithSecure__c")->body);
  EXPECT_EQ(asset.Text("/label"), "Asset WithSecure");
  EXPECT_EQ(asset.Text("/labelPlural"), "Assets WithSecure");
  EXPECT_EQ(asset.Text("/keyPrefix"), "a0B");
  EXPECT_EQ(asset.Text("/urls/describe"),
            "/services/data/v51.0/sobjects/Asset_WithSecure__c/describe");
  // Id, Name, three system dates and the sixteen fields the job sets, then the mark.
  EXPECT_EQ(asset.Count("/fields"), 22u);
  // The relationship name is the field name with its "__c" ending turned into "__r".
  EXPECT_EQ(asset.Text(FieldPointer(asset, "Licence__c") + "/relationshipName"), "Licence__r");
}

// The order of requests matters, since each one uses up a unit of the limit of 4. The unknown
// object, the wrong method and the request without a session are requests 1 to 3, although all
// three are refused.
TEST_F(SimOrgTest, DescribeRefusesUnknownObjectsOtherMethodsAndNoSessionAndCountsToTheLimit) {
  Start({"--api-limit", "4"});
  auto unknown = Describe("Nope__c");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body,
            R"([{"message":"The requested resource does not exist","errorCode":"NOT_FOUND"}])");
  auto posted = Describe("Asset_WithSecure__c", "POST");
  EXPECT_EQ(posted->status, 405);
  EXPECT_EQ(Json(posted->body).Text("/0/errorCode"), "METHOD_NOT_ALLOWED");
  auto anonymous = Client().Get(fmt::format("{}/sobjects/Asset_WithSecure__c/describe", kRest));
  EXPECT_EQ(anonymous->status, 401);

  // A usage of 4 out of 4 proves that the three refusals above were counted. Reaching the limit is
  // still allowed; the next request is the first one over it.
  auto fourth = Describe("Asset_WithSecure__c");
  EXPECT_EQ(fourth->status, 200);
  EXPECT_EQ(fourth->get_header_value("Sforce-Limit-Info"), "api-usage=4/4; api-bursts=0/250");
  auto over = Describe("Asset_WithSecure__c");
  EXPECT_EQ(over->status, 403);
  EXPECT_EQ(Json(over->body).Text("/0/errorCode"), "REQUEST_LIMIT_EXCEEDED");
}

TEST_F(SimOrgTest, AnOrgWithoutAFieldRefusesWhatNamesItAndDescribesItNot) {
  Start({"--sf-without-field", "Asset_WithSecure__c.Missing_Since__c"});
  const Json described(Describe("Asset_WithSecure__c")->body);
  EXPECT_EQ(FieldPointer(described, "Missing_Since__c"), "");
  // Another date field of the same object must still be listed, which shows that only the named
  // field was taken out.
  EXPECT_NE(FieldPointer(described, "Registration_Date__c"), "");

  // A query and a write word the same refusal differently: "on entity" here, "on sobject of type"
  // for the PATCH below.
  auto query = Query("SELECT Id, Missing_Since__c FROM Asset_WithSecure__c");
  EXPECT_EQ(query->status, 400);
  EXPECT_EQ(Json(query->body).Text("/0/errorCode"), "INVALID_FIELD");
  EXPECT_THAT(Json(query->body).Text("/0/message"),
              HasSubstr("No such column 'Missing_Since__c' on entity 'Asset_WithSecure__c'"));

  const std::string upsert = "/sobjects/Asset_WithSecure__c/ExternalID__c/D1";
  auto refused = Send("PATCH", upsert,
                      R"({"Nom_d_hote__c":"PC-1","Missing_Since__c":"2024-06-20T09:54:00Z"})");
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(
      refused->body,
      R"([{"message":"No such column 'Missing_Since__c' on sobject of type Asset_WithSecure__c","errorCode":"INVALID_FIELD"}])");
  // The same external id is sent again without the lacking field. Status 201 means a record was
  // created now, so the refused attempt left nothing behind; an existing record would have
  // answered 200.
  auto written = Send("PATCH", upsert, R"({"Nom_d_hote__c":"PC-1"})");
  ASSERT_EQ(written->status, 201) << written->body;

  const std::string id = Json(written->body).Text("/id");
  // Both entries address the same record. With allOrNone false, the first fails on the lacking
  // field, even though its value is null, while the second is still written. The doubled braces
  // are fmt's escapes for literal ones, and {0} puts the id in twice.
  auto collection = Send(
      "PATCH", "/composite/sobjects",
      fmt::format(
          R"({{"allOrNone":false,"records":[)"
          R"({{"attributes":{{"type":"Asset_WithSecure__c"}},"Id":"{0}","Missing_Since__c":null}},)"
          R"({{"attributes":{{"type":"Asset_WithSecure__c"}},"Id":"{0}","Model__c":"X"}}]}})",
          id));
  ASSERT_EQ(collection->status, 200) << collection->body;
  const Json results(collection->body);
  EXPECT_EQ(results.Bool("/0/success"), "false");
  EXPECT_EQ(results.Text("/0/errors/0/statusCode"), "INVALID_FIELD");
  EXPECT_EQ(results.Bool("/1/success"), "true");

  // The state shows what the org holds: no such field on any record.
  const Json state(Client().Get("/_sim/state")->body);
  EXPECT_FALSE(state.Has("/records/Asset_WithSecure__c/0/Missing_Since__c"));
  EXPECT_EQ(state.Text("/records/Asset_WithSecure__c/0/Model__c"), "X");
}

TEST(SimOrgOptions, OnlyCustomFieldsOfTheSetUpMayBeLeftOut) {
  // Names are matched without regard to case, the value may follow a space or an equals sign, and
  // the option may be repeated: two uses give two entries.
  auto parsed = sim::ParseOptions({"--sf-without-field", "asset_withsecure__c.missing_since__c",
                                   "--sf-without-field=Asset_Atera__c.Customer_Name__c"});
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->sfWithoutFields.size(), 2u);
  // In turn: no object before the field, an unknown field, a standard field, an unknown object,
  // and an empty value.
  for (const char* bad : {"Missing_Since__c", "Asset_WithSecure__c.Nope__c",
                          "Asset_WithSecure__c.Name", "Nope__c.Missing_Since__c", ""}) {
    EXPECT_FALSE(sim::ParseOptions({"--sf-without-field", bad})) << bad;
  }
}

TEST_F(SimOrgTest, ValuesAreAnsweredInSalesforcesOwnShapes) {
  Start();
  auto licence = Send("POST", "/sobjects/Software_WithSecure__c/",
                      R"({"ExternalID__c":"K1","Quantite__c":5,"Produit__c":""})");
  ASSERT_EQ(licence->status, 201) << licence->body;
  const std::string licenceId = Json(licence->body).Text("/id");
  ASSERT_EQ(licenceId.size(), 18u);
  // The licence is referred to by the first 15 characters of its id, and the answer must give the
  // full 18. The first date is sent with an offset and a short fraction: 11:54:00.25 at +02:00 is
  // 09:54:00.250 in UTC.
  auto asset = Send("PATCH", "/sobjects/Asset_WithSecure__c/ExternalID__c/D1",
                    fmt::format(R"({{"Licence__c":"{}","Model__c":"",)"
                                R"("Last_Contact_Date__c":"2024-06-20T11:54:00.25+02:00",)"
                                R"("Missing_Since__c":"2024-06-20T09:54:00Z"}})",
                                licenceId.substr(0, 15)));
  ASSERT_EQ(asset->status, 201) << asset->body;

  // Numbers with a fraction, empty texts as null, date-times in UTC with
  // milliseconds and ids in their 18 characters, whatever was sent.
  auto licences = Query("SELECT Quantite__c, Produit__c FROM Software_WithSecure__c");
  // The closing brace in the expected text pins Produit__c as the last member, so the fields come
  // in the order of the SELECT.
  EXPECT_THAT(licences->body, HasSubstr(R"("Quantite__c":5.0,"Produit__c":null})"));
  const std::string assetFields =
      "SELECT Licence__c, Model__c, Last_Contact_Date__c, Missing_Since__c FROM "
      "Asset_WithSecure__c";
  auto assets = Query(assetFields);
  EXPECT_THAT(assets->body,
              HasSubstr(fmt::format(R"("Licence__c":"{}","Model__c":null,)"
                                    R"("Last_Contact_Date__c":"2024-06-20T09:54:00.250+0000",)"
                                    R"("Missing_Since__c":"2024-06-20T09:54:00.000+0000"}})",
                                    licenceId)));

  // A number filter still finds the stored decimal; null clears a date-time.
  EXPECT_EQ(Json(Query("SELECT Id FROM Software_WithSecure__c WHERE Quantite__c = 5")->body)
                .Int("/totalSize"),
            1);
  // Status 200 and not 201, because D1 exists by now and the upsert updates it.
  ASSERT_EQ(Send("PATCH", "/sobjects/Asset_WithSecure__c/ExternalID__c/D1",
                 R"({"Missing_Since__c":null})")
                ->status,
            200);
  EXPECT_THAT(Query(assetFields)->body, HasSubstr(R"("Missing_Since__c":null})"));
}

TEST(SimOrgNumbers, NumbersAreWrittenAsJavasDoubleToString) {
  // Java writes plain decimals from 0.001 up to, but not including, 10 million, and an exponent
  // outside that range. The pairs sit on both sides of each bound: 9999999 gives "9999999.0" but
  // 1e7 gives "1.0E7"; 0.001 stays as it is but 0.0001 gives "1.0E-4". At least one digit follows
  // the point.
  const std::pair<double, const char*> cases[] = {
      {0, "0.0"},           {5, "5.0"},
      {-3, "-3.0"},         {0.25, "0.25"},
      {1234.5, "1234.5"},   {9999999, "9999999.0"},
      {1e7, "1.0E7"},       {123456789, "1.23456789E8"},
      {0.001, "0.001"},     {0.0001, "1.0E-4"},
      {-2.5e-5, "-2.5E-5"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(sim::JavaDouble(value), text) << value;
}

}  // namespace
