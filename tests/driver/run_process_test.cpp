/*
 * Checks the helper that runs a child process by starting small system programs and reading back
 * what it reports. A child that started gives a result with its output, exit status, signal and
 * timeout flag, even if it failed or was killed; one that could not start gives an error instead.
 * Most tests therefore assert has_value() before they look at the result.
 */
#include "support/run_process.h"

#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunProcess;

// The child inherits no environment, so shell scripts that call programs such as head by name are
// given a PATH.
const std::map<std::string, std::string> kPath = {{"PATH", "/usr/bin:/bin"}};

TEST(RunProcess, ChildSeesOnlyTheGivenEnvironment) {
  const auto got = RunProcess({.program = "/usr/bin/env", .env = {{"A", "1"}, {"EMPTY", ""}}});
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // An exact match, so an inherited variable would show as an extra line. EMPTY= shows that an
  // empty value is passed on and not dropped.
  EXPECT_EQ(got->out, "A=1\nEMPTY=\n");
  EXPECT_EQ(got->exitStatus, 0);
}

TEST(RunProcess, RunsInTheGivenDirectory) {
  const testsupport::TempDir dir;
  const auto got = RunProcess({.program = "/bin/pwd", .workingDir = dir.path().string()});
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // canonical() resolves symbolic links, since pwd may print the real path where TempDir gives one
  // through a link.
  EXPECT_EQ(got->out, std::filesystem::canonical(dir.path()).string() + "\n");
}

// The child fills standard error before it writes any standard output. A parent that read standard
// output to its end first would wait for ever, with the child blocked on the full error pipe, so
// both must be drained together.
TEST(RunProcess, LargeOutputOnBothStreamsDoesNotBlock) {
  // Far beyond a pipe's buffer on both streams, standard error first.
  const auto got = RunProcess({.program = "/bin/sh",
                               .args = {"-c",
                                        "head -c 300000 /dev/zero >&2;"
                                        "head -c 300000 /dev/zero; exit 3"},
                               .env = kPath});
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->err.size(), 300000u);
  EXPECT_EQ(got->out.size(), 300000u);
  EXPECT_EQ(got->exitStatus, 3);
  EXPECT_FALSE(got->timedOut);
}

TEST(RunProcess, ReportsTheEndingSignal) {
  const auto got =
      RunProcess({.program = "/bin/sh", .args = {"-c", "kill -TERM $$"}, .env = kPath});
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->signal, SIGTERM);
  // A child ended by a signal has no exit status; -1 marks that.
  EXPECT_EQ(got->exitStatus, -1);
}

TEST(RunProcess, KillsAtTheTimeLimit) {
  const auto got = RunProcess(
      {.program = "/bin/sleep", .args = {"30"}, .timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // The signal alone could have come from elsewhere; the flag says that the limit of 200 ms, far
  // below the 30 seconds of sleep, ended the child.
  EXPECT_TRUE(got->timedOut);
  EXPECT_EQ(got->signal, SIGKILL);
}

// A missing program and a missing working directory both count as failing to start, and are not
// reported as an exit status of the child.
TEST(RunProcess, FailsWhenTheProgramCannotStart) {
  EXPECT_FALSE(RunProcess({.program = "/nonexistent/program"}).has_value());
  EXPECT_FALSE(RunProcess({.program = "/bin/true", .workingDir = "/nonexistent/dir"}).has_value());
}

}  // namespace
