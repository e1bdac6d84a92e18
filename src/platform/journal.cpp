/*
 * Decides whether a descriptor is the stream systemd names by device and inode, and marks text
 * line by line with a syslog priority; the two functions share no state.
 */
#include "platform/journal.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace platform::journal {
namespace {

bool parseNumber(std::string_view text, std::uintmax_t& number) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text has to be digits: "12a" stops early at the letter and a number too large for
  // the type reports an error, so both are refused.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool StreamIsJournal(std::string_view journalStream, int fd) {
  const size_t colon = journalStream.find(':');
  if (colon == std::string_view::npos) return false;
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  if (!parseNumber(journalStream.substr(0, colon), device) ||
      !parseNumber(journalStream.substr(colon + 1), inode))
    return false;
  struct stat status {};
  if (fstat(fd, &status) != 0) return false;
  return static_cast<std::uintmax_t>(status.st_dev) == device &&
         static_cast<std::uintmax_t>(status.st_ino) == inode;
}

std::string WithPriority(std::string_view text, int priority) {
  const std::string prefix = fmt::format("<{}>", priority);
  std::string marked;
  marked.reserve(text.size() + prefix.size());
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart) marked += prefix;
    marked += c;
    // A prefix waits for the next character: "a\nb\n" at priority 3 becomes "<3>a\n<3>b\n", with
    // nothing after the last newline.
    lineStart = c == '\n';
  }
  return marked;
}

}  // namespace platform::journal
