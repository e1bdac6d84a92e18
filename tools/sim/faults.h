#pragma once

// Fault injection: latency on every request, and on chosen requests an error
// status, a dropped connection, a body cut off halfway, a body sent slowly or
// an answer that only starts after a delay.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <httplib.h>

#include "sim/reply.h"

namespace sim {

enum class FaultKind { kNone, kError, kDrop, kCut, kSlow, kDelay };

std::string_view FaultName(FaultKind kind);

// Which requests a fault hits: a share of them, chosen from the seed, and/or
// requests by number (1 is the first request the fault path matches).
struct Selection {
  double share = 0;
  std::set<std::uint64_t> requests;
  bool Empty() const { return share <= 0 && requests.empty(); }
};

struct FaultOptions {
  int latencyMs = 0;
  std::string pathPrefix;  // faults only hit requests whose path starts with it
  int errorStatus = 500;
  Selection error, drop, cut, slow, delay;
  int slowBodyMs = 0;  // a slow body takes this long; with no slow selection, every body is slow
  int delayMs = 0;     // a delayed answer waits this long; with no delay selection, every one does
  // Every Nth request of a service ("withsecure", "salesforce", "teams")
  // answers 429, as a service over its rate does.
  std::map<std::string, std::int64_t, std::less<>> throttleEvery;
  // Retry-After of a 429 or 503 answer: seconds, or (retryAfterDate) the
  // instant that many seconds ahead as an HTTP date.
  std::int64_t retryAfterSeconds = 1;
  bool retryAfterDate = false;
};

// The Retry-After value of a refusal made now.
std::string RetryAfterValue(const FaultOptions& options);

class FaultPlan {
 public:
  FaultPlan(FaultOptions options, std::uint64_t seed);

  const FaultOptions& options() const { return options_; }
  // Numbers the request when its path matches and picks its fault. Not thread
  // safe: the simulator calls it under its lock.
  FaultKind Decide(std::string_view path);
  void Reset() { matched_ = 0; }

 private:
  bool Hits(const Selection& selection, FaultKind kind) const;

  FaultOptions options_;
  std::uint64_t seed_;
  std::uint64_t matched_ = 0;
};

// Sleeps in short steps so that a stopping server is not held up; false when
// stopping was raised.
bool Pause(int milliseconds, const std::atomic<bool>& stopping);

// Closes the connection at once, before any byte of an answer.
void DropConnection(int sock);

// The answer's headers and then half of its body, and the connection closes.
void SendCutBody(httplib::Response& response, const Reply& reply);

// The answer's headers at once, then its body in ten pieces spread over totalMs.
void SendSlowBody(httplib::Response& response, const Reply& reply, int totalMs,
                  const std::atomic<bool>& stopping);

}  // namespace sim
