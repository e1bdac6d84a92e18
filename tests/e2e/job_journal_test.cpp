// The job under systemd, whose JOURNAL_STREAM names the journal's stream: the
// lines written to that stream carry the priority the journal records. Here
// a shell names the test's own pipe instead, as systemd would its socket.

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/run_process.h"
#include "support/temp_dir.h"

#include "job_harness.h"

namespace {

// Lines with the date and time cut off, a priority prefix kept.
std::vector<std::string> UndatedLines(const std::string& text) {
  static const RE2 kDateTime(R"(^((?:<\d>)?(?:\[[A-Z]+\] )?)\d{4}/\d\d/\d\d \d\d:\d\d(?::\d\d)? )");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    RE2::Replace(&line, kDateTime, R"(\1)");
    lines.push_back(line);
  }
  return lines;
}

struct StreamCase {
  const char* name;
  const char* journalFd;  // the descriptor whose file JOURNAL_STREAM names
  const char* redirect;   // of the job's standard error
  std::vector<std::string> out;
  std::vector<std::string> err;
};

class JobJournal : public ::testing::TestWithParam<StreamCase> {};

// A refused Salesforce login: info lines, a fatal message of two lines on
// standard output, and the client's diagnostic lines on standard error.
const std::vector<std::string> kPlainOut = {
    "[INFO] No .env file to load, getting environement variable.",
    "[INFO] Connexion à withsecure terminée avec succès.",
    "[FTAL] Initializing Salesforce: connexion impossible à salesforce :",
    "[crmkit] Error. http code: 500 Error Message:  INVALID_LOGIN: Invalid username, password, "
    "security token; or user locked out. Error Code: sf:INVALID_LOGIN"};

std::vector<std::string> Marked(const std::vector<std::string>& lines,
                                const std::vector<const char*>& priorities) {
  std::vector<std::string> marked;
  for (size_t i = 0; i < lines.size(); ++i) marked.push_back(priorities[i] + lines[i]);
  return marked;
}

const std::vector<std::string> kMarkedOut = Marked(kPlainOut, {"<6>", "<6>", "<2>", "<2>"});
const std::vector<std::string> kPlainErr = {"[crmkit] request failed, 500",
                                            "[crmkit] Failed resp.body:  "};

INSTANTIATE_TEST_SUITE_P(
    Streams, JobJournal,
    ::testing::Values(StreamCase{"NeitherStream", "0", "", kPlainOut, kPlainErr},
                      StreamCase{"StandardOutput", "1", "", kMarkedOut, kPlainErr},
                      StreamCase{"StandardError", "2", "", kPlainOut,
                                 Marked(kPlainErr, {"<3>", "<3>"})},
                      // Both on one stream, as under systemd's default: the diagnostic
                      // lines, written first, as errors.
                      StreamCase{"BothOnOne", "1", "2>&1", {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST_P(JobJournal, LinesOnTheJournalStreamCarryTheirPriority) {
  const StreamCase& c = GetParam();
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "1", "--devices-per-org", "1"}));
  std::map<std::string, std::string> env = e2e::DemoEnv();
  env["LOG_LEVEL"] = "info";
  env["SALESFORCE_PWD"] = "wrong-password";
  const testsupport::TempDir dir;
  const std::string script =
      std::string("export JOURNAL_STREAM=$(/usr/bin/stat -L -c %d:%i /proc/$$/fd/") + c.journalFd +
      "); exec \"$0\" " + c.redirect;
  auto result = testsupport::RunProcess({.program = "/bin/sh",
                                         .args = {"-c", script, ORVANSYNC_E2E_BINARY},
                                         .env = env,
                                         .workingDir = dir.path().string()});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exitStatus, 1) << result->out << result->err;

  const std::vector<std::string> out = UndatedLines(result->out);
  const std::vector<std::string> err = UndatedLines(result->err);
  if (std::string(c.redirect).empty()) {
    EXPECT_EQ(out, c.out);
    // The response body's line is cut where the body starts: its text is the
    // simulator's, not what this test is about.
    ASSERT_EQ(err.size(), c.err.size()) << result->err;
    for (size_t i = 0; i < err.size(); ++i) EXPECT_TRUE(err[i].starts_with(c.err[i])) << err[i];
  } else {
    EXPECT_TRUE(err.empty());
    ASSERT_EQ(out.size(), kPlainOut.size() + kPlainErr.size()) << result->out;
    for (const std::string& line : out) EXPECT_TRUE(line.starts_with("<")) << line;
    EXPECT_EQ(out.back(), kMarkedOut.back());
  }
}

}  // namespace
