// The synchronisation run in-process, against scripted stand-ins for
// WithSecure and Teams and the simulator's Salesforce. What is checked is what
// leaves the process: the log lines, the records written and the counters of
// the posted report.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <re2/re2.h>
#include <simdjson.h>
#include "support/local_server.h"

#include "crmkit/force.h"
#include "fake_listings.h"
#include "notifs/teams_internal.h"
#include "notifs/webhook.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "simulated_org.h"
#include "sync.h"
#include "withsecure/withsecure.h"

namespace {

using driver_test::Answer;
using driver_test::Dev;
using driver_test::DevicePage;
using driver_test::FakeListings;
using driver_test::kAssetObject;
using driver_test::kLicenceObject;
using driver_test::kWebhookPath;
using driver_test::Organizations;
using driver_test::SimulatedOrg;
using driver_test::Write;
using testing::AllOf;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;

// The log messages of captured standard output, each as its title, one blank
// and the message; a message's continuation lines stay part of it.
std::vector<std::string> Messages(const std::string& out) {
  static const RE2 kHead(
      R"((?:\x1b\[\d+m)?(\[(?:FTAL|ERRO|WARN|INFO|DBUG)\])(?:\x1b\[0m)? \d{4}/\d{2}/\d{2} \d{2}:\d{2} (.*))");
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    std::string title, text;
    if (RE2::FullMatch(line, kHead, &title, &text) || messages.empty()) {
      messages.push_back(title.empty() ? line : title + " " + text);
    } else {
      messages.back() += "\n" + line;
    }
    start = end + 1;
  }
  return messages;
}

struct Counters {
  std::int64_t assetsTotal = -1, assetsSuccess = -1, assetsErrors = -1;
  std::int64_t licenceTotal = -1, licenceSuccess = -1, licenceErrors = -1;
  bool operator==(const Counters&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Counters& c) {
    return os << "assets " << c.assetsTotal << "/" << c.assetsSuccess << "/" << c.assetsErrors
              << ", licences " << c.licenceTotal << "/" << c.licenceSuccess << "/"
              << c.licenceErrors << " (total/success/errors)";
  }
};

// What a posted report says, read back from its JSON.
struct Report {
  Counters counters;
  std::string begin, end, duration;
};

std::optional<Report> ReadReport(const std::string& json) {
  simdjson::dom::parser parser;
  std::string_view text;
  if (parser.parse(json)["text"].get(text)) return std::nullopt;
  Report r;
  re2::StringPiece in(text.data(), text.size());
  std::int64_t* fields[] = {&r.counters.assetsTotal,    &r.counters.assetsSuccess,
                            &r.counters.assetsErrors,   &r.counters.licenceTotal,
                            &r.counters.licenceSuccess, &r.counters.licenceErrors};
  for (std::int64_t* field : fields)
    if (!RE2::FindAndConsume(&in, R"(<b>(\d+)</b>)", field)) return std::nullopt;
  const std::string whole(text);
  if (!RE2::PartialMatch(whole, "Date de début : <i>([^<]*)</i>", &r.begin) ||
      !RE2::PartialMatch(whole, "Date de fin : <i>([^<]*)</i>", &r.end) ||
      !RE2::PartialMatch(whole, "Durée : <i>([^<]*)</i>", &r.duration))
    return std::nullopt;
  return r;
}

class Run : public testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = platform::log::CurrentLevel();
    platform::log::SetLevel(platform::log::Level::kDebug);
  }
  // Starts the organisation with the refusals asked for so far, and gives
  // the job a session in it.
  void StartSalesforce() {
    ASSERT_TRUE(org.Start());
    salesforce = crmkit::NewClient("https://login.example.com", "orvansync", "51.0", {});
    salesforce->Resume(org.session(), org.origin());
  }
  void TearDown() override { platform::log::SetLevel(savedLevel_); }

  // Runs the synchronisation and returns its log messages; what it returned
  // is kept in `result`.
  std::vector<std::string> Sync() {
    StartSalesforce();
    if (HasFatalFailure()) return {};
    testing::internal::CaptureStdout();
    const auto records = salesforce::NewOneByOne(*salesforce);
    orvansync::RunResult run{.report = orvansync::NewReport(start)};
    orvansync::RunSync(
        {.withsecure = withsecure, .salesforce = *salesforce, .teams = teams, .records = *records},
        start, {}, run);
    counts = run.counts;
    if (run.fatal) {
      result = platform::Fail(*run.fatal);
    } else {
      result = run.delivered;
    }
    return Messages(testing::internal::GetCapturedStdout());
  }

  // The one report posted to Teams.
  Report PostedReport() {
    const auto posts = listings.requestsTo(kWebhookPath);
    EXPECT_EQ(posts.size(), 1u);
    if (posts.empty()) return {};
    const auto report = ReadReport(posts.back().body);
    EXPECT_TRUE(report.has_value()) << posts.back().body;
    return report.value_or(Report{});
  }

  std::string ClosingLine() { return "[INFO] orvansync ended in " + PostedReport().duration; }

  void ServeOrganizations(const std::vector<std::pair<std::string, std::string>>& orgs) {
    listings.AnswerOrganizations({200, Organizations(orgs)});
  }

  const platform::Instant start = platform::Now();
  FakeListings listings;
  SimulatedOrg org;
  // After the stand-ins: kept-alive connections would hold their shutdown
  // back, so the sessions close first.
  withsecure::Client withsecure{listings.origin() + "/", {}};
  notifs::Webhook teams{.URL = listings.origin() + kWebhookPath};
  std::unique_ptr<crmkit::Client> salesforce;
  platform::Result<bool> result = false;
  orvansync::RunCounts counts;

 private:
  platform::log::Level savedLevel_{};
};

TEST_F(Run, NoOrganisationsStillPostsTheReport) {
  // Report dates have whole seconds: let the clock leave the start's second so
  // that a begin taken at the run would show.
  const auto startSecond = std::chrono::floor<std::chrono::seconds>(start.wall);
  while (std::chrono::floor<std::chrono::seconds>(platform::Now().wall) == startSecond)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const auto lines = Sync();

  EXPECT_THAT(listings.requestsTo("/devices/"), IsEmpty());
  const Report report = PostedReport();
  EXPECT_EQ(report.counters, (Counters{0, 0, 0, 0, 0, 0}));
  // The run time starts with the process, not with the run.
  EXPECT_EQ(report.begin, notifs::FormatReportDate(start));
  EXPECT_THAT(lines, ElementsAre(ClosingLine()));
}

TEST_F(Run, SharedKeyInTwoOrganisationsIsPushedOncePerOrganisation) {
  ServeOrganizations({{"org-a", "Org A"}, {"org-b", "Org B"}});
  listings.AnswerDevices("org-a", {{200, DevicePage({{"a1", "pc-a1", "SUB-S", "EPP", "Acme"},
                                                     {"a2", "pc-a2", "SUB-S", "EPP", "Acme"},
                                                     {"a3", "pc-a3", "SUB-T", "EDR", "Acme"}})}});
  listings.AnswerDevices("org-b", {{200, DevicePage({{"b1", "pc-b1", "SUB-S", "EPP", "Beta"}})}});

  const auto lines = Sync();

  EXPECT_EQ(PostedReport().counters, (Counters{4, 4, 0, 3, 3, 0}));
  EXPECT_THAT(lines, ElementsAre("[DBUG] 3 assets | 2 licences pushed into salesforce for Org A",
                                 "[DBUG] 1 assets | 1 licences pushed into salesforce for Org B",
                                 ClosingLine()));

  // Each organisation has its own table: created with its first count, then
  // updated with the second organisation's own count.
  std::vector<std::string> sharedWrites;
  for (const Write& w : org.writes(kLicenceObject)) {
    if (w.key != "SUB-S") continue;
    sharedWrites.push_back(w.method + " " + w.fields.at("Quantite__c") + " " +
                           w.fields.at("Organization_Name__c"));
  }
  EXPECT_THAT(sharedWrites, ElementsAre(R"(POST 2 "Acme")", R"(PATCH 1 "Beta")"));

  // Every asset carries the identifier its licence got from Salesforce.
  const std::string s = org.licenceID("SUB-S"), t = org.licenceID("SUB-T");
  ASSERT_FALSE(s.empty());
  ASSERT_FALSE(t.empty());
  std::vector<std::string> links;
  for (const Write& w : org.writes(kAssetObject))
    links.push_back(w.key + " " + w.fields.at("Licence__c"));
  EXPECT_THAT(links, ElementsAre("a1 \"" + s + "\"", "a2 \"" + s + "\"", "a3 \"" + t + "\"",
                                 "b1 \"" + s + "\""));
}

TEST_F(Run, FailedDeviceListingSkipsOnlyThatOrganisation) {
  ServeOrganizations({{"org-1", "Org One"}, {"org-2", "Org Two"}, {"org-3", "Org Three"}});
  // The first page arrives, the second fails: the first page's device is dropped.
  listings.AnswerDevices("org-1",
                         {{200, DevicePage({{"x1", "pc-x1", "SUB-K"}}, "page-2")}, {500, "{}"}});
  listings.AnswerDevices("org-2",
                         {{200, DevicePage({{"y1", "pc-y1", "SUB-K"}, {"y2", "pc-y2", "SUB-K"}})}});
  listings.AnswerDevices("org-3", {{200, DevicePage({})}});

  const auto lines = Sync();

  EXPECT_EQ(PostedReport().counters, (Counters{2, 2, 0, 1, 1, 0}));
  // The report leaves the skipped organisation out; the metrics count it.
  // An organisation without devices is listed like any other.
  EXPECT_EQ(counts.organizationsListed, 3);
  EXPECT_EQ(counts.organizationsFailed, 1);
  EXPECT_THAT(lines,
              ElementsAre("[ERRO] Error getting devices from withsecure organizations "
                          "'Org One':\nget on 'devices/v1/devices': error response status "
                          "code: 500",
                          "[DBUG] 2 assets | 1 licences pushed into salesforce for Org Two",
                          "[DBUG] 0 assets | 0 licences pushed into salesforce for Org Three",
                          ClosingLine()));
  const auto licenceWrites = org.writes(kLicenceObject);
  ASSERT_EQ(licenceWrites.size(), 1u);
  EXPECT_EQ(licenceWrites[0].fields.at("Quantite__c"), "2");
  for (const Write& w : org.writes(kAssetObject)) EXPECT_NE(w.key, "x1");
}

TEST_F(Run, FailedLicencePushFailsItsAssetsAndTheRunGoesOn) {
  ServeOrganizations({{"org-1", "Acme Org"}});
  listings.AnswerDevices("org-1", {{200, DevicePage({{"d1", "h1", "SUB-BAD", "EPP"},
                                                     {"d2", "h2", "SUB-BAD", "EPP"},
                                                     {"d3", "h3", "", "Unkeyed"},
                                                     {"d4", "h4", "SUB-OK"},
                                                     {"d5", "h5", "SUB-OK"}})}});
  org.RefuseExternalID(kLicenceObject, "SUB-BAD");
  org.RefuseExternalID(kAssetObject, "d5");

  const auto lines = Sync();

  EXPECT_EQ(PostedReport().counters, (Counters{5, 1, 4, 3, 1, 2}));
  ASSERT_EQ(lines.size(), 8u);
  // Licences go in no particular order.
  EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 2),
              UnorderedElementsAre(
                  "[ERRO] Error pushing licence 'SUB-BAD' to salesforce:\nobject nil returned: "
                  "&{ID: ExternalID:SUB-BAD Account: OrganizationName:Acme Quantite:2 Produit:EPP}",
                  "[ERRO] Error pushing licence '' to salesforce:\nlicence for 'Acme' with "
                  "description 'Unkeyed' has no external ID"));
  const std::string ok = org.licenceID("SUB-OK");
  EXPECT_THAT(
      std::vector(lines.begin() + 2, lines.end()),
      ElementsAre("[ERRO] Error pushing asset 'h1' to salesforce:\nasset 'h1' has no licence",
                  "[ERRO] Error pushing asset 'h2' to salesforce:\nasset 'h2' has no licence",
                  "[ERRO] Error pushing asset 'h3' to salesforce:\nasset 'h3' has no licence",
                  "[ERRO] Error pushing asset 'h5' to salesforce:\nerror pushing salesforce asset "
                  "(object nil returned):\n&{ID: ExternalID:d5 Licence:" +
                      ok +
                      " AssetAtera: Type: Hostname:h5 Model: SerialNumber: IPAddress: "
                      "PublicAddress: MACAddress: LastUser: ProtectionStatus:protected OS:Windows "
                      "11 Version: LastContactDate:0001-01-01 00:00:00 +0000 UTC "
                      "RegistrationDate:0001-01-01 00:00:00 +0000 UTC}",
                  "[DBUG] 5 assets | 3 licences pushed into salesforce for Acme Org",
                  ClosingLine()));
  // Refused before any request: only the two assets with a licence got out.
  std::vector<std::string> upserted;
  for (const Write& w : org.writes(kAssetObject)) upserted.push_back(w.key);
  EXPECT_THAT(upserted, ElementsAre("d4", "d5"));
}

// Any answer but the body "1" leaves the report unaccepted; the run still
// ends normally.
struct TeamsCase {
  const char* name;
  Answer answer;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TeamsCase& c, std::ostream* os) { *os << c.name; }

class RunTeamsAnswer : public Run, public testing::WithParamInterface<TeamsCase> {};

TEST_P(RunTeamsAnswer, EndsWithTheErrorLineInsteadOfTheClosingLine) {
  listings.AnswerTeams(GetParam().answer);
  ServeOrganizations({{"org-1", "Org One"}});
  listings.AnswerDevices("org-1", {{200, DevicePage({{"d1", "h1", "SUB-K"}})}});

  const auto lines = Sync();

  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[ERRO] Error sending report to teams");
  EXPECT_THAT(lines, Each(Not(HasSubstr("ended in"))));
  EXPECT_EQ(PostedReport().counters, (Counters{1, 1, 0, 1, 1, 0}));
}

INSTANTIATE_TEST_SUITE_P(Answers, RunTeamsAnswer,
                         testing::Values(TeamsCase{"Zero", {200, "0"}},
                                         TeamsCase{"Empty", {200, ""}},
                                         TeamsCase{"OneWithLineFeed", {200, "1\n"}},
                                         TeamsCase{"NotFound", {404, "no such webhook"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The run cannot go on: it stops with the fatal line as its error, which the
// job then writes, and nothing after it.
TEST_F(Run, OrganisationListingFailureStopsTheRunAndPostsNothing) {
  listings.AnswerOrganizations({500, "{}"});

  const auto lines = Sync();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Error getting organizations from withsecure:\nget on "
            "'organizations/v1/organizations': error response status code: 500");
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_THAT(listings.requestsTo("/devices/"), IsEmpty());
  EXPECT_THAT(listings.requestsTo(kWebhookPath), IsEmpty());
}

TEST_F(Run, UnreachableTeamsStopsTheRunWithoutAClosingLine) {
  ServeOrganizations({{"org-1", "Org One"}});
  listings.AnswerDevices("org-1", {{200, DevicePage({{"d1", "h1", "SUB-K"}})}});
  teams.URL =
      "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()) + kWebhookPath;

  const auto lines = Sync();

  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, HasSubstr("127.0.0.1"));
  // The webhook's path is its key.
  EXPECT_THAT(result.error().message, Not(HasSubstr("k3y-s3cr3t")));
  EXPECT_THAT(lines,
              ElementsAre("[DBUG] 1 assets | 1 licences pushed into salesforce for Org One"));
}

}  // namespace
