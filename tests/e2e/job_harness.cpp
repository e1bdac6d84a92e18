/*
 * Runs the real job program as a child process against a simulator on one fixed local port, and
 * works out independently what the job should have stored, counted and logged. Simulator answers
 * are flattened into records of dotted names and text, so that inventory, stored and expected
 * records can be looked up and compared alike. A test starts the simulator, reads its inventory,
 * runs the job and then reads the state. ExpectedRun turns the inventory and the known failures
 * into counters and records, which ExpectSalesforceHolds checks against that state. Every run that
 * starts also has its stdout and stderr searched for the secrets it was given or issued.
 */
#include "job_harness.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <re2/re2.h>
#include <simdjson.h>

#include "platform/form.h"
#include "platform/json_writer.h"
#include "platform/timestamp.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

// Set by the build. The simulator listens here, Client connects here and the webhook addresses
// point here, so all of them have to agree.
constexpr int kPort = ORVANSYNC_E2E_PORT;
// The account ExpectedRun expects in Compte__c of every licence.
constexpr const char* kAccount = "0012p00002MLt0VAAT";

// A part of an address that is secret, as written and as a server may quote
// it back: percent-decoded, and for a query with "+" as a blank too.
void AddAsWrittenAndRead(std::vector<std::string>& secrets, std::string_view part) {
  // "a%2Fb+c" yields "a%2Fb+c", "a/b+c" and "a/b c".
  for (std::string form :
       {std::string(part), platform::PercentDecode(part), platform::PercentDecode(part, true)}) {
    // A part without escapes or "+" gives the same text three times; it is kept once, so that a
    // leak is not reported repeatedly.
    if (std::find(secrets.begin(), secrets.end(), form) == secrets.end())
      secrets.push_back(std::move(form));
  }
}

// Walks nested objects and joins their keys with dots: {"os":{"name":"X"}} becomes out["os.name"]
// = "X". Callers look members up by these joined names, for example "subscription.key" or
// "company.id".
void Flatten(simdjson::dom::element element, const std::string& name, Record& out) {
  switch (element.type()) {
    case simdjson::dom::element_type::OBJECT: {
      simdjson::dom::object object;
      if (element.get(object)) return;
      for (auto [key, value] : object) {
        // The outermost object has an empty name, and its keys must not begin with a dot.
        Flatten(value, name.empty() ? std::string(key) : name + "." + std::string(key), out);
      }
      return;
    }
    case simdjson::dom::element_type::STRING: {
      std::string_view text;
      if (!element.get(text)) out[name] = std::string(text);
      return;
    }
    // Left out instead of stored as text, so that Field gives "" for a null just as for a missing
    // member. This matches Put, which leaves empty values out of expected records.
    case simdjson::dom::element_type::ARRAY:
    case simdjson::dom::element_type::NULL_VALUE:
      return;
    default:
      // Numbers and booleans keep their JSON spelling, so a quantity answered as 3.0 is the text
      // "3.0", the form ExpectedRun builds.
      out[name] = simdjson::minify(element);
  }
}

Record FlattenObject(simdjson::dom::element element) {
  Record record;
  Flatten(element, "", record);
  return record;
}

// A missing key and a value that is not a string both give "", so callers cannot tell them from an
// empty string.
std::string Text(simdjson::dom::element element, const char* key) {
  std::string_view text;
  if (element[key].get(text)) return "";
  return std::string(text);
}

// Gives -1 for a missing or non-integer member, which keeps it apart from a real 0.
std::int64_t Int(simdjson::dom::element element, const char* key) {
  std::int64_t n = 0;
  if (element[key].get(n)) return -1;
  return n;
}

httplib::Client Client() {
  httplib::Client client("127.0.0.1", kPort);
  // Paths are sent exactly as the caller wrote them; anything that needs escaping must be escaped
  // already.
  client.set_url_encode(false);
  client.set_read_timeout(30, 0);
  return client;
}

// A failed fetch is recorded as a test failure and returns "". That is not valid JSON, so the
// caller's parse fails too and it returns an empty result instead of stopping the test program.
std::string GetBody(const std::string& path) {
  auto res = Client().Get(path);
  if (!res || res->status != 200) {
    ADD_FAILURE() << "GET " << path << " failed";
    return "";
  }
  return res->body;
}

// Empty text is never stored (the simulated Salesforce keeps null instead),
// so an expected record leaves it out as well.
void Put(Record& record, const std::string& name, const std::string& value) {
  if (!value.empty()) record[name] = value;
}

// A date-time as the simulated Salesforce gives it back: UTC, milliseconds.
// The job writes whole seconds, so the fraction of the source is dropped.
std::string StoredDateTime(const std::string& rfc3339) {
  platform::Timestamp instant;
  // Empty text skips the parse and keeps the default instant, so a device without a timestamp is
  // still expected to have a date-time, not a missing field.
  if (!rfc3339.empty()) {
    auto parsed = platform::ParseRFC3339(rfc3339);
    // Returned in place of a date so that the comparison fails and its message shows the offending
    // source text.
    if (!parsed) return "unparsable source instant " + rfc3339;
    instant = *parsed;
  }
  using namespace std::chrono;
  sys_seconds time{seconds(instant.seconds)};
  // Splits the instant into a date and the time within that day. For 90061 seconds the day is
  // 1970-01-02 and 3661 seconds remain, giving "1970-01-02T01:01:01.000+0000". floor, unlike a
  // plain cast, also rounds down before 1970, so the remainder is never negative.
  sys_days day = floor<days>(time);
  year_month_day date{day};
  hh_mm_ss clock{time - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000+0000", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

// The fields compared for each asset, the same names ExpectedAsset fills. A field added there but
// not here would never be checked.
constexpr const char* kAssetFields[] = {"ExternalID__c",
                                        "Licence__c",
                                        "Asset_RMM__c",
                                        "Type__c",
                                        "Nom_d_hote__c",
                                        "Model__c",
                                        "Serial_Number__c",
                                        "IP_Address__c",
                                        "Public_Address__c",
                                        "MAC_Address__c",
                                        "Last_User__c",
                                        "Protection_Status__c",
                                        "OS__c",
                                        "Version__c",
                                        "Last_Contact_Date__c",
                                        "Registration_Date__c"};

// The licence fields compared, matching those ExpectedRun sets. The record's Id is not among them,
// as the simulated org assigns it.
constexpr const char* kLicenceFields[] = {"ExternalID__c", "Compte__c", "Organization_Name__c",
                                          "Quantite__c", "Produit__c"};

// Builds the asset the job should have written for one inventory device. The two maps hold records
// as the simulator stores them, because links are made by Id and the inventory does not contain
// those Ids.
Record ExpectedAsset(const Record& device, const std::map<std::string, Record>& licencesByKey,
                     const std::map<std::string, Record>& aterasBySerial) {
  Record asset;
  Put(asset, "ExternalID__c", Field(device, "id"));
  // A device whose key has no stored licence gets no link; the field then stays out of the
  // expected record.
  if (auto licence = licencesByKey.find(Field(device, "subscription.key"));
      licence != licencesByKey.end()) {
    Put(asset, "Licence__c", Field(licence->second, "Id"));
  }
  const std::string serial = Field(device, "serialNumber");
  // An empty serial must not be looked up: RecordsBy files every record lacking the field under
  // "", and the device would be linked to one of those.
  if (auto atera = aterasBySerial.find(serial); !serial.empty() && atera != aterasBySerial.end()) {
    Put(asset, "Asset_RMM__c", Field(atera->second, "Id"));
  }
  Put(asset, "Type__c", Field(device, "type"));
  Put(asset, "Nom_d_hote__c", Field(device, "name"));
  Put(asset, "Model__c", Field(device, "computerModel"));
  Put(asset, "Serial_Number__c", serial);
  Put(asset, "IP_Address__c", Field(device, "ipAddresses"));
  Put(asset, "Public_Address__c", Field(device, "publicIpAddress"));
  Put(asset, "MAC_Address__c", Field(device, "macAddresses"));
  Put(asset, "Last_User__c", Field(device, "lastUser"));
  Put(asset, "Protection_Status__c", Field(device, "protectionStatus"));
  // The blank is added even when both parts are missing, so this value is never empty and Put
  // always stores it.
  Put(asset, "OS__c", Field(device, "os.name") + " " + Field(device, "os.version"));
  Put(asset, "Version__c", Field(device, "clientVersion"));
  Put(asset, "Last_Contact_Date__c", StoredDateTime(Field(device, "statusUpdateTimestamp")));
  Put(asset, "Registration_Date__c", StoredDateTime(Field(device, "registrationTimestamp")));
  return asset;
}

}  // namespace

// A missing field reads as "", so comparisons treat absent and empty alike.
std::string Field(const Record& record, const std::string& name) {
  auto it = record.find(name);
  return it == record.end() ? "" : it->second;
}

// An unknown type gives a shared empty list, which lets tests ask for a type nothing was written
// to. Otherwise the reference points into this State and lives no longer than it does.
const std::vector<Record>& State::Records(const std::string& type) const {
  static const std::vector<Record> none;
  auto it = records.find(type);
  return it == records.end() ? none : it->second;
}

// When several records share a value the last one wins, and records without the field are filed
// under "". Duplicates therefore vanish here; ExpectSalesforceHolds compares the list sizes
// separately to notice them.
std::map<std::string, Record> State::RecordsBy(const std::string& type,
                                               const std::string& field) const {
  std::map<std::string, Record> by;
  for (const Record& record : Records(type)) by[Field(record, field)] = record;
  return by;
}

::testing::AssertionResult Sim::Start(std::vector<std::string> args) {
  args.push_back("--port");
  args.push_back(std::to_string(kPort));
  // The port is fixed in the job program; a simulator of an earlier test (or
  // of another build running its tests) may hold it for a moment.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ::testing::AssertionResult started = ::testing::AssertionFailure();
  // Retries every 200 ms until the start succeeds or 20 seconds have passed; after that the last
  // failure is returned, so the test shows why.
  while (std::chrono::steady_clock::now() < deadline) {
    started = sim_.Start(args);
    if (started) return started;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return started;
}

// Takes a snapshot of what the simulator has received and stored so far, so it belongs after the
// run. Most sections are optional: one that is absent leaves its part of the State empty without a
// failure.
State Sim::ReadState() const {
  State state;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(GetBody("/_sim/state")).get(root)) {
    ADD_FAILURE() << "state: " << simdjson::error_message(error);
    return state;
  }
  state.requests = Int(root, "requests");
  simdjson::dom::object faults;
  if (!root["faults"].get(faults)) {
    for (auto [kind, count] : faults)
      state.faults[std::string(kind)] = count.get_int64().value_unsafe();
  }
  simdjson::dom::object records;
  if (!root["records"].get(records)) {
    for (auto [type, list] : records) {
      // The entry is created before the list is read, so a type named in the answer is present
      // even when it has no records.
      std::vector<Record>& out = state.records[std::string(type)];
      simdjson::dom::array items;
      if (list.get(items)) continue;
      for (simdjson::dom::element record : items) out.push_back(FlattenObject(record));
    }
  }
  simdjson::dom::array messages;
  if (!root["messages"].get(messages)) {
    for (simdjson::dom::element m : messages) {
      state.messages.push_back({Text(m, "title"), Text(m, "text")});
    }
  }
  simdjson::dom::array cards;
  if (!root["cards"].get(cards)) {
    for (simdjson::dom::element c : cards) {
      Card card;
      simdjson::dom::array body;
      if (c["message"]["attachments"].at(0)["content"]["body"].get(body)) {
        ADD_FAILURE() << "card without body: " << simdjson::minify(c);
      }
      for (simdjson::dom::element element : body) {
        const std::string type = Text(element, "type");
        // Attention blocks are tested for first, so that one standing ahead of the title is not
        // taken for it. The first other text block becomes the title, and later ones are ignored.
        if (type == "TextBlock" && Text(element, "color") == "attention") {
          card.attention.push_back(Text(element, "text"));
        } else if (type == "TextBlock" && card.title.empty()) {
          card.title = Text(element, "text");
        } else if (type == "FactSet") {
          simdjson::dom::array facts;
          if (element["facts"].get(facts)) continue;
          for (simdjson::dom::element fact : facts) {
            card.facts.emplace_back(Text(fact, "title"), Text(fact, "value"));
          }
        }
      }
      state.cards.push_back(std::move(card));
    }
  }
  simdjson::dom::array log;
  if (!root["log"].get(log)) {
    for (simdjson::dom::element entry : log) {
      // Members are filled by position, so this order has to follow that of LoggedRequest. An
      // entry without an integer status is logged with -1.
      state.log.push_back({static_cast<std::uint64_t>(Int(entry, "number")), Text(entry, "method"),
                           Text(entry, "target"), static_cast<int>(Int(entry, "status")),
                           Text(entry, "fault"), Text(entry, "body")});
    }
  }
  return state;
}

// Gives 0 when no simulator runs, so it can be asked without checking first.
std::uint64_t Sim::Requests() const { return sim_.running() ? sim_.simulator().requests() : 0; }

// Devices arrive in one flat list and are handed to their organisation by "company.id". Their
// order within an organisation is kept, which ExpectedRun relies on: the first device of a key
// names the licence.
Inventory Sim::ReadInventory() const {
  Inventory inventory;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(GetBody("/_sim/inventory")).get(root)) {
    ADD_FAILURE() << "inventory: " << simdjson::error_message(error);
    return inventory;
  }
  // Holds positions, not pointers, as the vector may move its elements while it grows.
  std::map<std::string, std::size_t> byId;
  simdjson::dom::array organizations, devices;
  if (!root["organizations"].get(organizations)) {
    for (simdjson::dom::element org : organizations) {
      // Taken before the push_back, when the size is still the position the new organisation will
      // get.
      byId[Text(org, "id")] = inventory.size();
      inventory.push_back({Text(org, "id"), Text(org, "name"), {}});
    }
  }
  if (!root["devices"].get(devices)) {
    for (simdjson::dom::element device : devices) {
      Record record = FlattenObject(device);
      auto org = byId.find(Field(record, "company.id"));
      // Such a device would be missing from every expected counter, so it is reported instead of
      // dropped silently.
      if (org == byId.end()) {
        ADD_FAILURE() << "device without organisation: " << Field(record, "id");
        continue;
      }
      inventory[org->second].devices.push_back(std::move(record));
    }
  }
  return inventory;
}

std::string Sim::SessionBearer() const { return "Bearer " + sim_.DemoSession(); }

// Changes a stored record directly, without the job. Returns the HTTP status, or 0 when no answer
// came.
int Sim::PatchRecord(const std::string& type, const std::string& id,
                     const std::string& json) const {
  auto res = Client().Patch(std::string(kRest) + "/sobjects/" + type + "/" + id,
                            {{"Authorization", SessionBearer()}}, json, "application/json");
  return res ? res->status : 0;
}

// The change is the last part of the simulator's control path, after "/_sim/". As with
// PatchRecord, 0 means that no answer came.
int Sim::ChangeInventory(std::string_view change, const std::string& json) const {
  auto res = Client().Post("/_sim/" + std::string(change), json, "application/json");
  return res ? res->status : 0;
}

// Builds a JSON array of strings: two ids a and b give ["a","b"], no ids give [].
std::string IdList(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (const std::string& id : ids) {
    // Past the opening bracket alone, an id is already there and needs a comma after it.
    if (out.size() > 1) out += ',';
    platform::json::AppendString(out, id);
  }
  return out + "]";
}

// Only the id is escaped. The members go in as they are and must be a complete JSON value with its
// own braces: "d1" and {"name":"x"} give {"id":"d1","set":{"name":"x"}}.
std::string DeviceChange(std::string_view id, std::string_view members) {
  std::string out = R"({"id":)";
  platform::json::AppendString(out, id);
  return out + R"(,"set":)" + std::string(members) + "}";
}

std::map<std::string, std::int64_t> Sim::ReadCounts() const {
  std::map<std::string, std::int64_t> counts;
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  if (parser.parse(GetBody("/_sim/counts")).get(root)) {
    ADD_FAILURE() << "counts are not a JSON object";
    return counts;
  }
  for (auto [key, value] : root) {
    std::int64_t n = 0;
    // Members that are not integers are left out, not reported.
    if (!value.get(n)) counts[std::string(key)] = n;
  }
  return counts;
}

std::string WebhookUrl(std::string_view key) {
  return fmt::format("http://127.0.0.1:{}/webhook/{}", kPort, key);
}

// The signature is inserted as given, so one with reserved characters has to be percent-encoded by
// the caller.
std::string WorkflowUrl(std::string_view sig) {
  return fmt::format(
      "http://127.0.0.1:{}/powerautomate/automations/direct/workflows/"
      "5a1f0c9e2b7d4e3f8a6c0b1d2e3f4a5b/triggers/manual/paths/invoke"
      "?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig={}",
      kPort, sig);
}

// The settings of a normal run. Run lays a test's overrides on top and reads TEAMS_URL back from
// the result, so that entry has to stay.
std::map<std::string, std::string> DemoEnv() {
  std::map<std::string, std::string> env = {
      {"LOG_LEVEL", "debug"},
      {"TEAMS_URL", WebhookUrl()},
      {"WITHSECURE_CLIENTID", "demo-client"},
      {"WITHSECURE_SECRET", "demo-secret"},
      {"SALESFORCE_USER", "demo@example.com"},
      {"SALESFORCE_PWD", "demo-password"},
      {"SALESFORCE_CLIENT_ID", "orvansync-e2e"},
      {"SALESFORCE_SECURITY_TOKEN", "demo-token"},
  };
  // Sanitizer settings of a sanitizer build change nothing the job does.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.emplace(name, value);
  }
  return env;
}

// Collects the texts that must not appear in the job's output: those in its environment and the
// credentials the simulator has issued up to this call.
std::vector<std::string> SecretsOf(const std::map<std::string, std::string>& env) {
  std::vector<std::string> secrets;
  // Secrets are picked by variable name. A new secret setting has to be added here, or the output
  // check will not look for it.
  for (const std::string name : {"WITHSECURE_SECRET", "SALESFORCE_PWD", "SALESFORCE_SECURITY_TOKEN",
                                 "SALESFORCE_CLIENT_SECRET", "TEAMS_CLIENT_SECRET"}) {
    if (auto it = env.find(name); it != env.end() && !it->second.empty()) {
      secrets.push_back(it->second);
    }
    // A secret handed over in a file is as secret as one in the variable.
    if (auto it = env.find(name + "_FILE"); it != env.end() && !it->second.empty()) {
      std::ifstream in(it->second);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // One final newline, as editors add it, is not part of the secret; with it the search would
      // miss the secret printed within a line.
      if (content.ends_with('\n')) content.pop_back();
      if (!content.empty()) secrets.push_back(content);
    }
  }
  // The password in a proxy's address.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    auto it = env.find(name);
    if (it == env.end()) continue;
    const std::string& url = it->second;
    const std::size_t at = url.rfind('@'), colon = url.find(':', url.find("://") + 3);
    if (at != std::string::npos && colon < at)
      AddAsWrittenAndRead(secrets, std::string_view(url).substr(colon + 1, at - colon - 1));
  }
  // The webhook's key is in its path (and possibly its query): all of what
  // follows the scheme and host.
  if (auto it = env.find("TEAMS_URL"); it != env.end()) {
    const std::string& url = it->second;
    if (std::size_t scheme = url.find("://"); scheme != std::string::npos) {
      std::size_t rest = url.find_first_of("/?#", scheme + 3);
      // A lone "/" is no secret, and searching for it would fail on almost any output.
      if (rest != std::string::npos && url.size() - rest > 1)
        AddAsWrittenAndRead(secrets, std::string_view(url).substr(rest));
    }
  }
  // No simulator may be running (a start-up test); then it issued nothing.
  httplib::Client client("127.0.0.1", kPort);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(30, 0);
  // GetBody is not used here because it records a failure when nothing answers, which is allowed
  // at this point.
  auto res = client.Get("/_sim/state");
  if (!res || res->status != 200) return secrets;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(res->body).get(root)) {
    ADD_FAILURE() << "state: " << simdjson::error_message(error);
    return secrets;
  }
  // A missing list is a failure, not an empty result: otherwise the output check would go on
  // without the issued credentials and pass unnoticed.
  for (const char* kind : {"bearerTokens", "sessionIds"}) {
    simdjson::dom::array issued;
    if (root["issued"][kind].get(issued)) {
      ADD_FAILURE() << "the simulator's state lists no " << kind;
      continue;
    }
    for (simdjson::dom::element credential : issued) {
      std::string_view text;
      if (!credential.get(text) && !text.empty()) secrets.emplace_back(text);
    }
  }
  return secrets;
}

namespace {

// The common path of all job runs: builds the environment, runs the program to its end, parses its
// log and checks the output for secrets. If the program cannot be started, a failure is recorded
// and an empty JobRun returned, so tests should check the log before using its last line.
JobRun Run(const std::string& program, const std::map<std::string, std::string>& overrides,
           std::function<bool()> killWhen) {
  std::map<std::string, std::string> env = DemoEnv();
  // An override replaces a setting but cannot remove it; a test can only set it to empty text,
  // which SecretsOf then ignores.
  for (const auto& [name, value] : overrides) env[name] = value;
  const testsupport::TempDir dir;  // no .env file there
  auto result = testsupport::RunProcess({.program = program,
                                         .env = env,
                                         .workingDir = dir.path().string(),
                                         .timeout = std::chrono::seconds(120),
                                         .killWhen = std::move(killWhen)});
  JobRun run;
  if (!result) {
    ADD_FAILURE() << "cannot start the job: " << result.error().message;
    return run;
  }
  // Moved before anything reads it; the parsed log and the searches below all work on run.result.
  run.result = std::move(*result);
  EXPECT_FALSE(run.result.timedOut);
  run.log = ParseLog(run.result.out);

  // Asked for after the job has ended, so that the tokens and sessions issued during this very run
  // are included.
  std::vector<std::string> secrets = SecretsOf(env);
  // A Workflows address's query and its signature also apart from the path.
  const std::string_view url = env["TEAMS_URL"];
  // A bare "?" with nothing behind it is skipped, since it could match harmless output. Likewise a
  // path that is only "/" is not added below.
  if (std::size_t query = url.find('?'); query != std::string::npos && query + 1 < url.size()) {
    AddAsWrittenAndRead(secrets, url.substr(query));
    // The path too, apart from the query.
    if (const std::size_t path = url.find('/', url.find("://") + 3); path < query - 1)
      AddAsWrittenAndRead(secrets, url.substr(path, query - path));
  }
  if (std::size_t sig = url.find("sig="); sig != std::string::npos) {
    // With "sig=abc&x=1" this takes "abc". Without a following "&", find gives npos, the length
    // becomes very large and substr stops at the end of the address.
    AddAsWrittenAndRead(secrets, url.substr(sig + 4, url.find('&', sig) - sig - 4));
  }
  // The start of every RS256 assertion, a PEM key's armour and the marker of
  // the tokens the simulated org issues.
  secrets.insert(secrets.end(), {"eyQaoUjfSbNXDvK3KjS7", "PRIVATE KEY", "!AQ"});
  for (const std::string& secret : secrets) {
    EXPECT_EQ(run.result.out.find(secret), std::string::npos) << "stdout shows " << secret;
    EXPECT_EQ(run.result.err.find(secret), std::string::npos) << "stderr shows " << secret;
  }
  return run;
}

}  // namespace

JobRun RunJob(const std::map<std::string, std::string>& overrides) {
  return Run(ORVANSYNC_E2E_BINARY, overrides, {});
}

JobRun RunJobProgram(const std::string& program,
                     const std::map<std::string, std::string>& overrides) {
  return Run(program, overrides, {});
}

// The condition is handed on to the process runner, so a test can end the job at a chosen moment,
// for example after a number of simulator requests.
JobRun RunJobKilledWhen(const std::map<std::string, std::string>& overrides,
                        std::function<bool()> killWhen) {
  return Run(ORVANSYNC_E2E_BINARY, overrides, std::move(killWhen));
}

// The entries a successful start logs, in the form ParseLog returns: level and message without the
// date. The first one is expected because Run starts the job in a fresh directory. The texts must
// match the job's letter for letter, spelling included.
std::vector<std::string> StartupLog() {
  return {"[INFO] No .env file to load, getting environement variable.",
          "[INFO] Connexion à withsecure terminée avec succès.",
          "[INFO] Connexion à salesforce terminée avec succès."};
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Turns the output into one entry per log message and drops the date and time, so that tests can
// compare whole entries. "[INFO] 2024/01/02 03:04 done" becomes "[INFO] done".
std::vector<std::string> ParseLog(std::string_view out) {
  static const RE2 prefix(R"(\[(FTAL|ERRO|WARN|INFO|DBUG)\] \d{4}/\d{2}/\d{2} \d{2}:\d{2} (.*))");
  std::vector<std::string> log;
  while (!out.empty()) {
    std::size_t end = out.find('\n');
    std::string_view line = out.substr(0, end);
    // Without a final newline the rest is the last line. With one, the text is used up here and no
    // empty entry follows.
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
    std::string level, message;
    // Formatted and appended, not "\n" + text: GCC 12 at -O3 warns falsely
    // (-Wrestrict) on the latter.
    if (RE2::FullMatch(line, prefix, &level, &message)) {
      log.push_back(fmt::format("[{}] {}", level, message));
    } else if (!log.empty()) {
      // A line without the prefix continues the message before it, so a message of several lines
      // stays one entry.
      log.back().append("\n").append(line);
    } else {
      // Output ahead of the first log line is kept and marked, so that a comparison with the
      // expected log fails on it.
      log.push_back(fmt::format("[?] {}", line));
    }
  }
  return log;
}

std::ostream& operator<<(std::ostream& out, const Counters& c) {
  return out << "assets " << c.assetsTotal << "/" << c.assetsSuccess << "/" << c.assetsErrors
             << ", licences " << c.licenceTotal << "/" << c.licenceSuccess << "/" << c.licenceErrors
             << " (total/success/errors)";
}

// Accepts a report only if the whole text has the expected form; any difference in wording, markup
// or order gives no counters.
std::optional<Counters> ParseReport(std::string_view text) {
  // The pattern is built once from a readable template: the text between placeholders is quoted
  // literally and each placeholder becomes an expression. Only %d captures, so the six captures
  // line up with the six counters below; dates and the duration are checked for form alone.
  static const RE2 report = [] {
    const std::string format =
        "Assets au total dans WithSecure : <b>%d</b><br />Assets en succès dans Salesforce : "
        "<b>%d</b><br />Assets en erreur dans Salesforce : <b>%d</b><br />-------------------<br "
        "/>Licences au total dans WithSecure : <b>%d</b><br />Licences en succès dans Salesforce "
        ": <b>%d</b><br />Licences en erreur dans Salesforce : <b>%d</b><br "
        "/>-------------------<br />Date de début : <i>%t</i><br />Date de fin : <i>%t</i><br "
        "/>Durée : <i>%r</i>";
    std::string pattern;
    std::size_t from = 0;
    // Each step resumes two characters on, past the "%" and its letter.
    for (std::size_t at; (at = format.find('%', from)) != std::string::npos; from = at + 2) {
      pattern += RE2::QuoteMeta(format.substr(from, at - from));
      switch (format[at + 1]) {
        case 'd':
          pattern += R"((\d+))";
          break;
        case 't':
          pattern += R"(\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2})";
          break;
        default:
          // Hours and minutes may be absent but seconds may not: "1h2m3s", "2m3s" and "3s" all
          // match. The groups do not capture, as that would shift the counters.
          pattern += R"((?:\d+h)?(?:\d+m)?\d+s)";
      }
    }
    return RE2(pattern + RE2::QuoteMeta(format.substr(from)));
  }();
  Counters c;
  if (!RE2::FullMatch(text, report, &c.assetsTotal, &c.assetsSuccess, &c.assetsErrors,
                      &c.licenceTotal, &c.licenceSuccess, &c.licenceErrors)) {
    return std::nullopt;
  }
  return c;
}

// The counterpart of ParseReport for cards: the facts must be exactly these nine, in this order.
std::optional<Counters> ParseCardReport(const Card& card) {
  static const char* const kLabels[] = {"Assets au total dans WithSecure",
                                        "Assets en succès dans Salesforce",
                                        "Assets en erreur dans Salesforce",
                                        "Licences au total dans WithSecure",
                                        "Licences en succès dans Salesforce",
                                        "Licences en erreur dans Salesforce",
                                        "Date de début",
                                        "Date de fin",
                                        "Durée"};
  static const RE2 number(R"(\d+)");
  static const RE2 date(R"(\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2})");
  static const RE2 duration(R"((?:\d+h)?(?:\d+m)?\d+s)");
  if (card.facts.size() != std::size(kLabels)) return std::nullopt;
  std::int64_t values[6] = {};
  for (std::size_t i = 0; i < card.facts.size(); ++i) {
    const auto& [title, value] = card.facts[i];
    if (title != kLabels[i]) return std::nullopt;
    // Facts 0 to 5 are the counters, 6 and 7 the dates and 8 the duration. Reordering the labels
    // means changing these bounds as well.
    const RE2& form = i < 6 ? number : i < 8 ? date : duration;
    if (!RE2::FullMatch(value, form)) return std::nullopt;
    if (i < 6) values[i] = std::stoll(value);
  }
  // Filled by position, so the labels above have to follow the member order of Counters.
  return Counters{values[0], values[1], values[2], values[3], values[4], values[5]};
}

// Computes what a run should store and report, from the inventory and the failures the test knows
// of. With three devices, two of key K and one without a key, it counts 3 assets (2 stored, 1
// error) and 2 licences (1 stored, 1 error).
Expected ExpectedRun(const Inventory& inventory, const Failures& failures) {
  Expected expected;
  Counters& c = expected.counters;
  for (const Organization& org : inventory) {
    // Skipped before anything is added up, so such an organisation appears in no total and has no
    // debug line.
    if (failures.organizations.contains(org.id)) continue;
    // The licence table of this organisation: first device of a key names it.
    std::map<std::string, Record> table;
    std::map<std::string, std::int64_t> quantities;
    for (const Record& device : org.devices) {
      const std::string key = Field(device, "subscription.key");
      // True only for the first device of a key, while the count rises for every one. Later
      // devices change the quantity but not the licence's names.
      if (quantities[key]++ == 0) {
        Record& licence = table[key];
        Put(licence, "ExternalID__c", key);
        Put(licence, "Compte__c", kAccount);
        Put(licence, "Organization_Name__c", Field(device, "company.name"));
        Put(licence, "Produit__c", Field(device, "subscription.name"));
      }
    }
    c.assetsTotal += static_cast<std::int64_t>(org.devices.size());
    c.licenceTotal += static_cast<std::int64_t>(table.size());
    std::set<std::string> failedKeys;
    for (auto& [key, licence] : table) {
      // Devices without a key share one table entry under "". It counts as a licence but cannot be
      // stored, so it is always an error.
      if (key.empty() || failures.licences.contains({org.id, key})) {
        failedKeys.insert(key);
        ++c.licenceErrors;
        continue;
      }
      ++c.licenceSuccess;
      // A number as Salesforce answers it, with a fraction.
      licence["Quantite__c"] = fmt::format("{}.0", quantities[key]);
      // A later organisation with the same key updates the same record.
      expected.licences[key] = licence;
    }
    for (const Record& device : org.devices) {
      const std::string id = Field(device, "id");
      // A failed licence takes all its devices with it: each counts as an asset error, even if its
      // own write was not named as failing.
      if (failedKeys.contains(Field(device, "subscription.key")) || failures.assets.contains(id)) {
        ++c.assetsErrors;
      } else {
        ++c.assetsSuccess;
        expected.assets.insert(id);
      }
    }
    // Gives the totals, not the successes, so the line is the same when some licences or assets
    // failed.
    expected.debugLines.push_back(
        fmt::format("[DBUG] {} assets | {} licences pushed into salesforce for {}",
                    org.devices.size(), table.size(), org.name));
  }
  return expected;
}

// Compares the stored licences and assets with the expected ones field by field. Differences are
// collected and reported together at the end, so one run shows several of them.
void ExpectSalesforceHolds(const State& state, const Inventory& inventory,
                           const Expected& expected) {
  std::vector<std::string> mismatches;
  auto compare = [&](const std::string& what, const std::string& field, const std::string& want,
                     const std::string& got) {
    if (want != got) {
      mismatches.push_back(fmt::format("{} {}: want '{}', got '{}'", what, field, want, got));
    }
  };

  const auto licences = state.RecordsBy("Software_WithSecure__c", "ExternalID__c");
  // Compares the full list, as the map above hides two records with the same external id.
  EXPECT_EQ(state.Records("Software_WithSecure__c").size(), expected.licences.size());
  for (const auto& [key, want] : expected.licences) {
    auto got = licences.find(key);
    if (got == licences.end()) {
      mismatches.push_back("licence '" + key + "' missing");
      continue;
    }
    for (const char* field : kLicenceFields) {
      compare("licence '" + key + "'", field, Field(want, field), Field(got->second, field));
    }
  }
  for (const auto& [key, got] : licences) {
    if (!expected.licences.contains(key)) mismatches.push_back("unexpected licence '" + key + "'");
  }

  const auto assets = state.RecordsBy("Asset_WithSecure__c", "ExternalID__c");
  const auto ateras = state.RecordsBy("Asset_Atera__c", "Vendor_Serial_Number__c");
  // Also catches a stored asset whose id is not in the inventory, which the loop below, going by
  // inventory devices, would not meet.
  EXPECT_EQ(state.Records("Asset_WithSecure__c").size(), expected.assets.size());
  for (const Organization& org : inventory) {
    for (const Record& device : org.devices) {
      const std::string id = Field(device, "id");
      auto got = assets.find(id);
      if (!expected.assets.contains(id)) {
        if (got != assets.end()) mismatches.push_back("unexpected asset '" + id + "'");
        continue;
      }
      if (got == assets.end()) {
        mismatches.push_back("asset '" + id + "' missing");
        continue;
      }
      // Uses the licences actually stored, so the expected link is the Id the simulated org gave
      // them.
      const Record want = ExpectedAsset(device, licences, ateras);
      for (const char* field : kAssetFields) {
        compare("asset '" + id + "'", field, Field(want, field), Field(got->second, field));
      }
    }
  }

  std::string shown;
  // Twelve are enough to see the pattern; a fault common to all assets would otherwise flood the
  // output. The full number is still printed.
  for (std::size_t i = 0; i < mismatches.size() && i < 12; ++i) shown += mismatches[i] + "\n";
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches, first ones:\n" << shown;
}

}  // namespace e2e
