#include "support/local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace testsupport {

LocalRequest Recorded(const httplib::Request& req) {
  return LocalRequest{req.method, req.target, req.path, req.headers, req.body, req.remote_port};
}

std::string LocalRequest::header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? "<absent>" : it->second;
}

LocalServer::LocalServer(Handler handler, httplib::Server* server, int port)
    : owned_(server == nullptr ? std::make_unique<httplib::Server>() : nullptr),
      server_(server == nullptr ? owned_.get() : server),
      handler_(std::move(handler)) {
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(Recorded(req));
    }
    handler_(req, res);
  };
  // Route handlers run once the body has been read (GET's also takes HEAD).
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Patch(".*", handle);
  server_->Delete(".*", handle);
  server_->Options(".*", handle);
  // CONNECT has no route, so the pre-routing hook takes it.
  server_->set_pre_routing_handler([handle](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "CONNECT") return httplib::Server::HandlerResponse::Unhandled;
    handle(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // Without it, Nagle's algorithm and the client's delayed ACK cost each
  // answer written in two parts some 40 ms.
  server_->set_tcp_nodelay(true);
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    // Without httplib's SO_REUSEPORT, so that no other server shares the port.
    server_->set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // A fixed port may still be held by a run that is ending.
    for (int attempt = 0; attempt < 300 && port_ <= 0; ++attempt) {
      if (server_->bind_to_port("127.0.0.1", port)) {
        port_ = port;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }
  if (port_ <= 0) {
    std::fprintf(stderr, "LocalServer: cannot bind a port on 127.0.0.1\n");
    std::abort();
  }
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listenEnded_ = true;
  });
  // stop() is ignored until the accept loop runs, so wait for it.
  while (!server_->is_running()) {
    if (listenEnded_) {
      std::fprintf(stderr, "LocalServer: the server on 127.0.0.1:%d did not start\n", port_);
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LocalServer::~LocalServer() {
  server_->stop();
  thread_.join();
}

std::string LocalServer::url(std::string_view path, std::string_view scheme) const {
  std::string out(scheme);
  out += "://127.0.0.1:";
  out += std::to_string(port_);
  out += path;
  return out;
}

std::vector<LocalRequest> LocalServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace testsupport
