#pragma once

// The driver (src/): the start-up, the run, the metrics and the program; may
// use every library, and nothing uses it.
//
// The whole job as the program runs it: start-up, the run, and the record of
// how it ended. The one place that decides an error is fatal; the program
// writes the fatal line and ends the process.

#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/retry.h"
#include "run_result.h"
#include "settings.h"
#include "startup.h"

namespace orvansync {

// How the job ended: completed, or with the fatal line the program ends with
// (exit status 1).
struct JobEnd {
  std::optional<std::string> fatal = std::nullopt;
  // A failed run leaves its metrics as the process ends; a run that found
  // another holding the lock leaves everything alone.
  bool recordFailure = true;
};

class Job {
 public:
  // `start` is when the process started: the report's run time counts from it.
  Job(BuildSettings build, const platform::Instant& start);

  // Start-up and run. A completed run has recorded its metrics.
  JobEnd Run();

  // Leaves the metrics of a run that ended with a fatal error (when a metrics
  // file is asked for), with the counters and modes known by then.
  void RecordFailure();

 private:
  JobEnd startAndRun();
  // The metrics file, when one is asked for.
  void record(int exitStatus);

  BuildSettings build_;
  platform::Instant start_;
  // Filled as the variables are read, so that a failed start-up records the
  // modes known by then; the run takes them as they are.
  RunSettings settings_;
  RunResult result_;
  // Shared by every HTTP client, so that they count the run's retries together.
  std::shared_ptr<platform::Retries> retries_;
  // Held until the process ends: a second run started meanwhile leaves
  // everything alone, its metrics included.
  std::optional<platform::FileLock> oneRunAtATime_;
};

}  // namespace orvansync
