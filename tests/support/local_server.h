#pragma once

// An HTTP server on a free loopback port, serving from its own thread for as
// long as it lives: every request goes to one handler and is recorded.

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// One request as it arrived.
struct LocalRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string path;    // the target's path, percent-decoded
  httplib::Headers headers;
  std::string body;
  int remote_port = 0;  // tells one connection from another

  // The first value of header `name`, or "<absent>" when it was not sent.
  std::string header(const std::string& name) const;
};

// The record of `req`.
LocalRequest Recorded(const httplib::Request& req);

class LocalServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Serves through `server` when one is given (an httplib::SSLServer, say),
  // which must outlive this; otherwise through a plain server of its own.
  // Returns once the server accepts connections. `port` 0 takes any free
  // port; another one is waited for a while when something else holds it.
  explicit LocalServer(Handler handler, httplib::Server* server = nullptr, int port = 0);
  // Stops the server and waits for its thread.
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return port_; }
  // "<scheme>://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "", std::string_view scheme = "http") const;
  // Every request so far, in the order the handler was called.
  std::vector<LocalRequest> requests() const;

 private:
  std::unique_ptr<httplib::Server> owned_;
  httplib::Server* server_;
  Handler handler_;
  mutable std::mutex mu_;
  std::vector<LocalRequest> requests_;
  int port_ = 0;
  std::atomic<bool> listenEnded_ = false;
  std::thread thread_;
};

// A loopback port on which nothing listens, for exchanges that must fail to
// connect.
int ClosedLoopbackPort();

}  // namespace testsupport
