// Every service path the job uses against every kind of fault, through the
// real program: whether the run ends, and whether what it reports adds up to
// what the simulator received.

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "job_harness.h"

namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr int kWithSecureLimitMs = ORVANSYNC_E2E_WITHSECURE_TIMEOUT_MS;
constexpr int kSalesforceLimitMs = ORVANSYNC_E2E_SALESFORCE_TIMEOUT_MS;
constexpr int kTeamsLimitMs = ORVANSYNC_E2E_TEAMS_TIMEOUT_MS;

const std::string kLicencesPath = "/services/data/v51.0/sobjects/Software_WithSecure__c";
const std::string kAssetsPath = "/services/data/v51.0/sobjects/Asset_WithSecure__c";

struct Path {
  const char* name;
  std::string prefix;
  int limitMs;  // the job's time limit for an exchange on this path
  // Paths the job calls once per run: a fault hits every request there. On
  // the others it hits the second and third, so the run meets it in its middle
  // and a transport's retry of a dropped request is dropped as well; a slow or
  // delayed answer only the second, as each costs seconds.
  bool once;
};

const Path kToken{"Token", "/as/token.oauth2", kWithSecureLimitMs, true};
const Path kOrganisations{"Organisations", "/organizations/", kWithSecureLimitMs, true};
const Path kDevices{"Devices", "/devices/", kWithSecureLimitMs, false};
const Path kLogin{"Login", "/services/Soap/u/", kSalesforceLimitMs, true};
const Path kQuery{"Query", "/services/data/v51.0/query", kSalesforceLimitMs, false};
const Path kLicenceWrites{"LicenceWrites", kLicencesPath, kSalesforceLimitMs, false};
const Path kAssetUpserts{"AssetUpserts", kAssetsPath, kSalesforceLimitMs, false};
const Path kTeams{"Teams", "/webhook/", kTeamsLimitMs, true};

enum class Fault { kError, kDrop, kCut, kSlowPastLimit, kDelayBelowLimit };

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kError:
      return "ErrorStatus";
    case Fault::kDrop:
      return "Dropped";
    case Fault::kCut:
      return "CutShort";
    case Fault::kSlowPastLimit:
      return "SlowPastLimit";
    case Fault::kDelayBelowLimit:
      break;
  }
  return "DelayBelowLimit";
}

// The simulator's name of the fault, as counted in its state.
const char* Injected(Fault fault) {
  switch (fault) {
    case Fault::kError:
      return "error";
    case Fault::kDrop:
      return "drop";
    case Fault::kCut:
      return "cut";
    case Fault::kSlowPastLimit:
      return "slow";
    case Fault::kDelayBelowLimit:
      break;
  }
  return "delay";
}

std::vector<std::string> FaultOptions(const Path& path, Fault fault) {
  std::vector<std::string> args = {"--fault-path", path.prefix};
  auto select = [&](const std::string& kind) {
    const bool costly = kind == "slow" || kind == "delay";
    if (path.once) {
      args.insert(args.end(), {"--" + kind + "-share", "1"});
    } else {
      args.insert(args.end(), {"--" + kind + "-on", costly ? "2" : "2,3"});
    }
  };
  switch (fault) {
    case Fault::kError:
      select("error");
      break;
    case Fault::kDrop:
      select("drop");
      break;
    case Fault::kCut:
      select("cut");
      break;
    case Fault::kSlowPastLimit:
      // Well past the limit, so that only the job's limit can end the exchange.
      args.insert(args.end(), {"--slow-body", std::to_string(3 * path.limitMs)});
      select("slow");
      break;
    case Fault::kDelayBelowLimit:
      args.insert(args.end(), {"--delay", std::to_string(path.limitMs / 2)});
      select("delay");
      break;
  }
  return args;
}

enum class Outcome {
  kFatal,              // exit 1 with a fatal line, before anything is written
  kFatalAfterRun,      // exit 1 with a fatal line once Salesforce holds everything
  kSkipsOrganisation,  // exit 0; an organisation is left out of every counter
  kCountedErrors,      // exit 0; some licences or assets counted as errors
  kNotAcknowledged,    // exit 0; the last line says the report was not sent
  kClean,              // exit 0; as if nothing had happened
};

struct Row {
  Path path;
  Fault fault;
  Outcome outcome;
};

const Row kRows[] = {
    {kToken, Fault::kError, Outcome::kFatal},
    {kToken, Fault::kDrop, Outcome::kFatal},
    {kToken, Fault::kCut, Outcome::kFatal},
    {kToken, Fault::kSlowPastLimit, Outcome::kFatal},
    {kToken, Fault::kDelayBelowLimit, Outcome::kClean},

    {kOrganisations, Fault::kError, Outcome::kFatal},
    {kOrganisations, Fault::kDrop, Outcome::kFatal},
    {kOrganisations, Fault::kCut, Outcome::kFatal},
    {kOrganisations, Fault::kSlowPastLimit, Outcome::kFatal},
    {kOrganisations, Fault::kDelayBelowLimit, Outcome::kClean},

    {kDevices, Fault::kError, Outcome::kSkipsOrganisation},
    {kDevices, Fault::kDrop, Outcome::kSkipsOrganisation},
    {kDevices, Fault::kCut, Outcome::kSkipsOrganisation},
    {kDevices, Fault::kSlowPastLimit, Outcome::kSkipsOrganisation},
    {kDevices, Fault::kDelayBelowLimit, Outcome::kClean},

    {kLogin, Fault::kError, Outcome::kFatal},
    {kLogin, Fault::kDrop, Outcome::kFatal},
    {kLogin, Fault::kCut, Outcome::kFatal},
    {kLogin, Fault::kSlowPastLimit, Outcome::kFatal},
    {kLogin, Fault::kDelayBelowLimit, Outcome::kClean},

    {kQuery, Fault::kError, Outcome::kCountedErrors},
    {kQuery, Fault::kDrop, Outcome::kCountedErrors},
    {kQuery, Fault::kCut, Outcome::kCountedErrors},
    {kQuery, Fault::kSlowPastLimit, Outcome::kCountedErrors},
    {kQuery, Fault::kDelayBelowLimit, Outcome::kClean},

    {kLicenceWrites, Fault::kError, Outcome::kCountedErrors},
    {kLicenceWrites, Fault::kDrop, Outcome::kCountedErrors},
    {kLicenceWrites, Fault::kCut, Outcome::kCountedErrors},
    {kLicenceWrites, Fault::kSlowPastLimit, Outcome::kCountedErrors},
    {kLicenceWrites, Fault::kDelayBelowLimit, Outcome::kClean},

    {kAssetUpserts, Fault::kError, Outcome::kCountedErrors},
    {kAssetUpserts, Fault::kDrop, Outcome::kCountedErrors},
    {kAssetUpserts, Fault::kCut, Outcome::kCountedErrors},
    {kAssetUpserts, Fault::kSlowPastLimit, Outcome::kCountedErrors},
    {kAssetUpserts, Fault::kDelayBelowLimit, Outcome::kClean},

    // An answer that arrives decides by its body, even a cut one ("" is not
    // "1"); no answer, or one cut off by the time limit, is fatal.
    {kTeams, Fault::kError, Outcome::kNotAcknowledged},
    {kTeams, Fault::kDrop, Outcome::kFatalAfterRun},
    {kTeams, Fault::kCut, Outcome::kNotAcknowledged},
    {kTeams, Fault::kSlowPastLimit, Outcome::kFatalAfterRun},
    {kTeams, Fault::kDelayBelowLimit, Outcome::kClean},
};

// Writes of one object that the simulator accepted and whose answer reached
// the job whole: the job must count exactly these as successes.
std::int64_t DeliveredWrites(const e2e::State& state, const std::string& prefix) {
  std::int64_t n = 0;
  for (const e2e::LoggedRequest& request : state.log) {
    if (!request.target.starts_with(prefix) || request.method == "GET") continue;
    if (request.status < 200 || request.status > 299) continue;
    if (request.fault == "cut" || request.fault == "slow") continue;
    ++n;
  }
  return n;
}

// Organisations named by a device listing error line.
std::set<std::string> SkippedOrganisations(const e2e::Inventory& inventory,
                                           const std::vector<std::string>& log) {
  std::set<std::string> skipped;
  for (const e2e::Organization& org : inventory) {
    const std::string line =
        "[ERRO] Error getting devices from withsecure organizations '" + org.name + "':";
    if (std::any_of(log.begin(), log.end(),
                    [&](const std::string& l) { return l.starts_with(line); })) {
      skipped.insert(org.id);
    }
  }
  return skipped;
}

bool AnyError(const std::vector<std::string>& log) {
  return std::any_of(log.begin(), log.end(),
                     [](const std::string& l) { return l.starts_with("[ERRO]"); });
}

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.path.name << " " << FaultName(row.fault);
}

class JobFaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(JobFaultMatrix, ExitStatusAndCountersMatchWhatTheServicesReceived) {
  const Row& row = GetParam();
  e2e::Sim sim;
  std::vector<std::string> args = {"--orgs", "3", "--devices-per-org", "30"};
  const std::vector<std::string> fault = FaultOptions(row.path, row.fault);
  args.insert(args.end(), fault.begin(), fault.end());
  ASSERT_TRUE(sim.Start(args));
  const e2e::Inventory inventory = sim.ReadInventory();

  const e2e::JobRun run = e2e::RunJob();
  const e2e::State state = sim.ReadState();
  EXPECT_GE(state.faults.at(Injected(row.fault)), 1) << "the fault never hit";
  ASSERT_FALSE(run.log.empty()) << run.result.err;
  const bool fatal = row.outcome == Outcome::kFatal || row.outcome == Outcome::kFatalAfterRun;
  EXPECT_EQ(run.result.exitStatus, fatal ? 1 : 0) << run.result.out;

  switch (row.outcome) {
    case Outcome::kFatal:
    case Outcome::kFatalAfterRun:
      EXPECT_THAT(run.log.back(), StartsWith("[FTAL] "));
      break;
    case Outcome::kNotAcknowledged:
      EXPECT_EQ(run.log.back(), "[ERRO] Error sending report to teams");
      break;
    case Outcome::kClean:
      EXPECT_FALSE(AnyError(run.log)) << run.result.out;
      [[fallthrough]];
    case Outcome::kSkipsOrganisation:
    case Outcome::kCountedErrors:
      EXPECT_THAT(run.log.back(), MatchesRegex(e2e::kClosingLine));
      break;
  }
  if (row.outcome == Outcome::kFatal) {
    EXPECT_TRUE(state.Records("Software_WithSecure__c").empty());
    EXPECT_TRUE(state.Records("Asset_WithSecure__c").empty());
    EXPECT_TRUE(state.messages.empty());
    return;
  }

  const std::set<std::string> skipped = SkippedOrganisations(inventory, run.log);
  EXPECT_EQ(!skipped.empty(), row.outcome == Outcome::kSkipsOrganisation) << run.result.out;
  const e2e::Expected expected = e2e::ExpectedRun(inventory, {.organizations = skipped});
  if (row.path.prefix == kTeams.prefix || row.outcome == Outcome::kClean) {
    // Nothing failed before the report: every record landed.
    e2e::ExpectSalesforceHolds(state, inventory, expected);
  }
  if (state.messages.empty()) {
    // Teams refused it or never answered; the run itself was complete.
    EXPECT_EQ(row.path.prefix, kTeams.prefix);
    return;
  }
  ASSERT_EQ(state.messages.size(), 1u);
  const auto counters = e2e::ParseReport(state.messages[0].text);
  ASSERT_TRUE(counters) << state.messages[0].text;
  EXPECT_EQ(counters->assetsTotal, expected.counters.assetsTotal);
  EXPECT_EQ(counters->licenceTotal, expected.counters.licenceTotal);
  EXPECT_EQ(counters->assetsSuccess + counters->assetsErrors, counters->assetsTotal);
  EXPECT_EQ(counters->licenceSuccess + counters->licenceErrors, counters->licenceTotal);
  EXPECT_EQ(counters->licenceSuccess, DeliveredWrites(state, kLicencesPath));
  EXPECT_EQ(counters->assetsSuccess, DeliveredWrites(state, kAssetsPath));
  if (row.outcome == Outcome::kCountedErrors) {
    EXPECT_GT(counters->licenceErrors + counters->assetsErrors,
              expected.counters.licenceErrors + expected.counters.assetsErrors)
        << "no failure was counted";
  } else {
    EXPECT_EQ(*counters, expected.counters);
  }
}

INSTANTIATE_TEST_SUITE_P(PathByFault, JobFaultMatrix, ::testing::ValuesIn(kRows),
                         [](const auto& info) {
                           return std::string(info.param.path.name) + FaultName(info.param.fault);
                         });

}  // namespace
