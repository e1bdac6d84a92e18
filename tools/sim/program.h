#pragma once

// The orvansync-sim program: options, the simulator on its port, and an end
// on SIGINT or SIGTERM. Kept in the library so that the program's own file
// stays a one-line main.

namespace sim {

// What main returns: 0 after a stop by signal, 1 when the simulator cannot
// start, 2 on a bad command line.
int RunProgram(int argc, char** argv);

}  // namespace sim
