#include "sim/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {
namespace {

struct Address {
  std::string ip;
  int port = 0;
};

Address AddressOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, ntohs(v4.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return {text, ntohs(v6.sin6_port)};
  }
  return {};
}

void SetTimeLimit(int sock, int option, timeval limit) {
  setsockopt(sock, SOL_SOCKET, option, &limit, sizeof limit);
}

bool Waits(int sock, short events, timeval limit) {
  pollfd entry{sock, events, 0};
  int milliseconds = static_cast<int>(limit.tv_sec * 1000 + limit.tv_usec / 1000);
  int ready;
  do {
    ready = poll(&entry, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (entry.revents & (POLLERR | POLLNVAL)) == 0;
}

// Salesforce takes up to 16 KiB of request line and headers together, and
// answers 431 beyond. httplib refuses any one line over 8 KiB (a request line
// with 414, a header with 400), so longer lines reach it shortened and are
// put back before the request is served.
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kHttplibMaxLine = 8 * 1024;  // line end included
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
    "Connection: close\r\n\r\n";
// Bytes of a refused head still read after the answer, so that closing with
// unread bytes does not reset the connection before the client reads it.
constexpr std::size_t kMaxDrained = 1 << 20;

enum class HeadState { kReady, kTooLarge, kClosed };

// One connection's bytes: reads come out of a buffer filled by blocking
// receives, which the socket's time limits bound; writes go straight out
// unless an answer is being held back.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int sock, timeval readLimit, timeval writeLimit)
      : sock_(sock), readLimit_(readLimit), writeLimit_(writeLimit) {}

  bool is_readable() const override { return begin_ < end_ || Waits(sock_, POLLIN, readLimit_); }

  bool is_writable() const override { return Waits(sock_, POLLOUT, writeLimit_); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      // Never wait for the client while keeping bytes it is waiting for.
      if (!Flush()) return -1;
      ssize_t got = Receive(buffer_, sizeof buffer_);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    std::size_t taken = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, taken);
    begin_ += taken;
    return static_cast<ssize_t>(taken);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (held_) {
      pending_.append(ptr, size);
      return static_cast<ssize_t>(size);
    }
    return SendAll(ptr, size) ? static_cast<ssize_t>(size) : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (!peer_) peer_ = Lookup(getpeername);
    ip = peer_->ip;
    port = peer_->port;
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (!local_) local_ = Lookup(getsockname);
    ip = local_->ip;
    port = local_->port;
  }

  socket_t socket() const override { return sock_; }

  // Waits for the next request's whole head, then checks its size; lines too
  // long for httplib are set aside in long_.
  HeadState ReadHead() {
    for (;;) {
      std::string_view held(buffer_ + begin_, end_ - begin_);
      if (std::size_t end = held.find(kHeadEnd); end != std::string_view::npos) {
        if (end + 2 > kMaxHead) return HeadState::kTooLarge;
        if (LongestLine(held.substr(0, end + 2)) > kHttplibMaxLine) ShortenHead(end + 2);
        return HeadState::kReady;
      }
      if (held.size() >= kMaxHead + kHeadEnd.size()) return HeadState::kTooLarge;
      if (begin_ > 0) {
        std::memmove(buffer_, buffer_ + begin_, held.size());
        end_ = held.size();
        begin_ = 0;
      }
      // Never wait for the client while keeping bytes it is waiting for.
      if (!Flush()) return HeadState::kClosed;
      ssize_t got = Receive(buffer_ + end_, sizeof buffer_ - end_);
      if (got <= 0) return HeadState::kClosed;
      end_ += static_cast<std::size_t>(got);
    }
  }

  // Answers 431 and reads on until the client closes or a limit is reached.
  void RefuseHead() {
    Flush();
    if (!SendAll(kTooLarge.data(), kTooLarge.size())) return;
    shutdown(sock_, SHUT_WR);
    std::size_t drained = 0;
    char scratch[4096];
    while (drained < kMaxDrained) {
      ssize_t got = Receive(scratch, sizeof scratch);
      if (got <= 0) break;
      drained += static_cast<std::size_t>(got);
    }
  }

  // What ShortenHead set aside from the request being read; emptied by the take.
  LongHead TakeLongHead() { return std::exchange(long_, {}); }

  void Hold() { held_ = true; }

  bool Flush() {
    held_ = false;
    if (pending_.empty()) return true;
    bool sent = SendAll(pending_.data(), pending_.size());
    pending_.clear();
    return sent;
  }

 private:
  ssize_t Receive(char* into, std::size_t size) {
    ssize_t got;
    do {
      got = recv(sock_, into, size, 0);
    } while (got < 0 && errno == EINTR);
    return got;
  }

  bool SendAll(const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t sent = send(sock_, data, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  static std::size_t LongestLine(std::string_view head) {
    std::size_t longest = 0;
    while (!head.empty()) {
      std::size_t line = std::min(head.find('\n'), head.size() - 1) + 1;
      longest = std::max(longest, line);
      head.remove_prefix(line);
    }
    return longest;
  }

  // Rewrites the head's first `size` bytes in place: a long target becomes
  // "/", long header lines are left out, both kept in long_.
  void ShortenHead(std::size_t size) {
    std::string_view head(buffer_ + begin_, size);
    std::string shorter;
    bool first = true;
    while (!head.empty()) {
      std::size_t length = std::min(head.find('\n'), head.size() - 1) + 1;
      std::string_view line = head.substr(0, length);
      head.remove_prefix(length);
      if (line.size() <= kHttplibMaxLine) {
        shorter += line;
      } else if (first) {
        std::size_t space = line.find(' ');
        std::size_t last = line.rfind(' ');
        if (space == std::string_view::npos || last <= space) return;  // httplib refuses it
        long_.target = std::string(line.substr(space + 1, last - space - 1));
        shorter += line.substr(0, space + 1);
        shorter += '/';
        shorter += line.substr(last);
      } else {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;  // httplib skips it too
        std::string_view value = line.substr(colon + 1);
        std::size_t from = value.find_first_not_of(" \t");
        std::size_t to = value.find_last_not_of(" \t\r\n");
        value = from == std::string_view::npos ? "" : value.substr(from, to - from + 1);
        long_.headers.emplace_back(line.substr(0, colon), value);
      }
      first = false;
    }
    std::size_t end = begin_ + size;
    begin_ = end - shorter.size();
    std::memcpy(buffer_ + begin_, shorter.data(), shorter.size());
  }

  template <typename Call>
  Address Lookup(Call call) const {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (call(sock_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
    return AddressOf(address);
  }

  int sock_;
  timeval readLimit_;
  timeval writeLimit_;
  // Room for a whole head at its limit, and what follows it in the same receive.
  char buffer_[2 * kMaxHead];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool held_ = false;
  std::string pending_;
  mutable std::optional<Address> peer_;
  mutable std::optional<Address> local_;
  LongHead long_;
};

struct Connection {
  std::uint64_t number = 0;
  ConnectionStream* stream = nullptr;
};

thread_local Connection current;

}  // namespace

std::uint64_t CurrentConnection() { return current.number; }

int CurrentSocket() { return current.stream ? current.stream->socket() : -1; }

void HoldAnswer() {
  if (current.stream) current.stream->Hold();
}

void ReleaseAnswer() {
  if (current.stream) current.stream->Flush();
}

std::optional<httplib::Request> RestoreLongHead(const httplib::Request& request) {
  if (current.stream == nullptr) return std::nullopt;
  LongHead set_aside = current.stream->TakeLongHead();
  if (set_aside.target.empty() && set_aside.headers.empty()) return std::nullopt;
  httplib::Request whole = request;
  if (!set_aside.target.empty()) whole.target = std::move(set_aside.target);
  for (auto& [name, value] : set_aside.headers) whole.headers.emplace(name, value);
  return whole;
}

bool LoopbackServer::Register(int sock) {
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  open_.insert(sock);
  return true;
}

void LoopbackServer::Unregister(int sock) {
  std::lock_guard lock(mutex_);
  open_.erase(sock);
}

void LoopbackServer::CloseConnections() {
  std::lock_guard lock(mutex_);
  closing_ = true;
  // Shut down only: each connection's thread closes its own descriptor.
  for (int sock : open_) shutdown(sock, SHUT_RDWR);
}

bool LoopbackServer::process_and_close_socket(socket_t sock) {
  bool ok = false;
  if (Register(sock)) {
    // One receive limit covers both the wait for the next request and the
    // request itself; httplib gives the two the same length by default.
    timeval readLimit{read_timeout_sec_, static_cast<suseconds_t>(read_timeout_usec_)};
    timeval writeLimit{write_timeout_sec_, static_cast<suseconds_t>(write_timeout_usec_)};
    SetTimeLimit(sock, SO_RCVTIMEO, readLimit);
    SetTimeLimit(sock, SO_SNDTIMEO, writeLimit);
    ConnectionStream stream(sock, readLimit, writeLimit);
    current = {++accepted_, &stream};
    for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET;
         --left) {
      bool closed = false;
      // A connection the client closed, or left idle past the limit, ends here.
      HeadState head = stream.ReadHead();
      if (head == HeadState::kClosed) break;
      if (head == HeadState::kTooLarge) {
        stream.RefuseHead();
        break;
      }
      ok = process_request(stream, left == 1, closed, nullptr);
      if (!ok || closed) break;
    }
    stream.Flush();
    current = {};
    Unregister(sock);
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return ok;
}

}  // namespace sim
