/*
 * Runs a program to its end and returns its output, with its exit status or the signal that ended
 * it. RunProcess sets up two pipes and spawns the child, drain collects both streams while it
 * enforces the time limit and killWhen, and only then is the child reaped. The pipe ends pass
 * between them by reference, with -1 for a closed one.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// After a kill, how long to wait for the pipes to close (a grandchild may
// still hold them).
constexpr std::chrono::milliseconds kDrainAfterKill{2000};

// Takes the error number as an argument, since a close in between may overwrite errno.
std::string errnoText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

struct Pipe {
  int read = -1;
  int write = -1;
};

// Sets the descriptor to -1, so closing it again does nothing; RunProcess relies on this after
// drain.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// How often killWhen is asked.
constexpr std::chrono::milliseconds kKillPoll{5};

// Reads both pipes until they close, so that neither can fill up and block
// the child; kills the child at the deadline, or once killWhen holds.
void drain(pid_t pid, int& outFd, int& errFd, const RunOptions& options, RunResult& result) {
  auto deadline = Clock::now() + options.timeout;
  char buffer[65536];
  while (outFd >= 0 || errFd >= 0) {
    // Asked on each pass until the child has been killed. Reading goes on after the kill, so
    // output still in the pipes is kept.
    if (options.killWhen && !result.killed && !result.timedOut && options.killWhen()) {
      ::kill(pid, SIGKILL);
      result.killed = true;
    }
    // poll skips a negative descriptor and reports no events for it, so a closed pipe can stay in
    // the array.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    // Rounded up, so that 0.4 ms left means a wait of 1 ms and not a timeout that comes early.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const bool watching = options.killWhen && !result.killed && !result.timedOut;
    if (watching) wait = std::min(wait, kKillPoll);
    const int ready = wait.count() <= 0 ? 0 : ::poll(fds, 2, static_cast<int>(wait.count()));
    // A wake-up only to ask killWhen again is no timeout.
    if (ready == 0 && watching && Clock::now() < deadline) continue;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // The second expiry, 2 seconds after the kill: something else still holds a pipe open.
      if (result.timedOut) break;  // gave up waiting for the pipes
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      deadline = Clock::now() + kDrainAfterKill;
      continue;
    }
    int* targets[2] = {&outFd, &errFd};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file or a read error closes this pipe; the loop ends once both are -1.
        closeFd(*targets[i]);
      }
    }
  }
}

}  // namespace

platform::Result<RunResult> RunProcess(const RunOptions& options) {
  std::vector<std::string> argStore;
  argStore.push_back(options.program);
  argStore.insert(argStore.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStore;
  // The child gets just these variables and inherits none from the test process.
  for (const auto& [name, value] : options.env) envStore.push_back(name + "=" + value);
  std::vector<char*> argv;
  // Pointers are taken only now that the stores are complete, since a growing vector would move
  // its strings.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe out, err;
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below do
  // not have the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return platform::Fail(errnoText("pipe", errno));
  out = {fds[0], fds[1]};
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int error = errno;
    closeFd(out.read);
    closeFd(out.write);
    return platform::Fail(errnoText("pipe", error));
  }
  err = {fds[0], fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Runs in the child before the program is started, so a relative program path is resolved from
  // this directory.
  if (!options.workingDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

  // The child starts with no blocked signals and default SIGPIPE handling,
  // whatever the test process has set up.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipeSignal;
  sigemptyset(&none);
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipeSignal);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int spawnError =
      ::posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent has to give up its write ends, or the reads would never reach end of file.
  closeFd(out.write);
  closeFd(err.write);
  // posix_spawn returns its error number instead of setting errno.
  if (spawnError != 0) {
    closeFd(out.read);
    closeFd(err.read);
    return platform::Fail(errnoText("spawn " + options.program, spawnError));
  }

  RunResult result;
  drain(pid, out.read, err.read, options, result);
  closeFd(out.read);
  closeFd(err.read);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only one of the two applies: a child that was killed has a signal and leaves the exit status
  // as it was initialised.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace testsupport
