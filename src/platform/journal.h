#pragma once

// Lines for systemd's journal: when a standard stream is connected to it,
// a "<N>" syslog priority at the start of a line is stripped by the journal
// and recorded as that line's priority.

#include <string>
#include <string_view>

namespace platform::journal {

// Syslog priorities the loggers use.
inline constexpr int kCritical = 2;
inline constexpr int kError = 3;
inline constexpr int kWarning = 4;
inline constexpr int kInfo = 6;
inline constexpr int kDebug = 7;

// Whether `journalStream` (systemd's "DEVICE:INODE", both decimal) names the
// open file `fd`. A malformed value or a closed descriptor is no match.
bool StreamIsJournal(std::string_view journalStream, int fd);

// `text` with "<priority>" at the start of each of its lines, so that a
// message spanning several lines keeps its priority on all of them.
std::string WithPriority(std::string_view text, int priority);

}  // namespace platform::journal
