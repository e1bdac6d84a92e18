#include "platform/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <utility>

#include "platform/ascii.h"
#include "platform/fmt_engine.h"
#include "platform/journal.h"

namespace platform::log {
namespace {

Level current_level = Level::Info;
bool stdout_is_journal = false;

const char* Title(Level level) {
  switch (level) {
    case Level::Fatal:
      return "[FTAL]";
    case Level::Error:
      return "[ERRO]";
    case Level::Warn:
      return "[WARN]";
    case Level::Info:
      return "[INFO]";
    case Level::Debug:
      return "[DBUG]";
    case Level::Disable:
      break;
  }
  return "";
}

int ColorCode(Level level) {
  switch (level) {
    case Level::Fatal:
      return 41;
    case Level::Error:
      return 31;
    case Level::Warn:
      return 35;
    case Level::Info:
      return 36;
    case Level::Debug:
      return 33;
    case Level::Disable:
      break;
  }
  return 0;
}

int Priority(Level level) {
  switch (level) {
    case Level::Fatal:
      return journal::kCritical;
    case Level::Error:
      return journal::kError;
    case Level::Warn:
      return journal::kWarning;
    case Level::Info:
      return journal::kInfo;
    case Level::Debug:
      return journal::kDebug;
    case Level::Disable:
      break;
  }
  return journal::kInfo;
}

bool StdoutIsTerminal() {
  static const bool is_terminal = isatty(STDOUT_FILENO) == 1;
  return is_terminal;
}

Marking StdoutMarking() {
  if (stdout_is_journal) return Marking::JournalPriority;
  return StdoutIsTerminal() ? Marking::Color : Marking::Plain;
}

const char* OutOfMemoryTitle() {
  switch (StdoutMarking()) {
    case Marking::Color:
      return "\x1b[41m[FTAL]\x1b[0m";
    case Marking::JournalPriority:
      return "<2>[FTAL]";
    case Marking::Plain:
      break;
  }
  return "[FTAL]";
}

// The fatal line built in place: the allocation that failed may be followed
// by others that fail too.
[[noreturn]] void FatalOutOfMemory() noexcept {
  if (current_level != Level::Disable) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char line[128];
    const auto end =
        fmt::format_to_n(line, sizeof line, "{} {:04d}/{:02d}/{:02d} {:02d}:{:02d} out of memory\n",
                         OutOfMemoryTitle(), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour, local.tm_min)
            .out;
    std::fflush(stdout);
    [[maybe_unused]] const ssize_t written =
        write(STDOUT_FILENO, line, static_cast<size_t>(std::distance(line, end)));
  }
  std::fflush(stderr);
  // No exit handlers: they may need memory, and nothing of the run is left to save.
  std::_Exit(1);
}

}  // namespace

void EndProcessWhenOutOfMemory() { std::set_new_handler(FatalOutOfMemory); }

Level LevelFromName(std::string_view name) {
  const std::string n = ascii::Lower(name);
  if (n == "fatal") return Level::Fatal;
  if (n == "error") return Level::Error;
  if (n == "warn" || n == "warning") return Level::Warn;
  if (n == "info") return Level::Info;
  if (n == "debug") return Level::Debug;
  return Level::Disable;
}

void SetLevel(Level level) { current_level = level; }
Level CurrentLevel() { return current_level; }

void SetJournalPriorities(bool stdoutIsJournal) { stdout_is_journal = stdoutIsJournal; }

std::string FormatLine(Level level, std::string_view message, const std::tm& local,
                       Marking marking) {
  const std::string title = marking == Marking::Color
                                ? fmt::format("\x1b[{}m{}\x1b[0m", ColorCode(level), Title(level))
                                : std::string(Title(level));
  const std::string line =
      fmt::format("{} {:04d}/{:02d}/{:02d} {:02d}:{:02d} {}\n", title, local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, message);
  return marking == Marking::JournalPriority ? journal::WithPriority(line, Priority(level)) : line;
}

void Message(Level level, std::string_view message) {
  if (level == Level::Disable || level < current_level) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = FormatLine(level, message, local, StdoutMarking());
  // Flushed line by line so that it interleaves with standard error and
  // survives an abrupt end.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void Fatal(std::string_view message) {
  Fatal(message, [] {});
}

void Fatal(std::string_view message, const std::function<void()>& beforeExit) {
  Message(Level::Fatal, message);
  std::fflush(stdout);
  std::fflush(stderr);
  beforeExit();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace platform::log
