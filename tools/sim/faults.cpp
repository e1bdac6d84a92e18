#include "sim/faults.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "sim/random.h"
#include "sim/text.h"

namespace sim {

std::string_view FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kError:
      return "error";
    case FaultKind::kDrop:
      return "drop";
    case FaultKind::kCut:
      return "cut";
    case FaultKind::kSlow:
      return "slow";
    case FaultKind::kDelay:
      return "delay";
    case FaultKind::kNone:
      break;
  }
  return "";
}

FaultPlan::FaultPlan(FaultOptions options, std::uint64_t seed)
    : options_(std::move(options)), seed_(seed) {}

bool FaultPlan::Hits(const Selection& selection, FaultKind kind) const {
  if (selection.requests.contains(matched_)) return true;
  // Each kind draws from its own sequence, so shares of different kinds are independent.
  std::uint64_t draw = Mix(seed_ ^ Mix(static_cast<std::uint64_t>(kind) * 0x1000003 + matched_));
  return selection.share > 0 && Unit(draw) < selection.share;
}

FaultKind FaultPlan::Decide(std::string_view path) {
  if (!StartsWith(path, options_.pathPrefix)) return FaultKind::kNone;
  ++matched_;
  if (Hits(options_.drop, FaultKind::kDrop)) return FaultKind::kDrop;
  if (Hits(options_.error, FaultKind::kError)) return FaultKind::kError;
  if (Hits(options_.cut, FaultKind::kCut)) return FaultKind::kCut;
  if (options_.slowBodyMs > 0 && (options_.slow.Empty() || Hits(options_.slow, FaultKind::kSlow))) {
    return FaultKind::kSlow;
  }
  if (options_.delayMs > 0 && (options_.delay.Empty() || Hits(options_.delay, FaultKind::kDelay))) {
    return FaultKind::kDelay;
  }
  return FaultKind::kNone;
}

std::string RetryAfterValue(const FaultOptions& options) {
  if (!options.retryAfterDate) return std::to_string(options.retryAfterSeconds);
  const std::time_t at = std::time(nullptr) + options.retryAfterSeconds;
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

bool Pause(int milliseconds, const std::atomic<bool>& stopping) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    if (stopping) return false;
    auto left = until - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
  return !stopping;
}

void DropConnection(int sock) {
  // Shut down only: the server then closes the descriptor itself.
  if (sock >= 0) shutdown(sock, SHUT_RDWR);
}

void SendCutBody(httplib::Response& response, const Reply& reply) {
  auto body = std::make_shared<std::string>(reply.body);
  std::size_t half = body->size() / 2;
  // Announce at least one byte, so that even an empty answer arrives incomplete.
  response.set_content_provider(
      std::max<std::size_t>(body->size(), 1), reply.contentType,
      [body, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0 && half > 0) {
          sink.write(body->data(), half);
          return true;
        }
        return false;
      });
}

void SendSlowBody(httplib::Response& response, const Reply& reply, int totalMs,
                  const std::atomic<bool>& stopping) {
  constexpr std::size_t kPieces = 10;
  auto body = std::make_shared<std::string>(reply.body);
  if (body->empty()) {
    Pause(totalMs, stopping);
    return;
  }
  std::size_t piece = std::max<std::size_t>(1, (body->size() + kPieces - 1) / kPieces);
  int pause = totalMs / static_cast<int>(std::min(kPieces, body->size()));
  response.set_content_provider(
      body->size(), reply.contentType,
      [body, piece, pause, &stopping](std::size_t offset, std::size_t length,
                                      httplib::DataSink& sink) {
        if (!Pause(pause, stopping)) return false;
        sink.write(body->data() + offset, std::min(piece, length));
        return true;
      });
}

}  // namespace sim
