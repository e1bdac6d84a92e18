/*
 * Checks that a dry run reads from Salesforce, logs what it would write and sends no write. A test
 * sets the replies of a local fake server, pushes licences or assets through the executor that
 * NewDryRun gives, then compares the log lines, the ids left in the records, the errors and the
 * requests the fake received. Single records go through the fixture's DryRunPush, while the last
 * test hands whole collections to a batching executor. The reply has to be set before the push
 * that needs it, and standard output captured around that push.
 */
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crmkit/fake_salesforce.h"
#include "platform/log.h"
#include "salesforce/asset.h"
#include "salesforce/licence.h"
#include "salesforce/plan.h"
#include "salesforce/recorded_outcomes.h"
#include "support/canned_answer.h"
#include "support/lines.h"

namespace salesforce {
namespace {

using crmkit_test::FakeSalesforce;
using crmkit_test::SeenRequest;
using testing::ElementsAre;
using testing::IsEmpty;

using salesforce_test::Recorded;
using testsupport::kNoRecords;

// The identifier a dry run gives a licence it would create.
constexpr char kToBeCreated[] = "(to be created)";

// Builds the JSON of a finished query with one record. The text in `members` is pasted in raw
// after a comma, so it must hold at least one complete JSON member; empty text would leave a
// trailing comma and invalid JSON.
std::string Found(const std::string& type, const std::string& members) {
  return R"({"totalSize":1,"done":true,"records":[{"attributes":{"type":")" + type + R"("},)" +
         members + "}]}";
}

// The messages of captured log lines, each without its title, date and time.
std::vector<std::string> Messages(const std::string& captured) {
  std::vector<std::string> messages;
  for (std::string& line : testsupport::SplitLines(captured)) {
    std::size_t at = 0;
    // Finds the third space. In "[INFO] D T Dry run" the spaces are at 6, 8 and 10, so the message
    // starts at 11. The npos check has to end the loop early, since npos + 1 wraps to 0 and the
    // search would start again at the front of the line.
    for (int field = 0; field < 3 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
    // A line with fewer than three spaces is kept whole, so an unexpected line still shows up in
    // the comparison.
    messages.push_back(at == std::string::npos ? line : line.substr(at + 1));
  }
  return messages;
}

// ID is left for the push to fill. The fixed values appear again in the expected text of the
// "object nil returned" error, so a change here has to be made there too.
Licence SampleLicence(const std::string& key) {
  Licence licence;
  licence.ExternalID = key;
  licence.OrganizationName = "Acme";
  licence.Quantite = 2;
  licence.Produit = "Elements EPP";
  return licence;
}

// Licence is filled because an asset without one is refused before its lookup, and an empty
// `serial` gives an asset that is not looked up at all. The host name derives from the id: "dev-1"
// is logged as 'pc-dev-1'.
Asset SampleAsset(const std::string& id, const std::string& serial) {
  Asset asset;
  asset.ExternalID = id;
  asset.Hostname = "pc-" + id;
  asset.Licence = "a0X1";
  asset.SerialNumber = serial;
  return asset;
}

// One fake server and one client serve a whole test, so requests add up over the cases of a table
// and are counted once, after its loop.
class DryRunTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::log::SetLevel(platform::log::Level::kInfo);
    client = crmkit_test::LoggedIn(fake.url());
  }

  // Every request the test made was a read.
  void ExpectOnlyReads() {
    for (const SeenRequest& request : fake.requests()) EXPECT_EQ(request.method, "GET");
  }

  // One record through the dry run of one request per record: its error, or
  // empty text.
  std::string DryRunPush(Licence& licence) {
    // The push works on a map keyed by external id, so the record is copied in and then copied
    // back, after a failure too. That copy back is how the caller sees the ID the run left.
    std::map<std::string, Licence> one{{licence.ExternalID, licence}};
    const Recorded recorded = salesforce_test::PushLicences(*NewDryRun(*client, 1), one);
    licence = one.begin()->second;
    return recorded.failures.empty() ? "" : recorded.failures.front().message;
  }
  std::string DryRunPush(Asset& asset) {
    // Same path with a vector of one; the copy back brings AssetAtera, which the lookup fills, to
    // the caller.
    std::vector<Asset> one{asset};
    const Recorded recorded = salesforce_test::PushAssets(*NewDryRun(*client, 1), one);
    asset = one.front();
    return recorded.failures.empty() ? "" : recorded.failures.front().message;
  }

  // Declared before the client and so destroyed after it: the client does not outlive the server
  // it talks to.
  FakeSalesforce fake;
  std::unique_ptr<crmkit::Client> client;
};

// The cases differ in the answer to the lookup alone. A found record passes on its Id, an empty
// result gives the placeholder, and both failures leave the ID alone and log nothing on standard
// output. The found record spells its external id SUB-1 where the licence has sub-1, which must
// still count as an update.
TEST_F(DryRunTest, ALicenceTakesTheIdItWouldUpdateOrTheStandInOfACreation) {
  const struct {
    const char* name;
    std::pair<int, std::string> lookup;  // status and body
    std::string id;
    std::vector<std::string> lines;
    std::string error;
  } cases[] = {
      {"found",
       {200, Found("Software_WithSecure__c", R"("Id":"a0X5e000001","ExternalID__c":"SUB-1")")},
       "a0X5e000001",
       {"Dry run: would update licence 'sub-1'"},
       ""},
      // A found record whose id is not text cannot be updated: it fails, as
      // in a real run.
      {"found without a text id",
       {200, Found("Software_WithSecure__c", R"("Id":7)")},
       "unchanged",
       {},
       "object nil returned: &{ID:unchanged ExternalID:sub-1 Account: OrganizationName:Acme "
       "Quantite:2 Produit:Elements EPP}"},
      {"not found", {200, kNoRecords}, kToBeCreated, {"Dry run: would create licence 'sub-1'"}, ""},
      {"lookup refused",
       {500, R"([{"message":"boom","errorCode":"UNKNOWN_EXCEPTION"}])"},
       "unchanged",
       {},
       "error querying existing licence 'sub-1':\n[crmkit] Error. http code: 500 Error Message:  "
       "boom Error Code: UNKNOWN_EXCEPTION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Answer(c.lookup.first, c.lookup.second);
    Licence licence = SampleLicence("sub-1");
    // A marker that no answer in the table contains, so finding it afterwards shows that a failed
    // push left the ID untouched.
    licence.ID = "unchanged";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string error = DryRunPush(licence);
    const std::string out = testing::internal::GetCapturedStdout();
    // The text is dropped but the call is needed: googletest allows one capture of standard error
    // at a time, and the next round starts another.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(licence.ID, c.id);
    EXPECT_EQ(Messages(out), c.lines);
  }
  // One lookup per case, 4 in all; a create or update request would raise the count.
  EXPECT_EQ(fake.requests().size(), std::size(cases));
  ExpectOnlyReads();
}

TEST_F(DryRunTest, AnAssetIsCheckedAndLookedUpThenOnlyNamed) {
  fake.Answer(200, Found("Asset_Atera__c", R"("Id":"a1A9","Vendor_Serial_Number__c":"SN-1")"));
  const struct {
    const char* name;
    Asset asset;
    std::string atera;
    std::vector<std::string> lines;
    std::string error;
  } cases[] = {
      {"looked up",
       SampleAsset("dev-1", "SN-1"),
       "a1A9",
       {"Dry run: would upsert asset 'pc-dev-1' (device dev-1)"},
       ""},
      {"no serial, no lookup",
       SampleAsset("dev-2", ""),
       "",
       {"Dry run: would upsert asset 'pc-dev-2' (device dev-2)"},
       ""},
      {"no licence",
       [] {
         // The serial number is kept, so a lookup made before the licence check would raise the
         // request count above the 1 expected below.
         Asset asset = SampleAsset("dev-3", "SN-1");
         asset.Licence = "";
         return asset;
       }(),
       "",
       {},
       "asset 'pc-dev-3' has no licence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The push writes to its argument and the table is const, hence the copy.
    Asset asset = c.asset;
    testing::internal::CaptureStdout();
    const std::string error = DryRunPush(asset);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(asset.AssetAtera, c.atera);
    // ID stays empty in every case, because no upsert takes place that could return one.
    EXPECT_EQ(asset.ID, "");
    EXPECT_EQ(Messages(out), c.lines);
  }
  EXPECT_EQ(fake.requests().size(), 1u);
  ExpectOnlyReads();
}

// With a batch size of 200 the three licences share one lookup and the assets another, hence 2
// requests for 5 records. The returned key K2 has to match k2 despite its case; k1 and k3 are
// missing from the answer and become creations.
TEST_F(DryRunTest, BatchModeWritesTheSameLinesAndCountsWithoutWriting) {
  // One fixed reply cannot serve both lookups, so the handler chooses by the object name in the
  // target; a request without the licence object's name gets the asset record.
  fake.OnRequest([](const SeenRequest& request, httplib::Response& res) {
    const bool licences = request.target.find("Software_WithSecure__c") != std::string::npos;
    res.set_content(licences ? Found("X", R"("Id":"a0X2","ExternalID__c":"K2")")
                             : Found("X", R"("Id":"a1A9","Vendor_Serial_Number__c":"SN-1")"),
                    "application/json");
  });
  const std::unique_ptr<Executor> batch = NewDryRun(*client, 200);
  std::map<std::string, Licence> licences{
      {"k1", SampleLicence("k1")}, {"k2", SampleLicence("k2")}, {"k3", SampleLicence("k3")}};
  std::vector<Asset> assets{SampleAsset("dev-1", "SN-1"), SampleAsset("dev-2", "")};

  testing::internal::CaptureStdout();
  const Recorded licenceOutcome = salesforce_test::PushLicences(*batch, licences);
  const Recorded assetOutcome = salesforce_test::PushAssets(*batch, assets);
  const std::string out = testing::internal::GetCapturedStdout();

  // Updates first, then creations, as the writes would go.
  EXPECT_THAT(Messages(out), ElementsAre("Dry run: would update licence 'k2'",
                                         "Dry run: would create licence 'k1'",
                                         "Dry run: would create licence 'k3'",
                                         "Dry run: would upsert asset 'pc-dev-1' (device dev-1)",
                                         "Dry run: would upsert asset 'pc-dev-2' (device dev-2)"));
  // Records that would be written count as succeeded: 1 update and 2 creations make 3.
  EXPECT_EQ(licenceOutcome.succeeded, 3);
  EXPECT_EQ(assetOutcome.succeeded, 2);
  EXPECT_EQ(licences["k1"].ID, kToBeCreated);
  EXPECT_EQ(licences["k2"].ID, "a0X2");
  EXPECT_EQ(assets[0].AssetAtera, "a1A9");
  EXPECT_EQ(assets[0].ID, "");
  EXPECT_EQ(fake.requests().size(), 2u);
  ExpectOnlyReads();
  EXPECT_THAT(licenceOutcome.failures, IsEmpty());
}

}  // namespace
}  // namespace salesforce
