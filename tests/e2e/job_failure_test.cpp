// The job program against a simulator that refuses or fails: credentials,
// organisations, Salesforce writes and the Teams webhook.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/withsecure/withsecure.h"
#include "support/local_server.h"

#include "job_harness.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kSalesforceFailure =
    "[crmkit] Error. http code: 500 Error Message:  simulated failure Error Code: "
    "UNKNOWN_EXCEPTION";

std::vector<std::string> RequestLinesAfter(const e2e::State& state, std::int64_t number) {
  std::vector<std::string> requests;
  for (const e2e::LoggedRequest& request : state.log) {
    if (static_cast<std::int64_t>(request.number) > number) {
      requests.push_back(request.method + " " + request.target);
    }
  }
  return requests;
}

// The debug line that quotes the X-Transaction of the WithSecure answer to the
// last request of `path` that failed (a status of 400 or more, or a fault);
// the simulator runs with its default seed.
std::string TransactionLine(const e2e::State& state, std::string_view path) {
  std::uint64_t number = 0;
  for (const e2e::LoggedRequest& request : state.log) {
    if (request.target.starts_with(path) && (request.status >= 400 || !request.fault.empty()))
      number = request.number;
  }
  return "[DBUG] WithSecure X-Transaction of the failed request: " + sim::TransactionId(1, number);
}

void ExpectNothingWritten(const e2e::State& state) {
  EXPECT_TRUE(state.Records("Software_WithSecure__c").empty());
  EXPECT_TRUE(state.Records("Asset_WithSecure__c").empty());
  EXPECT_TRUE(state.messages.empty());
}

TEST(JobFailures, RefusedCredentialsEndTheJobBeforeAnythingIsReadOrWritten) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "2", "--devices-per-org", "5"}));
  const std::vector<std::string> withSecureRefused = {
      e2e::StartupLog()[0], "<transaction>",
      "[FTAL] Initializing WithSecure: error response status code: 401"};
  const std::vector<std::string> salesforceRefused = {
      e2e::StartupLog()[0], e2e::StartupLog()[1],
      "[FTAL] Initializing Salesforce: connexion impossible à salesforce :\n[crmkit] Error. http "
      "code: 500 Error Message:  INVALID_LOGIN: Invalid username, password, security token; or "
      "user locked out. Error Code: sf:INVALID_LOGIN"};
  const std::vector<std::string> tokenOnly = {"POST /as/token.oauth2"};
  const std::vector<std::string> tokenAndLogin = {"POST /as/token.oauth2",
                                                  "POST /services/Soap/u/51.0"};
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> log;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"WithSecure secret", {{"WITHSECURE_SECRET", "wrong-secret"}}, withSecureRefused, tokenOnly},
      {"WithSecure client",
       {{"WITHSECURE_CLIENTID", "other-client"}},
       withSecureRefused,
       tokenOnly},
      {"Salesforce password",
       {{"SALESFORCE_PWD", "wrong-password"}},
       salesforceRefused,
       tokenAndLogin},
      {"Salesforce token",
       {{"SALESFORCE_SECURITY_TOKEN", "wrong-token"}},
       salesforceRefused,
       tokenAndLogin},
      {"Salesforce user",
       {{"SALESFORCE_USER", "nobody@example.com"}},
       salesforceRefused,
       tokenAndLogin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t before = sim.ReadState().requests;
    const e2e::JobRun run = e2e::RunJob(c.env);
    const e2e::State state = sim.ReadState();
    EXPECT_EQ(run.result.exitStatus, 1);
    std::vector<std::string> log = c.log;
    for (std::string& line : log) {
      if (line == "<transaction>") line = TransactionLine(state, "/as/token.oauth2");
    }
    EXPECT_EQ(run.log, log);
    if (c.requests == tokenAndLogin) {
      EXPECT_THAT(run.result.err, HasSubstr(" [crmkit] request failed, 500\n"));
    } else {
      EXPECT_EQ(run.result.err, "");
    }
    EXPECT_EQ(RequestLinesAfter(state, before), c.requests);
    ExpectNothingWritten(state);
  }
}

TEST(JobFailures, FailedOrganisationListingIsFatal) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--fault-path", "/organizations/", "--error-on", "1"}));
  const e2e::JobRun run = e2e::RunJob();
  const e2e::State state = sim.ReadState();
  EXPECT_EQ(run.result.exitStatus, 1);
  EXPECT_EQ(run.log,
            e2e::Concat(e2e::StartupLog(),
                        {TransactionLine(state, "/organizations/"),
                         "[FTAL] Error getting organizations from withsecure:\nget on "
                         "'organizations/v1/organizations': error response status code: 500"}));
  for (const std::string& request : RequestLinesAfter(state, 0)) {
    EXPECT_THAT(request, Not(HasSubstr("/devices/")));
  }
  ExpectNothingWritten(state);
}

// Two device pages per organisation: the fourth device request is the second
// page of the second organisation, so a page it already received goes too.
TEST(JobFailures, OrganisationWhoseDevicesCannotBeListedIsSkipped) {
  struct Case {
    const char* name;
    std::vector<std::string> fault;
    const char* counter;
    int injected;
    std::string cause;  // after "get on 'devices/v1/devices': "
    bool exact;         // else the cause begins so; the rest is the transport's wording
    bool answered;      // an answer came, whose X-Transaction a debug line quotes
  };
  const Case cases[] = {
      {"error status",
       {"--error-on", "4", "--error-status", "503"},
       "error",
       1,
       "error response status code: 503",
       true,
       true},
      // A kept-alive connection that closes before any answer is tried once
      // more on a fresh one by the transport, so the retry is dropped too.
      {"connection dropped",
       {"--drop-on", "4,5"},
       "drop",
       2,
       "error sending request: ",
       false,
       false},
      {"body cut short", {"--cut-on", "4"}, "cut", 1, "error reading response body: ", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(e2e::Concat(
        {"--orgs", "3", "--devices-per-org", "250", "--fault-path", "/devices/"}, c.fault)));
    const e2e::Inventory inventory = sim.ReadInventory();
    const e2e::Organization& failing = inventory[1];
    const e2e::Expected expected = e2e::ExpectedRun(inventory, {.organizations = {failing.id}});

    const e2e::JobRun run = e2e::RunJob();
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.out;
    const e2e::State state = sim.ReadState();
    std::vector<std::string> log = run.log;
    if (c.answered) {
      ASSERT_GE(log.size(), 6u) << run.result.out;
      EXPECT_EQ(log[5], TransactionLine(state, "/devices/"));
      log.erase(log.begin() + 5);
    }
    ASSERT_EQ(log.size(), 7u) << run.result.out;
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
              e2e::Concat(e2e::StartupLog(), {expected.debugLines[0]}));
    const std::string error = "[ERRO] Error getting devices from withsecure organizations '" +
                              failing.name + "':\nget on 'devices/v1/devices': " + c.cause;
    if (c.exact) {
      EXPECT_EQ(log[4], error);
    } else {
      EXPECT_THAT(log[4], StartsWith(error));
    }
    EXPECT_EQ(log[5], expected.debugLines[1]);
    EXPECT_THAT(log[6], MatchesRegex(e2e::kClosingLine));

    EXPECT_EQ(state.faults.at(c.counter), c.injected);
    e2e::ExpectSalesforceHolds(state, inventory, expected);
    ASSERT_EQ(state.messages.size(), 1u);
    EXPECT_EQ(e2e::ParseReport(state.messages[0].text), expected.counters);
  }
}

// The transaction id is for whoever runs the job in debug; the default log
// stays as it was.
TEST(JobFailures, TheTransactionIdIsLoggedAtDebugLevelOnly) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "2", "--devices-per-org", "3", "--fault-path", "/devices/",
                         "--error-on", "1", "--error-status", "503"}));
  const e2e::JobRun run = e2e::RunJob({{"LOG_LEVEL", "info"}});
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_THAT(run.result.out, HasSubstr("[ERRO]"));
  EXPECT_THAT(run.result.out, Not(HasSubstr("X-Transaction")));
}

// A line of the log as expected: the whole text, or only its beginning.
struct LinePattern {
  std::string text;
  bool prefix = false;
};

void ExpectErrorLines(const std::vector<std::string>& log, const std::vector<LinePattern>& want) {
  std::vector<std::string> errors;
  for (const std::string& line : log) {
    if (line.starts_with("[ERRO]")) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), want.size()) << ::testing::PrintToString(errors);
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i].prefix) {
      EXPECT_THAT(errors[i], StartsWith(want[i].text));
    } else {
      EXPECT_EQ(errors[i], want[i].text);
    }
  }
}

// The licence whose push failed, read from its error line.
std::string FailedLicenceKey(const std::vector<std::string>& log) {
  const std::string start = "[ERRO] Error pushing licence '";
  for (const std::string& line : log) {
    if (line.starts_with(start)) {
      return line.substr(start.size(), line.find("' to salesforce:\n") - start.size());
    }
  }
  return "<none>";
}

// The lines of the assets refused for lack of a licence, in device order.
std::vector<LinePattern> NoLicenceLines(const e2e::Organization& org, const std::string& key) {
  std::vector<LinePattern> lines;
  for (const e2e::Record& device : org.devices) {
    if (e2e::Field(device, "subscription.key") != key) continue;
    const std::string host = e2e::Field(device, "name");
    lines.push_back(
        {fmt::format("[ERRO] Error pushing asset '{}' to salesforce:\nasset '{}' has "
                     "no licence",
                     host, host)});
  }
  return lines;
}

// Salesforce refusals are logged and counted; the run carries on and reports.
TEST(JobFailures, RefusedSalesforceRequestsAreCountedAndTheRunCompletes) {
  const std::vector<std::string> data = {"--orgs", "2", "--devices-per-org", "12"};
  e2e::Inventory inventory;
  {
    e2e::Sim plain;
    ASSERT_TRUE(plain.Start(data));
    inventory = plain.ReadInventory();
  }
  const e2e::Organization& first = inventory[0];
  ASSERT_GE(first.devices.size(), 5u);
  std::set<std::string> firstKeys;
  for (const e2e::Record& device : first.devices) {
    firstKeys.insert(e2e::Field(device, "subscription.key"));
  }
  const e2e::Record& device0 = first.devices[0];
  ASSERT_NE(e2e::Field(device0, "serialNumber"), "");
  auto host = [&](std::size_t i) { return e2e::Field(first.devices[i], "name"); };
  auto id = [&](std::size_t i) { return e2e::Field(first.devices[i], "id"); };

  // Which licence of the first organisation goes first is the job's choice,
  // so the licence cases learn it from the log.
  struct Outcome {
    e2e::Failures failures = {};
    std::vector<LinePattern> errors = {};
  };
  struct Case {
    const char* name;
    std::vector<std::string> fault;
    int injected;
    std::function<Outcome(const std::string& failedKey)> outcome;
  };
  const std::string rest = "/services/data/v51.0/";
  const Case cases[] = {
      {"licence creation",
       {"--fault-path", rest + "sobjects/Software_WithSecure__c/", "--error-on", "1"},
       1,
       [&](const std::string& key) {
         std::int64_t quantity = 0;
         std::string product;
         for (const e2e::Record& device : first.devices) {
           if (e2e::Field(device, "subscription.key") != key) continue;
           if (quantity++ == 0) product = e2e::Field(device, "subscription.name");
         }
         Outcome o{.failures = {.licences = {{first.id, key}}}};
         o.errors.push_back(
             {fmt::format("[ERRO] Error pushing licence '{}' to salesforce:\nobject "
                          "nil returned: &{{ID: ExternalID:{} Account: "
                          "OrganizationName:{} Quantite:{} Produit:{}}}",
                          key, key, first.name, quantity, product)});
         for (const LinePattern& line : NoLicenceLines(first, key)) o.errors.push_back(line);
         return o;
       }},
      {"licence lookup",
       {"--fault-path", rest + "query", "--error-on", "1"},
       1,
       [&](const std::string& key) {
         Outcome o{.failures = {.licences = {{first.id, key}}}};
         o.errors.push_back(
             {fmt::format("[ERRO] Error pushing licence '{}' to salesforce:\nerror "
                          "querying existing licence '{}':\n{}",
                          key, key, kSalesforceFailure)});
         for (const LinePattern& line : NoLicenceLines(first, key)) o.errors.push_back(line);
         return o;
       }},
      // Every licence went through, so the nth upsert is the nth device's.
      {"asset upserts",
       {"--fault-path", rest + "sobjects/Asset_WithSecure__c/", "--error-on", "2,5"},
       2,
       [&](const std::string&) {
         Outcome o{.failures = {.assets = {id(1), id(4)}}};
         for (std::size_t i : {1, 4}) {
           o.errors.push_back(
               {fmt::format("[ERRO] Error pushing asset '{}' to salesforce:\nerror "
                            "pushing salesforce asset (object nil returned):\n&{{ID: "
                            "ExternalID:{} Licence:a0A",
                            host(i), id(i)),
                true});
         }
         return o;
       }},
      // The licence lookups come first; the next query is the first device's
      // Atera lookup.
      {"Atera lookup",
       {"--fault-path", rest + "query", "--error-on", std::to_string(firstKeys.size() + 1)},
       1,
       [&](const std::string&) {
         Outcome o{.failures = {.assets = {id(0)}}};
         o.errors.push_back({fmt::format(
             "[ERRO] Error pushing asset '{}' to salesforce:\nerror "
             "querying asset atera '{}' with serial '{}':\n{}",
             host(0), host(0), e2e::Field(device0, "serialNumber"), kSalesforceFailure)});
         return o;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(e2e::Concat(data, c.fault)));
    const e2e::JobRun run = e2e::RunJob();
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.out;
    ASSERT_FALSE(run.log.empty());
    EXPECT_THAT(run.log.back(), MatchesRegex(e2e::kClosingLine));
    EXPECT_THAT(run.result.err, HasSubstr(" [crmkit] request failed, 500\n"));

    const Outcome outcome = c.outcome(FailedLicenceKey(run.log));
    if (!outcome.failures.licences.empty()) {
      EXPECT_TRUE(firstKeys.contains(outcome.failures.licences.begin()->second));
    }
    ExpectErrorLines(run.log, outcome.errors);
    const e2e::Expected expected = e2e::ExpectedRun(inventory, outcome.failures);
    const e2e::State state = sim.ReadState();
    EXPECT_EQ(state.faults.at("error"), c.injected);
    e2e::ExpectSalesforceHolds(state, inventory, expected);
    ASSERT_EQ(state.messages.size(), 1u);
    EXPECT_EQ(e2e::ParseReport(state.messages[0].text), expected.counters);
  }
}

// When a kept-alive connection closes before any answer, a creation must not be
// sent again on a fresh one: a Salesforce that did create the record before the
// connection went would then hold it twice. The write fails and is counted.
TEST(JobFailures, CreationWhoseConnectionDropsIsNotSentAgain) {
  e2e::Sim sim;
  ASSERT_TRUE(
      sim.Start({"--orgs", "1", "--devices-per-org", "3", "--fault-path",
                 "/services/data/v51.0/sobjects/Software_WithSecure__c/", "--drop-on", "1"}));
  const e2e::JobRun run = e2e::RunJob();
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out;
  const e2e::State state = sim.ReadState();
  std::vector<std::string> creations;  // each licence's body is its own
  for (const e2e::LoggedRequest& request : state.log) {
    if (request.method == "POST" && request.target.find("/sobjects/") != std::string::npos) {
      creations.push_back(request.body);
    }
  }
  EXPECT_EQ(std::set<std::string>(creations.begin(), creations.end()).size(), creations.size());
  ASSERT_EQ(state.messages.size(), 1u);
  const auto counters = e2e::ParseReport(state.messages[0].text);
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->licenceErrors, 1);
}

// The report is posted after the run, so Salesforce holds everything in every
// case; only the end of the log and the exit status differ.
TEST(JobFailures, TeamsRefusingOrUnreachable) {
  const std::string origin = fmt::format("http://127.0.0.1:{}", ORVANSYNC_E2E_PORT);
  const std::string closed = fmt::format("http://127.0.0.1:{}", testsupport::ClosedLoopbackPort());
  const std::string notSent = "[ERRO] Error sending report to teams";
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::string teamsUrl;
    int exitStatus;
    std::vector<LinePattern> tail;
    std::size_t stored;  // messages the webhook kept
  };
  const Case cases[] = {
      {"unknown webhook key",
       {},
       e2e::WebhookUrl("not-the-key"),
       0,
       {{"[ERRO] Erreur pour la requete POST vers '" + origin + "' code de retour HTTP : 404\n"},
        {"[ERRO] Webhook not found\n"},
        {notSent}},
       0},
      {"accepted without the answer 1",
       {"--teams-answer", "0"},
       e2e::WebhookUrl(),
       0,
       {{notSent}},
       1},
      {"error status",
       {"--fault-path", "/webhook/", "--error-on", "1", "--error-status", "429"},
       e2e::WebhookUrl(),
       0,
       {{"[ERRO] Erreur pour la requete POST vers '" + origin + "' code de retour HTTP : 429\n"},
        {"[ERRO] simulated failure"},
        {notSent}},
       0},
      {"nobody listening", {}, closed + "/webhook/demo-key", 1, {{"[FTAL] ", true}}, 0},
      {"connection dropped",
       {"--fault-path", "/webhook/", "--drop-on", "1"},
       e2e::WebhookUrl(),
       1,
       {{"[FTAL] ", true}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim;
    ASSERT_TRUE(sim.Start(e2e::Concat({"--orgs", "2", "--devices-per-org", "4"}, c.sim)));
    const e2e::Inventory inventory = sim.ReadInventory();
    const e2e::Expected expected = e2e::ExpectedRun(inventory);

    const e2e::JobRun run = e2e::RunJob({{"TEAMS_URL", c.teamsUrl}});
    EXPECT_EQ(run.result.exitStatus, c.exitStatus);
    const std::vector<std::string> head = e2e::Concat(e2e::StartupLog(), expected.debugLines);
    ASSERT_EQ(run.log.size(), head.size() + c.tail.size()) << run.result.out;
    EXPECT_EQ(std::vector<std::string>(run.log.begin(), run.log.begin() + head.size()), head);
    for (std::size_t i = 0; i < c.tail.size(); ++i) {
      const std::string& line = run.log[head.size() + i];
      if (c.tail[i].prefix) {
        EXPECT_THAT(line, StartsWith(c.tail[i].text));
      } else {
        EXPECT_EQ(line, c.tail[i].text);
      }
    }
    if (c.exitStatus == 1) {
      // The failure names the webhook by its scheme and host only.
      const std::string teamsOrigin = c.teamsUrl.substr(0, c.teamsUrl.find("/webhook/"));
      EXPECT_THAT(run.log.back(), HasSubstr(teamsOrigin));
    }

    const e2e::State state = sim.ReadState();
    e2e::ExpectSalesforceHolds(state, inventory, expected);
    EXPECT_EQ(state.messages.size(), c.stored);
  }
}

}  // namespace
