#pragma once

// The real job program run against the simulator: the simulator on the port
// the job was built for, a run of the job with the demo credentials, and what
// a complete run ought to leave in Salesforce for the simulator's inventory.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/in_process_sim.h"
#include "support/run_process.h"

namespace e2e {

// The REST API root of the API version the job speaks.
constexpr char kRest[] = "/services/data/v51.0";

// A JSON object flattened to text: nested members as "a.b", numbers and flags
// as their JSON text; null members and arrays are left out, which is also how
// the simulated Salesforce keeps empty text.
using Record = std::map<std::string, std::string>;

// Field value, empty text when the record does not have it.
std::string Field(const Record& record, const std::string& name);

struct LoggedRequest {
  std::uint64_t number = 0;
  std::string method;
  std::string target;
  int status = 0;
  std::string fault;
  std::string body;
};

struct Message {
  std::string title;
  std::string text;
};

// An Adaptive Card that the Workflows webhook took.
struct Card {
  std::string title;                                       // the first text block
  std::vector<std::pair<std::string, std::string>> facts;  // (title, value) in order
  std::vector<std::string> attention;                      // text blocks in that colour
};

struct State {
  std::int64_t requests = 0;
  std::map<std::string, std::int64_t> faults;          // injected faults by kind
  std::map<std::string, std::vector<Record>> records;  // by object type
  std::vector<Message> messages;
  std::vector<Card> cards;
  std::vector<LoggedRequest> log;

  const std::vector<Record>& Records(const std::string& type) const;
  // Records of a type by the value of one field (which should be unique).
  std::map<std::string, Record> RecordsBy(const std::string& type, const std::string& field) const;
};

struct Organization {
  std::string id;
  std::string name;
  std::vector<Record> devices;  // in listing order
};

using Inventory = std::vector<Organization>;

// The simulator in this process, serving on the port the job program was
// built for.
class Sim {
 public:
  Sim() = default;
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // Takes orvansync-sim's options (without --port). Waits a while for the
  // port when another run still holds it.
  ::testing::AssertionResult Start(std::vector<std::string> args);

  State ReadState() const;
  // Service requests received so far; cheap enough to ask between two of them.
  std::uint64_t Requests() const;
  Inventory ReadInventory() const;
  // A Salesforce session of the demo user, as "Authorization" header value.
  std::string SessionBearer() const;
  // PATCH of one record's fields through the REST interface; the status.
  int PatchRecord(const std::string& type, const std::string& id, const std::string& json) const;
  // What WithSecure lists from now on: POST /_sim/{change} ("devices/remove",
  // "devices/restore", "devices/change", "organizations/remove" or
  // "organizations/restore") with its JSON body; the status.
  int ChangeInventory(std::string_view change, const std::string& json) const;
  // GET /_sim/counts: requests per service, writes, API usage, records.
  std::map<std::string, std::int64_t> ReadCounts() const;

 private:
  testsupport::InProcessSim sim_;
};

// The bodies of the simulator's inventory changes: a JSON list of texts
// (device ids hold quotes and backslashes), and {"id":ID,"set":MEMBERS} with
// MEMBERS already JSON.
std::string IdList(const std::vector<std::string>& ids);
std::string DeviceChange(std::string_view id, std::string_view members);

// The job's environment: demo credentials, debug log level.
std::map<std::string, std::string> DemoEnv();
std::string WebhookUrl(std::string_view key = "demo-key");
// The simulator's Workflows webhook, signed with `sig`.
std::string WorkflowUrl(std::string_view sig = "demo-sig");

struct JobRun {
  testsupport::RunResult result;
  // Log lines of standard output as "[LEVEL] message", the date and time cut
  // off; a message spanning several lines keeps its line feeds.
  std::vector<std::string> log;
};

// Runs the job in an empty working directory with DemoEnv() and then
// `overrides`, and checks that no secret was written to its standard output or
// error: none of its environment (the WithSecure secret, the Salesforce
// password, token and client secret, the webhook address's path and query and
// a proxy's password, these also percent-decoded), no assertion or private
// key, and none of the bearer tokens and session ids that the simulator on the
// job's port issued.
JobRun RunJob(const std::map<std::string, std::string>& overrides = {});

// The same with another build of the job program, whose service addresses
// are its own.
JobRun RunJobProgram(const std::string& program,
                     const std::map<std::string, std::string>& overrides);

// The same, but the job is killed with SIGKILL as soon as `killWhen` holds
// (asked every few milliseconds); result.killed tells whether it was.
JobRun RunJobKilledWhen(const std::map<std::string, std::string>& overrides,
                        std::function<bool()> killWhen);

// What must never appear in a run's output: the secrets of its environment,
// then the credentials the simulator on the job's port has issued, if one runs.
std::vector<std::string> SecretsOf(const std::map<std::string, std::string>& env);

// The first lines of a run whose start-up succeeds, without a .env file.
std::vector<std::string> StartupLog();

// The last line of every run that gets as far as its end, with its duration.
inline constexpr char kClosingLine[] = R"(\[INFO\] orvansync ended in ([0-9]+h)?([0-9]+m)?[0-9]+s)";

// `a` followed by `b`: expected log lines, command-line arguments.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b);

// "[LEVEL] date time message" lines into "[LEVEL] message"; lines without the
// prefix continue the previous message.
std::vector<std::string> ParseLog(std::string_view out);

// The counters of the Teams report.
struct Counters {
  std::int64_t assetsTotal = 0, assetsSuccess = 0, assetsErrors = 0;
  std::int64_t licenceTotal = 0, licenceSuccess = 0, licenceErrors = 0;
  bool operator==(const Counters&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Counters& c);

// Reads the counters from the report text, which must follow the report's
// format exactly (dates and run time included); nothing when it does not.
std::optional<Counters> ParseReport(std::string_view text);
// The same from a card's facts, which must be the report's, in its order.
std::optional<Counters> ParseCardReport(const Card& card);

// What went wrong in a run, so that the expected outcome can leave it out.
struct Failures {
  std::set<std::string> organizations = {};                     // ids of skipped organisations
  std::set<std::pair<std::string, std::string>> licences = {};  // (organisation id, key) not pushed
  std::set<std::string> assets = {};                            // ids of devices whose push failed
};

struct Expected {
  std::map<std::string, Record> licences;  // by external id: the fields the job writes
  std::set<std::string> assets;            // device ids that land in Salesforce
  Counters counters;
  std::vector<std::string> debugLines;  // "[DBUG] ... for <organisation>", in order
};

// The outcome of a run over `inventory` in which exactly `failures` failed.
Expected ExpectedRun(const Inventory& inventory, const Failures& failures = {});

// Compares the licence and asset records of `state` with `expected`, field by
// field for every asset of `inventory` that should have landed; an asset's
// licence and Atera links are looked up in `state` by subscription key and
// serial number.
void ExpectSalesforceHolds(const State& state, const Inventory& inventory,
                           const Expected& expected);

}  // namespace e2e
