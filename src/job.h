#pragma once

// The driver (src/): the start-up, the run, the metrics and the program; may
// use every library, and nothing uses it.
//
// The whole job as the program runs it: start-up, the run, and the record of
// how it ended. The one place that decides an error is fatal.

#include "platform/clock.h"
#include "startup.h"

namespace orvansync {

// Returns the exit status of a completed run (0); a fatal error ends the
// process inside, after the metrics file (when one is asked for) is written.
// `start` is when the process started: the report's run time counts from it.
int RunJob(const BuildSettings& build, const platform::Instant& start);

}  // namespace orvansync
