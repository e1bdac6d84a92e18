/*
 * Checks batch mode, which writes licences and assets to Salesforce many records to a request. The
 * first tests cover the pure helpers that read the batch size, split work into chunks and shorten
 * the usage header. The BatchTest cases push records through one executor into a fake server, then
 * compare the requests it saw with the outcome and with the ids put back into the records. The
 * usual path is lookup queries, then collection writes, then matching results to records by
 * position. The executor lasts for a whole test, so a daily limit met in one push also stops the
 * next.
 */
#include "salesforce/executor_internal.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crmkit/fake_salesforce.h"
#include "platform/form.h"
#include "salesforce/recorded_outcomes.h"

namespace salesforce {
namespace {

using crmkit_test::FakeSalesforce;
using crmkit_test::SeenRequest;
using crmkit_test::SoqlOf;
using salesforce_test::Recorded;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Ends in "?q=", so a handler can tell a first query from a request for a further page, whose
// address has no such part.
constexpr char kQueryRoot[] = "/services/data/v51.0/query?q=";
constexpr char kCollection[] = "/services/data/v51.0/composite/sobjects";
// Assets are written by external ID in one PATCH, which creates or updates, so they need no search
// for existing assets. Licences use the plain collection: PATCH with known ids, POST for new
// records.
constexpr char kAssetCollection[] =
    "/services/data/v51.0/composite/sobjects/Asset_WithSecure__c/ExternalID__c";
constexpr char kLimitRefusal[] =
    R"([{"message":"TotalRequests Limit exceeded.","errorCode":"REQUEST_LIMIT_EXCEEDED"}])";

// Builds one page of query results, each record an id and a value for `field`. A non-empty `next`
// makes the page say it is not the last. Values are not escaped, so they must hold no double quote
// or backslash.
std::string Page(const std::vector<std::pair<std::string, std::string>>& records,
                 const std::string& field, const std::string& next = "") {
  std::string out = R"({"totalSize":)" + std::to_string(records.size()) + R"(,"done":)" +
                    (next.empty() ? "true" : "false");
  if (!next.empty()) out += R"(,"nextRecordsUrl":")" + next + '"';
  out += R"(,"records":[)";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    out += R"({"attributes":{"type":"X"},"Id":")" + records[i].first + R"(",")" + field + R"(":")" +
           records[i].second + R"("})";
  }
  return out + "]}";
}

// `n` successful results with ids id-<first>... in order.
std::string Successes(size_t n, const std::string& prefix) {
  std::string out = "[";
  // Numbering starts at 0 in each answer, so two requests answered with the same prefix give out
  // the same ids.
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += R"({"id":")" + prefix + std::to_string(i) + R"(","success":true,"errors":[]})";
  }
  return out + "]";
}

// How many records a collection request carries.
size_t RecordsIn(const SeenRequest& request) {
  size_t n = 0;
  // Each record in a collection body has one "attributes" object, so counting that quoted word
  // counts the records.
  for (size_t at = request.body.find("\"attributes\""); at != std::string::npos;
       at = request.body.find("\"attributes\"", at + 1))
    ++n;
  return n;
}

class BatchTest : public testing::Test {
 protected:
  void SetUp() override { session = crmkit_test::LoggedIn(fake.url()); }
  void TearDown() override { session.reset(); }

  // Every lookup finds no licence and every creation succeeds, ids a0A0, a0A1...
  void AnswerNoLicenceFoundAndEveryCreationSucceeds() {
    // Suits licences: an empty page for any query sends every licence to the creation request, and
    // the reply has as many results as the request had records.
    fake.OnRequest([](const SeenRequest& request, httplib::Response& res) {
      if (request.method == "GET") {
        res.set_content(Page({}, "ExternalID__c"), "application/json");
      } else {
        res.set_content(Successes(RecordsIn(request), "a0A"), "application/json");
      }
    });
  }

  // Batch mode with the settings as they stand at its first use; it lives for
  // the test, as for a run.
  Executor& executor() {
    // The settings are read here once. A test must change batchSize or maxQueryPages before its
    // first push, because later changes have no effect.
    if (!executor_) executor_ = NewCollections(*session, batchSize, maxQueryPages);
    return *executor_;
  }
  Recorded PushLicences(std::map<std::string, Licence>& licences) {
    return salesforce_test::PushLicences(executor(), licences);
  }
  Recorded PushAssets(std::vector<Asset>& assets) {
    return salesforce_test::PushAssets(executor(), assets);
  }

  FakeSalesforce fake;
  std::unique_ptr<crmkit::Client> session;
  // Small by default, so that a handful of records already needs several requests.
  std::size_t batchSize = 2;
  int maxQueryPages = kMaxQueryPages;

 private:
  std::unique_ptr<Executor> executor_;
};

TEST(BatchSize, AcceptsOneOrTwoToTwoHundredAndNamesTheRangeOtherwise) {
  struct Case {
    const char* value;
    std::size_t size;  // 0: refused
  };
  // An empty value counts as 1. Otherwise the text must be plain digits from 1 to 200: a sign, a
  // space, a fraction or a trailing letter is refused.
  const Case cases[] = {{"", 1},   {"1", 1},   {"2", 2},    {"200", 200}, {"37", 37},
                        {"0", 0},  {"201", 0}, {"1000", 0}, {"abc", 0},   {"2x", 0},
                        {" 5", 0}, {"5 ", 0},  {"-3", 0},   {"+3", 0},    {"2.0", 0}};
  for (const Case& c : cases) {
    const auto size = ParseBatchSize(c.value);
    if (c.size != 0) {
      // A refusal turns into 0 here, so it shows as a failed comparison with its value and does
      // not throw.
      EXPECT_EQ(size.value_or(0), c.size) << "'" << c.value << "'";
      continue;
    }
    ASSERT_FALSE(size.has_value()) << "'" << c.value << "'";
    EXPECT_THAT(size.error().message, HasSubstr("SALESFORCE_BATCH_SIZE"));
    EXPECT_THAT(size.error().message, HasSubstr(std::string("'") + c.value + "'"));
    EXPECT_THAT(size.error().message, HasSubstr("from 2 to 200"));
  }
}

TEST(BatchChunks, RepeatedIdsGoToLaterChunksAndEveryChunkIsFullUpToTheSize) {
  // The chunks hold positions in `ids`, not the ids themselves.
  struct Case {
    const char* name;
    std::vector<std::string_view> ids;
    std::size_t size;
    std::vector<std::vector<std::size_t>> want;
  };
  // In "one repeat" the second a may not join the first, so position 2 opens a second chunk, while
  // c at position 3 still takes the free third place of the first: {0, 1, 3}, {2}.
  const Case cases[] = {
      {"distinct", {"a", "b", "c", "d", "e"}, 2, {{0, 1}, {2, 3}, {4}}},
      {"one repeat", {"a", "b", "a", "c"}, 3, {{0, 1, 3}, {2}}},
      {"same id thrice", {"a", "a", "a", "b", "c"}, 3, {{0, 3, 4}, {1}, {2}}},
      {"repeat fills the later chunk", {"a", "b", "a", "c", "d"}, 2, {{0, 1}, {2, 3}, {4}}},
      {"size one", {"a", "a"}, 1, {{0}, {1}}},
      {"empty", {}, 2, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChunkByDistinctIds(c.ids, c.size), c.want) << c.name;
  }

  // Many repeats: the last occurrence of each id is in the last chunk that holds it.
  std::vector<std::string> names;
  // 7 and 61 share no factor, so the names run through all 61 ids before repeating. 500 names give
  // every id 8 or 9 times.
  for (int i = 0; i < 500; ++i) names.push_back(fmt::format("d{}", i * 7 % 61));
  // The views point into `names`, which must not change from here on.
  const std::vector<std::string_view> ids(names.begin(), names.end());
  const auto chunks = ChunkByDistinctIds(ids, 20);
  std::map<std::string_view, std::size_t> chunkOfLast;
  std::size_t placed = 0;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    std::set<std::string_view> inChunk;
    EXPECT_LE(chunks[c].size(), 20u);
    for (std::size_t pos : chunks[c]) {
      // One request must not hold the same id twice, so an id may enter the set of its chunk once.
      EXPECT_TRUE(inChunk.insert(ids[pos]).second) << "id repeated inside chunk " << c;
      ++placed;
    }
  }
  // Together with the checks above, this shows that no record was dropped.
  EXPECT_EQ(placed, ids.size());
  std::map<std::string_view, std::size_t> previous;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    // Chunks are sent in order, so the position stored last for an id is the record whose values
    // would remain. It has to be the id's last position in the input, which the next loop
    // collects.
    for (std::size_t pos : chunks[c]) chunkOfLast[ids[pos]] = pos;
  }
  for (std::size_t pos = 0; pos < ids.size(); ++pos) previous[ids[pos]] = pos;
  EXPECT_EQ(chunkOfLast, previous) << "a later occurrence was written before an earlier one";
}

TEST(BatchChunks, QueryRunsStayUnderTheAddressLimitAndTheSize) {
  std::vector<std::string> values;
  for (int i = 0; i < 300; ++i) values.push_back(std::string(40 + i % 30, 'k'));
  values.push_back(std::string(9000, 'x'));  // fits in no run: sent alone
  values.push_back("tail");
  const std::size_t fixed = 120;
  // The splitter sees lengths alone. `fixed` stands for the part of the address around the values
  // and counts once per run.
  std::vector<std::size_t> lengths;
  for (const std::string& value : values) lengths.push_back(value.size());
  const auto runs = ChunkQueryValues(lengths, fixed, 200);
  ASSERT_FALSE(runs.empty());
  std::size_t next = 0;
  for (const auto& [first, last] : runs) {
    // Runs are half-open pairs that follow on from each other: each starts where the one before
    // ended, so no value is skipped or sent twice.
    EXPECT_EQ(first, next);
    ASSERT_GT(last, first);
    EXPECT_LE(last - first, 200u);
    std::size_t length = fixed;
    // Between two values stand a quote, a comma and a quote, hence 3 more for each value after the
    // first.
    for (std::size_t i = first; i < last; ++i) length += values[i].size() + (i > first ? 3 : 0);
    // A single value may be too long by itself and cannot be split, so the limit is checked for
    // runs of two or more.
    if (last - first > 1) {
      EXPECT_LT(length, kMaxQueryAddress);
    }
    next = last;
  }
  EXPECT_EQ(next, values.size());
  EXPECT_GT(runs.size(), 3u);  // the limit, not the size, split the 300 values
  // The value of 9000 characters has index 300, so its run is {300, 301} and "tail" starts a new
  // one.
  EXPECT_TRUE(std::find(runs.begin(), runs.end(), std::pair<std::size_t, std::size_t>{300, 301}) !=
              runs.end());
  // Short values are split by count alone: three values at two per run give {0, 2} and {2, 3}.
  EXPECT_EQ(ChunkQueryValues({1, 1, 1}, 10, 2),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {2, 3}}));
}

TEST(BatchChunks, ApiUsageIsTakenFromTheLimitHeader) {
  // The text is cut at the first semicolon, so the per-app figure that may follow is not mistaken
  // for the total.
  EXPECT_EQ(APIUsage("api-usage=25/15000"), "api-usage=25/15000");
  EXPECT_EQ(APIUsage("api-usage=18/5000; per-app-api-usage=17/250(appName=sample)"),
            "api-usage=18/5000");
  // Current API versions add the burst allowance after it.
  EXPECT_EQ(APIUsage("api-usage=25/15000; api-bursts=3/250"), "api-usage=25/15000");
  EXPECT_EQ(APIUsage(""), "");
}

Licence MakeLicence(const std::string& key, std::int64_t quantite) {
  Licence l;
  l.ExternalID = key;
  l.OrganizationName = "Acme <EU>";
  l.Quantite = quantite;
  l.Produit = "Elements EPP";
  return l;
}

TEST_F(BatchTest, LicencesAreLookedUpTogetherThenUpdatedAndCreatedInOneRequestEach) {
  std::map<std::string, Licence> licences;
  // The quote in the first key has to be escaped inside the query, or it would end the string
  // there.
  for (const char* key : {"k'1", "k2", "k3"}) licences[key] = MakeLicence(key, 2);
  // Without an external ID this licence can be neither looked up nor matched, so it is refused
  // before any request and is missing from the query.
  licences[""] = MakeLicence("", 1);
  batchSize = 200;
  fake.OnRequest([](const SeenRequest& request, httplib::Response& res) {
    if (request.method == "GET") {
      // Salesforce matches without regard to case, and may hold two records of a key.
      res.set_content(Page({{"a0A1", "K'1"}, {"a0A9", "k'1"}, {"a0A3", "k3"}}, "ExternalID__c"),
                      "application/json");
    } else if (request.method == "PATCH") {
      // The ids of an update answer are not taken over: the licences keep the ids found by the
      // lookup.
      res.set_content(Successes(2, "ignored"), "application/json");
    } else {
      res.set_content(Successes(1, "a0Anew"), "application/json");
    }
  });

  const Recorded outcome = PushLicences(licences);

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(
      SoqlOf(requests[0]),
      R"(SELECT Id, ExternalID__c FROM Software_WithSecure__c WHERE ExternalID__c IN ('k\'1','k2','k3'))");
  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(requests[1].target, kCollection);
  // The update sends the key as Salesforce holds it, K'1, although the map still uses k'1. It also
  // leaves out Compte__c, which the creation below does send.
  EXPECT_EQ(
      requests[1].body,
      R"({"allOrNone":false,"records":[)"
      R"({"attributes":{"type":"Software_WithSecure__c"},"id":"a0A1","ExternalID__c":"K'1","Organization_Name__c":"Acme \u003cEU\u003e","Produit__c":"Elements EPP","Quantite__c":2},)"
      R"({"attributes":{"type":"Software_WithSecure__c"},"id":"a0A3","ExternalID__c":"k3","Organization_Name__c":"Acme \u003cEU\u003e","Produit__c":"Elements EPP","Quantite__c":2}]})");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].target, kCollection);
  EXPECT_EQ(
      requests[2].body,
      R"({"allOrNone":false,"records":[)"
      R"({"attributes":{"type":"Software_WithSecure__c"},"Compte__c":"0012p00002MLt0VAAT","ExternalID__c":"k2","Organization_Name__c":"Acme \u003cEU\u003e","Produit__c":"Elements EPP","Quantite__c":2}]})");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer sid-123");

  // Two updates and one creation. The licence without an ID is the one error.
  EXPECT_EQ(outcome.succeeded, 3);
  EXPECT_EQ(outcome.errors(), 1);
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].name, "");
  EXPECT_EQ(outcome.failures[0].message,
            "licence for 'Acme <EU>' with description 'Elements EPP' has no external ID");
  EXPECT_EQ(licences["k'1"].ID, "a0A1");  // the first record returned, as LIMIT 1 gives
  EXPECT_EQ(licences["k3"].ID, "a0A3");
  EXPECT_EQ(licences["k2"].ID, "a0Anew0");
  EXPECT_EQ(licences[""].ID, "");
}

TEST_F(BatchTest, EachRefusedRecordCarriesItsOwnErrorsAndTheOthersAreWritten) {
  std::vector<Asset> assets(3);
  for (int i = 0; i < 3; ++i) {
    assets[i].ExternalID = "dev-" + std::to_string(i);
    assets[i].Hostname = "pc-" + std::to_string(i);
    assets[i].Licence = "a0A1";
  }
  batchSize = 200;
  // Results carry no external ID, so they belong to the records by position. The second has no id
  // and the third a null one, and both count as refused.
  fake.Answer(200, R"([{"id":"a1B0","success":true,"errors":[],"created":true},
    {"success":false,"errors":[{"statusCode":"STRING_TOO_LONG","message":"Host name: data value too large","fields":["Nom_d_hote__c"]},
                               {"statusCode":"INVALID_FIELD","message":"bad","fields":["OS__c","Version__c"]}]},
    {"id":null,"success":false,"errors":[{"statusCode":"UNABLE_TO_LOCK_ROW","message":"locked"}]}])");

  const Recorded outcome = PushAssets(assets);

  ASSERT_EQ(fake.requests().size(), 1u);  // no serial numbers: no lookup
  EXPECT_EQ(fake.requests()[0].target, kAssetCollection);
  EXPECT_EQ(outcome.succeeded, 1);
  EXPECT_EQ(assets[0].ID, "a1B0");
  EXPECT_EQ(assets[1].ID, "");
  ASSERT_EQ(outcome.failures.size(), 2u);
  EXPECT_EQ(outcome.failures[0].name, "pc-1");
  // Several errors of one record are joined with "; ", and the field list is added only where the
  // answer names fields.
  EXPECT_EQ(outcome.failures[0].message,
            "STRING_TOO_LONG: Host name: data value too large (fields: Nom_d_hote__c); "
            "INVALID_FIELD: bad (fields: OS__c, Version__c)");
  EXPECT_EQ(outcome.failures[1].name, "pc-2");
  EXPECT_EQ(outcome.failures[1].message, "UNABLE_TO_LOCK_ROW: locked");
}

TEST_F(BatchTest, AssetsCarryTheSixteenFieldsAndTheFirstAteraRecordOfTheirSerial) {
  std::vector<Asset> assets(4);
  // "SN-1" and "sn-1" are asked for as two values, yet one returned record serves both, because
  // answers are matched without regard to case.
  const char* serials[] = {"SN-1", "sn-1", "", "SN-2"};
  for (int i = 0; i < 4; ++i) {
    assets[i].ExternalID = "dev-" + std::to_string(i);
    assets[i].Hostname = "pc-" + std::to_string(i);
    assets[i].Licence = "a0A1";
    assets[i].SerialNumber = serials[i];
    assets[i].AssetAtera = i == 2 ? "kept" : "";
  }
  assets[0].OS = "Windows 11 ";
  // The field is written to the second with its own offset: the half second disappears and +01:00
  // stays.
  assets[0].LastContactDate = platform::ParseRFC3339("2024-03-05T14:07:09.5+01:00").value();
  fake.OnRequest([](const SeenRequest& request, httplib::Response& res) {
    if (request.method != "GET") {
      res.set_content(Successes(RecordsIn(request), "a1B"), "application/json");
    } else if (request.target.find("SN-2") != std::string::npos) {
      res.set_content(Page({{"a2X2", "SN-2"}}, "Vendor_Serial_Number__c"), "application/json");
    } else if (request.target.starts_with(kQueryRoot)) {
      // The first lookup names a further page, and the branch below answers that page with a2X9
      // for the same serial. It arrives later, so it must not replace a2X1.
      res.set_content(Page({{"a2X1", "SN-1"}}, "Vendor_Serial_Number__c",
                           "/services/data/v51.0/query/01g-2000"),
                      "application/json");
    } else {
      res.set_content(Page({{"a2X9", "sn-1"}}, "Vendor_Serial_Number__c"), "application/json");
    }
  });

  const Recorded outcome = PushAssets(assets);

  const auto requests = fake.requests();
  // Two lookups and one further page, then two writes of two assets. All lookups come before the
  // first write, as the writes carry the linked ids.
  ASSERT_EQ(requests.size(), 5u);
  // Size 2: the three distinct serials take two lookups; the first pages on.
  EXPECT_EQ(SoqlOf(requests[0]),
            "SELECT Id, Vendor_Serial_Number__c FROM Asset_Atera__c WHERE "
            "Vendor_Serial_Number__c IN ('SN-1','sn-1')");
  EXPECT_EQ(requests[1].target, "/services/data/v51.0/query/01g-2000");
  EXPECT_EQ(SoqlOf(requests[2]),
            "SELECT Id, Vendor_Serial_Number__c FROM Asset_Atera__c WHERE "
            "Vendor_Serial_Number__c IN ('SN-2')");
  EXPECT_EQ(requests[3].method, "PATCH");
  EXPECT_EQ(requests[4].method, "PATCH");
  EXPECT_EQ(RecordsIn(requests[4]), 2u);
  EXPECT_EQ(outcome.succeeded, 4);
  EXPECT_EQ(outcome.errors(), 0);
  EXPECT_EQ(assets[0].AssetAtera, "a2X1");  // the first record returned wins
  EXPECT_EQ(assets[1].AssetAtera, "a2X1");  // same serial without regard to case
  EXPECT_EQ(assets[2].AssetAtera, "kept");  // no serial: no lookup
  EXPECT_EQ(assets[3].AssetAtera, "a2X2");
  // Asset 3 is the second record of the second write, so it takes result 1 of that answer.
  EXPECT_EQ(assets[3].ID, "a1B1");
  // All fields are sent, empty ones as "" and a date that was not set as year 1.
  EXPECT_EQ(
      requests[3].body,
      R"({"allOrNone":false,"records":[{"attributes":{"type":"Asset_WithSecure__c"},)"
      R"("ExternalID__c":"dev-0","Licence__c":"a0A1","Asset_RMM__c":"a2X1","Type__c":"",)"
      R"("Nom_d_hote__c":"pc-0","Model__c":"","Serial_Number__c":"SN-1","IP_Address__c":"",)"
      R"("Public_Address__c":"","MAC_Address__c":"","Last_User__c":"","Protection_Status__c":"",)"
      R"("OS__c":"Windows 11 ","Version__c":"","Last_Contact_Date__c":"2024-03-05T14:07:09+01:00",)"
      R"("Registration_Date__c":"0001-01-01T00:00:00Z"},)"
      R"({"attributes":{"type":"Asset_WithSecure__c"},"ExternalID__c":"dev-1","Licence__c":"a0A1",)"
      R"("Asset_RMM__c":"a2X1","Type__c":"","Nom_d_hote__c":"pc-1","Model__c":"",)"
      R"("Serial_Number__c":"sn-1","IP_Address__c":"","Public_Address__c":"","MAC_Address__c":"",)"
      R"("Last_User__c":"","Protection_Status__c":"","OS__c":"","Version__c":"",)"
      R"("Last_Contact_Date__c":"0001-01-01T00:00:00Z","Registration_Date__c":"0001-01-01T00:00:00Z"}]})");
}

// Serial numbers are left empty, so these assets cause no lookup until a test sets them. The
// external IDs differ, so chunks keep the order of the list.
std::vector<Asset> PlainAssets(int n) {
  std::vector<Asset> assets(n);
  for (int i = 0; i < n; ++i) {
    assets[i].ExternalID = "dev-" + std::to_string(i);
    assets[i].Hostname = "pc-" + std::to_string(i);
    assets[i].Licence = "a0A1";
  }
  return assets;
}

TEST_F(BatchTest, AssetsSharingASerialAreLookedUpOnceAndAllLinked) {
  std::vector<Asset> assets = PlainAssets(4);
  const char* serials[] = {"SN-7", "", "SN-7", "SN-7"};
  for (int i = 0; i < 4; ++i) assets[i].SerialNumber = serials[i];
  fake.OnRequest([](const SeenRequest& request, httplib::Response& res) {
    if (request.method != "GET") {
      res.set_content(Successes(RecordsIn(request), "a1B"), "application/json");
    } else {
      res.set_content(Page({{"a2X7", "SN-7"}}, "Vendor_Serial_Number__c"), "application/json");
    }
  });

  const Recorded outcome = PushAssets(assets);

  const auto requests = fake.requests();
  ASSERT_FALSE(requests.empty());
  // Three assets share the serial, but it is asked for once, and the asset with an empty serial
  // adds nothing to the query.
  EXPECT_EQ(SoqlOf(requests[0]),
            "SELECT Id, Vendor_Serial_Number__c FROM Asset_Atera__c WHERE "
            "Vendor_Serial_Number__c IN ('SN-7')");
  // One query was enough: the next request is already a write.
  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(outcome.succeeded, 4);
  EXPECT_EQ(assets[0].AssetAtera, "a2X7");
  EXPECT_EQ(assets[1].AssetAtera, "");
  EXPECT_EQ(assets[2].AssetAtera, "a2X7");
  EXPECT_EQ(assets[3].AssetAtera, "a2X7");
}

TEST_F(BatchTest, TheDailyLimitStopsEveryFurtherRequestOfTheRun) {
  std::vector<Asset> assets = PlainAssets(5);
  fake.OnRequest([this](const SeenRequest&, httplib::Response& res) {
    // The count includes the request being answered, so 1 means the first write. The second is
    // refused, and with it the limit is reached.
    if (fake.requests().size() == 1) {
      res.set_header("Sforce-Limit-Info", "api-usage=14999/15000");
      res.set_content(Successes(2, "a1B"), "application/json");
    } else {
      res.status = 403;
      res.set_header("Sforce-Limit-Info", "api-usage=15000/15000");
      res.set_content(kLimitRefusal, "application/json");
    }
  });

  const Recorded assetsOutcome = PushAssets(assets);
  std::map<std::string, Licence> licences{{"k1", MakeLicence("k1", 1)}, {"", MakeLicence("", 1)}};
  const Recorded licencesOutcome = PushLicences(licences);

  EXPECT_EQ(fake.requests().size(), 2u);  // the refused one, and nothing after it
  EXPECT_TRUE(executor().Limit()->reached);
  // The figure comes from the refused answer, not from the 14999 of the write before it.
  EXPECT_EQ(APIUsage(executor().Limit()->limitInfo), "api-usage=15000/15000");
  EXPECT_EQ(assetsOutcome.succeeded, 2);
  // Five assets at two per request make chunks of 2, 2 and 1. The first is written, the second
  // refused, the third not sent: 2 + 1 = 3 unwritten.
  EXPECT_EQ(assetsOutcome.unwritten, 3);  // the refused request's two and the last one
  EXPECT_THAT(assetsOutcome.failures, IsEmpty());
  EXPECT_THAT(assetsOutcome.groupFailures, IsEmpty());
  EXPECT_EQ(licencesOutcome.unwritten, 2);  // even the one that would be refused
  // Unwritten records count as errors, though they are listed neither as failures nor as group
  // failures.
  EXPECT_EQ(licencesOutcome.errors(), 2);
  EXPECT_THAT(licencesOutcome.failures, IsEmpty());
}

TEST_F(BatchTest, ALookupRefusedAtTheLimitWritesNothingOfItsOrganisation) {
  std::map<std::string, Licence> licences{
      {"k1", MakeLicence("k1", 1)}, {"k2", MakeLicence("k2", 1)}, {"k3", MakeLicence("k3", 1)}};
  fake.Answer(403, kLimitRefusal);
  const Recorded outcome = PushLicences(licences);
  // Three keys at two per query would need two lookups; the refusal of the first stops the second
  // and all writes. Without the lookup nobody could tell which licences already exist.
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(outcome.succeeded, 0);
  EXPECT_EQ(outcome.unwritten, 3);
  EXPECT_THAT(outcome.groupFailures, IsEmpty());
  for (const auto& [key, licence] : licences) EXPECT_EQ(licence.ID, "") << key;
}

TEST_F(BatchTest, AFailedRequestFailsEveryRecordItCarriedOnceAndIsNotSentAgain) {
  std::vector<Asset> assets = PlainAssets(5);
  // One asset for each way to fail: the first three depend on a lookup that answers 500, the
  // fourth goes straight to a write with an unreadable answer, and the fifth is refused without a
  // request.
  const char* serials[] = {"A", "A", "B", "", ""};
  for (int i = 0; i < 5; ++i) assets[i].SerialNumber = serials[i];
  assets[4].Licence = "";  // refused before any request
  fake.OnRequest([](const SeenRequest& request, httplib::Response& res) {
    if (request.method == "GET") {
      res.status = 500;
      res.set_content(R"([{"message":"boom","errorCode":"UNKNOWN_EXCEPTION"}])",
                      "application/json");
    } else {
      res.set_content("<html>gateway</html>", "text/html");
    }
  });

  const Recorded outcome = PushAssets(assets);

  const auto requests = fake.requests();
  // One lookup and one write. Neither the 500 nor the HTML answer is tried again.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(RecordsIn(requests[1]), 1u);  // only the asset without a serial number
  EXPECT_THAT(requests[1].body, HasSubstr(R"("ExternalID__c":"dev-3")"));
  EXPECT_EQ(outcome.succeeded, 0);
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].message, "asset 'pc-4' has no licence");
  ASSERT_EQ(outcome.groupFailures.size(), 2u);
  // The count is in records, not serials: A, A and B are two values in the query but three assets
  // that cannot be linked.
  EXPECT_EQ(outcome.groupFailures[0].count, 3);
  EXPECT_EQ(outcome.groupFailures[0].cause,
            "error querying asset atera for 2 serial numbers:\n[crmkit] Error. http code: 500 "
            "Error Message:  boom Error Code: UNKNOWN_EXCEPTION");
  EXPECT_EQ(outcome.groupFailures[1].count, 1);
  EXPECT_THAT(outcome.groupFailures[1].cause, testing::StartsWith("unreadable answer: json"));
  // 1 refused before sending, 3 from the lookup and 1 from the write, so no asset is counted
  // twice.
  EXPECT_EQ(outcome.errors(), 5);
}

TEST_F(BatchTest, ManyLongKeysAreLookedUpInSeveralShortAddresses) {
  std::map<std::string, Licence> licences;
  for (int i = 0; i < 200; ++i) {
    // Four digits and 80 letters make 84 characters, and the digits keep the keys distinct. 200
    // such keys are over 16,000 characters.
    const std::string key = std::to_string(1000 + i) + std::string(80, 'k');
    licences[key] = MakeLicence(key, 1);
  }
  batchSize = 200;
  AnswerNoLicenceFoundAndEveryCreationSucceeds();
  const Recorded outcome = PushLicences(licences);
  std::size_t lookups = 0;
  std::size_t keys = 0;
  for (const SeenRequest& request : fake.requests()) {
    if (request.method != "GET") continue;
    ++lookups;
    // The limit holds for the whole address, so the server's base URL is added to the target.
    EXPECT_LT(fake.url().size() + request.target.size(), kMaxQueryAddress);
    const std::string soql = SoqlOf(request);
    // Each key stands between two quotes and holds none itself, so half the quotes is the number
    // of keys.
    keys += static_cast<std::size_t>(std::count(soql.begin(), soql.end(), '\'')) / 2;
  }
  EXPECT_GT(lookups, 1u);
  EXPECT_EQ(keys, 200u);
  EXPECT_EQ(outcome.succeeded, 200);
  EXPECT_EQ(fake.requests().size(), lookups + 1);  // all 200 created in one request
}

TEST_F(BatchTest, FieldTextsAreWrittenByteForByteAsTheJsonWriterWritesThem) {
  // The collection bodies once copied plain runs themselves and left the rest
  // to the writer: the bytes sent must not have moved, 0x7F included.
  struct Case {
    std::string text;
    std::string json;
  };
  std::vector<Case> cases = {
      {std::string(1, '\0'), R"(\u0000)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {"\x01\x1f", R"(\u0001\u001f)"},
      {"\"\\", R"(\"\\)"},
      {"<>&", R"(\u003c\u003e\u0026)"},
      {"\x7f", "\x7f"},
      {"Société", "Société"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"(\u2028\u2029)"},
      {"\x80\xc3\xff", R"(\ufffd\ufffd\ufffd)"},
  };
  // Every other byte from 0x20 to 0x7F goes out as it is.
  for (int b = 0x20; b < 0x80; ++b) {
    const std::string text(1, static_cast<char>(b));
    // The five characters skipped here are escaped and already have cases above. That leaves 91
    // bytes, which with the nine listed cases make 100 licences, few enough for one creation
    // request.
    if (std::string_view("\"\\<>&").find(text[0]) == std::string_view::npos)
      cases.push_back({text, text});
  }
  std::map<std::string, Licence> licences;
  std::string want = R"({"allOrNone":false,"records":[)";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The zero padding matters: without it k10 would sort before k2, and the expected body would
    // be in the wrong order.
    const std::string key = fmt::format("k{:03}", i);  // the map's order is the cases' order
    licences[key] = MakeLicence(key, 1);
    licences[key].OrganizationName = cases[i].text;
    if (i > 0) want += ',';
    // The lookup finds nothing, so the body expected is that of a creation, with Compte__c.
    want += R"({"attributes":{"type":"Software_WithSecure__c"},"Compte__c":"0012p00002MLt0VAAT",)"
            R"("ExternalID__c":")" +
            key + R"(","Organization_Name__c":")" + cases[i].json +
            R"(","Produit__c":"Elements EPP","Quantite__c":1})";
  }
  want += "]}";
  batchSize = 200;
  AnswerNoLicenceFoundAndEveryCreationSucceeds();

  const Recorded outcome = PushLicences(licences);

  EXPECT_EQ(outcome.succeeded, static_cast<std::int64_t>(cases.size()));
  const auto requests = fake.requests();
  // One lookup and one creation, so the whole text can be compared with a single body.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, want);
}

TEST_F(BatchTest, AQueryThatNeverStopsPagingFailsAtThePageCap) {
  std::map<std::string, Licence> licences{{"k1", MakeLicence("k1", 1)}};
  maxQueryPages = 25;
  // Each answer points to a further page, so without the cap the lookup would go on for ever.
  fake.Answer(200, Page({}, "ExternalID__c", "/services/data/v51.0/query/01g-again"));
  const Recorded outcome = PushLicences(licences);
  // The first page counts towards the cap. After 25 pages the lookup fails and its licence is not
  // created, since no POST follows.
  EXPECT_EQ(fake.requests().size(), 25u);
  ASSERT_EQ(outcome.groupFailures.size(), 1u);
  EXPECT_EQ(outcome.groupFailures[0].count, 1);
  EXPECT_EQ(outcome.groupFailures[0].cause,
            "error querying existing licences:\nquery answered more than 25 pages");
}

}  // namespace
}  // namespace salesforce
