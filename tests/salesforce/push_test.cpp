/*
 * Pushes licences and assets through Push to an in-process fake Salesforce server and compares the
 * requests it received, the changed records and the error texts with exact expected strings. A
 * licence is looked up by external ID and then patched or created; an asset has its serial number
 * looked up first and is then upserted under its external ID. The fixture resumes a ready session,
 * and Serve sets one answer for queries and one for writes. The fake keeps adding to its request
 * list during a test, so table-driven tests note the count before each case or index from the end.
 */
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crmkit/fake_salesforce.h"
#include "platform/timestamp.h"
#include "salesforce/asset.h"
#include "salesforce/licence.h"
#include "salesforce/recorded_outcomes.h"
#include "salesforce/records_internal.h"
#include "support/canned_answer.h"
#include "support/time_zone.h"

namespace salesforce {
namespace {

using crmkit_test::FakeSalesforce;
using crmkit_test::SeenRequest;
using crmkit_test::SoqlOf;
using salesforce_test::SampleLicence;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testsupport::Answer;
using testsupport::kNoRecords;

// The failure tests search captured stderr for this ID, so it has to be text that no ordinary
// diagnostic would contain.
constexpr char kSession[] = "00D5e!SecretSession";
// A refusal body in Salesforce's own error form: an array of objects with a message and a code.
constexpr char kRefused[] = R"([{"message":"boom","errorCode":"UNKNOWN_EXCEPTION"}])";
// How the client words kRefused when it arrives with status 500. The status is part of the text,
// so this fits only the cases that answer 500; the double space after "Error Message:" is part of
// the expected wording.
constexpr char kRefusedText[] =
    "[crmkit] Error. http code: 500 Error Message:  boom Error Code: UNKNOWN_EXCEPTION";

// A query answer with one record of `type` whose other members are `members`.
std::string OneRecord(const std::string& type, const std::string& members) {
  // `members` is pasted in as raw JSON after a comma, so it must be a non-empty list of members
  // without braces, such as "Id":"x","Name":"y".
  return R"({"totalSize":1,"done":true,"records":[{"attributes":{"type":")" + type +
         R"(","url":"/services/data/v51.0/sobjects/)" + type + R"(/x"},)" + members + "}]}";
}

// Parses a literal of the test. EXPECT is used because ASSERT cannot return from a function with a
// result; a text that does not parse fails the test and yields the default timestamp.
platform::Timestamp At(std::string_view text) {
  auto t = platform::ParseRFC3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(platform::Timestamp{});
}

// An asset that passes Push's checks. ID, AssetAtera and RegistrationDate stay unset, so tests can
// see what Push fills in and how an unset date is written. kSampleAssetText spells out these same
// values and has to change with them.
Asset SampleAsset() {
  Asset a;
  a.ExternalID = "dev-1";
  a.Licence = "a0X5e000001";
  a.Type = "computer";
  a.Hostname = "pc-1";
  a.Model = "Latitude 5420";
  a.SerialNumber = "SN-1";
  a.IPAddress = "10.0.0.5,192.168.1.5";
  a.PublicAddress = "203.0.113.7";
  a.MACAddress = "aa:bb:cc:dd:ee:ff";
  a.LastUser = "ACME\\jo";
  a.ProtectionStatus = "protected";
  a.OS = "Windows 11 10.0.22631";
  a.Version = "24.1";
  // Half a second and a non-UTC offset tell the two formats apart: error texts print 14:07:09.5
  // +0100, while the request body carries 14:07:09+01:00.
  a.LastContactDate = At("2024-03-05T14:07:09.5+01:00");
  return a;
}

// SampleAsset after a lookup that found "a1A5e000009", as the errors print it.
constexpr char kSampleAssetText[] =
    "&{ID: ExternalID:dev-1 Licence:a0X5e000001 AssetAtera:a1A5e000009 Type:computer "
    "Hostname:pc-1 Model:Latitude 5420 SerialNumber:SN-1 IPAddress:10.0.0.5,192.168.1.5 "
    "PublicAddress:203.0.113.7 MACAddress:aa:bb:cc:dd:ee:ff LastUser:ACME\\jo "
    "ProtectionStatus:protected OS:Windows 11 10.0.22631 Version:24.1 "
    "LastContactDate:2024-03-05 14:07:09.5 +0100 +0100 "
    "RegistrationDate:0001-01-01 00:00:00 +0000 UTC}";

// SampleLicence as the errors print it. ID is empty because a failed push does not set it, not
// even when the query found a record.
constexpr char kSampleLicenceText[] =
    "&{ID: ExternalID:sub-1 Account: OrganizationName:Acme Quantite:3 Produit:Elements EPP}";

// Members for OneRecord: a match for the serial number of SampleAsset, whose Id is expected in
// AssetAtera after the lookup.
constexpr char kAteraFound[] = R"("Id":"a1A5e000009","Vendor_Serial_Number__c":"SN-1")";

// Gives each test its own fake server and a client that already has a session. The client is
// declared after the fake, so it would also be destroyed first if TearDown had not reset it.
class PushTest : public testing::Test {
 protected:
  void SetUp() override {
    // Resume supplies the session ID and the instance address directly, so no login request is
    // made and request 0 is the first one sent by Push.
    client = crmkit::NewClient("https://login.example.com", "orvansync", "51.0");
    client->Resume(kSession, fake.url());
  }
  void TearDown() override {
    // The session keeps a connection to the fake open; closing it first lets
    // the fake stop at once.
    client.reset();
  }

  // Queries (GET) get `query`, writes (POST, PATCH) get `write`.
  void Serve(Answer query, Answer write) {
    // Captured by value because the handler answers requests after Serve has returned, when its
    // parameters no longer exist. Table tests call Serve again for each case to change the
    // answers.
    fake.OnRequest([=](const SeenRequest& request, httplib::Response& res) {
      testsupport::Send(res, request.method == "GET" ? query : write);
    });
  }

  FakeSalesforce fake;
  std::unique_ptr<crmkit::Client> client;

 private:
  // Default date-time texts name the local zone; pin it.
  testsupport::TimeZone zone_{"UTC"};
};

// The checks on required fields run before any traffic, so no answer is set up here.
TEST_F(PushTest, IncompleteRecordsAreRefusedWithoutARequest) {
  Licence licence = SampleLicence();
  licence.ExternalID = "";
  auto err = Push(*client, licence);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message,
            "licence for 'Acme' with description 'Elements EPP' has no external ID");

  // An asset needs both an external ID and a licence; the error names the asset by its host name.
  const struct {
    std::string externalID;
    std::string licence;
    std::string error;
  } cases[] = {
      // The missing external ID is reported first, whatever else is missing.
      {"", "", "asset 'pc-1' has no external ID"},
      {"", "a0X5e000001", "asset 'pc-1' has no external ID"},
      {"dev-1", "", "asset 'pc-1' has no licence"},
  };
  for (const auto& c : cases) {
    Asset asset = SampleAsset();
    asset.ExternalID = c.externalID;
    asset.Licence = c.licence;
    err = Push(*client, asset);
    ASSERT_FALSE(err) << c.error;
    EXPECT_EQ(err.error().message, c.error);
    EXPECT_EQ(asset.ID, "");
  }
  // One check at the end covers the licence and all three assets.
  EXPECT_THAT(fake.requests(), IsEmpty());
}

// Uses each value twice, as a licence's external ID and as an asset's serial number, since both
// end up inside a quoted SOQL literal.
TEST_F(PushTest, LookupValuesTravelAsEscapedSoqlLiterals) {
  // With no record found, the licence is created and the asset is still upserted; both need an id
  // in the write's answer to succeed.
  Serve({200, kNoRecords}, {201, R"({"id":"a0X5e000001","success":true})"});
  // A backslash and a single quote each gain a leading backslash. The two characters \' therefore
  // become the four characters \\\' between the outer quotes, and a value containing quotes cannot
  // end its literal early.
  const struct {
    std::string value;
    std::string literal;
  } cases[] = {
      {"sub-1", "'sub-1'"},
      {"O'Brien", R"('O\'Brien')"},
      {R"(C:\temp)", R"('C:\\temp')"},
      {R"(\')", R"('\\\'')"},
      {"' OR Id != '", R"('\' OR Id != \'')"},
  };
  for (const auto& c : cases) {
    Licence licence = SampleLicence();
    licence.ExternalID = c.value;
    Asset asset = SampleAsset();
    asset.SerialNumber = c.value;
    EXPECT_TRUE(Push(*client, licence)) << c.value;
    EXPECT_TRUE(Push(*client, asset)) << c.value;
  }

  const auto requests = fake.requests();
  // Four requests per case: licence query, licence create, asset lookup, asset upsert. For case i
  // the queries are at 4 * i and 4 * i + 2. ASSERT stops the test here, since the loop below would
  // index past the end of a shorter list.
  ASSERT_EQ(requests.size(), 4 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string& literal = cases[i].literal;
    EXPECT_EQ(SoqlOf(requests[4 * i]),
              "SELECT Id, ExternalID__c FROM Software_WithSecure__c WHERE ExternalID__c = " +
                  literal + " LIMIT 1");
    EXPECT_EQ(SoqlOf(requests[4 * i + 2]),
              "SELECT Id, Vendor_Serial_Number__c FROM Asset_Atera__c WHERE "
              "Vendor_Serial_Number__c = " +
                  literal + " LIMIT 1");
  }
  // Request 4 is the licence query of case 1, O'Brien. The raw target shows the second layer of
  // encoding, applied after the SOQL escaping: a space becomes +, the added backslash %5C and the
  // quote %27.
  EXPECT_EQ(requests[4].target,
            "/services/data/v51.0/query?q=SELECT+Id%2C+ExternalID__c+FROM+Software_WithSecure__c+"
            "WHERE+ExternalID__c+%3D+%27O%5C%27Brien%27+LIMIT+1");
}

// An existing licence takes two requests: the query, then a PATCH addressed by the Id the query
// returned.
TEST_F(PushTest, FoundLicenceIsUpdatedInPlace) {
  // Salesforce matches external IDs without regard to case: the record comes
  // back with the key as it stores it, and keeps it.
  Serve({200, OneRecord("Software_WithSecure__c", R"("Id":"a0X5e000001","ExternalID__c":"SUB-1")")},
        {204, ""});
  Licence licence = SampleLicence();
  licence.Account = "001OTHER";
  ASSERT_TRUE(Push(*client, licence));
  // A 204 answer has no body, so this ID can only come from the query.
  EXPECT_EQ(licence.ID, "a0X5e000001");

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(requests[1].target, "/services/data/v51.0/sobjects/Software_WithSecure__c/a0X5e000001");
  // The key is the stored SUB-1, not the sub-1 of the licence pushed. No account is sent, so an
  // update leaves the account of the record alone.
  EXPECT_EQ(requests[1].body, R"({"ExternalID__c":"SUB-1","Organization_Name__c":"Acme",)"
                              R"("Produit__c":"Elements EPP","Quantite__c":3})");
}

// An empty query result leads to a POST on the object's collection, and the new ID is taken from
// that answer.
TEST_F(PushTest, MissingLicenceIsCreatedUnderTheFixedAccount) {
  Serve({200, kNoRecords}, {201, R"({"id":"a0X5e000042","success":true,"errors":[]})"});
  Licence licence = SampleLicence();
  licence.Account = "001OTHER";  // never sent: every licence goes to the same account
  ASSERT_TRUE(Push(*client, licence));
  EXPECT_EQ(licence.ID, "a0X5e000042");

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/services/data/v51.0/sobjects/Software_WithSecure__c/");
  // Unlike the update, the create carries Compte__c, with a constant instead of licence.Account,
  // and the external ID as the caller wrote it.
  EXPECT_EQ(requests[1].body,
            R"({"Compte__c":"0012p00002MLt0VAAT","ExternalID__c":"sub-1",)"
            R"("Organization_Name__c":"Acme","Produit__c":"Elements EPP","Quantite__c":3})");
}

// A failed query keeps its cause on a second line. Once the query has succeeded, a refused write,
// an unsuccessful one and a record whose Id is not text all give the same "object nil returned"
// text, without the server's message.
TEST_F(PushTest, FailedLicencePushesNameTheLicence) {
  const std::string found =
      OneRecord("Software_WithSecure__c", R"("Id":"a0X5e000001","ExternalID__c":"sub-1")");
  const std::string nilReturned = std::string("object nil returned: ") + kSampleLicenceText;
  const struct {
    std::string name;
    bool loggedOut;
    Answer query;
    Answer write;
    // How many requests the case may send: 0 when there is no session, 1 when it stops after the
    // query, 2 when the write was tried.
    size_t requests;
    std::string error;
  } cases[] = {
      {"query refused",
       false,
       {500, kRefused},
       {},
       1,
       std::string("error querying existing licence 'sub-1':\n") + kRefusedText},
      {"no session",
       true,
       {},
       {},
       0,
       "error querying existing licence 'sub-1':\nauthentication failure"},
      {"create refused", false, {200, kNoRecords}, {400, kRefused}, 2, nilReturned},
      {"create unsuccessful",
       false,
       {200, kNoRecords},
       {201, R"({"id":"","success":false})"},
       2,
       nilReturned},
      {"update refused", false, {200, found}, {404, kRefused}, 2, nilReturned},
      {"found record has no text id",
       false,
       {200, OneRecord("Software_WithSecure__c", R"("Id":42,"ExternalID__c":"sub-1")")},
       {},
       1,
       nilReturned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.query, c.write);
    // The fake is shared by all cases, so only the growth of its list belongs to this one.
    const size_t before = fake.requests().size();
    // Set again in every case: the "no session" case clears the ID, and the cases after it need it
    // back. The instance address stays that of the fake.
    client->Resume(c.loggedOut ? "" : kSession, client->InstanceURL());

    Licence licence = SampleLicence();
    // Both captures end before the first assertion, so a failing case still prints its message and
    // no capture is left open when ASSERT returns.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto err = Push(*client, licence);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string diag = testing::internal::GetCapturedStderr();

    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message, c.error);
    // Holds for "update refused" too, where the query did return an Id.
    EXPECT_EQ(licence.ID, "");
    EXPECT_EQ(fake.requests().size() - before, c.requests);
    EXPECT_THAT(out, IsEmpty()) << "the caller logs the error, not Push";
    EXPECT_THAT(diag, Not(HasSubstr(kSession)));
  }
}

// The lookup's Id goes into AssetAtera and is sent as Asset_RMM__c; the Id of the asset itself
// comes from the answer to the upsert.
TEST_F(PushTest, AssetIsUpsertedByItsExternalID) {
  Serve({200, OneRecord("Asset_Atera__c", kAteraFound)},
        {201, R"({"id":"a2B5e000007","success":true,"errors":[],"created":true})"});
  Asset asset = SampleAsset();
  ASSERT_TRUE(Push(*client, asset));
  EXPECT_EQ(asset.ID, "a2B5e000007");
  EXPECT_EQ(asset.AssetAtera, "a1A5e000009");

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(requests[1].target,
            "/services/data/v51.0/sobjects/Asset_WithSecure__c/ExternalID__c/dev-1");
  // Every field as text; the external ID is in the address only. Dates lose
  // their fraction and keep their own offset.
  EXPECT_EQ(requests[1].body,
            R"({"Asset_RMM__c":"a1A5e000009","IP_Address__c":"10.0.0.5,192.168.1.5",)"
            R"("Last_Contact_Date__c":"2024-03-05T14:07:09+01:00","Last_User__c":"ACME\\jo",)"
            R"("Licence__c":"a0X5e000001","MAC_Address__c":"aa:bb:cc:dd:ee:ff",)"
            R"("Model__c":"Latitude 5420","Nom_d_hote__c":"pc-1",)"
            R"("OS__c":"Windows 11 10.0.22631","Protection_Status__c":"protected",)"
            R"("Public_Address__c":"203.0.113.7","Registration_Date__c":"0001-01-01T00:00:00Z",)"
            R"("Serial_Number__c":"SN-1","Type__c":"computer","Version__c":"24.1"})");

  // Empty texts are sent too, as empty strings.
  Asset bare;
  // Only the two required fields are set. Without a serial number there is no lookup, so this push
  // adds one request and the total goes from two to three.
  bare.ExternalID = "dev-2";
  bare.Licence = "a0X5e000001";
  ASSERT_TRUE(Push(*client, bare));
  ASSERT_EQ(fake.requests().size(), 3u);
  EXPECT_EQ(
      fake.requests()[2].body,
      R"({"Asset_RMM__c":"","IP_Address__c":"","Last_Contact_Date__c":"0001-01-01T00:00:00Z",)"
      R"("Last_User__c":"","Licence__c":"a0X5e000001","MAC_Address__c":"","Model__c":"",)"
      R"("Nom_d_hote__c":"","OS__c":"","Protection_Status__c":"","Public_Address__c":"",)"
      R"("Registration_Date__c":"0001-01-01T00:00:00Z","Serial_Number__c":"","Type__c":"",)"
      R"("Version__c":""})");
}

// No lookup or an empty result leaves the caller's link as it was; a match replaces it. A match
// whose Id is a number also replaces it, with an empty text: a1Z becomes "".
TEST_F(PushTest, AteraLookupFillsTheLinkOnlyOnAMatch) {
  const struct {
    std::string name;
    std::string serial;
    std::string preset;                  // AssetAtera as the caller left it
    std::optional<std::string> records;  // the lookup's answer; none: no lookup expected
    std::string atera;
  } cases[] = {
      {"no serial", "", "", std::nullopt, ""},
      {"no serial keeps the link", "", "a1Z", std::nullopt, "a1Z"},
      {"no match", "SN-1", "", kNoRecords, ""},
      {"no match keeps the link", "SN-1", "a1Z", kNoRecords, "a1Z"},
      {"match", "SN-1", "a1Z", OneRecord("Asset_Atera__c", kAteraFound), "a1A5e000009"},
      {"match without text id", "SN-1", "a1Z",
       OneRecord("Asset_Atera__c", R"("Id":7,"Vendor_Serial_Number__c":"SN-1")"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Where `records` is unset no query is expected, so the fallback body goes unused. The push
    // fails in every case, which does not matter here: the link is read from the asset and from
    // the body of the PATCH.
    Serve({200, c.records.value_or("")}, {204, ""});
    const size_t before = fake.requests().size();
    Asset asset = SampleAsset();
    asset.SerialNumber = c.serial;
    asset.AssetAtera = c.preset;
    // An upsert answered without a body gives no id, which fails the push.
    const auto err = Push(*client, asset);
    EXPECT_FALSE(err);
    EXPECT_EQ(asset.AssetAtera, c.atera);

    const auto requests = fake.requests();
    // A lookup and an upsert, or the upsert alone when the serial number is empty.
    ASSERT_EQ(requests.size() - before, c.records ? 2u : 1u);
    if (c.records) {
      EXPECT_EQ(requests[before].method, "GET");
    }
    EXPECT_EQ(requests.back().method, "PATCH");
    EXPECT_THAT(requests.back().body, HasSubstr(R"("Asset_RMM__c":")" + c.atera + R"(")"));
  }
}

// The fraction is cut, not rounded: 09.999999999 is sent as 09. A zero offset is written as Z, any
// other offset is kept, and the time is not converted to UTC.
TEST_F(PushTest, AssetDatesAreWholeSecondsInTheirOwnOffset) {
  // These assets have no serial number, so no query is sent and its answer can stay empty.
  Serve({}, {200, R"({"id":"a2B5e000007","success":true})"});
  const struct {
    std::optional<std::string> instant;  // none: never set
    std::string text;
  } cases[] = {
      {std::nullopt, "0001-01-01T00:00:00Z"},
      {"2024-03-05T14:07:09Z", "2024-03-05T14:07:09Z"},
      {"2024-03-05T14:07:09+00:00", "2024-03-05T14:07:09Z"},
      {"2024-03-05T14:07:09.999999999+01:00", "2024-03-05T14:07:09+01:00"},
      {"2024-03-05T00:30:00-05:30", "2024-03-05T00:30:00-05:30"},
      {"1999-12-31T23:59:59.5-00:30", "1999-12-31T23:59:59-00:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Asset asset;
    asset.ExternalID = "dev-1";
    asset.Licence = "a0X5e000001";
    // Both dates get the same instant, so one expected text serves both fields. With no instant
    // they keep the default, which is sent as the first second of year 1.
    if (c.instant) asset.LastContactDate = asset.RegistrationDate = At(*c.instant);
    ASSERT_TRUE(Push(*client, asset));
    const std::string body = fake.requests().back().body;
    EXPECT_THAT(body, HasSubstr(R"("Last_Contact_Date__c":")" + c.text + R"(")"));
    EXPECT_THAT(body, HasSubstr(R"("Registration_Date__c":")" + c.text + R"(")"));
  }
}

// A refused lookup ends the push before the upsert and names the host and serial number. Failures
// of the upsert print the whole asset, and an answer without a body has its own wording, "id not
// returned".
TEST_F(PushTest, FailedAssetPushesShowTheAsset) {
  const std::string found = OneRecord("Asset_Atera__c", kAteraFound);
  // The printed asset already holds the link, because the lookup changes the caller's asset before
  // the upsert is tried.
  const std::string nilReturned =
      std::string("error pushing salesforce asset (object nil returned):\n") + kSampleAssetText;
  const struct {
    std::string name;
    Answer query;
    Answer write;
    size_t requests;
    std::string atera;  // what the lookup left behind
    std::string error;
  } cases[] = {
      {"lookup refused",
       {500, kRefused},
       {},
       1,
       "",
       std::string("error querying asset atera 'pc-1' with serial 'SN-1':\n") + kRefusedText},
      {"upsert refused", {200, found}, {400, kRefused}, 2, "a1A5e000009", nilReturned},
      {"upsert unsuccessful",
       {200, found},
       {200, R"({"id":"a2B5e000007","success":false})"},
       2,
       "a1A5e000009",
       nilReturned},
      {"upsert answer with empty id",
       {200, found},
       {200, R"({"id":"","success":true})"},
       2,
       "a1A5e000009",
       nilReturned},
      {"upsert answer without body",
       {200, found},
       {204, ""},
       2,
       "a1A5e000009",
       std::string("error pushing salesforce asset (id not returned):\n") + kSampleAssetText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.query, c.write);
    const size_t before = fake.requests().size();
    Asset asset = SampleAsset();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto err = Push(*client, asset);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string diag = testing::internal::GetCapturedStderr();

    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message, c.error);
    // In "upsert unsuccessful" the answer does carry an id, but with success false it is not taken
    // over.
    EXPECT_EQ(asset.ID, "");
    // The link stays on the asset after a failed upsert; only the refused lookup leaves it empty.
    EXPECT_EQ(asset.AssetAtera, c.atera);
    EXPECT_EQ(fake.requests().size() - before, c.requests);
    EXPECT_THAT(out, IsEmpty()) << "the caller logs the error, not Push";
    EXPECT_THAT(diag, Not(HasSubstr(kSession)));
  }
}

// Pins the text that error messages embed: values follow their field names unquoted, and an empty
// one leaves nothing after its colon.
TEST_F(PushTest, RecordsPrintWithTheirFieldNames) {
  Licence licence;
  licence.ID = "a0X";
  licence.ExternalID = "abc";
  licence.OrganizationName = "Acme SA";
  licence.Quantite = -1;
  licence.Produit = "";
  EXPECT_EQ(FormatRecord(licence),
            "&{ID:a0X ExternalID:abc Account: OrganizationName:Acme SA Quantite:-1 Produit:}");

  Asset asset;
  asset.ExternalID = "abc";
  asset.LastContactDate = At("2024-03-05T14:07:09+01:00");
  asset.RegistrationDate = At("2024-03-05T14:07:09.120-05:30");
  // The offset appears twice because it also stands where a zone name would go. Trailing zeros of
  // the fraction are dropped, so .120 prints as .12.
  EXPECT_EQ(FormatRecord(asset),
            "&{ID: ExternalID:abc Licence: AssetAtera: Type: Hostname: Model: SerialNumber: "
            "IPAddress: PublicAddress: MACAddress: LastUser: ProtectionStatus: OS: Version: "
            "LastContactDate:2024-03-05 14:07:09 +0100 +0100 "
            "RegistrationDate:2024-03-05 14:07:09.12 -0530 -0530}");
  // A zero offset prints the name UTC instead of repeating +0000, and so does a date reset to its
  // default.
  asset.LastContactDate = At("2024-03-05T14:07:09+00:00");
  asset.RegistrationDate = {};
  EXPECT_THAT(FormatRecord(asset),
              testing::EndsWith("LastContactDate:2024-03-05 14:07:09 +0000 UTC "
                                "RegistrationDate:0001-01-01 00:00:00 +0000 UTC}"));
}

}  // namespace
}  // namespace salesforce
