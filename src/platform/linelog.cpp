/*
 * Builds a timestamped line from its operands and writes it to standard error in one call, adding
 * the error priority when the start-up flag says the journal is reading.
 */
#include "platform/linelog.h"

#include <cstdio>

#include "platform/journal.h"

namespace platform::linelog {
namespace {

bool stderrIsJournal = false;

}  // namespace

void SetJournalPriority(bool isJournal) { stderrIsJournal = isJournal; }

std::string FormatLine(const std::vector<std::string>& operands, const std::tm& local) {
  std::string line =
      fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  for (const std::string& operand : operands) {
    line += ' ';
    line += operand;
  }
  line += '\n';
  return line;
}

void WriteLine(const std::vector<std::string>& operands) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = FormatLine(operands, local);
  // Marked after formatting, so the line breaks inside an operand are seen and the lines they
  // start carry the priority too.
  if (stderrIsJournal) line = journal::WithPriority(line, journal::kError);
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Flushed at once, so the line is out even if the process ends abruptly next.
  std::fflush(stderr);
}

}  // namespace platform::linelog
