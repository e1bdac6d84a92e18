#pragma once

// The run's outcome as Prometheus text exposition, for node_exporter's
// textfile collector: counters, duration, exit status and end time.

#include <cstdint>
#include <optional>
#include <string>

#include "notifs/report.h"
#include "platform/error.h"
#include "run_result.h"

namespace orvansync {

struct RunMetrics {
  RunCounts counts = {};       // the organisations become gauges
  notifs::Report report = {};  // its six counters become gauges
  double durationSeconds = 0;
  int exitStatus = 0;
  bool reportDelivered = false;
  bool dryRun = false;
  std::int64_t lastRunSeconds = 0;      // Unix time the run ended
  std::int64_t lastSuccessSeconds = 0;  // Unix time of the last successful run; 0: none known
  std::int64_t retries = 0;             // requests sent again, libcurl's own repeats included
  std::int64_t renewals = 0;            // WithSecure tokens and Salesforce sessions obtained again
};

// Every gauge with its # HELP and # TYPE lines.
std::string FormatMetrics(const RunMetrics& metrics);

// The last-success time recorded in an earlier metrics text; 0 when it has
// none or cannot be read.
std::int64_t LastSuccessIn(const std::string& text);

// Writes `text` to a temporary file beside `path` and renames it over `path`,
// so that a reader sees the old file or the new one, never a part.
platform::Status WriteFileAtomically(const std::string& path, const std::string& text);

// Records how the run ended in the file `path`: the result's counters, the
// time since the report's begin (the process start), `exitStatus`, and the
// last success (now on a real run that exits 0, else the one the previous
// file holds). A file that cannot be written gives one warning line; the exit
// status stays as it is.
void RecordRun(const std::string& path, const RunResult& result, int exitStatus, bool dryRun);

}  // namespace orvansync
