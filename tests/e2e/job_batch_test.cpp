// The job program in batch mode against the simulator: the same records,
// counters and report as one request per record, in far fewer requests; the
// daily API limit; and an unusable batch size.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "job_harness.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr char kLicences[] = "Software_WithSecure__c";
constexpr char kAssets[] = "Asset_WithSecure__c";

// What a run left in Salesforce, without what differs from one simulator to
// the next: identifiers and timestamps. Links read as the linked record's key.
std::multiset<std::string> Landed(const e2e::State& state) {
  std::map<std::string, std::string> licenceKeyOf;
  for (const e2e::Record& r : state.Records(kLicences))
    licenceKeyOf[e2e::Field(r, "Id")] = e2e::Field(r, "ExternalID__c");
  std::map<std::string, std::string> serialOf;
  for (const e2e::Record& r : state.Records("Asset_Atera__c"))
    serialOf[e2e::Field(r, "Id")] = e2e::Field(r, "Vendor_Serial_Number__c");

  std::multiset<std::string> out;
  for (const char* type : {kLicences, kAssets}) {
    for (const e2e::Record& record : state.Records(type)) {
      std::string text = type;
      for (const auto& [name, value] : record) {
        if (name == "Id" || name == "CreatedDate" || name == "LastModifiedDate" ||
            name == "SystemModstamp" || name.starts_with("attributes")) {
          continue;
        }
        std::string shown = value;
        if (name == "Licence__c") shown = "licence " + licenceKeyOf[value];
        if (name == "Asset_RMM__c" && !value.empty()) shown = "atera " + serialOf[value];
        text += " " + name + "=" + shown;
      }
      out.insert(text);
    }
  }
  return out;
}

bool IsSalesforceRest(const e2e::LoggedRequest& request) {
  return request.target.starts_with("/services/data/");
}

std::vector<std::string> SalesforceRequests(const e2e::State& state) {
  std::vector<std::string> out;
  for (const e2e::LoggedRequest& request : state.log) {
    if (IsSalesforceRest(request)) out.push_back(request.method + " " + request.target);
  }
  return out;
}

// The first line of every error message: which record failed, not why.
std::multiset<std::string> ErrorHeads(const e2e::JobRun& run) {
  std::multiset<std::string> out;
  for (const std::string& line : run.log) {
    if (line.starts_with("[ERRO]")) out.insert(line.substr(0, line.find('\n')));
  }
  return out;
}

struct ModeRun {
  e2e::JobRun run;
  e2e::State state;
};

ModeRun RunInFreshSimulator(const std::vector<std::string>& simArgs,
                            const std::map<std::string, std::string>& env) {
  e2e::Sim sim;
  EXPECT_TRUE(sim.Start(simArgs));
  ModeRun out{e2e::RunJob(env), {}};
  out.state = sim.ReadState();
  return out;
}

TEST(JobBatch, BatchModeLandsTheSameRecordsCountersAndErrorsAsOneRequestPerRecord) {
  std::vector<std::string> simArgs = {"--orgs", "3", "--devices-per-org", "60"};
  // A licence and an asset that Salesforce's validation refuses, chosen from
  // the simulator's own inventory.
  {
    e2e::Sim probe;
    ASSERT_TRUE(probe.Start(simArgs));
    const e2e::Inventory inventory = probe.ReadInventory();
    ASSERT_EQ(inventory.size(), 3u);
    const std::string key = e2e::Field(inventory[1].devices[0], "subscription.key");
    const std::string host = e2e::Field(inventory[2].devices[5], "name");
    ASSERT_FALSE(key.empty());
    ASSERT_FALSE(host.empty());
    simArgs.insert(simArgs.end(), {"--refuse", std::string(kLicences) + ".ExternalID__c=" + key,
                                   "--refuse", std::string(kAssets) + ".Nom_d_hote__c=" + host});
  }

  const ModeRun single = RunInFreshSimulator(simArgs, {});
  ASSERT_EQ(single.run.result.exitStatus, 0) << single.run.result.out << single.run.result.err;
  ASSERT_EQ(single.state.messages.size(), 1u);
  const auto counters = e2e::ParseReport(single.state.messages[0].text);
  ASSERT_TRUE(counters.has_value()) << single.state.messages[0].text;
  ASSERT_GT(counters->licenceErrors, 0);
  ASSERT_GT(counters->assetsErrors, 1);  // the refused one and those of the refused licence
  ASSERT_GT(counters->assetsSuccess, 50);
  const std::multiset<std::string> landed = Landed(single.state);
  const std::size_t singleRequests = SalesforceRequests(single.state).size();

  for (const char* size : {"1", "7", "200"}) {
    SCOPED_TRACE(std::string("SALESFORCE_BATCH_SIZE=") + size);
    const ModeRun batch = RunInFreshSimulator(simArgs, {{"SALESFORCE_BATCH_SIZE", size}});
    ASSERT_EQ(batch.run.result.exitStatus, 0) << batch.run.result.out << batch.run.result.err;
    ASSERT_EQ(batch.state.messages.size(), 1u);
    EXPECT_EQ(e2e::ParseReport(batch.state.messages[0].text), counters);
    EXPECT_EQ(Landed(batch.state), landed);
    EXPECT_EQ(ErrorHeads(batch.run), ErrorHeads(single.run));
    if (std::string(size) == "1") {
      // The same mode as no variable at all, request for request and line for line.
      EXPECT_EQ(SalesforceRequests(batch.state), SalesforceRequests(single.state));
      EXPECT_EQ(std::vector<std::string>(batch.run.log.begin(), batch.run.log.end() - 1),
                std::vector<std::string>(single.run.log.begin(), single.run.log.end() - 1));
      continue;
    }
    EXPECT_LT(SalesforceRequests(batch.state).size() * 5, singleRequests);
    // Each refused record is named by its own line, with Salesforce's reason.
    bool validationShown = false;
    for (const std::string& line : batch.run.log) {
      if (line.find("FIELD_CUSTOM_VALIDATION_EXCEPTION: ") != std::string::npos)
        validationShown = true;
    }
    EXPECT_TRUE(validationShown) << batch.run.result.out;
    EXPECT_THAT(batch.run.log[batch.run.log.size() - 2],
                StartsWith("[DBUG] Salesforce API usage at the end of the run: api-usage="));
  }
}

TEST(JobBatch, TheDailyLimitStopsTheRunsSalesforceRequestsButTheReportIsPosted) {
  const ModeRun limited =
      RunInFreshSimulator({"--orgs", "3", "--devices-per-org", "40", "--api-limit", "5"},
                          {{"SALESFORCE_BATCH_SIZE", "200"}});
  ASSERT_EQ(limited.run.result.exitStatus, 0) << limited.run.result.out;

  // Five requests answered, the sixth refused, and none after it.
  const std::vector<std::string> requests = SalesforceRequests(limited.state);
  ASSERT_EQ(requests.size(), 6u) << testing::PrintToString(requests);
  int refused = 0;
  for (const e2e::LoggedRequest& request : limited.state.log) {
    if (IsSalesforceRest(request) && request.status == 403) ++refused;
  }
  EXPECT_EQ(refused, 1);

  ASSERT_EQ(limited.state.messages.size(), 1u);
  const auto counters = e2e::ParseReport(limited.state.messages[0].text);
  ASSERT_TRUE(counters.has_value());
  EXPECT_EQ(counters->assetsTotal, 120);
  EXPECT_EQ(counters->licenceSuccess + counters->licenceErrors, counters->licenceTotal);
  EXPECT_EQ(counters->assetsSuccess + counters->assetsErrors, counters->assetsTotal);
  EXPECT_GT(counters->assetsErrors, 0);

  std::vector<std::string> errors;
  for (const std::string& line : limited.run.log) {
    if (line.starts_with("[ERRO]")) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), 1u) << limited.run.result.out;
  EXPECT_EQ(errors[0],
            "[ERRO] Salesforce's daily API request limit of the organisation was "
            "reached: " +
                std::to_string(counters->licenceErrors) + " licences and " +
                std::to_string(counters->assetsErrors) + " assets were not written");
  EXPECT_THAT(limited.run.log.back(), MatchesRegex(R"(\[INFO\] orvansync ended in .*)"));
  EXPECT_EQ(limited.run.log[limited.run.log.size() - 2],
            "[DBUG] Salesforce API usage at the end of the run: api-usage=5/5");
}

TEST(JobBatch, ARequestThatFailsWholeFailsItsRecordsWithOneLineAndIsNotSentAgain) {
  const std::string upserts =
      "/services/data/v51.0/composite/sobjects/Asset_WithSecure__c/ExternalID__c";
  const ModeRun failed = RunInFreshSimulator(
      {"--orgs", "2", "--devices-per-org", "30", "--fault-path", upserts, "--error-on", "1"},
      {{"SALESFORCE_BATCH_SIZE", "200"}});
  ASSERT_EQ(failed.run.result.exitStatus, 0) << failed.run.result.out;

  std::vector<std::string> errors;
  for (const std::string& line : failed.run.log) {
    if (line.starts_with("[ERRO]")) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), 1u) << failed.run.result.out;
  EXPECT_THAT(errors[0], StartsWith("[ERRO] Error pushing 30 assets to salesforce:\n[crmkit] "
                                    "Error. http code: 500 "));
  int sent = 0;
  for (const std::string& request : SalesforceRequests(failed.state)) {
    if (request == "PATCH " + upserts) ++sent;
  }
  EXPECT_EQ(sent, 2);  // one per organisation; the failed one is not repeated
  EXPECT_EQ(failed.state.Records(kAssets).size(), 30u);
  ASSERT_EQ(failed.state.messages.size(), 1u);
  const auto counters = e2e::ParseReport(failed.state.messages[0].text);
  ASSERT_TRUE(counters.has_value());
  EXPECT_EQ(counters->assetsErrors, 30);
  EXPECT_EQ(counters->assetsSuccess, 30);
  EXPECT_EQ(counters->licenceErrors, 0);
}

TEST(JobBatch, AnUnusableBatchSizeEndsTheJobBeforeTheRun) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "1", "--devices-per-org", "3"}));
  for (const char* value : {"0", "201", "abc", " 5"}) {
    SCOPED_TRACE(value);
    const e2e::JobRun run = e2e::RunJob({{"SALESFORCE_BATCH_SIZE", value}});
    EXPECT_EQ(run.result.exitStatus, 1);
    std::vector<std::string> want = e2e::StartupLog();
    want.push_back(std::string("[FTAL] Environment variable SALESFORCE_BATCH_SIZE is '") + value +
                   "': it must be a whole number from 2 to 200 for batch mode, or 1 (or empty, "
                   "or unset) for one request per record");
    EXPECT_EQ(run.log, want);
  }
  const e2e::State state = sim.ReadState();
  EXPECT_TRUE(SalesforceRequests(state).empty());
  EXPECT_TRUE(state.messages.empty());
  for (const e2e::LoggedRequest& request : state.log) {
    EXPECT_THAT(request.target, testing::Not(HasSubstr("/organizations/")));
  }
}

}  // namespace
