#pragma once

// httplib's server with a leaner connection loop. httplib polls before every
// read and write, looks up both addresses on every request and sends an
// answer's head and body apart; at thousands of requests a second those calls
// cost the simulator more than its services do. Here a connection thread
// blocks in recv and send alone, learns its addresses once, and an answer
// held back leaves in one send.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

namespace sim {

// Parts of a request head too long for httplib's own limits, kept aside while
// httplib reads the rest.
struct LongHead {
  std::string target;  // empty: the target was short
  std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackServer : public httplib::Server {
 public:
  // Ends every open connection, so that a stopping server does not wait for
  // idle keep-alive ones. Call after stop().
  void CloseConnections();

 private:
  bool process_and_close_socket(socket_t sock) override;

  bool Register(int sock);
  void Unregister(int sock);

  std::atomic<std::uint64_t> accepted_{0};
  std::mutex mutex_;
  std::set<int> open_;
  bool closing_ = false;
};

// For the request handled on the calling thread:
// the number of its connection (from 1, in the order connections started),
std::uint64_t CurrentConnection();
// the connection's descriptor, or -1 outside a connection,
int CurrentSocket();
// keep what httplib writes next until ReleaseAnswer(), so that an answer's
// head and body leave together,
void HoldAnswer();
// and send what was held;
void ReleaseAnswer();
// the request as the client sent it, when lines of its head were too long for
// httplib and reached it shortened; none otherwise.
std::optional<httplib::Request> RestoreLongHead(const httplib::Request& request);

}  // namespace sim
