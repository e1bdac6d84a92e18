/*
 * Works out how long to wait before a retry and carries the wait out within two budgets. The
 * caller gets a duration from Wait, then passes it to Before, which refuses it or announces,
 * counts and sleeps it. The caller keeps the per-request total and the object keeps the run's, so
 * one object has to serve all requests that share the run's budget.
 */
#include "platform/retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "platform/log.h"

namespace platform {

std::optional<std::chrono::milliseconds> ParseRetryAfter(
    std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  // Refused here because all_of is true for an empty range, which would then be taken for a
  // number.
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // Too many digits to be a wait anyone means: as long as allowed.
    if (error != std::errc() || end != value.data() + value.size() || seconds > 86400 * 365)
      return std::chrono::milliseconds(std::chrono::hours(24 * 365));
    return std::chrono::seconds(seconds);
  }
  // curl_getdate needs a terminated string, which a view does not promise.
  const std::string text(value);
  const time_t at = curl_getdate(text.c_str(), nullptr);
  if (at == -1) return std::nullopt;
  const auto wait = std::chrono::system_clock::from_time_t(at) - now;
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(wait));
}

std::string FormatWait(std::chrono::milliseconds wait) {
  // Padding keeps the fraction right: 2005 ms shows as "2.005s", not "2.5s".
  return fmt::format("{}.{:03}s", wait.count() / 1000, wait.count() % 1000);
}

Retries::Retries(RetrySettings settings, Sleep sleep, std::function<double()> unit)
    : settings_(settings),
      sleep_(std::move(sleep)),
      unit_(std::move(unit)),
      random_(std::random_device{}()) {
  if (!sleep_) sleep_ = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  if (!unit_) {
    unit_ = [this] { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); };
  }
}

std::chrono::milliseconds Retries::Wait(int retry, const std::string* retryAfter) {
  if (retryAfter != nullptr) {
    // An unusable value falls through to the backoff as if none had been given.
    if (const auto asked = ParseRetryAfter(*retryAfter, std::chrono::system_clock::now()))
      return std::min(*asked, settings_.maxRetryAfter);
  }
  // Doubling stops at the cap long before the shift could overflow.
  std::chrono::milliseconds ceiling = settings_.firstBackoff;
  // With the default 1 s and 30 s, retry 3 doubles twice to 4 s; retry 6 reaches 32 s, which the
  // next line cuts to 30 s.
  for (int i = 1; i < retry && ceiling < settings_.maxBackoff; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, settings_.maxBackoff);
  return std::chrono::milliseconds(
      static_cast<std::int64_t>(unit_() * static_cast<double>(ceiling.count())));
}

bool Retries::Before(std::string_view method, std::string_view shownAddress, int retry,
                     std::chrono::milliseconds wait, std::string_view reason,
                     std::chrono::milliseconds& waited) {
  // A wait that lands exactly on the limit is allowed: after 290 s of 300 s, 10 s passes and 11 s
  // does not. Refusing here leaves the run's flag alone, so other requests can still retry.
  if (runBoundReached_ || waited + wait > settings_.maxWaitPerRequest) return false;
  if (runWaited_ + wait > settings_.maxWaitPerRun) {
    // Stays set for the object's life, so later waits are refused even if they would fit, and the
    // warning appears once.
    runBoundReached_ = true;
    log::Warnf(
        "Retries stop for the rest of the run: waiting {} more before retrying {} {} would take "
        "the run's waits before retries past {} (waited {} so far)",
        FormatWait(wait), method, shownAddress, FormatWait(settings_.maxWaitPerRun),
        FormatWait(runWaited_));
    return false;
  }
  // Attempts include the first send: with 3 retries allowed, retry 1 shows as attempt 2/4.
  log::Warnf("Retrying {} {} (attempt {}/{}) in {}: {}", method, shownAddress, retry + 1,
             settings_.retries + 1, FormatWait(wait), reason);
  ++made_;
  // Both totals grow by the planned wait, not by measured time.
  waited += wait;
  runWaited_ += wait;
  if (wait.count() > 0) sleep_(wait);
  return true;
}

}  // namespace platform
