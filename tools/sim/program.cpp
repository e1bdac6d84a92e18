#include "sim/program.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "sim/options.h"
#include "sim/simulator.h"

namespace sim {
namespace {

// Written beside the target and renamed, so a script polling for the file
// never reads a half-written port.
bool WritePortFile(const std::string& path, int port) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port << '\n';
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

}  // namespace

int RunProgram(int argc, char** argv) {
  auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    fmt::print(stderr, "orvansync-sim: {}\nTry 'orvansync-sim --help'.\n", options.error().message);
    return 2;
  }
  if (options->help) {
    fmt::print("{}", UsageText());
    return 0;
  }

  // Termination signals are taken by one thread with sigwait, which may then
  // stop the server safely; every other thread inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Simulator simulator(*options);
  auto port = simulator.Bind();
  if (!port) {
    fmt::print(stderr, "orvansync-sim: {}\n", port.error().message);
    return 1;
  }
  if (!options->portFile.empty() && !WritePortFile(options->portFile, *port)) {
    fmt::print(stderr, "orvansync-sim: cannot write the port file {}\n", options->portFile);
    return 1;
  }
  fmt::print("listening on 127.0.0.1:{}\n", *port);
  std::fflush(stdout);

  std::thread waiter([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    simulator.Stop();
  });
  simulator.Run();
  // Run also ends when the server fails; wake the waiter in that case too.
  kill(getpid(), SIGTERM);
  waiter.join();
  return 0;
}

}  // namespace sim
