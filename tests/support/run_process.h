#pragma once

// Runs a program as a child process with an explicit, complete environment
// and captures what it writes.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/error.h"

namespace testsupport {

struct RunOptions {
  std::string program = {};                     // path of the executable
  std::vector<std::string> args = {};           // arguments after the program name
  std::map<std::string, std::string> env = {};  // the child's whole environment
  std::string workingDir = {};                  // empty: the caller's
  std::chrono::milliseconds timeout{30000};
  // Asked every few milliseconds while the child runs; once it holds, the
  // child is killed with SIGKILL, as a crash or an operator would end it.
  std::function<bool()> killWhen = {};
};

struct RunResult {
  std::string out;        // standard output
  std::string err;        // standard error
  int exitStatus = -1;    // -1 when ended by a signal
  int signal = 0;         // the signal that ended it, 0 after a normal exit
  bool timedOut = false;  // killed after the time limit
  bool killed = false;    // killed because killWhen held
};

// Standard input is /dev/null. Fails only when the program cannot be started
// (missing program or working directory, no pipes).
platform::Result<RunResult> RunProcess(const RunOptions& options);

}  // namespace testsupport
