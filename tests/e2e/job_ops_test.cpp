// What an administrator relies on, through the real program against the
// simulator: the command line, the dry run and the metrics file.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/local_server.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

#include "job_harness.h"
#include "support/lines.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string and
// no error, so a missing metrics file shows up only in the checks on its content.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty lines in the middle are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The requests of the simulator's log after request number `after`.
std::vector<e2e::LoggedRequest> RequestsAfter(const e2e::State& state, std::int64_t after) {
  std::vector<e2e::LoggedRequest> requests;
  for (const e2e::LoggedRequest& r : state.log) {
    if (static_cast<std::int64_t>(r.number) > after) requests.push_back(r);
  }
  return requests;
}

// Deliberately broad: a request on /sobjects/ counts whatever its method, and so does a post to
// the Teams webhook. Token requests and queries, which a dry run may make, do not match.
bool IsWrite(const e2e::LoggedRequest& r) {
  return r.target.find("/sobjects/") != std::string::npos || r.method == "PATCH" ||
         r.method == "DELETE" || r.target.starts_with("/webhook/");
}

// Counts the lookups only, so that runs which differ in their writes can still be compared by what
// they read.
std::int64_t Queries(const std::vector<e2e::LoggedRequest>& requests) {
  return std::count_if(requests.begin(), requests.end(), [](const e2e::LoggedRequest& r) {
    return r.method == "GET" && r.target.find("/query") != std::string::npos;
  });
}

// --help and --version answer before anything else happens: not even a .env
// that would break start-up, a full environment or a metrics file change that.
TEST(JobCommandLine, HelpAndVersionPrintAndExitWithoutReadingOrConnecting) {
  // The simulator runs although nothing should contact it: its request count is what proves that
  // at the end.
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "1", "--devices-per-org", "2"}));
  testsupport::TempDir dir;
  ASSERT_TRUE(dir.WriteFile(".env", "LOG_LEVEL=debug\nthis is not an env file\n"));
  // The program is started through RunProcess and not RunJob, so the test hands over the whole
  // environment itself. With it in place, a run that went ahead would have the settings to
  // connect.
  std::map<std::string, std::string> env = e2e::DemoEnv();
  env["ORVANSYNC_METRICS_FILE"] = (dir.path() / "orvansync.prom").string();
  env["ORVANSYNC_DRY_RUN"] = "not a valid value";

  const std::string origin = fmt::format("127.0.0.1:{}", ORVANSYNC_E2E_PORT);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> contains;
  };
  // The second case passes both options and expects the version text, so the first option decides.
  const Case cases[] = {
      {{"--help"},
       {"Usage: orvansync [--help | --version]\n", "\n  ORVANSYNC_DRY_RUN ",
        "\n  ORVANSYNC_METRICS_FILE ", "\n  SALESFORCE_JWT_KEY_FILE ", "\nExit status:\n",
        "orvansync(1)"}},
      {{"--version", "--help"},
       {"WithSecure API: http://" + origin + "/\n", "Salesforce login: http://" + origin + "\n",
        "\nlibcurl "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The working directory is the one holding the malformed .env, so the program would meet that
    // file if it read one.
    auto run = testsupport::RunProcess(
        {.program = ORVANSYNC_E2E_BINARY, .args = c.args, .env = env, .workingDir = dir.path()});
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exitStatus, 0);
    EXPECT_EQ(run->err, "");
    for (const std::string& text : c.contains) EXPECT_THAT(run->out, HasSubstr(text));
    EXPECT_THAT(run->out, Not(HasSubstr("[INFO]")));
  }
  EXPECT_EQ(sim.ReadState().requests, 0);
  // The variable named this path, so a file here would mean that the run had gone as far as
  // writing metrics.
  EXPECT_FALSE(fs::exists(dir.path() / "orvansync.prom"));
}

// Every log line and report line of a dry run, apart.
struct DryRunOutcome {
  // The outcome of the process itself, with its log and its raw output; the fields below are
  // derived from it or from the simulator's log.
  e2e::JobRun run;
  std::vector<std::string> plans;             // "[INFO] Dry run: would ..." lines, sorted
  std::map<std::string, std::string> report;  // label -> value, from standard output
  std::vector<e2e::LoggedRequest> requests;   // what the run asked of the simulator
};

// Notes the simulator's request count, runs the job, then splits what came out: plan lines from
// the log, report lines from standard output, and the requests numbered after that count. Callers
// must switch the dry run on in env; this function does not.
DryRunOutcome RunDry(const e2e::Sim& sim, const std::map<std::string, std::string>& env) {
  const std::int64_t before = sim.ReadState().requests;
  // Only the first member is given; the others start empty and are filled below.
  DryRunOutcome dry{e2e::RunJob(env)};
  for (const std::string& line : dry.run.log) {
    if (line.starts_with("[INFO] Dry run: would ")) dry.plans.push_back(line);
  }
  // Sorted so that the comparison with ExpectedPlans() does not depend on processing order.
  // Duplicates stay, so a licence announced twice still fails the test.
  std::sort(dry.plans.begin(), dry.plans.end());
  // Standard output carries log lines and report together; whatever does not start with a level
  // tag is taken as report. Being static, the pattern is compiled once for all calls.
  static const RE2 logLine(R"(\[(FTAL|ERRO|WARN|INFO|DBUG)\] .*)");
  for (const std::string& line : TextLines(dry.run.result.out)) {
    if (RE2::FullMatch(line, logLine)) continue;
    // Splits at the first " : ", so "Durée : x" becomes label "Durée" and value "x", and later
    // colons stay in the value. A line without the separator becomes a label with an empty value,
    // which lets the caller look up a heading by its text.
    const auto colon = line.find(" : ");
    dry.report[colon == std::string::npos ? line : line.substr(0, colon)] =
        colon == std::string::npos ? "" : line.substr(colon + 3);
  }
  // Read after the process has ended, so the list covers the complete run.
  dry.requests = RequestsAfter(sim.ReadState(), before);
  return dry;
}

// Turns the printed report back into counters to compare with those computed from the inventory.
// The values are positional: total, succeeded and failed, first for assets, then for licences. A
// label that is absent gives -1, which no real count can equal.
e2e::Counters ReportCounters(const std::map<std::string, std::string>& report) {
  auto number = [&](const char* label) {
    auto it = report.find(label);
    return it == report.end() ? -1 : std::stoll(it->second);
  };
  return {
      number("Assets au total dans WithSecure"),    number("Assets en succès dans Salesforce"),
      number("Assets en erreur dans Salesforce"),   number("Licences au total dans WithSecure"),
      number("Licences en succès dans Salesforce"), number("Licences en erreur dans Salesforce")};
}

// The lines a dry run logs for an inventory: each licence with a key (once
// per organisation), and each asset whose licence has one.
std::vector<std::string> ExpectedPlans(const e2e::Inventory& inventory, const char* licenceVerb) {
  std::vector<std::string> plans;
  for (const e2e::Organization& org : inventory) {
    // Declared inside the loop, so a key is forgotten at the next organisation: one shared by two
    // organisations is expected twice.
    std::set<std::string> keys;
    for (const e2e::Record& device : org.devices) {
      const std::string key = e2e::Field(device, "subscription.key");
      // A device without a key yields neither a licence line nor an asset line.
      if (key.empty()) continue;
      // insert().second is true only for a key not yet seen. Two devices sharing a key within an
      // organisation therefore give one licence line and two asset lines.
      if (keys.insert(key).second) {
        plans.push_back(fmt::format("[INFO] Dry run: would {} licence '{}'", licenceVerb, key));
      }
      plans.push_back(fmt::format("[INFO] Dry run: would upsert asset '{}' (device {})",
                                  e2e::Field(device, "name"), e2e::Field(device, "id")));
    }
  }
  // The same order as RunDry() gives its plans, so the two vectors can be compared directly.
  std::sort(plans.begin(), plans.end());
  return plans;
}

// Both write modes: one request per record, and batches of seven (small
// enough that an organisation takes several).
class JobDryRun : public ::testing::TestWithParam<const char*> {
 protected:
  // The run's variables with the batch size of this case.
  std::map<std::string, std::string> Env(std::map<std::string, std::string> env) const {
    // Set in both modes: an empty value selects one request per record. With "7", an organisation
    // of 20 devices takes up to three batches, 7 + 7 + 6.
    env["SALESFORCE_BATCH_SIZE"] = GetParam();
    return env;
  }
};

// The parameter is a C string, so a terminator as first character means the empty one. The suffix
// has to be spelled out because GoogleTest accepts only letters, digits and underscores in test
// names.
INSTANTIATE_TEST_SUITE_P(WriteModes, JobDryRun, ::testing::Values("", "7"), [](const auto& info) {
  return std::string(*info.param == '\0' ? "OneByOne" : "Batch");
});

// Three runs on one simulator, whose order matters: a dry run on an empty org, a real run that
// creates the records, and a dry run that finds them. The lookups must be equally many in all
// three.
TEST_P(JobDryRun, ReadsWhatARealRunReadsWritesNothingAndPrintsTheReport) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "3", "--devices-per-org", "20"}));
  const e2e::Inventory inventory = sim.ReadInventory();
  const e2e::Expected expected = e2e::ExpectedRun(inventory);

  // On an empty organisation every licence would be created, and its assets
  // go through as they would once it is.
  const DryRunOutcome first = RunDry(sim, Env({{"ORVANSYNC_DRY_RUN", "1"}}));
  ASSERT_EQ(first.run.result.exitStatus, 0) << first.run.result.out << first.run.result.err;
  // The notice is the second log line, so it stands ahead of any plan.
  EXPECT_EQ(first.run.log[1],
            "[INFO] Dry run: nothing is written to Salesforce nor posted to Teams.");
  EXPECT_EQ(first.plans, ExpectedPlans(inventory, "create"));
  EXPECT_EQ(ReportCounters(first.report), expected.counters);
  EXPECT_TRUE(first.report.contains("Résumé pour la tâche orvansync"));
  EXPECT_TRUE(first.report.contains("Date de début"));
  EXPECT_TRUE(first.report.contains("Durée"));
  for (const e2e::LoggedRequest& r : first.requests)
    EXPECT_FALSE(IsWrite(r)) << r.method << " " << r.target;
  const e2e::State untouched = sim.ReadState();
  EXPECT_TRUE(untouched.Records("Software_WithSecure__c").empty());
  EXPECT_TRUE(untouched.Records("Asset_WithSecure__c").empty());
  EXPECT_TRUE(untouched.messages.empty());

  // The real run counts the same, and makes the same reads.
  const std::int64_t before = sim.ReadState().requests;
  const e2e::JobRun real = e2e::RunJob(Env({{"ORVANSYNC_DRY_RUN", "false"}}));
  ASSERT_EQ(real.result.exitStatus, 0) << real.result.out;
  const e2e::State afterReal = sim.ReadState();
  // Exactly one message: the real run's report, with none left by the dry run before it.
  ASSERT_EQ(afterReal.messages.size(), 1u);
  EXPECT_EQ(e2e::ParseReport(afterReal.messages[0].text), ReportCounters(first.report));
  // Compares the number of lookups, not their targets.
  EXPECT_EQ(Queries(RequestsAfter(afterReal, before)), Queries(first.requests));
  // Batches look up many records a query: far fewer than one per record.
  if (*GetParam() != '\0') {
    EXPECT_LT(Queries(first.requests), expected.counters.assetsTotal / 2);
  }

  // Once the records stand, every licence would be updated; still nothing is
  // written.
  const DryRunOutcome second = RunDry(sim, Env({{"ORVANSYNC_DRY_RUN", "true"}}));
  ASSERT_EQ(second.run.result.exitStatus, 0);
  // The real run has created the licences, so the verb changes from "create" while the list stays
  // the same.
  EXPECT_EQ(second.plans, ExpectedPlans(inventory, "update"));
  EXPECT_EQ(ReportCounters(second.report), expected.counters);
  EXPECT_EQ(Queries(second.requests), Queries(first.requests));
  for (const e2e::LoggedRequest& r : second.requests)
    EXPECT_FALSE(IsWrite(r)) << r.method << " " << r.target;
  // Still the one message of the real run; this dry run added none.
  EXPECT_EQ(sim.ReadState().messages.size(), 1u);
}

TEST(JobDryRunValue, UnknownValueEndsTheStartUpBeforeAnyRequest) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "1", "--devices-per-org", "2"}));
  // The value is matched exactly: "TRUE" shows that case matters, " 1" that spaces are not
  // trimmed, and "2" that other numbers do not count as true.
  for (const char* value : {"yes", "TRUE", " 1", "2"}) {
    SCOPED_TRACE(value);
    const e2e::JobRun run = e2e::RunJob({{"ORVANSYNC_DRY_RUN", value}});
    EXPECT_EQ(run.result.exitStatus, 1);
    // The whole log is two lines, so the value is checked directly after the first start-up line.
    EXPECT_EQ(run.log,
              (std::vector<std::string>{
                  e2e::StartupLog()[0],
                  fmt::format("[FTAL] Environment variable ORVANSYNC_DRY_RUN has an invalid value "
                              "'{}': allowed are 1 or true (dry run), 0, false or empty (normal "
                              "run)",
                              value)}));
  }
  EXPECT_EQ(sim.ReadState().requests, 0);
}

// The metrics file after runs that end every way a run can end. Each starts
// from the file of an earlier successful run, whose last success must survive
// a failure.
TEST(JobMetrics, EveryEndOfARunLeavesItsMetrics) {
  const e2e::Counters none;
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::map<std::string, std::string> env;
    int exitStatus;
    // Separate from the exit status: when Teams answers but does not accept the report, the run
    // still exits with 0 and this is false.
    bool delivered;
    bool counted;  // the counters of a whole run, else all 0
    // Stays 0 for runs that end before the organisations have been listed.
    std::int64_t listed = 0;
    std::int64_t failed = 0;  // that many first organisations skipped, in no counter
  };
  // Nothing listens on this port, so the post to Teams fails to connect instead of getting an
  // answer.
  const int closed = testsupport::ClosedLoopbackPort();
  // The last case ends with status 1 and yet keeps its full counters: the records are already
  // synchronised when the report fails to go out.
  const Case cases[] = {
      {"completed run", {}, {}, 0, true, true, 2},
      {"report not accepted", {"--teams-answer", "0"}, {}, 0, false, true, 2},
      {"missing variable", {}, {{"TEAMS_URL", ""}}, 1, false, false},
      {"refused token", {}, {{"WITHSECURE_SECRET", "wrong"}}, 1, false, false},
      {"failed organisation listing",
       {"--fault-path", "/organizations/", "--error-on", "1"},
       {},
       1,
       false,
       false},
      {"devices of an organisation not listed",
       {"--fault-path", "/devices/", "--error-on", "1"},
       {},
       0,
       true,
       true,
       2,
       1},
      {"Teams unreachable",
       {},
       {{"TEAMS_URL", fmt::format("http://127.0.0.1:{}/webhook/demo-key", closed)}},
       1,
       false,
       true,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own simulator options. The Sim goes out of scope at the end of the loop
    // body, before the next one starts on the same port.
    e2e::Sim sim;
    std::vector<std::string> args = {"--orgs", "2", "--devices-per-org", "6"};
    args.insert(args.end(), c.sim.begin(), c.sim.end());
    ASSERT_TRUE(sim.Start(args));
    const e2e::Inventory inventory = sim.ReadInventory();
    e2e::Failures failures;
    // The fault hits the first request for devices, so the skipped organisation is taken to be
    // inventory[0]. This holds as long as the job handles organisations in inventory order.
    for (std::int64_t i = 0; i < c.failed; ++i) failures.organizations.insert(inventory[i].id);
    const e2e::Expected expected = e2e::ExpectedRun(inventory, failures);

    testsupport::TempDir dir;
    const fs::path file = dir.path() / "orvansync.prom";
    // 1000 is far below any current timestamp, so a value carried over from this file cannot be
    // mistaken for a new one.
    ASSERT_TRUE(dir.WriteFile("orvansync.prom",
                              "# TYPE orvansync_last_success_timestamp_seconds gauge\n"
                              "orvansync_last_success_timestamp_seconds 1000\n"));
    std::map<std::string, std::string> env = c.env;
    env["ORVANSYNC_METRICS_FILE"] = file.string();
    // Whole seconds taken before the run starts, so a run that ends within the same second still
    // satisfies lastRun >= began.
    const std::int64_t began = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    const e2e::JobRun run = e2e::RunJob(env);
    EXPECT_EQ(run.result.exitStatus, c.exitStatus) << run.result.out;

    auto m = testsupport::MetricSamples(Read(file));
    const e2e::Counters want = c.counted ? expected.counters : none;
    EXPECT_EQ(m["orvansync_organizations_listed"], std::to_string(c.listed));
    EXPECT_EQ(m["orvansync_organizations_failed"], std::to_string(c.failed));
    EXPECT_EQ(
        (e2e::Counters{
            std::stoll(m["orvansync_assets_listed"]), std::stoll(m["orvansync_assets_success"]),
            std::stoll(m["orvansync_assets_errors"]), std::stoll(m["orvansync_licences_listed"]),
            std::stoll(m["orvansync_licences_success"]),
            std::stoll(m["orvansync_licences_errors"])}),
        want);
    EXPECT_EQ(m["orvansync_exit_status"], std::to_string(c.exitStatus));
    EXPECT_EQ(m["orvansync_report_delivered"], c.delivered ? "1" : "0");
    const std::int64_t lastRun = std::stoll(m["orvansync_last_run_timestamp_seconds"]);
    EXPECT_GE(lastRun, began);
    // A successful run records its own timestamp as last success, even if the report was not
    // accepted. A failed run has to read the old file and carry its 1000 over.
    EXPECT_EQ(m["orvansync_last_success_timestamp_seconds"],
              c.exitStatus == 0 ? std::to_string(lastRun) : "1000");
    // Runs that ended early are not held to a duration above zero.
    if (c.counted) {
      EXPECT_GT(std::stod(m["orvansync_run_duration_seconds"]), 0.0);
    }
    // The temporary file went by rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// Prometheus's own checker reads the file as node_exporter would serve it:
// names, types and help texts of a run that ends well, of one with failures
// and of one that never starts.
TEST(JobMetrics, PrometheusCheckerAcceptsTheFile) {
  const std::string promtool = ORVANSYNC_PROMTOOL;
  // The path is fixed at build time and may be empty, which is tested first. GTEST_SKIP returns
  // from the test and reports it as skipped, not failed.
  if (promtool.empty() || access(promtool.c_str(), X_OK) != 0)
    GTEST_SKIP() << "promtool is missing: install prometheus (scripts/setup does) to run this test";
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::map<std::string, std::string> env;
    int exitStatus;
    bool failures;
  };
  // The second case combines two faults: one organisation's devices are not listed, and the org
  // refuses computers among the assets of the others. Both kinds of failure metric are then above
  // zero.
  const Case cases[] = {
      {"completed run", {}, {}, 0, false},
      {"failing organisation and refused records",
       {"--fault-path", "/devices/", "--error-on", "1", "--refuse",
        "Asset_WithSecure__c.Type__c=computer"},
       {},
       0,
       true},
      {"failed start-up", {}, {{"WITHSECURE_SECRET", "wrong"}}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(e2e::Concat({"--orgs", "3", "--devices-per-org", "6"}, c.sim)));
    testsupport::TempDir dir;
    const std::string file = (dir.path() / "orvansync.prom").string();
    std::map<std::string, std::string> env = c.env;
    env["ORVANSYNC_METRICS_FILE"] = file;
    const e2e::JobRun run = e2e::RunJob(env);
    ASSERT_EQ(run.result.exitStatus, c.exitStatus) << run.result.out;
    // Makes sure that the checker really sees non-zero failure values in this case and not another
    // file of a run that went well.
    if (c.failures) {
      // The file does hold failures.
      auto m = testsupport::MetricSamples(Read(file));
      EXPECT_EQ(m["orvansync_organizations_failed"], "1");
      EXPECT_NE(m["orvansync_assets_errors"], "0");
    }

    // promtool reads the metrics on its standard input.
    const auto checked = testsupport::RunProcess(
        {.program = "/bin/sh",
         .args = {"-c", "exec \"$0\" check metrics <\"$1\"", promtool, file}});
    // The shell received promtool's path as $0 and the file as $1, so neither has to be escaped
    // inside the script. Because of exec, the exit status checked below is promtool's own.
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->exitStatus, 0) << checked->out << checked->err;
    // Stricter than the exit status: a mere remark from the checker fails the test too.
    EXPECT_EQ(checked->out + checked->err, "");
  }
}

TEST(JobMetrics, UnwritableFileIsAWarningAndTheRunEndsAsItWould) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "1", "--devices-per-org", "3"}));
  // The directory does not exist, so the failure comes at the temporary file, before any rename.
  const e2e::JobRun run = e2e::RunJob({{"ORVANSYNC_METRICS_FILE", "/nonexistent/orvansync.prom"}});
  EXPECT_EQ(run.result.exitStatus, 0);
  // Only the start is compared, because the system's own error text follows. As the last log line,
  // it also shows that the metrics are written after the rest of the run.
  EXPECT_THAT(run.log.back(), StartsWith("[WARN] Metrics file '/nonexistent/orvansync.prom' not "
                                         "written: cannot create a temporary file: "));
  // The report still went out, so the failed write cost the run nothing but its metrics.
  EXPECT_EQ(sim.ReadState().messages.size(), 1u);
}

}  // namespace
