// Retries through the real program, in both write modes: what proves no harm
// done is sent again and every record lands once; what might have been
// processed, or can never succeed, fails exactly as it does without retries.

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "job_harness.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;

const std::vector<std::string> kInventory = {"--orgs", "2", "--devices-per-org", "4"};
const std::string kLicenceCreate = "/services/data/v51.0/sobjects/Software_WithSecure__c";
const std::string kAssetSObject = "/services/data/v51.0/sobjects/Asset_WithSecure__c";
const std::string kCollectionsRoot = "/services/data/v51.0/composite/sobjects";
const std::string kCollectionUpsert = kCollectionsRoot + "/Asset_WithSecure__c";

struct Mode {
  const char* name;
  std::map<std::string, std::string> env;
};
const Mode kModes[] = {{"one record at a time", {}},
                       {"batch mode", {{"SALESFORCE_BATCH_SIZE", "200"}}}};

struct RetryRow {
  const char* name;
  // Simulator options in each mode; the paths differ where the write does.
  std::vector<std::string> oneByOne;
  std::vector<std::string> batch;
  int retries;  // ORVANSYNC_RETRIES
  // Warn lines expected in each mode; -1: at least one (the number depends
  // on how the records fall into requests).
  int linesOneByOne;
  int linesBatch;
  bool retryable;  // the run ends whole; otherwise it ends as without retries
  // libcurl's own repeats of a read, which the metric counts too.
  int curlRepeats = 0;
};

std::vector<std::string> Same(std::vector<std::string> args) { return args; }

const RetryRow kRetryRows[] = {
    {"WithSecure429RetryAfterSeconds", Same({"--throttle", "withsecure:3", "--retry-after", "1"}),
     Same({"--throttle", "withsecure:3", "--retry-after", "1"}), 1, 1, 1, true},
    {"WithSecure429RetryAfterDate",
     Same({"--throttle", "withsecure:3", "--retry-after", "1", "--retry-after-date"}),
     Same({"--throttle", "withsecure:3", "--retry-after", "1", "--retry-after-date"}), 1, 1, 1,
     true},
    {"Salesforce503Twice",
     Same({"--fault-path", "/services/data/", "--error-status", "503", "--error-on", "2,3",
           "--retry-after", "0"}),
     Same({"--fault-path", "/services/data/", "--error-status", "503", "--error-on", "2,3",
           "--retry-after", "0"}),
     2, 2, 2, true},
    {"UnableToLockRow", Same({"--lock-row-on", "1,3"}), Same({"--lock-row-on", "1,3"}), 2, 2, -1,
     true},
    {"ReadDroppedBeforeItsAnswer",
     Same({"--fault-path", "/services/data/v51.0/query", "--drop-on", "1,2"}),
     Same({"--fault-path", "/services/data/v51.0/query", "--drop-on", "1,2"}), 1, 1, 1, true, 1},
    {"UpsertDroppedBeforeItsAnswer", Same({"--fault-path", kAssetSObject, "--drop-on", "1"}),
     Same({"--fault-path", kCollectionUpsert, "--drop-on", "1"}), 1, 1, 1, true},
    {"Listing502",
     Same({"--fault-path", "/organizations/", "--error-status", "502", "--error-on", "1"}),
     Same({"--fault-path", "/organizations/", "--error-status", "502", "--error-on", "1"}), 1, 1, 1,
     true},
    {"Teams429",
     Same({"--fault-path", "/webhook/", "--error-status", "429", "--error-on", "1", "--retry-after",
           "0"}),
     Same({"--fault-path", "/webhook/", "--error-status", "429", "--error-on", "1", "--retry-after",
           "0"}),
     1, 1, 1, true},
    // Never sent again.
    {"Create502",
     Same({"--fault-path", kLicenceCreate, "--error-status", "502", "--error-on", "1"}),
     Same({"--fault-path", kCollectionsRoot, "--error-status", "502", "--error-on", "1"}), 3, 0, 0,
     false},
    {"CreateDroppedBeforeItsAnswer", Same({"--fault-path", kLicenceCreate, "--drop-on", "1"}),
     Same({"--fault-path", kCollectionsRoot, "--drop-on", "1"}), 3, 0, 0, false},
    {"RequestLimitExceeded", Same({"--api-limit", "3"}), Same({"--api-limit", "3"}), 3, 0, 0,
     false},
    {"Read400",
     Same({"--fault-path", "/services/data/v51.0/query", "--error-status", "400", "--error-on",
           "1"}),
     Same({"--fault-path", "/services/data/v51.0/query", "--error-status", "400", "--error-on",
           "1"}),
     3, 0, 0, false},
    {"RetriesExhausted",
     Same({"--fault-path", "/organizations/", "--error-status", "503", "--error-on", "1,2,3",
           "--retry-after", "0"}),
     Same({"--fault-path", "/organizations/", "--error-status", "503", "--error-on", "1,2,3",
           "--retry-after", "0"}),
     2, 2, 2, false},
};

std::map<std::string, std::string> WithMore(std::map<std::string, std::string> env,
                                            const std::map<std::string, std::string>& more) {
  for (const auto& [name, value] : more) env[name] = value;
  return env;
}

int RetryLines(const e2e::JobRun& run) {
  return static_cast<int>(std::count_if(run.log.begin(), run.log.end(), [](const std::string& l) {
    return l.starts_with("[WARN] Retrying ");
  }));
}

// Error and fatal lines, the run's outcome as the log tells it.
std::vector<std::string> Failures(const e2e::JobRun& run) {
  std::vector<std::string> out;
  for (const std::string& line : run.log) {
    if (line.starts_with("[ERRO]") || line.starts_with("[FTAL]")) out.push_back(line);
  }
  return out;
}

long MetricOf(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name + " ")) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

void ExpectNoKeyTwice(const e2e::State& state, const std::string& type) {
  std::multiset<std::string> keys;
  for (const e2e::Record& record : state.Records(type))
    keys.insert(e2e::Field(record, "ExternalID__c"));
  for (const std::string& key : keys) EXPECT_EQ(keys.count(key), 1u) << type << " " << key;
}

class JobRetries : public ::testing::TestWithParam<RetryRow> {};

TEST_P(JobRetries, SendAgainOnlyWhatDidNoHarm) {
  const RetryRow& row = GetParam();
  testsupport::TempDir dir;
  const std::string metrics = (dir.path() / "orvansync.prom").string();
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const bool batch = !mode.env.empty();
    std::vector<std::string> args = kInventory;
    const auto& trouble = batch ? row.batch : row.oneByOne;
    args.insert(args.end(), trouble.begin(), trouble.end());
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(args));
    const e2e::Inventory inventory = sim.ReadInventory();

    const e2e::JobRun run =
        e2e::RunJob(WithMore(mode.env, {{"ORVANSYNC_RETRIES", std::to_string(row.retries)},
                                        {"ORVANSYNC_METRICS_FILE", metrics}}));
    const e2e::State state = sim.ReadState();
    ExpectNoKeyTwice(state, "Software_WithSecure__c");
    ExpectNoKeyTwice(state, "Asset_WithSecure__c");

    const int lines = batch ? row.linesBatch : row.linesOneByOne;
    if (lines < 0) {
      EXPECT_GE(RetryLines(run), 1) << run.result.out;
    } else {
      EXPECT_EQ(RetryLines(run), lines) << run.result.out;
    }
    EXPECT_EQ(MetricOf(metrics, "orvansync_retries"), RetryLines(run) + row.curlRepeats);
    if (row.retryable) {
      ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
      const e2e::Expected expected = e2e::ExpectedRun(inventory);
      e2e::ExpectSalesforceHolds(state, inventory, expected);
      ASSERT_EQ(state.messages.size(), 1u);
      EXPECT_EQ(e2e::ParseReport(state.messages[0].text), expected.counters);
      EXPECT_TRUE(Failures(run).empty()) << run.result.out;
      continue;
    }

    // The same trouble without retries: the same failures, in the same words.
    ASSERT_TRUE(httplib::Client("127.0.0.1", ORVANSYNC_E2E_PORT).Post("/_sim/reset"));
    const e2e::JobRun without = e2e::RunJob(mode.env);
    EXPECT_EQ(run.result.exitStatus, without.result.exitStatus);
    EXPECT_EQ(Failures(run), Failures(without)) << run.result.out << "\n---\n"
                                                << without.result.out;
    EXPECT_EQ(sim.ReadState().requests + RetryLines(run), state.requests);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JobRetries, ::testing::ValuesIn(kRetryRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JobRetriesText, AWriteDroppedBeforeItsAnswerSaysItsOutcomeIsUnknown) {
  e2e::Sim sim;
  std::vector<std::string> args = kInventory;
  args.insert(args.end(), {"--fault-path", kCollectionsRoot, "--drop-on", "1"});
  ASSERT_TRUE(sim.Start(args));
  const e2e::JobRun run = e2e::RunJob({{"SALESFORCE_BATCH_SIZE", "200"}});
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_THAT(run.result.out,
              HasSubstr("the connection closed before an answer and the write was not repeated "
                        "(its outcome is unknown)"));
  EXPECT_THAT(run.result.out, ::testing::Not(HasSubstr("rewinding")));
}

TEST(JobRetriesConfig, AnythingButZeroToTenIsFatalBeforeAnyRequest) {
  for (const char* value : {"11", "-1", "x", "1.5", " 2"}) {
    SCOPED_TRACE(value);
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(kInventory));
    const e2e::JobRun run = e2e::RunJob({{"ORVANSYNC_RETRIES", value}});
    EXPECT_EQ(run.result.exitStatus, 1);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), std::string("[FTAL] Environment variable ORVANSYNC_RETRIES has an "
                                          "invalid value '") +
                                  value +
                                  "': allowed are a whole number from 0 to 10 (retries of a "
                                  "request that did no harm), or empty (none)");
    EXPECT_EQ(sim.Requests(), 0u);
  }
}

}  // namespace
