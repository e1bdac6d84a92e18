/*
 * Takes instants on two clocks, the wall clock for dates and the monotonic one for durations, and
 * formats run times.
 */
#include "platform/clock.h"

#include <fmt/format.h>

namespace platform {

Instant Now() {
  return Instant{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
}

std::string FormatRunTime(std::chrono::nanoseconds elapsed) {
  using namespace std::chrono;
  // Negative spans print as "0s".
  if (elapsed < nanoseconds::zero()) elapsed = nanoseconds::zero();
  // Rounding comes before the split into units, so 59.5 seconds gives "1m0s", not "60s".
  const long long total = duration_cast<seconds>(elapsed + milliseconds(500)).count();
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long secs = total % 60;
  if (hours > 0) return fmt::format("{}h{}m{}s", hours, minutes, secs);
  if (minutes > 0) return fmt::format("{}m{}s", minutes, secs);
  return fmt::format("{}s", secs);
}

std::string RunTime(const Instant& begin, const Instant& end) {
  return FormatRunTime(std::chrono::duration_cast<std::chrono::nanoseconds>(end.mono - begin.mono));
}

}  // namespace platform
