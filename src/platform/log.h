#pragma once

// The process-wide levelled logger on standard output.

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace platform::log {

// From least to most severe; kDisable writes nothing.
enum class Level { kDebug, kInfo, kWarn, kError, kFatal, kDisable };

// Case-insensitive; unknown names select kDisable.
Level LevelFromName(std::string_view name);
void SetLevel(Level level);
Level CurrentLevel();

// What a line carries for its reader besides the text: nothing, a coloured
// title for a terminal, or the syslog priority the journal records.
enum class Marking { kPlain, kColor, kJournalPriority };

// Chosen once at start-up: true when standard output is the journal. Until
// then, and elsewhere, a terminal gets colours and anything else plain lines.
void SetJournalPriorities(bool isJournal);

// One line: title, local date and minute, message. Exposed for tests.
std::string FormatLine(Level level, std::string_view message, const std::tm& local,
                       Marking marking);

// Writes the line when `level` is at least as severe as the current level.
void Message(Level level, std::string_view message);

// Writes the message when enabled, flushes, then ends the process with
// status 1. The second form runs `beforeExit` between the two, so that the
// job can leave a record of how it ended; a fatal message from inside it ends
// the process at once.
[[noreturn]] void Fatal(std::string_view message);
[[noreturn]] void Fatal(std::string_view message, const std::function<void()>& beforeExit);

// Makes a failed allocation end the process with the fatal line "out of
// memory" and status 1, rather than with an exception that would escape as
// SIGABRT. Writing that line allocates nothing.
void EndProcessWhenOutOfMemory();

template <class... Args>
void Debugf(fmt::format_string<Args...> f, Args&&... args) {
  if (CurrentLevel() <= Level::kDebug)
    Message(Level::kDebug, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void Infof(fmt::format_string<Args...> f, Args&&... args) {
  if (CurrentLevel() <= Level::kInfo)
    Message(Level::kInfo, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void Warnf(fmt::format_string<Args...> f, Args&&... args) {
  if (CurrentLevel() <= Level::kWarn)
    Message(Level::kWarn, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void Errorf(fmt::format_string<Args...> f, Args&&... args) {
  if (CurrentLevel() <= Level::kError)
    Message(Level::kError, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> f, Args&&... args) {
  Fatal(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace platform::log
