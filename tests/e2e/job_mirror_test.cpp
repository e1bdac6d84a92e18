// Salesforce as a mirror of WithSecure, through the real program, run after
// run over an inventory the test changes in between: ORVANSYNC_SKIP_UNCHANGED
// leaves alone the records that already hold their values, and
// ORVANSYNC_MARK_VANISHED sets the licences that lost their devices to 0 and
// marks the devices WithSecure no longer lists. Each case runs in both write
// modes; each run is checked against what the simulator holds and counts, the
// log, the report and the metrics file.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "job_harness.h"
#include "platform/json_writer.h"
#include "platform/timestamp.h"
#include "support/lines.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;

constexpr char kMirrorLicences[] = "Software_WithSecure__c";
constexpr char kMirrorAssets[] = "Asset_WithSecure__c";

// A count a mode adds to the report, with the gauge that carries it too.
struct ModeCount {
  const char* label;
  const char* gauge;
};
constexpr ModeCount kSkipCounts[] = {{"Assets inchangés", "orvansync_assets_unchanged"},
                                     {"Licences inchangées", "orvansync_licences_unchanged"}};
constexpr ModeCount kMarkCounts[] = {
    {"Assets absents de WithSecure", "orvansync_assets_marked_missing"},
    {"Licences sans appareil", "orvansync_licences_set_to_zero"}};
constexpr ModeCount kMismatchCounts[] = {
    {"Assets sans numéro de série", "orvansync_devices_without_serial"},
    {"Assets sans asset Atera", "orvansync_devices_without_atera_match"},
    {"Numéros de série en double", "orvansync_serial_numbers_shared"}};

// What one run must do.
struct MirrorExpected {
  int exitStatus = 0;
  // Records created or updated, each record of a collection on its own.
  std::int64_t recordsWritten = 0;
  // "asset ID" and "licence KEY" of the records the run wrote; unchecked
  // when absent.
  std::optional<std::set<std::string>> touched;
  std::int64_t assetsUnchanged = 0;
  std::int64_t licencesUnchanged = 0;
  std::int64_t marked = 0;
  std::int64_t cleared = 0;
  std::int64_t zeroed = 0;
  // The beginnings of log entries that appear in this order.
  std::vector<std::string> lines;
  // Log entries that appear once each, in any order.
  std::vector<std::string> anyOrder;
  // Texts no log entry holds.
  std::vector<std::string> absent;
  // Organisations (positions in the inventory) whose devices cannot be listed.
  std::set<std::size_t> failedOrganizations;
  // Warn and error lines are part of the run.
  bool troubled = false;
  // A dry run: the report goes to standard output, not to Teams.
  bool dryRun = false;
  // Write requests the org refused: sent, not written.
  std::int64_t refusedWrites = 0;
};

struct MirrorRun {
  e2e::JobRun job;
  e2e::State state;            // after the run
  std::int64_t startedAt = 0;  // Unix seconds, around the run
  std::int64_t endedAt = 0;
};

bool IsServer(const e2e::Record& device) {
  return e2e::Field(device, "subscription.name").find("Servers") != std::string::npos;
}
bool IsMobile(const e2e::Record& device) { return e2e::Field(device, "type") == "mobile"; }
bool IsComputer(const e2e::Record& device) { return !IsServer(device) && !IsMobile(device); }

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The counts after the report's usual lines: "<br />-------------------"
// then "<br />LABEL : <b>N</b>" each; none when the report has nothing more.
std::optional<std::vector<std::pair<std::string, std::int64_t>>> ExtraCounts(
    std::string_view text, std::string_view& standard) {
  static const RE2 extra(R"(<br />([^<]+) : <b>(\d+)</b>)");
  const std::size_t duration = text.rfind("Durée : <i>");
  const std::size_t end = text.find("</i>", duration);
  if (duration == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
  standard = text.substr(0, end + 4);
  std::string_view rest = text.substr(end + 4);
  std::vector<std::pair<std::string, std::int64_t>> counts;
  if (rest.empty()) return counts;
  if (!rest.starts_with("<br />-------------------")) return std::nullopt;
  rest.remove_prefix(std::string_view("<br />-------------------").size());
  std::string label;
  std::int64_t value = 0;
  re2::StringPiece left(rest.data(), rest.size());
  while (RE2::Consume(&left, extra, &label, &value)) counts.emplace_back(label, value);
  if (!left.empty()) return std::nullopt;
  return counts;
}

// One case's simulator and runs, in one write mode.
class MirrorScenario {
 public:
  explicit MirrorScenario(std::string batchSize) : batchSize_(std::move(batchSize)) {
    modes_ = {{"ORVANSYNC_SKIP_UNCHANGED", "1"}, {"ORVANSYNC_MARK_VANISHED", "true"}};
  }

  ::testing::AssertionResult Start(const std::vector<std::string>& args) {
    auto started = sim_.Start(args);
    if (started) generated_ = sim_.ReadInventory();
    return started;
  }

  // Turns a mode on or off for the runs that follow.
  void SetMode(const std::string& variable, bool on) { modes_[variable] = on ? "1" : ""; }

  const e2e::Organization& Org(std::size_t i) const { return generated_.at(i); }
  // The subscription the first two organisations share: its record is
  // written by each, every run, and holds the second's values.
  std::string SharedKey() const {
    std::set<std::string> first;
    for (const e2e::Record& d : Org(0).devices) first.insert(e2e::Field(d, "subscription.key"));
    for (const e2e::Record& d : Org(1).devices) {
      if (first.contains(e2e::Field(d, "subscription.key")))
        return e2e::Field(d, "subscription.key");
    }
    return "";
  }
  // Ids of the first `n` devices of organisation `org` that `pick` takes.
  std::vector<std::string> Ids(std::size_t org, bool (*pick)(const e2e::Record&),
                               std::size_t n = SIZE_MAX) const {
    std::vector<std::string> ids;
    for (const e2e::Record& d : Org(org).devices) {
      if (ids.size() < n && pick(d)) ids.push_back(e2e::Field(d, "id"));
    }
    return ids;
  }
  const e2e::Record& Device(const std::string& id) const {
    for (const e2e::Organization& org : generated_) {
      for (const e2e::Record& d : org.devices) {
        if (e2e::Field(d, "id") == id) return d;
      }
    }
    static const e2e::Record none;
    ADD_FAILURE() << "no device " << id;
    return none;
  }
  std::string KeyOf(const std::string& deviceId) const {
    return e2e::Field(Device(deviceId), "subscription.key");
  }

  void Remove(const std::vector<std::string>& ids) {
    ASSERT_EQ(sim_.ChangeInventory("devices/remove", e2e::IdList(ids)), 204);
  }
  void Restore(const std::vector<std::string>& ids) {
    ASSERT_EQ(sim_.ChangeInventory("devices/restore", e2e::IdList(ids)), 204);
  }
  void RemoveOrganization(std::size_t org) {
    ASSERT_EQ(sim_.ChangeInventory("organizations/remove", e2e::IdList({Org(org).id})), 204);
  }
  // `members`: a JSON object of the device's members to set.
  void Change(const std::string& id, const std::string& members) {
    ASSERT_EQ(sim_.ChangeInventory("devices/change", e2e::DeviceChange(id, members)), 204);
  }

  // "[INFO] U of N assets and K of L licences unchanged in salesforce for ORG".
  std::string UnchangedLine(std::size_t org, std::size_t assets, std::size_t licences,
                            std::size_t ofAssets, std::size_t ofLicences) const {
    return fmt::format(
        "[INFO] {} of {} assets and {} of {} licences unchanged in salesforce for {}", assets,
        ofAssets, licences, ofLicences, Org(org).name);
  }
  // The marking's line of every organisation listed whole, in the order of
  // their names: `counts` holds (marked, cleared) where they are not 0. None
  // without the marking.
  std::vector<std::string> MarkingLines(
      const std::map<std::size_t, std::pair<int, int>>& counts = {},
      const std::set<std::size_t>& skipped = {}) const {
    if (modes_.at("ORVANSYNC_MARK_VANISHED").empty()) return {};
    std::map<std::string, std::string> byName;
    for (std::size_t i = 0; i < generated_.size(); ++i) {
      if (skipped.contains(i)) continue;
      const auto it = counts.find(i);
      const auto [marked, cleared] = it == counts.end() ? std::pair(0, 0) : it->second;
      byName[Org(i).name] = fmt::format(
          "[INFO] {} assets of '{}' marked as missing from withsecure, {} no longer "
          "missing",
          marked, Org(i).name, cleared);
    }
    std::vector<std::string> lines;
    for (const auto& [name, line] : byName) lines.push_back(line);
    return lines;
  }
  std::string ZeroLine(std::size_t org, const std::string& key) const {
    return fmt::format("[INFO] Licence '{}' of '{}' no longer has a device: quantity set to 0", key,
                       Org(org).name);
  }

  // The first run, into an org without the job's records: everything is
  // written, nothing is unchanged, nothing was there to mark.
  MirrorRun FirstRun() {
    MirrorExpected expected;
    const e2e::Inventory inventory = sim_.ReadInventory();
    for (std::size_t i = 0; i < inventory.size(); ++i) {
      const std::size_t licences = LicencesOf(inventory[i]);
      expected.recordsWritten += static_cast<std::int64_t>(inventory[i].devices.size() + licences);
      expected.lines.push_back(UnchangedLine(i, 0, 0, inventory[i].devices.size(), licences));
    }
    for (const std::string& line : MarkingLines()) expected.lines.push_back(line);
    return Run(expected);
  }

  // Runs the job with the modes on and checks the run against `expected`.
  MirrorRun Run(const MirrorExpected& expected) {
    const e2e::State before = sim_.ReadState();
    const auto countsBefore = sim_.ReadCounts();
    const testsupport::TempDir dir;
    const std::string metricsFile = (dir.path() / "orvansync.prom").string();
    std::map<std::string, std::string> env = modes_;
    env["ORVANSYNC_METRICS_FILE"] = metricsFile;
    if (!batchSize_.empty()) env["SALESFORCE_BATCH_SIZE"] = batchSize_;
    if (expected.dryRun) env["ORVANSYNC_DRY_RUN"] = "1";

    MirrorRun out;
    out.startedAt = NowSeconds();
    out.job = e2e::RunJob(env);
    out.endedAt = NowSeconds();
    out.state = sim_.ReadState();
    const auto counts = sim_.ReadCounts();
    const std::string shown = out.job.result.out + out.job.result.err;
    EXPECT_EQ(out.job.result.exitStatus, expected.exitStatus) << shown;

    const e2e::Inventory inventory = sim_.ReadInventory();
    e2e::Failures failures;
    for (std::size_t org : expected.failedOrganizations)
      failures.organizations.insert(inventory[org].id);
    CheckWrites(expected, before, out.state,
                counts.at("recordsWritten") - countsBefore.at("recordsWritten"));
    CheckLog(expected, out.job.log);
    const auto report = CheckReport(expected, inventory, failures, before, out.state);
    CheckMetrics(expected, report, metricsFile);
    if (expected.exitStatus == 0 && failures.organizations.empty())
      CheckRecords(out.state, inventory);
    return out;
  }

  // The stored record of a device's asset, or of a licence by its key.
  static e2e::Record Asset(const e2e::State& state, const std::string& id) {
    return state.RecordsBy(kMirrorAssets, "ExternalID__c")[id];
  }
  static e2e::Record Licence(const e2e::State& state, const std::string& key) {
    return state.RecordsBy(kMirrorLicences, "ExternalID__c")[key];
  }

  // A count the modes added to the last report; -1 when it has none.
  static std::int64_t ReportCount(const e2e::State& state, std::string_view label) {
    if (state.messages.empty()) return -1;
    std::string_view standard;
    const auto counts = ExtraCounts(state.messages.back().text, standard);
    if (!counts) return -1;
    for (const auto& [name, value] : *counts) {
      if (name == label) return value;
    }
    return -1;
  }

  // The asset of each device is marked as missing since the run's start.
  static void ExpectMarkedByThisRun(const MirrorRun& run, const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
      const std::string since = e2e::Field(Asset(run.state, id), "Missing_Since__c");
      ASSERT_TRUE(since.ends_with(".000+0000")) << id << ": '" << since << "'";
      const auto at = platform::ParseRFC3339(since.substr(0, since.size() - 9) + "Z");
      ASSERT_TRUE(at) << since;
      EXPECT_GE(at->seconds, run.startedAt) << id;
      EXPECT_LE(at->seconds, run.endedAt) << id;
    }
  }

 private:
  static std::size_t LicencesOf(const e2e::Organization& org) {
    std::set<std::string> keys;
    for (const e2e::Record& d : org.devices) keys.insert(e2e::Field(d, "subscription.key"));
    return keys.size();
  }

  // The records written, by count and by which; in batch mode all of them in
  // sObject Collections, else one request each.
  void CheckWrites(const MirrorExpected& expected, const e2e::State& before,
                   const e2e::State& after, std::int64_t written) const {
    EXPECT_EQ(written, expected.recordsWritten);
    std::int64_t requests = 0;
    for (const e2e::LoggedRequest& request : after.log) {
      if (static_cast<std::int64_t>(request.number) <= before.requests ||
          !request.target.starts_with("/services/data/") || request.method == "GET")
        continue;
      ++requests;
      // Nothing is ever deleted.
      EXPECT_NE(request.method, "DELETE") << request.target;
      if (!batchSize_.empty()) {
        EXPECT_TRUE(request.target.starts_with("/services/data/v51.0/composite/sobjects"))
            << request.method << " " << request.target;
      }
    }
    if (batchSize_.empty()) {
      EXPECT_EQ(requests, expected.recordsWritten + expected.refusedWrites);
    } else {
      EXPECT_LE(requests, expected.recordsWritten);
      EXPECT_EQ(requests == 0, expected.recordsWritten == 0) << requests;
    }
    if (!expected.touched) return;
    std::set<std::string> touched;
    for (const auto& [type, kind] :
         {std::pair(kMirrorAssets, "asset"), std::pair(kMirrorLicences, "licence")}) {
      const auto earlier = before.RecordsBy(type, "ExternalID__c");
      for (const e2e::Record& record : after.Records(type)) {
        const std::string key = e2e::Field(record, "ExternalID__c");
        const auto was = earlier.find(key);
        if (was == earlier.end() ||
            e2e::Field(was->second, "LastModifiedDate") != e2e::Field(record, "LastModifiedDate"))
          touched.insert(fmt::format("{} {}", kind, key));
      }
    }
    EXPECT_EQ(touched, *expected.touched);
  }

  void CheckLog(const MirrorExpected& expected, const std::vector<std::string>& log) const {
    std::size_t next = 0;
    for (const std::string& line : expected.anyOrder)
      EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << line;
    for (const std::string& entry : log) {
      if (next < expected.lines.size() && entry.starts_with(expected.lines[next])) ++next;
      for (const std::string& text : expected.absent)
        EXPECT_EQ(entry.find(text), std::string::npos) << entry;
      if (!expected.troubled) {
        EXPECT_FALSE(entry.starts_with("[WARN]") || entry.starts_with("[ERRO]")) << entry;
      }
    }
    std::string all;
    for (const std::string& entry : log) all += entry + "\n";
    EXPECT_EQ(next, expected.lines.size())
        << "missing, in this order: " << expected.lines[std::min(next, expected.lines.size() - 1)]
        << "\nlog:\n"
        << all;
  }

  // The report's counts, those a mode adds after the usual ones: the
  // expected ones, and where WithSecure and the org disagree as the
  // inventory and the Atera records say.
  std::vector<std::pair<std::string, std::int64_t>> CheckReport(const MirrorExpected& expected,
                                                                const e2e::Inventory& inventory,
                                                                const e2e::Failures& failures,
                                                                const e2e::State& before,
                                                                const e2e::State& after) const {
    std::vector<std::pair<std::string, std::int64_t>> want;
    std::int64_t withoutSerial = 0, withoutAtera = 0, shared = 0;
    std::set<std::string> ateraSerials, seen, counted;
    for (const e2e::Record& atera : after.Records("Asset_Atera__c"))
      ateraSerials.insert(e2e::Field(atera, "Vendor_Serial_Number__c"));
    for (const e2e::Organization& org : inventory) {
      if (failures.organizations.contains(org.id)) continue;
      for (const e2e::Record& d : org.devices) {
        const std::string serial = e2e::Field(d, "serialNumber");
        if (serial.empty()) {
          ++withoutSerial;
          continue;
        }
        if (!ateraSerials.contains(serial)) ++withoutAtera;
        if (!seen.insert(serial).second && counted.insert(serial).second) ++shared;
      }
    }
    const bool skip = !modes_.at("ORVANSYNC_SKIP_UNCHANGED").empty();
    const bool mark = !modes_.at("ORVANSYNC_MARK_VANISHED").empty();
    if (skip) {
      want.emplace_back(kSkipCounts[0].label, expected.assetsUnchanged);
      want.emplace_back(kSkipCounts[1].label, expected.licencesUnchanged);
    }
    if (mark) {
      want.emplace_back(kMarkCounts[0].label, expected.marked);
      want.emplace_back(kMarkCounts[1].label, expected.zeroed);
    }
    want.emplace_back(kMismatchCounts[0].label, withoutSerial);
    want.emplace_back(kMismatchCounts[1].label, withoutAtera);
    want.emplace_back(kMismatchCounts[2].label, shared);
    if (expected.exitStatus != 0 || expected.dryRun) {
      EXPECT_EQ(after.messages.size(), before.messages.size()) << "a report was posted";
      return want;
    }
    EXPECT_EQ(after.messages.size(), before.messages.size() + 1);
    if (after.messages.empty()) return want;
    std::string_view standard;
    const auto extra = ExtraCounts(after.messages.back().text, standard);
    EXPECT_TRUE(extra) << after.messages.back().text;
    if (!extra) return want;
    EXPECT_EQ(e2e::ParseReport(standard), e2e::ExpectedRun(inventory, failures).counters);
    EXPECT_EQ(*extra, want);
    return want;
  }

  void CheckMetrics(const MirrorExpected& expected,
                    const std::vector<std::pair<std::string, std::int64_t>>& report,
                    const std::string& file) const {
    auto samples = testsupport::MetricSamples(testsupport::FileText(file));
    EXPECT_EQ(samples["orvansync_exit_status"], std::to_string(expected.exitStatus));
    std::map<std::string, std::int64_t> gauges = {
        {"orvansync_assets_missing_cleared", expected.cleared}};
    for (const auto& table :
         {std::span<const ModeCount>(kSkipCounts), std::span<const ModeCount>(kMarkCounts),
          std::span<const ModeCount>(kMismatchCounts)}) {
      for (const ModeCount& count : table) gauges[count.gauge] = 0;
    }
    if (expected.exitStatus == 0) {
      for (const auto& [label, value] : report) {
        for (const auto& table :
             {std::span<const ModeCount>(kSkipCounts), std::span<const ModeCount>(kMarkCounts),
              std::span<const ModeCount>(kMismatchCounts)}) {
          for (const ModeCount& count : table) {
            if (label == count.label) gauges[count.gauge] = value;
          }
        }
      }
    }
    for (const auto& [gauge, value] : gauges)
      EXPECT_EQ(samples[gauge], std::to_string(value)) << gauge;
  }

  // Every listed device's asset and every licence a device uses hold what a
  // run writes, and a listed device is not marked; the records of what
  // WithSecure no longer lists are left for the cases to check.
  void CheckRecords(const e2e::State& state, const e2e::Inventory& inventory) const {
    const e2e::Expected expected = e2e::ExpectedRun(inventory);
    e2e::State listed = state;
    std::erase_if(listed.records[kMirrorLicences], [&](const e2e::Record& r) {
      return !expected.licences.contains(e2e::Field(r, "ExternalID__c"));
    });
    std::erase_if(listed.records[kMirrorAssets], [&](const e2e::Record& r) {
      return !expected.assets.contains(e2e::Field(r, "ExternalID__c"));
    });
    e2e::ExpectSalesforceHolds(listed, inventory, expected);
    for (const e2e::Record& asset : listed.records[kMirrorAssets])
      EXPECT_EQ(e2e::Field(asset, "Missing_Since__c"), "") << e2e::Field(asset, "ExternalID__c");
  }

  std::string batchSize_;
  std::map<std::string, std::string> modes_;
  e2e::Sim sim_;
  e2e::Inventory generated_;
};

using Steps = void (*)(MirrorScenario&);

struct MirrorCase {
  const char* name;
  std::vector<std::string> simArgs;
  Steps steps;
};

// Three organisations of 25 devices: 19 computers, 3 servers and 3 mobiles
// each, a subscription for each kind; the first two share their computers'.
const std::vector<std::string> kThreeOrganizations = {"--orgs", "3", "--devices-per-org", "25"};

void UnchangedInventory(MirrorScenario& s) {
  s.FirstRun();
  const std::string shared = s.SharedKey();
  MirrorExpected second{
      .recordsWritten = 2,
      .touched = std::set<std::string>{"licence " + shared},
      .assetsUnchanged = 75,
      .licencesUnchanged = 7,
      .lines = {s.UnchangedLine(0, 25, 2, 25, 3), s.UnchangedLine(1, 25, 2, 25, 3),
                s.UnchangedLine(2, 25, 3, 25, 3)}};
  for (const std::string& line : s.MarkingLines()) second.lines.push_back(line);
  second.absent = {"quantity set to 0", "Mark vanished"};
  s.Run(second);
}

// With no subscription shared between organisations, nothing at all.
void UnchangedInventoryOfOneOrganization(MirrorScenario& s) {
  s.FirstRun();
  MirrorExpected second{.recordsWritten = 0,
                        .touched = std::set<std::string>{},
                        .assetsUnchanged = 25,
                        .licencesUnchanged = 3,
                        .lines = {s.UnchangedLine(0, 25, 3, 25, 3)},
                        .absent = {"quantity set to 0", "Mark vanished"}};
  for (const std::string& line : s.MarkingLines()) second.lines.push_back(line);
  s.Run(second);
}

// The instant of a device's status, written otherwise: in UTC, with a
// fraction, `shift` seconds later.
std::string StatusInstant(const e2e::Record& device, std::int64_t shift,
                          std::string_view fraction) {
  auto at = platform::ParseRFC3339(e2e::Field(device, "statusUpdateTimestamp"));
  EXPECT_TRUE(at);
  platform::Timestamp moved;
  moved.seconds = (at ? at->seconds : 0) + shift;
  std::string text = platform::FormatRFC3339Seconds(moved);  // "...Z"
  text.insert(text.size() - 1, fraction);
  return "\"" + text + "\"";
}

void OnlyTheDevicesThatChangedAreWritten(MirrorScenario& s) {
  s.FirstRun();
  const std::vector<std::string> ids = s.Ids(2, IsComputer, 3);
  // The same instant in another zone and with a fraction is the same to
  // Salesforce; a second later, or another name, is not.
  s.Change(ids[0], fmt::format(R"({{"statusUpdateTimestamp":{}}})",
                               StatusInstant(s.Device(ids[0]), 0, ".999")));
  s.Change(ids[1], fmt::format(R"({{"statusUpdateTimestamp":{}}})",
                               StatusInstant(s.Device(ids[1]), 1, "")));
  s.Change(ids[2], R"({"name":"PC-RENOMMÉ"})");
  MirrorExpected second{
      .recordsWritten = 4,
      .touched =
          std::set<std::string>{"asset " + ids[1], "asset " + ids[2], "licence " + s.SharedKey()},
      .assetsUnchanged = 73,
      .licencesUnchanged = 7,
      .lines = {s.UnchangedLine(0, 25, 2, 25, 3), s.UnchangedLine(1, 25, 2, 25, 3),
                s.UnchangedLine(2, 23, 3, 25, 3)}};
  const MirrorRun run = s.Run(second);
  EXPECT_EQ(e2e::Field(MirrorScenario::Asset(run.state, ids[2]), "Nom_d_hote__c"), "PC-RENOMMÉ");
}

void SerialNumbersClearedOrShared(MirrorScenario& s) {
  const MirrorRun first = s.FirstRun();
  // A device whose serial number links it to an Atera asset loses it;
  // another takes the serial number of a device of another organisation.
  std::string linked, other;
  for (const std::string& id : s.Ids(2, IsComputer)) {
    const bool hasLink =
        !e2e::Field(MirrorScenario::Asset(first.state, id), "Asset_RMM__c").empty();
    if (hasLink && linked.empty()) {
      linked = id;
    } else if (other.empty() && id != linked) {
      other = id;
    }
  }
  ASSERT_FALSE(linked.empty());
  ASSERT_FALSE(other.empty());
  const std::string borrowed = e2e::Field(s.Device(s.Ids(1, IsComputer, 1)[0]), "serialNumber");
  s.Change(linked, R"({"serialNumber":""})");
  std::string serial;
  platform::json::AppendString(serial, borrowed);
  s.Change(other, fmt::format(R"({{"serialNumber":{}}})", serial));
  const MirrorRun run = s.Run({.recordsWritten = 4,
                               .touched = std::set<std::string>{"asset " + linked, "asset " + other,
                                                                "licence " + s.SharedKey()},
                               .assetsUnchanged = 73,
                               .licencesUnchanged = 7,
                               .lines = {s.UnchangedLine(2, 23, 3, 25, 3)}});
  const e2e::Record cleared = MirrorScenario::Asset(run.state, linked);
  EXPECT_EQ(e2e::Field(cleared, "Serial_Number__c"), "");
  EXPECT_EQ(e2e::Field(cleared, "Asset_RMM__c"), "");
  EXPECT_EQ(e2e::Field(MirrorScenario::Asset(run.state, other), "Serial_Number__c"), borrowed);
  // The case does count what it means to: one serial number more missing,
  // one held twice.
  EXPECT_EQ(MirrorScenario::ReportCount(run.state, kMismatchCounts[0].label),
            MirrorScenario::ReportCount(first.state, kMismatchCounts[0].label) + 1);
  EXPECT_EQ(MirrorScenario::ReportCount(run.state, kMismatchCounts[2].label), 1);
}

// After the first run, the first organisation's three servers leave
// WithSecure, and with them every device of their subscription, whose key
// goes with their ids.
std::pair<std::vector<std::string>, std::string> ServersLeave(MirrorScenario& s) {
  s.FirstRun();
  const std::vector<std::string> servers = s.Ids(0, IsServer);
  EXPECT_EQ(servers.size(), 3u);
  const std::string key = servers.empty() ? "" : s.KeyOf(servers[0]);
  s.Remove(servers);
  return {servers, key};
}

void SubscriptionThatLostItsDevices(MirrorScenario& s) {
  const auto [servers, key] = ServersLeave(s);
  ASSERT_EQ(servers.size(), 3u);
  const std::string shared = s.SharedKey();
  MirrorExpected gone{
      .recordsWritten = 6,
      .touched = std::set<std::string>{"licence " + key, "licence " + shared, "asset " + servers[0],
                                       "asset " + servers[1], "asset " + servers[2]},
      .assetsUnchanged = 72,
      .licencesUnchanged = 6,
      .marked = 3,
      .zeroed = 1,
      .lines = {s.UnchangedLine(0, 22, 1, 22, 2), s.ZeroLine(0, key)}};
  for (const std::string& line : s.MarkingLines({{0, {3, 0}}})) gone.lines.push_back(line);
  const MirrorRun marked = s.Run(gone);
  EXPECT_EQ(e2e::Field(MirrorScenario::Licence(marked.state, key), "Quantite__c"), "0.0");
  MirrorScenario::ExpectMarkedByThisRun(marked, servers);

  // Next run: the licence stays at 0 and the assets stay marked, unwritten.
  MirrorExpected again{.recordsWritten = 2,
                       .touched = std::set<std::string>{"licence " + shared},
                       .assetsUnchanged = 72,
                       .licencesUnchanged = 6,
                       .lines = s.MarkingLines(),
                       .absent = {"quantity set to 0"}};
  const MirrorRun after = s.Run(again);
  EXPECT_EQ(e2e::Field(MirrorScenario::Licence(after.state, key), "Quantite__c"), "0.0");
  for (const std::string& id : servers) {
    EXPECT_EQ(e2e::Field(MirrorScenario::Asset(after.state, id), "Missing_Since__c"),
              e2e::Field(MirrorScenario::Asset(marked.state, id), "Missing_Since__c"));
  }
}

// A dry run says what it would set to 0 and mark, counts it, and writes
// nothing; the next run does it.
void DryRunWritesNothing(MirrorScenario& s) {
  const auto [servers, key] = ServersLeave(s);
  ASSERT_EQ(servers.size(), 3u);
  const std::string& org = s.Org(0).name;
  // The shared licence still holds the second organisation's values.
  MirrorExpected dry{
      .recordsWritten = 0,
      .touched = std::set<std::string>{},
      .assetsUnchanged = 72,
      .licencesUnchanged = 7,
      .marked = 3,
      .zeroed = 1,
      .lines = {s.UnchangedLine(0, 22, 1, 22, 2),
                fmt::format("[INFO] Dry run: would set the quantity of licence '{}' of '{}' to 0",
                            key, org),
                "[INFO] Dry run: would mark asset '", "[INFO] Dry run: would mark asset '",
                "[INFO] Dry run: would mark asset '",
                fmt::format("[INFO] Dry run: 3 assets of '{}' would be marked as missing from "
                            "withsecure, 0 no longer missing",
                            org)},
      .absent = {"quantity set to 0", fmt::format("of '{}' marked", org)},
      .dryRun = true};
  const MirrorRun run = s.Run(dry);
  EXPECT_THAT(run.job.result.out, HasSubstr("\nAssets absents de WithSecure : 3\n"));
  EXPECT_THAT(run.job.result.out, HasSubstr("\nLicences sans appareil : 1\n"));
  EXPECT_NE(e2e::Field(MirrorScenario::Licence(run.state, key), "Quantite__c"), "0.0");
  for (const std::string& id : servers)
    EXPECT_EQ(e2e::Field(MirrorScenario::Asset(run.state, id), "Missing_Since__c"), "") << id;
}

// The org refuses a licence at 0 (a validation rule): the refusal is logged
// and not counted, and the assets are marked all the same.
void RefusedMarking(MirrorScenario& s) {
  const auto [servers, key] = ServersLeave(s);
  ASSERT_EQ(servers.size(), 3u);
  const std::string shared = s.SharedKey();
  MirrorExpected refused{
      .recordsWritten = 5,
      .touched = std::set<std::string>{"licence " + shared, "asset " + servers[0],
                                       "asset " + servers[1], "asset " + servers[2]},
      .assetsUnchanged = 72,
      .licencesUnchanged = 6,
      .marked = 3,
      .lines = {s.UnchangedLine(0, 22, 1, 22, 2),
                fmt::format("[ERRO] Error marking what withsecure no longer lists for licence "
                            "'{}' of '{}':",
                            key, s.Org(0).name)},
      .absent = {"quantity set to 0"},
      .troubled = true,
      .refusedWrites = 1};
  for (const std::string& line : s.MarkingLines({{0, {3, 0}}})) refused.lines.push_back(line);
  const MirrorRun run = s.Run(refused);
  EXPECT_NE(e2e::Field(MirrorScenario::Licence(run.state, key), "Quantite__c"), "0.0");
  MirrorScenario::ExpectMarkedByThisRun(run, servers);
}

void RemovedDeviceComesBack(MirrorScenario& s) {
  s.FirstRun();
  const std::string id = s.Ids(2, IsComputer, 1)[0];
  const std::string key = s.KeyOf(id);
  const std::string shared = s.SharedKey();
  s.Remove({id});
  // Its licence has a device less.
  MirrorExpected gone{
      .recordsWritten = 4,
      .touched = std::set<std::string>{"asset " + id, "licence " + key, "licence " + shared},
      .assetsUnchanged = 74,
      .licencesUnchanged = 6,
      .marked = 1,
      .lines = {s.UnchangedLine(2, 24, 2, 24, 3)}};
  for (const std::string& line : s.MarkingLines({{2, {1, 0}}})) gone.lines.push_back(line);
  const MirrorRun marked = s.Run(gone);
  MirrorScenario::ExpectMarkedByThisRun(marked, {id});

  // Marked once.
  MirrorExpected still{.recordsWritten = 2,
                       .touched = std::set<std::string>{"licence " + shared},
                       .assetsUnchanged = 74,
                       .licencesUnchanged = 7,
                       .lines = s.MarkingLines()};
  s.Run(still);

  // Back: its mark is cleared, and its record holds every other value still.
  s.Restore({id});
  MirrorExpected back{
      .recordsWritten = 4,
      .touched = std::set<std::string>{"asset " + id, "licence " + key, "licence " + shared},
      .assetsUnchanged = 75,
      .licencesUnchanged = 6,
      .cleared = 1,
      .lines = {s.UnchangedLine(2, 25, 2, 25, 3)}};
  for (const std::string& line : s.MarkingLines({{2, {0, 1}}})) back.lines.push_back(line);
  const MirrorRun cleared = s.Run(back);
  // Cleared with a JSON null, in either write mode.
  EXPECT_TRUE(std::any_of(
      cleared.state.log.begin(), cleared.state.log.end(), [](const e2e::LoggedRequest& request) {
        return request.body.find(R"("Missing_Since__c":null)") != std::string::npos;
      }));
}

// Organisation `org`'s listing fails in the second run, after one of its
// devices left: nothing of it is marked, and no guard is needed to say so. Its
// devices may use another organisation's subscription, so nothing of any is
// marked. The first two share their computers' subscription, whose record the
// second wrote last: each of them that is listed writes it again.
void ListingThatFails(MirrorScenario& s, std::size_t org) {
  s.FirstRun();
  const std::string id = s.Ids(org, IsComputer, 1)[0];
  s.Remove({id});
  const std::string& name = s.Org(org).name;
  MirrorExpected failed{
      .recordsWritten = org == 1 ? 1 : 2,
      .touched = std::set<std::string>{"licence " + s.SharedKey()},
      .assetsUnchanged = 50,
      .absent = {fmt::format("of '{}' marked", name), "Mark vanished", "quantity set to 0"},
      .failedOrganizations = {org},
      .troubled = true};
  for (std::size_t o = 0; o < 3; ++o) {
    if (o == org) {
      failed.lines.push_back(
          fmt::format("[ERRO] Error getting devices from withsecure organizations '{}':", name));
      continue;
    }
    const std::size_t unchanged = o == 2 ? 3 : 2;
    failed.licencesUnchanged += static_cast<std::int64_t>(unchanged);
    failed.lines.push_back(s.UnchangedLine(o, 25, unchanged, 25, 3));
  }
  failed.lines.push_back(
      fmt::format("[WARN] Nothing marked as missing from withsecure and no licence set to 0 in "
                  "this run: the devices of '{}' were not all listed",
                  name));
  for (const std::string& line : s.MarkingLines({}, {org})) failed.lines.push_back(line);
  const MirrorRun run = s.Run(failed);
  for (const e2e::Record& asset : run.state.Records(kMirrorAssets))
    EXPECT_EQ(e2e::Field(asset, "Missing_Since__c"), "") << e2e::Field(asset, "ExternalID__c");
}

template <std::size_t Org>
void ListingFails(MirrorScenario& s) {
  ListingThatFails(s, Org);
}

// The third organisation is no longer listed at all, its devices with it:
// its records stay as they are, unmarked.
void OrganizationNoLongerListed(MirrorScenario& s) {
  s.FirstRun();
  s.RemoveOrganization(2);
  MirrorExpected gone{.recordsWritten = 2,
                      .touched = std::set<std::string>{"licence " + s.SharedKey()},
                      .assetsUnchanged = 50,
                      .licencesUnchanged = 4,
                      .lines = {s.UnchangedLine(0, 25, 2, 25, 3), s.UnchangedLine(1, 25, 2, 25, 3)},
                      .absent = {s.Org(2).name, "Mark vanished", "quantity set to 0"}};
  for (const std::string& line : s.MarkingLines({}, {2})) gone.lines.push_back(line);
  const MirrorRun run = s.Run(gone);
  for (const e2e::Record& device : s.Org(2).devices) {
    const std::string id = e2e::Field(device, "id");
    EXPECT_EQ(e2e::Field(MirrorScenario::Asset(run.state, id), "Missing_Since__c"), "") << id;
  }
}

// The organisation's assets to mark are `removed` of its `devices`, chosen
// among all its kinds, so that its server and mobile licences lose every
// device: `markedAll` says whether they are marked or the guard holds them.
void Vanished(MirrorScenario& s, std::size_t removed, bool markedAll) {
  s.FirstRun();
  const std::size_t devices = s.Org(2).devices.size();
  std::vector<std::string> ids = s.Ids(2, IsServer);
  for (const std::string& id : s.Ids(2, IsMobile)) ids.push_back(id);
  const std::size_t others = removed - std::min(removed, ids.size());
  for (const std::string& id : s.Ids(2, IsComputer, others)) ids.push_back(id);
  ids.resize(removed);
  const std::string computers = s.KeyOf(s.Ids(2, IsComputer, 1)[0]);
  const std::string servers = s.KeyOf(s.Ids(2, IsServer, 1)[0]);
  const std::string mobiles = s.KeyOf(s.Ids(2, IsMobile, 1)[0]);
  s.Remove(ids);

  const std::size_t left = devices - removed;
  MirrorExpected run{
      .recordsWritten = 2 + 1,  // the shared licence, the computers' licence
      .touched = std::set<std::string>{"licence " + s.SharedKey(), "licence " + computers},
      .assetsUnchanged =
          static_cast<std::int64_t>(left + s.Org(0).devices.size() + s.Org(1).devices.size()),
      .licencesUnchanged = 4,
      .lines = {s.UnchangedLine(2, left, 0, left, 1)}};
  if (markedAll) {
    run.recordsWritten += static_cast<std::int64_t>(removed) + 2;
    run.marked = static_cast<std::int64_t>(removed);
    run.zeroed = 2;
    run.touched->insert({"licence " + servers, "licence " + mobiles});
    for (const std::string& id : ids) run.touched->insert("asset " + id);
    run.anyOrder = {s.ZeroLine(2, servers), s.ZeroLine(2, mobiles)};
    for (const std::string& line : s.MarkingLines({{2, {static_cast<int>(removed), 0}}}))
      run.lines.push_back(line);
    run.absent = {"Mark vanished"};
  } else {
    run.troubled = true;
    run.lines.push_back(fmt::format(
        "[WARN] Mark vanished: would mark {} of {} assets of '{}' as missing; a listing this "
        "short is more likely a fault: nothing marked",
        removed, devices, s.Org(2).name));
    for (const std::string& line : s.MarkingLines()) run.lines.push_back(line);
    run.absent = {"quantity set to 0"};
  }
  const MirrorRun done = s.Run(run);
  if (markedAll) {
    MirrorScenario::ExpectMarkedByThisRun(done, ids);
  } else {
    for (const std::string& id : ids)
      EXPECT_EQ(e2e::Field(MirrorScenario::Asset(done.state, id), "Missing_Since__c"), "") << id;
    EXPECT_NE(e2e::Field(MirrorScenario::Licence(done.state, servers), "Quantite__c"), "0.0");
  }
}

// 13 of 25: more than 10, and more than half.
void ShortListingGuarded(MirrorScenario& s) { Vanished(s, 13, false); }
// 12 of 24: more than 10, but half, not more.
void TwelveOfTwentyFourMarked(MirrorScenario& s) { Vanished(s, 12, true); }
// 10 of 15: more than half, but not more than 10.
void TenOfFifteenMarked(MirrorScenario& s) { Vanished(s, 10, true); }

// An org where Missing_Since__c was never deployed: the marking stops the job
// before any write, and the skipping alone still runs.
void FieldMissingFromTheOrg(MirrorScenario& s) {
  s.Run({.exitStatus = 1,
         .recordsWritten = 0,
         .lines = {"[FTAL] Initializing Salesforce: ORVANSYNC_MARK_VANISHED needs the field "
                   "Asset_WithSecure__c.Missing_Since__c, which the org does not have"},
         .absent = {"unchanged in salesforce"},
         .troubled = true});
  s.SetMode("ORVANSYNC_MARK_VANISHED", false);
  s.FirstRun();
  s.Run({.recordsWritten = 2,
         .touched = std::set<std::string>{"licence " + s.SharedKey()},
         .assetsUnchanged = 75,
         .licencesUnchanged = 7,
         .lines = {s.UnchangedLine(2, 25, 3, 25, 3)},
         .absent = {"marked as missing"}});
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const MirrorCase kMirrorCases[] = {
    {"UnchangedInventoryIsNotWrittenAgain", kThreeOrganizations, UnchangedInventory},
    {"UnchangedInventoryOfOneOrganizationWritesNothing",
     {"--orgs", "1", "--devices-per-org", "25"},
     UnchangedInventoryOfOneOrganization},
    {"OnlyTheDevicesThatChangedAreWritten", kThreeOrganizations,
     OnlyTheDevicesThatChangedAreWritten},
    {"SerialNumbersClearedOrSharedAreWrittenAndCounted", kThreeOrganizations,
     SerialNumbersClearedOrShared},
    {"SubscriptionThatLostItsDevicesGoesToZeroOnce", kThreeOrganizations,
     SubscriptionThatLostItsDevices},
    {"RemovedDeviceIsMarkedOnceAndClearedWhenBack", kThreeOrganizations, RemovedDeviceComesBack},
    {"DryRunSaysWhatItWouldMarkAndWritesNothing", kThreeOrganizations, DryRunWritesNothing},
    {"RefusedMarkingIsLoggedAndNotCounted",
     With(kThreeOrganizations, {"--refuse", "Software_WithSecure__c.Quantite__c=0"}),
     RefusedMarking},
    // The second run's third listing (requests 4 to 6 of the device path).
    {"FailedListingMarksNothing",
     With(kThreeOrganizations, {"--fault-path", "/devices/v1/devices", "--error-on", "6"}),
     ListingFails<2>},
    {"ListingCutShortMarksNothing",
     With(kThreeOrganizations, {"--fault-path", "/devices/v1/devices", "--cut-on", "6"}),
     ListingFails<2>},
    {"FailedListingSharingASubscriptionMarksNothing",
     With(kThreeOrganizations, {"--fault-path", "/devices/v1/devices", "--error-on", "5"}),
     ListingFails<1>},
    {"OrganizationNoLongerListedIsLeftAlone", kThreeOrganizations, OrganizationNoLongerListed},
    {"ShortListingIsGuarded", kThreeOrganizations, ShortListingGuarded},
    {"TwelveOfTwentyFourAreMarked",
     {"--orgs", "3", "--devices-per-org", "24"},
     TwelveOfTwentyFourMarked},
    {"TenOfFifteenAreMarked", {"--orgs", "3", "--devices-per-org", "15"}, TenOfFifteenMarked},
    {"FieldMissingFromTheOrgStopsTheMarking",
     With(kThreeOrganizations, {"--sf-without-field", "Asset_WithSecure__c.Missing_Since__c"}),
     FieldMissingFromTheOrg},
};

void PrintTo(const MirrorCase& c, std::ostream* out) { *out << c.name; }

class JobMirror : public ::testing::TestWithParam<std::tuple<MirrorCase, const char*>> {};

TEST_P(JobMirror, RunAfterRun) {
  const auto& [c, batchSize] = GetParam();
  MirrorScenario scenario(batchSize);
  ASSERT_TRUE(scenario.Start(c.simArgs));
  c.steps(scenario);
}

INSTANTIATE_TEST_SUITE_P(Cases, JobMirror,
                         ::testing::Combine(::testing::ValuesIn(kMirrorCases),
                                            ::testing::Values("", "200")),
                         [](const ::testing::TestParamInfo<JobMirror::ParamType>& info) {
                           const std::string_view batchSize = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) +
                                  (batchSize.empty() ? "_OneByOne" : "_Batch");
                         });

}  // namespace
