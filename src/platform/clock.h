#pragma once

// Instants taken from the system clock, and the run time notation.

#include <chrono>
#include <string>

namespace platform {

struct Instant {
  std::chrono::system_clock::time_point wall;
  std::chrono::steady_clock::time_point mono;
};

Instant Now();

// Rounded to the nearest second, halves up: 45s, 1m5s, 1h0m0s, 26h3m7s, 0s.
std::string FormatRunTime(std::chrono::nanoseconds elapsed);

// The run time from begin to end on the monotonic clock.
std::string RunTime(const Instant& begin, const Instant& end);

}  // namespace platform
