#include "platform/log.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include <sys/stat.h>

#include "platform/journal.h"
#include "platform/linelog.h"

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using platform::log::Level;
using platform::log::Marking;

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
      {"disable", Level::kDisable}, {"disabled", Level::kDisable}, {"fatal", Level::kFatal},
      {"error", Level::kError},     {"ERROR", Level::kError},      {"warn", Level::kWarn},
      {"Warning", Level::kWarn},    {"info", Level::kInfo},        {"INFO", Level::kInfo},
      {"debug", Level::kDebug},     {"verbose", Level::kDisable},  {" info", Level::kDisable},
      {"", Level::kDisable},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::log::LevelFromName(c.name), c.level) << c.name;
}

TEST(Log, FormatsTitleLocalDateMinuteAndMessage) {
  const std::tm t = SampleTime();
  EXPECT_EQ(platform::log::FormatLine(Level::kInfo, "hello", t, Marking::kPlain),
            "[INFO] 2026/12/05 09:04 hello\n");
  EXPECT_EQ(platform::log::FormatLine(Level::kFatal, "x", t, Marking::kPlain),
            "[FTAL] 2026/12/05 09:04 x\n");
  EXPECT_EQ(platform::log::FormatLine(Level::kError, "x", t, Marking::kPlain),
            "[ERRO] 2026/12/05 09:04 x\n");
  EXPECT_EQ(platform::log::FormatLine(Level::kWarn, "x", t, Marking::kPlain),
            "[WARN] 2026/12/05 09:04 x\n");
  EXPECT_EQ(platform::log::FormatLine(Level::kDebug, "x", t, Marking::kPlain),
            "[DBUG] 2026/12/05 09:04 x\n");
}

TEST(Log, ColoursTheTitleOnATerminal) {
  const std::tm t = SampleTime();
  const struct {
    Level level;
    const char* line;
  } cases[] = {
      {Level::kFatal, "\x1b[41m[FTAL]\x1b[0m 2026/12/05 09:04 m\n"},
      {Level::kError, "\x1b[31m[ERRO]\x1b[0m 2026/12/05 09:04 m\n"},
      {Level::kWarn, "\x1b[35m[WARN]\x1b[0m 2026/12/05 09:04 m\n"},
      {Level::kInfo, "\x1b[36m[INFO]\x1b[0m 2026/12/05 09:04 m\n"},
      {Level::kDebug, "\x1b[33m[DBUG]\x1b[0m 2026/12/05 09:04 m\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::log::FormatLine(c.level, "m", t, Marking::kColor), c.line);
}

TEST(Log, MarksEveryLineWithItsPriorityForTheJournal) {
  const std::tm t = SampleTime();
  const struct {
    Level level;
    const char* line;
  } cases[] = {
      {Level::kFatal, "<2>[FTAL] 2026/12/05 09:04 m\n"},
      {Level::kError, "<3>[ERRO] 2026/12/05 09:04 m\n"},
      {Level::kWarn, "<4>[WARN] 2026/12/05 09:04 m\n"},
      {Level::kInfo, "<6>[INFO] 2026/12/05 09:04 m\n"},
      {Level::kDebug, "<7>[DBUG] 2026/12/05 09:04 m\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::log::FormatLine(c.level, "m", t, Marking::kJournalPriority), c.line);
  // The journal takes each line on its own: a continuation line would
  // otherwise be recorded as info.
  EXPECT_EQ(
      platform::log::FormatLine(Level::kError, "cause:\ndetail\n", t, Marking::kJournalPriority),
      "<3>[ERRO] 2026/12/05 09:04 cause:\n<3>detail\n<3>\n");
}

TEST(Log, WritesOnlyMessagesAtLeastAsSevereAsTheLevel) {
  platform::log::SetLevel(Level::kWarn);
  testing::internal::CaptureStdout();
  platform::log::Infof("hidden {}", 1);
  platform::log::Warnf("shown {}", 2);
  platform::log::Errorf("shown {}", 3);
  const std::string out = testing::internal::GetCapturedStdout();
  platform::log::SetLevel(Level::kInfo);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("[WARN] "), std::string::npos);
  EXPECT_NE(out.find(" shown 2\n"), std::string::npos);
  EXPECT_NE(out.find("[ERRO] "), std::string::npos);
}

TEST(LogDeathTest, FatalEndsTheProcessEvenWhenDisabled) {
  EXPECT_EXIT(
      {
        platform::log::SetLevel(Level::kDisable);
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
  // Throwing and non-throwing forms alike: libraries use both; the line the
  // journal gets is marked critical like any fatal one.
  const struct {
    bool nothrow;
    bool journal;
    const char* start;
  } cases[] = {{false, false, "[FTAL] "}, {true, false, "[FTAL] "}, {false, true, "<2>[FTAL] "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          platform::log::SetLevel(Level::kInfo);
          platform::log::SetJournalPriorities(c.journal);
          platform::log::EndProcessWhenOutOfMemory();
          void* p =
              c.nothrow ? ::operator new(impossible, std::nothrow) : ::operator new(impossible);
          std::exit(p == nullptr ? 2 : 0);
        },
        testing::ExitedWithCode(1), AllOf(StartsWith(c.start), EndsWith(" out of memory\n")));
  }
}

// Both loggers mark their lines only once start-up has found the journal.
TEST(Log, WritesPrioritiesOnlyOnceToldTheStreamIsTheJournal) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  platform::log::Warnf("plain");
  platform::linelog::Println("[crmkit]", "plain");
  platform::log::SetJournalPriorities(true);
  platform::linelog::SetJournalPriority(true);
  platform::log::Warnf("marked");
  platform::linelog::Println("[crmkit]", "marked");
  platform::log::SetJournalPriorities(false);
  platform::linelog::SetJournalPriority(false);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, testing::MatchesRegex("\\[WARN\\] [^\n]* plain\n<4>\\[WARN\\] [^\n]* marked\n"));
  EXPECT_THAT(err, testing::MatchesRegex(
                       "[0-9][^\n]* \\[crmkit\\] plain\n<3>[0-9][^\n]* \\[crmkit\\] marked\n"));
}

TEST(Journal, StreamMatchesOnlyTheDeviceAndInodeOfTheDescriptor) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  const std::string dev = std::to_string(status.st_dev);
  const std::string ino = std::to_string(status.st_ino);
  const struct {
    std::string value;
    bool matches;
  } cases[] = {
      {dev + ":" + ino, true},
      {dev + ":" + std::to_string(status.st_ino + 1), false},
      {std::to_string(status.st_dev + 1) + ":" + ino, false},
      {"", false},
      {dev, false},
      {dev + ":", false},
      {":" + ino, false},
      {dev + ":" + ino + " ", false},
      {dev + ":" + ino + ":0", false},
      {"-" + dev + ":" + ino, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::journal::StreamIsJournal(c.value, fd), c.matches) << c.value;
  std::fclose(file);
  // A closed descriptor matches nothing, not even what it was.
  EXPECT_FALSE(platform::journal::StreamIsJournal(dev + ":" + ino, fd));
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
