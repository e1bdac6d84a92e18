#pragma once

// The plain line logger on standard error: local date and time with seconds,
// then the operands separated by single spaces. Written whatever the log level.

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace platform::linelog {

std::string FormatLine(const std::vector<std::string>& operands, const std::tm& local);
// Chosen once at start-up: true when standard error is the journal, where
// these lines, all reports of failures, are then recorded as errors.
void SetJournalPriority(bool isJournal);
void WriteLine(const std::vector<std::string>& operands);

template <class... Args>
void Println(const Args&... operands) {
  WriteLine(std::vector<std::string>{fmt::format("{}", operands)...});
}

}  // namespace platform::linelog
