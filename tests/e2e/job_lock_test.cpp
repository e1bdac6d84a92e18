// Two runs with the same lock file: the first runs, the second stops before
// it sends anything.

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "job_harness.h"
#include "support/temp_dir.h"

namespace {

TEST(JobLock, SecondRunStopsAtOnceAndTouchesNothing) {
  e2e::Sim sim;
  // The organisation listing is held back, so the first run holds the lock a while.
  ASSERT_TRUE(sim.Start({"--orgs", "2", "--devices-per-org", "3", "--fault-path", "/organizations/",
                         "--delay", "2000"}));
  testsupport::TempDir dir;
  const std::string lock = (dir.path() / "orvansync.lock").string();
  const std::filesystem::path firstMetrics = dir.path() / "first.prom";
  const std::filesystem::path secondMetrics = dir.path() / "second.prom";

  auto first = std::async(std::launch::async, [&] {
    return e2e::RunJob(
        {{"ORVANSYNC_LOCK_FILE", lock}, {"ORVANSYNC_METRICS_FILE", firstMetrics.string()}});
  });
  // The lock is taken before the first request.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sim.Requests() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(sim.Requests(), 0u);
  const std::uint64_t before = sim.Requests();

  const e2e::JobRun second = e2e::RunJob(
      {{"ORVANSYNC_LOCK_FILE", lock}, {"ORVANSYNC_METRICS_FILE", secondMetrics.string()}});
  EXPECT_EQ(second.result.exitStatus, 1) << second.result.out;
  // The .env line, then the fatal one: nothing in between was tried.
  EXPECT_THAT(second.log,
              ::testing::ElementsAre(
                  e2e::StartupLog()[0],
                  "[FTAL] Another orvansync run holds the lock file " + lock + "; this run stops"));
  EXPECT_FALSE(std::filesystem::exists(secondMetrics));

  const e2e::JobRun done = first.get();
  ASSERT_EQ(done.result.exitStatus, 0) << done.result.out << done.result.err;
  EXPECT_TRUE(std::filesystem::exists(firstMetrics));
  const e2e::State state = sim.ReadState();
  // One token request and one login: the second run sent nothing.
  long tokens = 0, logins = 0;
  for (const e2e::LoggedRequest& request : state.log) {
    if (request.target == "/as/token.oauth2") ++tokens;
    if (request.target.starts_with("/services/Soap/u/")) ++logins;
  }
  EXPECT_EQ(tokens, 1);
  EXPECT_EQ(logins, 1);
  EXPECT_GE(state.requests, static_cast<std::int64_t>(before));

  // Once the first run has ended, the lock is free again.
  const e2e::JobRun third = e2e::RunJob({{"ORVANSYNC_LOCK_FILE", lock}});
  EXPECT_EQ(third.result.exitStatus, 0) << third.result.out;
}

TEST(JobLock, UnusableLockFileIsAFatalStartUpError) {
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start({"--orgs", "1", "--devices-per-org", "1"}));
  const e2e::JobRun run = e2e::RunJob({{"ORVANSYNC_LOCK_FILE", "/nonexistent/orvansync.lock"}});
  EXPECT_EQ(run.result.exitStatus, 1);
  EXPECT_THAT(run.log,
              ::testing::Contains("[FTAL] Environment variable ORVANSYNC_LOCK_FILE: cannot lock "
                                  "/nonexistent/orvansync.lock: No such file or directory"));
  EXPECT_EQ(sim.Requests(), 0u);
}

}  // namespace
