// A job killed in the middle of its run and started again must leave
// Salesforce as one uninterrupted run does: every record once, with the same
// values.

#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "job_harness.h"

namespace {

const char* const kObjects[] = {"Software_WithSecure__c", "Asset_WithSecure__c"};

// A job object's records by external id, without what the store itself
// assigns (ids, auto-numbered names, timestamps). An asset's licence is named
// by the licence's external id: ids depend on the order of creation.
using Comparable = std::map<std::string, std::map<std::string, e2e::Record>>;

Comparable ComparableRecords(const e2e::State& state) {
  std::map<std::string, std::string> licenceKeys;
  for (const e2e::Record& licence : state.Records("Software_WithSecure__c")) {
    licenceKeys[e2e::Field(licence, "Id")] = e2e::Field(licence, "ExternalID__c");
  }
  Comparable out;
  for (const char* type : kObjects) {
    for (e2e::Record record : state.Records(type)) {
      for (const char* assigned :
           {"Id", "Name", "CreatedDate", "LastModifiedDate", "SystemModstamp"}) {
        record.erase(assigned);
      }
      std::erase_if(record,
                    [](const auto& field) { return field.first.starts_with("attributes."); });
      if (auto licence = record.find("Licence__c"); licence != record.end()) {
        licence->second = "licence " + licenceKeys[licence->second];
      }
      const std::string key = e2e::Field(record, "ExternalID__c");
      EXPECT_TRUE(out[type].emplace(key, std::move(record)).second)
          << type << " '" << key << "' is held twice";
    }
  }
  return out;
}

std::string FirstDifference(const Comparable& want, const Comparable& got) {
  for (const char* type : kObjects) {
    const auto& w = want.at(type);
    const auto& g = got.at(type);
    if (w.size() != g.size()) {
      return std::string(type) + ": " + std::to_string(g.size()) + " records, want " +
             std::to_string(w.size());
    }
    for (const auto& [key, record] : w) {
      auto other = g.find(key);
      if (other == g.end()) return std::string(type) + " '" + key + "' missing";
      if (other->second != record) {
        for (const auto& [field, value] : record) {
          if (e2e::Field(other->second, field) != value) {
            return std::string(type) + " '" + key + "' " + field + ": '" +
                   e2e::Field(other->second, field) + "', want '" + value + "'";
          }
        }
        return std::string(type) + " '" + key + "' has fields of its own";
      }
    }
  }
  return "";
}

TEST(JobRerun, RunsKilledAtSeveralPointsThenCompletedLeaveWhatOneCleanRunLeaves) {
  // 2,000 devices: a run of some 4,000 requests, long enough to be killed at
  // chosen ones (the kill is decided between two requests or so).
  const std::vector<std::string> data = {"--orgs", "4", "--devices-per-org", "500"};
  const std::map<std::string, std::string> env = {{"LOG_LEVEL", "info"}};

  Comparable clean;
  std::int64_t cleanRequests = 0;
  std::optional<e2e::Counters> cleanCounters;
  {
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(data));
    const e2e::JobRun run = e2e::RunJob(env);
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.out;
    const e2e::State state = sim.ReadState();
    clean = ComparableRecords(state);
    cleanRequests = state.requests;
    ASSERT_EQ(state.messages.size(), 1u);
    cleanCounters = e2e::ParseReport(state.messages[0].text);
    ASSERT_TRUE(cleanCounters);
    EXPECT_EQ(cleanCounters, e2e::ExpectedRun(sim.ReadInventory()).counters);
  }

  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(data));
  // Points of a run, as its share of a whole run's requests: among the first
  // organisation's writes, halfway, and close to the end.
  for (double share : {0.03, 0.45, 0.85}) {
    SCOPED_TRACE(share);
    const std::uint64_t at =
        sim.Requests() + static_cast<std::uint64_t>(share * static_cast<double>(cleanRequests));
    const e2e::JobRun run = e2e::RunJobKilledWhen(env, [&] { return sim.Requests() >= at; });
    ASSERT_TRUE(run.result.killed) << run.result.out;
    EXPECT_EQ(run.result.signal, SIGKILL);
  }
  const e2e::State killedOnly = sim.ReadState();
  EXPECT_TRUE(killedOnly.messages.empty());
  ASSERT_FALSE(killedOnly.Records("Asset_WithSecure__c").empty());

  const e2e::JobRun rerun = e2e::RunJob(env);
  ASSERT_EQ(rerun.result.exitStatus, 0) << rerun.result.out;
  const e2e::State state = sim.ReadState();
  EXPECT_EQ(FirstDifference(clean, ComparableRecords(state)), "");
  ASSERT_EQ(state.messages.size(), 1u);
  EXPECT_EQ(e2e::ParseReport(state.messages[0].text), cleanCounters);
}

}  // namespace
