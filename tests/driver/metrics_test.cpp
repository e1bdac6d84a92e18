// The metrics file: its text, the last success carried over from the previous
// file, and a replacement that a reader never sees half done.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "metrics.h"
#include "support/lines.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using testsupport::FileText;
using testsupport::MetricSamples;

// The order of directory_iterator is unspecified, so compare results with more than one entry
// without regard to order. Subdirectories are listed but not entered.
std::vector<std::string> DirectoryEntries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// Fills a RunMetrics and checks the text in two ways: parsed into name and value pairs, and
// literally for the lines around each value. Fields left unset, such as the licence errors and the
// dry run flag, must still be written, as 0.
TEST(Metrics, EveryGaugeHasItsHelpAndTypeAndValue) {
  orvansync::RunMetrics m;
  m.counts.organizationsListed = 5;
  m.counts.organizationsFailed = 1;
  m.counts.notAttempted = 6;
  m.counts.assetsUnchanged = 9;
  m.counts.licencesUnchanged = 2;
  m.counts.assetsMarkedMissing = 3;
  m.counts.assetsCleared = 1;
  m.counts.licencesZeroed = 4;
  m.counts.devicesWithoutSerial = 5;
  m.counts.devicesWithoutAteraMatch = 7;
  m.counts.sharedSerials = 8;
  m.report.AssetsTotal = 12;
  m.report.AssetsSuccess = 10;
  m.report.AssetsErrors = 2;
  m.report.LicenceTotal = 3;
  m.report.LicenceSuccess = 3;
  // Durations are written with three decimals, so 61.25 becomes 61.250.
  m.durationSeconds = 61.25;
  m.exitStatus = 1;
  m.reportDelivered = true;
  m.lastRunSeconds = 1765863600;
  m.lastSuccessSeconds = 1765777200;
  m.retries = 4;
  m.renewals = 2;
  const std::string text = orvansync::FormatMetrics(m);

  const std::map<std::string, std::string> want = {
      {"orvansync_organizations_listed", "5"},
      {"orvansync_organizations_failed", "1"},
      {"orvansync_assets_listed", "12"},
      {"orvansync_assets_success", "10"},
      {"orvansync_assets_errors", "2"},
      {"orvansync_licences_listed", "3"},
      {"orvansync_licences_success", "3"},
      {"orvansync_licences_errors", "0"},
      {"orvansync_run_duration_seconds", "61.250"},
      {"orvansync_exit_status", "1"},
      {"orvansync_report_delivered", "1"},
      {"orvansync_dry_run", "0"},
      {"orvansync_last_run_timestamp_seconds", "1765863600"},
      {"orvansync_last_success_timestamp_seconds", "1765777200"},
      {"orvansync_retries", "4"},
      {"orvansync_renewals", "2"},
      {"orvansync_records_not_attempted", "6"},
      {"orvansync_assets_unchanged", "9"},
      {"orvansync_licences_unchanged", "2"},
      {"orvansync_assets_marked_missing", "3"},
      {"orvansync_assets_missing_cleared", "1"},
      {"orvansync_licences_set_to_zero", "4"},
      {"orvansync_devices_without_serial", "5"},
      {"orvansync_devices_without_atera_match", "7"},
      {"orvansync_serial_numbers_shared", "8"},
  };
  // Compares whole maps, so a metric added to the output but not listed above fails as well.
  EXPECT_EQ(MetricSamples(text), want);
  for (const auto& [name, value] : want) {
    EXPECT_THAT(text, HasSubstr("# HELP " + name + " ")) << name;
    // The sample must follow its TYPE line directly. The closing line feed keeps an expected 5
    // from matching a written 50.
    EXPECT_THAT(text, HasSubstr("# TYPE " + name + " gauge\n" + name + " " + value + "\n")) << name;
  }
  EXPECT_TRUE(text.ends_with("\n"));
}

// A missing or malformed value reads as 0, not as an error, which lets a run start from an absent
// or damaged file.
TEST(Metrics, LastSuccessIsReadOnlyFromItsOwnWellFormedLine) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t want;
  };
  // The first row is a round trip through FormatMetrics, so writer and reader must agree on the
  // name. The others pin the parsing: a longer name with the same beginning is no match, "12x" is
  // rejected as a whole instead of being read as 12, and a last line without a line feed still
  // counts.
  const Case cases[] = {
      {"written by the job", orvansync::FormatMetrics({.lastSuccessSeconds = 1765777200}),
       1765777200},
      {"no such line", "orvansync_exit_status 1\n", 0},
      {"empty file", "", 0},
      {"longer name", "orvansync_last_success_timestamp_seconds_total 5\n", 0},
      {"not a number", "orvansync_last_success_timestamp_seconds soon\n", 0},
      {"trailing junk", "orvansync_last_success_timestamp_seconds 12x\n", 0},
      {"no final line feed", "# TYPE x gauge\norvansync_last_success_timestamp_seconds 42", 42},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvansync::LastSuccessIn(c.text), c.want) << c.name;
  }
}

TEST(Metrics, ReplacementLeavesOnlyTheNewFileAndNeverRewritesTheOldOne) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "orvansync.prom";
  ASSERT_TRUE(dir.WriteFile("orvansync.prom", "old\n"));
  // A reader that opened the old file keeps reading the old text: the new one
  // comes in by rename, not by writing over the old bytes.
  const fs::path reader = dir.path() / "reader";
  // The hard link is a second name for the same file. A rename only points orvansync.prom at a new
  // file and leaves "old" under the reader's name, while writing in place would change both.
  fs::create_hard_link(file, reader);

  ASSERT_TRUE(orvansync::WriteFileAtomically(file, "new\n"));
  EXPECT_EQ(FileText(file), "new\n");
  EXPECT_EQ(FileText(reader), "old\n");
  // Also shows that no temporary file is left once the replacement is done.
  EXPECT_THAT(DirectoryEntries(dir.path()),
              ::testing::UnorderedElementsAre("orvansync.prom", "reader"));
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The collector runs as another user.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// Covers the two ends of the replacement: first the temporary file cannot be created, then it is
// written but cannot be renamed into place. Both must come back as an error value.
TEST(Metrics, UnwritablePlaceGivesAnErrorAndLeavesNothingBehind) {
  testsupport::TempDir dir;
  const fs::path missing = dir.path() / "no-such-dir" / "orvansync.prom";
  auto err = orvansync::WriteFileAtomically(missing, "x\n");
  ASSERT_FALSE(err);
  EXPECT_THAT(err.error().message, HasSubstr("cannot create a temporary file"));

  // A directory in the file's place: the rename fails after the write.
  fs::create_directory(dir.path() / "taken.prom");
  // A file cannot be renamed over a directory, so the write succeeds and only the last step fails.
  fs::create_directory(dir.path() / "taken.prom" / "inside");
  err = orvansync::WriteFileAtomically(dir.path() / "taken.prom", "x\n");
  ASSERT_FALSE(err);
  // A temporary file left beside the directory would show up here; "inside" does not, because the
  // listing stays at the top level.
  EXPECT_THAT(DirectoryEntries(dir.path()), ::testing::ElementsAre("taken.prom"));
}

// Only a run with exit status 0 that is not a dry run moves the last success forward. In the other
// cases the value 1000 is read from the old file and written into the new one, since replacing the
// file would otherwise lose it.
TEST(Metrics, RunRecordKeepsThePreviousSuccessUnlessThisRunSucceeded) {
  struct Case {
    const char* name;
    int exitStatus;
    bool dryRun;
    bool keepsPrevious;
  };
  const Case cases[] = {
      {"failed run", 1, false, true},
      {"dry run", 0, true, true},
      {"successful run", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, so the record of one case is not the previous file of the
    // next.
    testsupport::TempDir dir;
    const fs::path file = dir.path() / "orvansync.prom";
    // The earlier file comes from FormatMetrics itself, so it has the format RecordRun expects to
    // read.
    ASSERT_TRUE(
        dir.WriteFile("orvansync.prom", orvansync::FormatMetrics({.lastSuccessSeconds = 1000})));
    notifs::Report report;
    report.AssetsTotal = 7;
    report.LicenceErrors = 2;

    orvansync::RunResult result{.report = report};
    result.counts.organizationsListed = 3;
    result.counts.organizationsFailed = 1;
    orvansync::RecordRun(file, result, c.exitStatus, c.dryRun);
    // Not const, because operator[] is used below; a metric missing from the file then reads as an
    // empty string.
    auto samples = MetricSamples(FileText(file));
    EXPECT_EQ(samples["orvansync_organizations_listed"], "3");
    EXPECT_EQ(samples["orvansync_organizations_failed"], "1");
    EXPECT_EQ(samples["orvansync_assets_listed"], "7");
    EXPECT_EQ(samples["orvansync_licences_errors"], "2");
    EXPECT_EQ(samples["orvansync_exit_status"], std::to_string(c.exitStatus));
    EXPECT_EQ(samples["orvansync_dry_run"], c.dryRun ? "1" : "0");
    // The time of the run is not known to the test, so after a success the two timestamps are
    // compared with each other instead of with a fixed number.
    EXPECT_EQ(samples["orvansync_last_success_timestamp_seconds"],
              c.keepsPrevious ? "1000" : samples["orvansync_last_run_timestamp_seconds"]);
  }
}

// A failure to write the metrics is only reported: RecordRun returns normally and prints one line
// to standard output.
TEST(Metrics, RunRecordThatCannotBeWrittenIsOneWarningLine) {
  testsupport::TempDir dir;
  const std::string file = (dir.path() / "missing" / "orvansync.prom").string();
  ::testing::internal::CaptureStdout();
  orvansync::RecordRun(file, {.delivered = true}, 0, false);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, ::testing::StartsWith("[WARN] "));
  // Only the beginning and the end of the line are compared; what stands between "[WARN] " and the
  // message is left open.
  EXPECT_THAT(out, ::testing::EndsWith(" Metrics file '" + file +
                                       "' not written: cannot create a temporary file: No such "
                                       "file or directory\n"));
  // The one line feed is the final one matched above, so the warning cannot span several lines.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

}  // namespace
