// The job program against the simulator when every service behaves: a full
// run, a second run over the same inventory, and a large inventory.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "job_harness.h"

namespace {

using ::testing::MatchesRegex;

std::map<std::string, std::string> IdsByExternalId(const e2e::State& state,
                                                   const std::string& type) {
  std::map<std::string, std::string> ids;
  for (const auto& [external, record] : state.RecordsBy(type, "ExternalID__c")) {
    ids[external] = e2e::Field(record, "Id");
  }
  return ids;
}

// The log of a clean run: start-up, one debug line per organisation, and the
// closing line.
void ExpectCleanLog(const e2e::JobRun& run, const e2e::Expected& expected) {
  std::vector<std::string> want = e2e::StartupLog();
  want.insert(want.end(), expected.debugLines.begin(), expected.debugLines.end());
  ASSERT_EQ(run.log.size(), want.size() + 1) << run.result.out;
  EXPECT_EQ(std::vector<std::string>(run.log.begin(), run.log.end() - 1), want);
  EXPECT_THAT(run.log.back(), MatchesRegex(e2e::kClosingLine));
  EXPECT_EQ(run.result.err, "");  // no diagnostic line of the Salesforce client
}

TEST(JobRun, FullRunLandsEveryRecordAndARerunUpdatesThemInPlace) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "3", "--devices-per-org", "25"}));
  const e2e::Inventory inventory = sim.ReadInventory();
  ASSERT_EQ(inventory.size(), 3u);
  const e2e::Expected expected = e2e::ExpectedRun(inventory);
  // One subscription is shared by two organisations: pushed twice, one record.
  ASSERT_GT(expected.counters.licenceTotal, static_cast<std::int64_t>(expected.licences.size()));

  const e2e::JobRun first = e2e::RunJob();
  ASSERT_EQ(first.result.exitStatus, 0) << first.result.out << first.result.err;
  ExpectCleanLog(first, expected);
  const e2e::State afterFirst = sim.ReadState();
  e2e::ExpectSalesforceHolds(afterFirst, inventory, expected);
  ASSERT_EQ(afterFirst.messages.size(), 1u);
  EXPECT_EQ(afterFirst.messages[0].title, "Résumé pour la tâche orvansync");
  EXPECT_EQ(e2e::ParseReport(afterFirst.messages[0].text), expected.counters)
      << afterFirst.messages[0].text;

  // Someone edits two records in Salesforce between the runs. The rerun
  // writes the inventory's values back, but leaves the account alone: only a
  // creation sets it.
  const std::string key = e2e::Field(inventory[0].devices[0], "subscription.key");
  const std::string device = e2e::Field(inventory[0].devices[0], "id");
  const auto licenceIds = IdsByExternalId(afterFirst, "Software_WithSecure__c");
  const auto assetIds = IdsByExternalId(afterFirst, "Asset_WithSecure__c");
  ASSERT_EQ(sim.PatchRecord("Software_WithSecure__c", licenceIds.at(key),
                            R"({"Quantite__c":999,"Compte__c":"001000000000042AAA"})"),
            204);
  ASSERT_EQ(sim.PatchRecord("Asset_WithSecure__c", assetIds.at(device),
                            R"({"Nom_d_hote__c":"renamed","Asset_RMM__c":null})"),
            204);
  const std::int64_t requestsBefore = sim.ReadState().requests;

  const e2e::JobRun second = e2e::RunJob();
  ASSERT_EQ(second.result.exitStatus, 0) << second.result.out << second.result.err;
  ExpectCleanLog(second, expected);
  const e2e::State afterSecond = sim.ReadState();
  e2e::Expected edited = expected;
  edited.licences[key]["Compte__c"] = "001000000000042AAA";
  e2e::ExpectSalesforceHolds(afterSecond, inventory, edited);
  EXPECT_EQ(IdsByExternalId(afterSecond, "Software_WithSecure__c"), licenceIds);
  EXPECT_EQ(IdsByExternalId(afterSecond, "Asset_WithSecure__c"), assetIds);

  // Nothing was created the second time: licences are updated by their id,
  // assets upserted by their external id.
  int licenceUpdates = 0, assetUpserts = 0;
  for (const e2e::LoggedRequest& request : afterSecond.log) {
    if (static_cast<std::int64_t>(request.number) <= requestsBefore) continue;
    if (request.target.find("/sobjects/") == std::string::npos) continue;
    EXPECT_EQ(request.method, "PATCH") << request.target;
    EXPECT_EQ(request.status,
              request.target.find("/ExternalID__c/") == std::string::npos ? 204 : 200)
        << request.target;
    if (request.target.find("/sobjects/Software_WithSecure__c/a0A") != std::string::npos) {
      ++licenceUpdates;
    }
    if (request.target.find("/sobjects/Asset_WithSecure__c/ExternalID__c/") != std::string::npos) {
      ++assetUpserts;
    }
  }
  EXPECT_EQ(licenceUpdates, expected.counters.licenceTotal);
  EXPECT_EQ(assetUpserts, expected.counters.assetsTotal);
  ASSERT_EQ(afterSecond.messages.size(), 2u);
  EXPECT_EQ(e2e::ParseReport(afterSecond.messages[1].text), expected.counters);
}

TEST(JobRun, TwoThousandDevicesLandWithTheirLicenceAndAteraLink) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "4", "--devices-per-org", "500"}));
  const e2e::Inventory inventory = sim.ReadInventory();
  const e2e::Expected expected = e2e::ExpectedRun(inventory);
  ASSERT_EQ(expected.counters.assetsTotal, 2000);

  const e2e::JobRun run = e2e::RunJob({{"LOG_LEVEL", "info"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
  ASSERT_FALSE(run.log.empty());
  EXPECT_THAT(run.log.back(), MatchesRegex(e2e::kClosingLine));

  const e2e::State state = sim.ReadState();
  e2e::ExpectSalesforceHolds(state, inventory, expected);
  // Both sides of the Atera link occur, so the check above saw both.
  std::size_t linked = 0;
  for (const e2e::Record& asset : state.Records("Asset_WithSecure__c")) {
    if (!e2e::Field(asset, "Asset_RMM__c").empty()) ++linked;
  }
  EXPECT_GT(linked, 0u);
  EXPECT_LT(linked, 2000u);

  // 500 devices are three pages of at most 200, chained by their anchors.
  int pages = 0, anchored = 0;
  for (const e2e::LoggedRequest& request : state.log) {
    if (!request.target.starts_with("/devices/v1/devices?")) continue;
    ++pages;
    if (request.target.starts_with("/devices/v1/devices?anchor=")) ++anchored;
  }
  EXPECT_EQ(pages, 12);
  EXPECT_EQ(anchored, 8);
  ASSERT_EQ(state.messages.size(), 1u);
  EXPECT_EQ(e2e::ParseReport(state.messages[0].text), expected.counters);
}

}  // namespace
