// Records that already hold what they would be written with are left alone,
// in either mode, as Salesforce answers them; any other is written as it
// always was.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crmkit/fake_salesforce.h"
#include "salesforce/asset.h"
#include "salesforce/licence.h"
#include "salesforce/plan.h"
#include "salesforce/recorded_outcomes.h"

namespace salesforce {
namespace {

using crmkit_test::SeenRequest;
using crmkit_test::SoqlOf;

// A query answer whose records are `records`, each a JSON object's members.
std::string QueryAnswer(const std::vector<std::string>& records) {
  // One answer holds the whole result: `totalSize` is the number of records given and `done` is
  // true, so it announces no further page. No records give an empty array.
  std::string out =
      R"({"totalSize":)" + std::to_string(records.size()) + R"(,"done":true,"records":[)";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    // The `attributes` member goes first and ends in a comma, so an element of `records` needs at
    // least one member and no braces of its own; otherwise the answer is not valid JSON.
    out += R"({"attributes":{"type":"X"},)" + records[i] + "}";
  }
  return out + "]}";
}

// The licence as Salesforce answers a record that holds it.
constexpr char kStoredLicence[] =
    R"("Id":"a0A5e000001AbCdEAA","ExternalID__c":"sub-1","Organization_Name__c":"Acme",)"
    R"("Quantite__c":3.0,"Produit__c":"Elements EPP")";

// What a sync would write for `id`. Two values are spelled differently from what StoredAsset
// answers yet mean the same, so a plain byte comparison would take the stored record for a changed
// one.
Asset StoredSampleAsset(const std::string& id) {
  Asset asset;
  asset.ExternalID = id;
  asset.Licence = "a0A5e000001AbCd";  // the 15-character form of the stored link
  asset.Hostname = "pc-" + id;
  asset.SerialNumber = "SN-" + id;
  // The trailing blank counts in a comparison of texts, so StoredAsset has to carry it too.
  asset.OS = "Windows 11 ";
  // This is 09:54:00.250 UTC, while StoredAsset answers 09:54:00.000; the two match only when
  // fractions of a second are ignored.
  asset.LastContactDate = platform::ParseRFC3339("2024-06-20T11:54:00.250+02:00").value();
  return asset;
}

// An asset record as Salesforce answers it when it holds StoredSampleAsset(id),
// with `atera` as its link and `model` as its model.
std::string StoredAsset(const std::string& id, const std::string& atera,
                        const std::string& model = "null") {
  // The record id is "a1B" followed by `id`, so dev-1 is answered as a1Bdev-1. `atera` and `model`
  // go in as raw JSON: a text brings its own quotes, null comes bare. The fields the sample leaves
  // unset are answered as null, the registration date as the first day of year 1.
  return R"("Id":"a1B)" + id + R"(","ExternalID__c":")" + id +
         R"(","Licence__c":"a0A5e000001AbCdEAA","Asset_RMM__c":)" + atera +
         R"(,"Type__c":null,"Nom_d_hote__c":"pc-)" + id + R"(","Model__c":)" + model +
         R"(,"Serial_Number__c":"SN-)" + id +
         R"(","IP_Address__c":null,"Public_Address__c":null,"MAC_Address__c":null,)"
         R"("Last_User__c":null,"Protection_Status__c":null,"OS__c":"Windows 11 ","Version__c":null,)"
         R"("Last_Contact_Date__c":"2024-06-20T09:54:00.000+0000",)"
         R"("Registration_Date__c":"0001-01-01T00:00:00.000+0000")";
}

// The parameter is the number of records per write request: 1 takes the one-by-one executor, a
// larger one the collections executor with that size. Each test body runs once per mode and
// branches on GetParam() where the requests differ.
class SkipUnchanged : public testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    // The executor is built on `*session`, so the session has to exist first.
    session = crmkit_test::LoggedIn(fake.url());
    executor = GetParam() == 1 ? NewOneByOne(*session) : NewCollections(*session, GetParam());
  }
  void TearDown() override {
    // The reverse of SetUp: the executor goes before the session it was built on, and both go
    // while `fake` is still there.
    executor.reset();
    session.reset();
  }

  // The requests from the `first`, and the writes among them.
  std::vector<SeenRequest> Requests(std::size_t first = 0) const {
    // The copy in `all` gives both iterators the same container. `first` must not exceed the
    // number of requests so far.
    const auto all = fake.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
  }
  // Whatever is not a GET counts as a write. Tests that start from 0 rely on the fake listing
  // nothing from SetUp.
  std::vector<SeenRequest> Writes(std::size_t first = 0) const {
    std::vector<SeenRequest> writes;
    for (const SeenRequest& request : Requests(first))
      if (request.method != "GET") writes.push_back(request);
    return writes;
  }

  // Declared first, so it is destroyed last, after the session that talks to it.
  crmkit_test::FakeSalesforce fake;
  std::unique_ptr<crmkit::Client> session;
  std::unique_ptr<Executor> executor;
};

// Each case stores one record, runs a set of one licence and looks at the requests that followed.
// The stored quantity 3.0 must equal the 3 that would be sent, while 4.0 or a null product must
// lead to one write.
TEST_P(SkipUnchanged, ALicenceThatHoldsItsValuesIsNotWrittenAndTakesTheRecordsId) {
  const struct {
    const char* name;
    std::string stored;
    bool written;
  } cases[] = {
      {"holds every value", kStoredLicence, false},
      {"another quantity",
       R"("Id":"a0A5e000001AbCdEAA","ExternalID__c":"sub-1","Organization_Name__c":"Acme",)"
       R"("Quantite__c":4.0,"Produit__c":"Elements EPP")",
       true},
      {"a product left empty in Salesforce",
       R"("Id":"a0A5e000001AbCdEAA","ExternalID__c":"sub-1","Organization_Name__c":"Acme",)"
       R"("Quantite__c":3.0,"Produit__c":null)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed anew for each case, since it refers to the `c` of the current pass.
    fake.OnRequest([&](const SeenRequest& request, httplib::Response& res) {
      if (request.method == "GET") {
        res.set_content(QueryAnswer({c.stored}), "application/json");
      } else if (GetParam() == 1) {
        res.status = 204;  // a single update answers without a body
      } else {
        // A collections request is answered with an array, one result per record sent, here one.
        res.set_content(R"([{"id":"a0A5e000001AbCdEAA","success":true}])", "application/json");
      }
    });
    // The fake's list grows from case to case, so this marks where the current case begins.
    const std::size_t first = fake.requests().size();
    std::vector<Licence> licence{salesforce_test::SampleLicence()};
    // The set works on `licence[0]` through a pointer, which is how the id becomes visible below;
    // the vector must not grow while the set is in use.
    LicenceSet set({&licence[0]}, {.skipUnchanged = true});
    salesforce_test::Recorded recorded;
    salesforce_test::RecordingOutcomes outcomes(recorded, [](std::size_t) { return "sub-1"; });
    executor->Run(set, outcomes);

    // A licence left alone counts as a success just like a written one.
    EXPECT_EQ(recorded.succeeded, 1);
    // In one-by-one mode the 204 carries no body, so even for a written licence the id can only
    // come from the record that was read.
    EXPECT_EQ(licence[0].ID, "a0A5e000001AbCdEAA");
    EXPECT_EQ(set.Unchanged(), c.written ? 0 : 1);
    ASSERT_FALSE(Requests(first).empty());
    // One by one, the licence is looked up by equality with a limit of one; in batches, by an IN
    // list, even when it holds a single id.
    const std::string want = GetParam() == 1 ? " = 'sub-1' LIMIT 1" : " IN ('sub-1')";
    EXPECT_EQ(SoqlOf(Requests(first)[0]),
              "SELECT Id, ExternalID__c, Organization_Name__c, Quantite__c, Produit__c FROM "
              "Software_WithSecure__c WHERE ExternalID__c" +
                  want);
    const auto writes = Writes(first);
    ASSERT_EQ(writes.size(), c.written ? 1u : 0u);
    if (c.written && GetParam() == 1) {
      // Written exactly as without the mode.
      EXPECT_EQ(writes[0].body, R"({"ExternalID__c":"sub-1","Organization_Name__c":"Acme",)"
                                R"("Produit__c":"Elements EPP","Quantite__c":3})");
    }
  }
}

// Follows four assets through the read of existing records, the Atera lookup by serial number and
// the writes. Only the difference between stored and computed values decides who is written, and a
// missing record counts as a difference.
TEST_P(SkipUnchanged, AssetsAreReadTogetherThenOnlyThoseThatChangedAreWritten) {
  // dev-1 holds everything; dev-2's model changed; dev-3's Atera link changed;
  // dev-4 has no record yet.
  fake.OnRequest([](const SeenRequest& request, httplib::Response& res) {
    // Left empty for a write, so that the search below fails and the write falls through to the
    // last branch.
    const std::string soql = request.method == "GET" ? SoqlOf(request) : "";
    if (soql.find("FROM Asset_WithSecure__c") != std::string::npos) {
      res.set_content(QueryAnswer({StoredAsset("dev-1", R"("a2X000000000001AAA")"),
                                   StoredAsset("dev-2", R"("a2X000000000001AAA")", R"("Old")"),
                                   StoredAsset("dev-3", "null")}),
                      "application/json");
    } else if (request.method == "GET") {
      // The lookup finds the same Atera record for dev-1 to dev-3 and none for dev-4. That link
      // equals the stored one of dev-1 and dev-2, but not the null stored for dev-3.
      std::vector<std::string> found;
      for (const char* id : {"dev-1", "dev-2", "dev-3"})
        found.push_back(R"("Id":"a2X000000000001AAA","Vendor_Serial_Number__c":"SN-)" +
                        std::string(id) + '"');
      res.set_content(QueryAnswer(found), "application/json");
    } else {
      // The answer to a single write; a composite request replaces it with three results, one each
      // for dev-2, dev-3 and dev-4.
      res.set_content(R"({"id":"a1Bnew","success":true})", "application/json");
      if (request.target.find("composite") != std::string::npos)
        res.set_content(
            R"([{"id":"a1B2","success":true},{"id":"a1B3","success":true},{"id":"a1B4","success":true}])",
            "application/json");
    }
  });
  std::vector<Asset> assets{StoredSampleAsset("dev-1"), StoredSampleAsset("dev-2"),
                            StoredSampleAsset("dev-3"), StoredSampleAsset("dev-4")};
  AssetSet set(assets, {.skipUnchanged = true});
  salesforce_test::Recorded recorded;
  salesforce_test::RecordingOutcomes outcomes(recorded, [](std::size_t) { return ""; });
  executor->Run(set, outcomes);

  // Three written and one left alone make four successes.
  EXPECT_EQ(recorded.succeeded, 4);
  EXPECT_EQ(set.Unchanged(), 1);
  // dev-1 is never written, so its id comes from the record that was read.
  EXPECT_EQ(assets[0].ID, "a1Bdev-1");
  // One IN query over the external ids first, whatever the mode.
  EXPECT_EQ(SoqlOf(fake.requests()[0]),
            "SELECT Id, ExternalID__c, Licence__c, Asset_RMM__c, Type__c, Nom_d_hote__c, Model__c, "
            "Serial_Number__c, IP_Address__c, Public_Address__c, MAC_Address__c, Last_User__c, "
            "Protection_Status__c, OS__c, Version__c, Last_Contact_Date__c, Registration_Date__c "
            "FROM Asset_WithSecure__c WHERE ExternalID__c IN ('dev-1','dev-2','dev-3','dev-4')");
  std::vector<std::string> written;
  for (const SeenRequest& write : Writes()) {
    // Works for both modes: a single write names one asset in its target or body, a batch names
    // several in one body. The quotes around the id keep "pc-dev-2" from counting as dev-2.
    for (const char* id : {"dev-1", "dev-2", "dev-3", "dev-4"})
      if (write.target.find(id) != std::string::npos ||
          write.body.find(std::string("\"") + id + '"') != std::string::npos)
        written.push_back(id);
  }
  // The order matters, and an asset sent in two requests would be listed twice.
  EXPECT_THAT(written, testing::ElementsAre("dev-2", "dev-3", "dev-4"));
}

// A failed read of the existing records fails the assets it was for, as one
// request, and nothing of theirs is written.
TEST_P(SkipUnchanged, AFailedReadOfTheExistingRecordsFailsTheirAssetsTogether) {
  fake.Answer(500, R"([{"message":"boom","errorCode":"UNKNOWN_EXCEPTION"}])");
  std::vector<Asset> assets{StoredSampleAsset("dev-1"), StoredSampleAsset("dev-2")};
  AssetSet set(assets, {.skipUnchanged = true});
  salesforce_test::Recorded recorded;
  salesforce_test::RecordingOutcomes outcomes(recorded, [](std::size_t) { return ""; });
  // Keeps what Run prints to stderr out of the test output; the captured text is dropped
  // unchecked.
  testing::internal::CaptureStderr();
  executor->Run(set, outcomes);
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(recorded.succeeded, 0);
  // The two assets are reported as one group of 2, not as two failures of their own.
  EXPECT_THAT(recorded.failures, testing::IsEmpty());
  ASSERT_EQ(recorded.groupFailures.size(), 1u);
  EXPECT_EQ(recorded.groupFailures[0].count, 2);
  EXPECT_THAT(recorded.groupFailures[0].cause,
              testing::StartsWith("error querying 2 existing assets:\n"));
  // The run ends at the failed read: neither the Atera lookup nor a write follows, in either mode.
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_THAT(SoqlOf(Requests()[0]), testing::HasSubstr("FROM Asset_WithSecure__c WHERE"));
}

// 200 is the most records Salesforce takes in one collections request.
INSTANTIATE_TEST_SUITE_P(WriteModes, SkipUnchanged, testing::Values(1, 200),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           // Names must differ within the suite, so a second batch size would need
                           // a name other than "Batch".
                           return info.param == 1 ? std::string("OneByOne") : "Batch";
                         });

}  // namespace
}  // namespace salesforce
