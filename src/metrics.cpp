/*
 * Turns the outcome of a run into Prometheus text and replaces the metrics file with it. RecordRun
 * drives the rest: it fills a RunMetrics, has FormatMetrics render it and passes the text to
 * WriteFileAtomically. The file is also the memory between runs: when the current run is no
 * success, LastSuccessIn takes the earlier time from the old text, which must therefore be read
 * before the rename replaces it. A failed write comes back as a Status and ends as a warning.
 */
#include "metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/log.h"

namespace orvansync {
namespace {

// Shared by the writer and the parser so that they agree on the name. After a rename, the time in
// an existing file would no longer be found and would read as 0.
constexpr std::string_view kLastSuccess = "orvansync_last_success_timestamp_seconds";

// Nothing is escaped: in the text format a line feed ends the help and a backslash starts an
// escape, so `help` must hold neither. The closing newline matters, as the format wants the last
// line ended too.
void gauge(std::string& out, std::string_view name, std::string_view help, std::string_view value) {
  out += fmt::format("# HELP {} {}\n# TYPE {} gauge\n{} {}\n", name, help, name, name, value);
}

// The error number is passed in because later calls, such as close, may overwrite errno before the
// message is built.
std::string systemError(std::string_view what, int error) {
  return fmt::format("{}: {}", what, std::strerror(error));
}

// A file that cannot be opened gives an empty string, not an error. On a first run LastSuccessIn
// therefore sees no line and returns 0.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::int64_t unixSeconds(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

}  // namespace

std::string FormatMetrics(const RunMetrics& m) {
  // Each value is the last run's alone, so every metric is a gauge, and no
  // name ends in "_total", which Prometheus keeps for counters.
  const struct {
    // Names and help texts are views of string literals, while each value owns its text, since
    // std::to_string returns a temporary.
    std::string_view name;
    std::string_view help;
    std::string value;
  } gauges[] = {
      {"orvansync_organizations_listed", "Organisations listed in WithSecure by the last run.",
       std::to_string(m.counts.organizationsListed)},
      {"orvansync_organizations_failed",
       "Organisations whose devices the last run could not list; their devices are in no other "
       "gauge.",
       std::to_string(m.counts.organizationsFailed)},
      {"orvansync_assets_listed", "Devices listed in WithSecure by the last run.",
       std::to_string(m.report.AssetsTotal)},
      {"orvansync_assets_success", "Assets written to Salesforce by the last run.",
       std::to_string(m.report.AssetsSuccess)},
      {"orvansync_assets_errors", "Assets that failed in the last run.",
       std::to_string(m.report.AssetsErrors)},
      {"orvansync_licences_listed", "Licences derived from the devices by the last run.",
       std::to_string(m.report.LicenceTotal)},
      {"orvansync_licences_success", "Licences written to Salesforce by the last run.",
       std::to_string(m.report.LicenceSuccess)},
      {"orvansync_licences_errors", "Licences that failed in the last run.",
       std::to_string(m.report.LicenceErrors)},
      {"orvansync_run_duration_seconds",
       "Time from the start of the last run's process to its end.",
       fmt::format("{:.3f}", m.durationSeconds)},
      {"orvansync_exit_status", "Exit status of the last run: 0 completed, 1 fatal error.",
       std::to_string(m.exitStatus)},
      {"orvansync_report_delivered", "1 when Teams acknowledged the last run's report, else 0.",
       m.reportDelivered ? "1" : "0"},
      {"orvansync_dry_run", "1 when the last run was a dry run that wrote nothing, else 0.",
       m.dryRun ? "1" : "0"},
      {"orvansync_last_run_timestamp_seconds", "Unix time at which the last run ended.",
       std::to_string(m.lastRunSeconds)},
      {kLastSuccess,
       "Unix time at which the last successful run ended (exit status 0, not a dry run); 0 "
       "when none is known.",
       std::to_string(m.lastSuccessSeconds)},
      {"orvansync_retries",
       "Requests the last run sent again after an answer or failure that proved no harm done, "
       "libcurl's own repeats included.",
       std::to_string(m.retries)},
      {"orvansync_renewals",
       "WithSecure tokens and Salesforce sessions the last run obtained again.",
       std::to_string(m.renewals)},
      {"orvansync_assets_unchanged",
       "Assets whose Salesforce record already held every value, left unwritten by the last run "
       "(ORVANSYNC_SKIP_UNCHANGED).",
       std::to_string(m.counts.assetsUnchanged)},
      {"orvansync_licences_unchanged",
       "Licences whose Salesforce record already held every value, left unwritten by the last "
       "run (ORVANSYNC_SKIP_UNCHANGED).",
       std::to_string(m.counts.licencesUnchanged)},
      {"orvansync_assets_marked_missing",
       "Assets the last run marked as no longer listed by WithSecure (ORVANSYNC_MARK_VANISHED).",
       std::to_string(m.counts.assetsMarkedMissing)},
      {"orvansync_assets_missing_cleared",
       "Assets listed again whose missing mark the last run cleared (ORVANSYNC_MARK_VANISHED).",
       std::to_string(m.counts.assetsCleared)},
      {"orvansync_licences_set_to_zero",
       "Licences that no device uses any more, set to a quantity of 0 by the last run "
       "(ORVANSYNC_MARK_VANISHED).",
       std::to_string(m.counts.licencesZeroed)},
      {"orvansync_devices_without_serial", "Devices the last run listed without a serial number.",
       std::to_string(m.counts.devicesWithoutSerial)},
      {"orvansync_devices_without_atera_match",
       "Devices whose serial number no Asset_Atera__c record had in the last run.",
       std::to_string(m.counts.devicesWithoutAteraMatch)},
      {"orvansync_serial_numbers_shared",
       "Serial numbers that several devices of the last run held.",
       std::to_string(m.counts.sharedSerials)},
      {"orvansync_records_not_attempted",
       "Licences and assets the last run did not attempt once its Salesforce session had ended "
       "and could not be opened again; with the successes and errors they make the totals.",
       std::to_string(m.counts.notAttempted)},
  };
  std::string out;
  for (const auto& g : gauges) gauge(out, g.name, g.help, g.value);
  return out;
}

// Takes the first sample line with the metric's name, so "orvansync_last_success_timestamp_seconds
// 1700000000" gives 1700000000. The HELP and TYPE lines hold the name as well but start with '#',
// so they do not match.
std::int64_t LastSuccessIn(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline uses up the rest; otherwise the newline is skipped as well.
    // Each turn thus shortens `rest`, and the loop ends.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // The length is checked before the character after the name is read, which would otherwise lie
    // outside the view. Asking for a blank there rejects longer names that begin the same way.
    if (!line.starts_with(kLastSuccess) || line.size() <= kLastSuccess.size() ||
        line[kLastSuccess.size()] != ' ') {
      continue;
    }
    line.remove_prefix(kLastSuccess.size() + 1);
    std::int64_t value = 0;
    const auto [at, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    // The number must fill the whole line: "12.5" or a trailing carriage return stops the parse
    // early, and a value too large for 64 bits sets an error. A minus sign parses, hence the check
    // for 0 or more. A bad value gives 0 without looking at further lines.
    if (error == std::errc() && at == line.data() + line.size() && value >= 0) return value;
    return 0;
  }
  return 0;
}

platform::Status WriteFileAtomically(const std::string& path, const std::string& text) {
  // In the same directory, so that the rename never crosses file systems; a
  // name without ".prom" keeps the collector from reading it half written.
  std::string temp = path + ".tmp.XXXXXX";
  // mkstemp writes the chosen name over the six X's, so it needs a writable buffer ending in a
  // null character.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return platform::Fail(systemError("cannot create a temporary file", errno));
  temp.assign(name.data());
  // Node_exporter runs as another user; the metrics hold nothing secret.
  int error = fchmod(fd, 0644) == 0 ? 0 : errno;
  // write may take fewer bytes than asked: after 100 of 250, the next call starts at byte 100 with
  // 150 left. A call interrupted by a signal is repeated and is not an error. Empty text skips the
  // loop and gives an empty file.
  for (std::size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      error = errno;
    else
      done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that after a crash the final name does not stand for
  // contents that never reached the disk.
  if (error == 0 && fsync(fd) != 0) error = errno;
  // Closes the descriptor even after an earlier failure, and keeps the first error. close itself
  // can report a late write error, which must also prevent the rename.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    // On failure the file at `path` keeps its old contents, and the temporary one is removed so
    // that failed runs do not pile them up.
    unlink(temp.c_str());
    return platform::Fail(systemError("cannot write " + temp, error));
  }
  return {};
}

void RecordRun(const std::string& path, const RunResult& result, int exitStatus, bool dryRun) {
  const notifs::Report& report = result.report;
  // One reading serves both the duration and the end time, so the two describe the same moment.
  const platform::Instant end = platform::Now();
  RunMetrics m;
  m.counts = result.counts;
  m.report = report;
  // The report begins when the process started.
  m.durationSeconds = std::chrono::duration<double>(end.mono - report.BeginAt.mono).count();
  m.exitStatus = exitStatus;
  m.reportDelivered = result.delivered;
  m.dryRun = dryRun;
  m.lastRunSeconds = unixSeconds(end.wall);
  m.retries = result.retries;
  m.renewals = result.renewals;
  // A dry run writes nothing, so it says nothing about how fresh the data is.
  m.lastSuccessSeconds =
      exitStatus == 0 && !dryRun ? m.lastRunSeconds : LastSuccessIn(readFile(path));
  // The text is complete before the write begins, so the old file has been read by then. A failure
  // only warns: metrics must not change how the run ends.
  if (const platform::Status written = WriteFileAtomically(path, FormatMetrics(m)); !written)
    platform::log::Warnf("Metrics file '{}' not written: {}", path, written.error().message);
}

}  // namespace orvansync
