#pragma once

// Opt-in retries of requests that did no harm: how long to wait before each
// one, the warn line that announces it, and how many were made. One object
// serves every HTTP client of a run, so that its count is the run's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace platform {

struct RetrySettings {
  int retries = 0;  // attempts after the first; 0: none
  // Backoff without Retry-After: full jitter below first * 2^(retry - 1),
  // never above `maxBackoff`.
  std::chrono::milliseconds firstBackoff{std::chrono::seconds(1)};
  std::chrono::milliseconds maxBackoff{std::chrono::seconds(30)};
  // A server may ask for long waits; a run does not wait longer than this.
  std::chrono::milliseconds maxRetryAfter{std::chrono::seconds(120)};
  // Capped waits still add up, and the run holds its lock while it waits: the
  // waits before the retries of one request, and of the whole run, stay
  // within these.
  std::chrono::milliseconds maxWaitPerRequest{std::chrono::seconds(300)};
  std::chrono::milliseconds maxWaitPerRun{std::chrono::seconds(900)};
};

// The wait a Retry-After value asks for, seconds or an HTTP date, seen from
// `now`; nothing when it is neither. A date in the past asks for none.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

// "2.250s": how a wait shows in the warn line.
std::string FormatWait(std::chrono::milliseconds wait);

class Retries {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;
  // `unit` draws uniformly from [0, 1); both are seams for tests.
  explicit Retries(RetrySettings settings, Sleep sleep = {}, std::function<double()> unit = {});
  // The default draw refers to this object's generator.
  Retries(const Retries&) = delete;
  Retries& operator=(const Retries&) = delete;

  int Limit() const { return settings_.retries; }

  // The wait before retry number `retry` (1 for the first): Retry-After when
  // the answer gave a usable one, capped, else the jittered backoff.
  std::chrono::milliseconds Wait(int retry, const std::string* retryAfter);

  // Writes the warn line of retry `retry` of a request to `shownAddress`
  // (never a query or a key), counts it, waits `wait` and adds it to
  // `waited`, what this request has waited so far; then true. False, with
  // nothing written nor waited, when `wait` would take the request past
  // maxWaitPerRequest or the run past maxWaitPerRun: the request then ends
  // with the outcome it has. The first wait the run's bound refuses writes
  // one warn line, and no retry is made after it.
  bool Before(std::string_view method, std::string_view shownAddress, int retry,
              std::chrono::milliseconds wait, std::string_view reason,
              std::chrono::milliseconds& waited);

  // Repeats libcurl made on its own (a reused connection found closed).
  void CountRepeats(std::uint64_t repeats) { made_ += repeats; }

  // Retries made so far, libcurl's own repeats included.
  std::uint64_t Made() const { return made_; }

 private:
  RetrySettings settings_;
  Sleep sleep_;
  std::function<double()> unit_;
  std::mt19937_64 random_;
  std::uint64_t made_ = 0;
  std::chrono::milliseconds runWaited_{0};
  bool runBoundReached_ = false;
};

}  // namespace platform
