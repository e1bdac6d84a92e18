#include "platform/log.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/linelog.h"

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using platform::log::Level;

std::tm SampleTime() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 4;
  t.tm_sec = 7;
  return t;
}

TEST(Log, LevelNamesIgnoreCaseAndUnknownNamesDisable) {
  const struct {
    const char* name;
    Level level;
  } cases[] = {
      {"disable", Level::Disable}, {"disabled", Level::Disable}, {"fatal", Level::Fatal},
      {"error", Level::Error},     {"ERROR", Level::Error},      {"warn", Level::Warn},
      {"Warning", Level::Warn},    {"info", Level::Info},        {"INFO", Level::Info},
      {"debug", Level::Debug},     {"verbose", Level::Disable},  {" info", Level::Disable},
      {"", Level::Disable},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::log::LevelFromName(c.name), c.level) << c.name;
}

TEST(Log, FormatsTitleLocalDateMinuteAndMessage) {
  const std::tm t = SampleTime();
  EXPECT_EQ(platform::log::FormatLine(Level::Info, "hello", t, false),
            "[INFO] 2026/12/05 09:04 hello\n");
  EXPECT_EQ(platform::log::FormatLine(Level::Fatal, "x", t, false), "[FTAL] 2026/12/05 09:04 x\n");
  EXPECT_EQ(platform::log::FormatLine(Level::Error, "x", t, false), "[ERRO] 2026/12/05 09:04 x\n");
  EXPECT_EQ(platform::log::FormatLine(Level::Warn, "x", t, false), "[WARN] 2026/12/05 09:04 x\n");
  EXPECT_EQ(platform::log::FormatLine(Level::Debug, "x", t, false), "[DBUG] 2026/12/05 09:04 x\n");
}

TEST(Log, ColoursTheTitleOnATerminal) {
  const std::tm t = SampleTime();
  const struct {
    Level level;
    const char* line;
  } cases[] = {
      {Level::Fatal, "\x1b[41m[FTAL]\x1b[0m 2026/12/05 09:04 m\n"},
      {Level::Error, "\x1b[31m[ERRO]\x1b[0m 2026/12/05 09:04 m\n"},
      {Level::Warn, "\x1b[35m[WARN]\x1b[0m 2026/12/05 09:04 m\n"},
      {Level::Info, "\x1b[36m[INFO]\x1b[0m 2026/12/05 09:04 m\n"},
      {Level::Debug, "\x1b[33m[DBUG]\x1b[0m 2026/12/05 09:04 m\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::log::FormatLine(c.level, "m", t, true), c.line);
}

TEST(Log, WritesOnlyMessagesAtLeastAsSevereAsTheLevel) {
  platform::log::SetLevel(Level::Warn);
  testing::internal::CaptureStdout();
  platform::log::Infof("hidden {}", 1);
  platform::log::Warnf("shown {}", 2);
  platform::log::Errorf("shown {}", 3);
  const std::string out = testing::internal::GetCapturedStdout();
  platform::log::SetLevel(Level::Info);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("[WARN] "), std::string::npos);
  EXPECT_NE(out.find(" shown 2\n"), std::string::npos);
  EXPECT_NE(out.find("[ERRO] "), std::string::npos);
}

TEST(LogDeathTest, FatalEndsTheProcessEvenWhenDisabled) {
  EXPECT_EXIT(
      {
        platform::log::SetLevel(Level::Disable);
        platform::log::Fatal("gone");
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EXIT(platform::log::Fatalf("bye {}", 1), testing::ExitedWithCode(1), "");
}

// What runs before the exit runs after the message, once: a fatal message
// from inside it ends the process without running it again.
TEST(LogDeathTest, FatalRunsWhatComesBeforeTheExitOnceAfterTheMessage) {
  EXPECT_EXIT(
      {
        std::fputs("before\n", stderr);
        platform::log::Fatal("gone", [] {
          std::fputs("record ran\n", stderr);
          platform::log::Fatal("again");
        });
      },
      testing::ExitedWithCode(1), "^before\nrecord ran\n$");
}

// More than any machine can give, so every allocation of it fails.
volatile std::size_t impossible = SIZE_MAX / 2;

TEST(LogDeathTest, AFailedAllocationEndsTheProcessWithAFatalLine) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer reports a failed allocation and aborts on its own";
#endif
  using testing::AllOf;
  using testing::EndsWith;
  using testing::StartsWith;
  // Throwing and non-throwing forms alike: libraries use both.
  for (const bool nothrow : {false, true}) {
    SCOPED_TRACE(nothrow);
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          platform::log::SetLevel(Level::Info);
          platform::log::EndProcessWhenOutOfMemory();
          void* p = nothrow ? ::operator new(impossible, std::nothrow) : ::operator new(impossible);
          std::exit(p == nullptr ? 2 : 0);
        },
        testing::ExitedWithCode(1), AllOf(StartsWith("[FTAL] "), EndsWith(" out of memory\n")));
  }
}

TEST(LineLog, JoinsOperandsWithSingleSpaces) {
  const std::tm t = SampleTime();
  EXPECT_EQ(platform::linelog::FormatLine({"[crmkit]", "request failed,", "500"}, t),
            "2026/12/05 09:04:07 [crmkit] request failed, 500\n");
  // An operand ending in a space is followed by two spaces.
  EXPECT_EQ(platform::linelog::FormatLine({"[crmkit]", "Failed resp.body: ", "x"}, t),
            "2026/12/05 09:04:07 [crmkit] Failed resp.body:  x\n");
  testing::internal::CaptureStderr();
  platform::linelog::Println("[crmkit]", "request failed,", 404);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.ends_with(" [crmkit] request failed, 404\n")) << err;
}

}  // namespace
