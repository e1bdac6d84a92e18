/*
 * Filters messages by one process-wide level and writes each that passes as a finished line on
 * standard output. Message applies the level, stdoutMarking picks journal prefix, terminal colours
 * or plain text, and FormatLine builds the line accordingly. Fatal takes the same path before
 * ending the process, while the out-of-memory handler composes its line in a stack buffer and
 * bypasses stdio. Level and journal flag are read anew for each message, so a change affects the
 * lines that follow.
 */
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

Level currentLevel = Level::kInfo;
bool stdoutIsJournal = false;

const char* titleOf(Level level) {
  switch (level) {
    case Level::kFatal:
      return "[FTAL]";
    case Level::kError:
      return "[ERRO]";
    case Level::kWarn:
      return "[WARN]";
    case Level::kInfo:
      return "[INFO]";
    case Level::kDebug:
      return "[DBUG]";
    case Level::kDisable:
      break;
  }
  return "";
}

int colorCode(Level level) {
  switch (level) {
    case Level::kFatal:
      return 41;
    case Level::kError:
      return 31;
    case Level::kWarn:
      return 35;
    case Level::kInfo:
      return 36;
    case Level::kDebug:
      return 33;
    case Level::kDisable:
      break;
  }
  return 0;
}

int priority(Level level) {
  switch (level) {
    case Level::kFatal:
      return journal::kCritical;
    case Level::kError:
      return journal::kError;
    case Level::kWarn:
      return journal::kWarning;
    case Level::kInfo:
      return journal::kInfo;
    case Level::kDebug:
      return journal::kDebug;
    case Level::kDisable:
      break;
  }
  return journal::kInfo;
}

bool stdoutIsTerminal() {
  // Asked once and remembered, so redirecting the descriptor later does not change the marking.
  static const bool kIsTerminal = isatty(STDOUT_FILENO) == 1;
  return kIsTerminal;
}

Marking stdoutMarking() {
  // The journal flag is tested first, so it wins over the terminal check.
  if (stdoutIsJournal) return Marking::kJournalPriority;
  return stdoutIsTerminal() ? Marking::kColor : Marking::kPlain;
}

// Fixed literals stand in for FormatLine's title, which needs a std::string. They repeat the
// values of colorCode and journal::kCritical for the fatal level and have to change with them.
const char* outOfMemoryTitle() {
  switch (stdoutMarking()) {
    case Marking::kColor:
      return "\x1b[41m[FTAL]\x1b[0m";
    case Marking::kJournalPriority:
      return "<2>[FTAL]";
    case Marking::kPlain:
      break;
  }
  return "[FTAL]";
}

// The fatal line built in place: the allocation that failed may be followed
// by others that fail too.
[[noreturn]] void fatalOutOfMemory() noexcept {
  if (currentLevel != Level::kDisable) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The longest form, with the coloured title and a four-digit year, takes 47 bytes; format_to_n
    // would cut a longer one at the buffer's end rather than overrun it.
    char line[128];
    const auto end =
        fmt::format_to_n(line, sizeof line, "{} {:04d}/{:02d}/{:02d} {:02d}:{:02d} out of memory\n",
                         outOfMemoryTitle(), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour, local.tm_min)
            .out;
    // The line goes straight to the descriptor, so whatever stdio still buffers has to go out
    // first to keep the output in order.
    std::fflush(stdout);
    [[maybe_unused]] const ssize_t written =
        write(STDOUT_FILENO, line, static_cast<size_t>(std::distance(line, end)));
  }
  std::fflush(stderr);
  // No exit handlers: they may need memory, and nothing of the run is left to save.
  std::_Exit(1);
}

}  // namespace

// operator new calls this handler when it cannot get memory; as the handler does not return,
// std::bad_alloc is not thrown from there.
void EndProcessWhenOutOfMemory() { std::set_new_handler(fatalOutOfMemory); }

Level LevelFromName(std::string_view name) {
  const std::string n = ascii::Lower(name);
  if (n == "fatal") return Level::kFatal;
  if (n == "error") return Level::kError;
  if (n == "warn" || n == "warning") return Level::kWarn;
  if (n == "info") return Level::kInfo;
  if (n == "debug") return Level::kDebug;
  return Level::kDisable;
}

void SetLevel(Level level) { currentLevel = level; }
Level CurrentLevel() { return currentLevel; }

void SetJournalPriorities(bool isJournal) { stdoutIsJournal = isJournal; }

std::string FormatLine(Level level, std::string_view message, const std::tm& local,
                       Marking marking) {
  const std::string title = marking == Marking::kColor
                                ? fmt::format("\x1b[{}m{}\x1b[0m", colorCode(level), titleOf(level))
                                : std::string(titleOf(level));
  const std::string line =
      fmt::format("{} {:04d}/{:02d}/{:02d} {:02d}:{:02d} {}\n", title, local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, message);
  // The priority goes in front of the finished line, ahead of the title, and again on each further
  // line of a message that spans several.
  return marking == Marking::kJournalPriority ? journal::WithPriority(line, priority(level)) : line;
}

void Message(Level level, std::string_view message) {
  // kDisable is the highest enumerator and would pass the comparison alone, so it is refused by
  // name. As the current level it stops the rest, fatal lines included.
  if (level == Level::kDisable || level < currentLevel) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = FormatLine(level, message, local, stdoutMarking());
  // Flushed line by line so that it interleaves with standard error and
  // survives an abrupt end.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void Fatal(std::string_view message) {
  // An empty callback keeps a single exit path for both forms.
  Fatal(message, [] {});
}

void Fatal(std::string_view message, const std::function<void()>& beforeExit) {
  // A level that hides the line does not stop the exit: the callback still runs and the status is
  // still 1.
  Message(Level::kFatal, message);
  std::fflush(stdout);
  std::fflush(stderr);
  beforeExit();
  // Flushed again for what the callback wrote.
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace platform::log
