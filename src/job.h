#pragma once

// The whole job as the program runs it: start-up, the run, and the record of
// how it ended.

namespace orvansync {

// Returns the exit status of a completed run (0); a fatal error ends the
// process inside, after the metrics file (when one is asked for) is written.
int runJob();

}  // namespace orvansync
