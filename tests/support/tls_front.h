#pragma once

// An https front for a plain local server (the simulator): what arrives over
// TLS is passed on to it and its answers come back, with the plain server's
// own address in their bodies replaced by the one clients use, so that an
// instance address or a link leads back through the front.

#include <string>

#include <httplib.h>

#include "support/local_server.h"
#include "support/test_certificates.h"

namespace testsupport {

class TlsFront {
 public:
  // Serves with `identity` on a loopback port of its own (`listenPort`, or
  // any free one) and passes every request to http://127.0.0.1:`backendPort`.
  TlsFront(const Identity& identity, int backendPort, int listenPort = 0);
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  int port() const { return server_.port(); }
  // What the backend's "http://127.0.0.1:PORT" and "http://localhost:PORT"
  // become in answers.
  void set_public_origin(std::string origin) { publicOrigin_ = std::move(origin); }
  std::vector<LocalRequest> requests() const { return server_.requests(); }

 private:
  void forward(const httplib::Request& req, httplib::Response& res) const;

  int backendPort_;
  std::string publicOrigin_;
  httplib::SSLServer tls_;
  // Last, so that it stops before what its handler uses goes away.
  LocalServer server_;
};

}  // namespace testsupport
