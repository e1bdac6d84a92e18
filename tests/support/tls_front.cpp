#include "support/tls_front.h"

#include <string_view>

#include <fmt/format.h>

#include "platform/ascii.h"

namespace testsupport {
namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Headers of one hop only, which each side writes for itself.
bool HopByHop(std::string_view name) {
  for (std::string_view own : {"host", "content-length", "transfer-encoding", "connection",
                               "keep-alive", "accept-encoding", "content-encoding", "local_addr",
                               "local_port", "remote_addr", "remote_port"}) {
    if (platform::ascii::EqualFold(name, own)) return true;
  }
  return false;
}

}  // namespace

TlsFront::TlsFront(const Identity& identity, int backendPort, int listenPort)
    : backendPort_(backendPort),
      tls_(identity.certificate(), identity.key()),
      server_([this](const httplib::Request& req, httplib::Response& res) { forward(req, res); },
              &tls_, listenPort) {
  publicOrigin_ = server_.url("", "https");
}

void TlsFront::forward(const httplib::Request& req, httplib::Response& res) const {
  httplib::Client backend("127.0.0.1", backendPort_);
  backend.set_read_timeout(30, 0);
  backend.set_url_encode(false);  // the target is passed on as it came
  httplib::Headers headers;
  for (const auto& [name, value] : req.headers) {
    if (!HopByHop(name)) headers.emplace(name, value);
  }
  // The simulator tells its org's own domain (localhost) from its login host
  // (127.0.0.1) by Host; the front, like a company's https name for the org,
  // stands for the former.
  headers.emplace("Host", "localhost:" + std::to_string(backendPort_));
  httplib::Request out;
  out.method = req.method;
  out.path = req.target;  // as it arrived, query and all
  out.headers = headers;
  out.body = req.body;
  auto answer = backend.send(out);
  if (!answer) {
    res.status = 502;
    return;
  }
  std::string body = answer->body;
  for (const char* host : {"127.0.0.1", "localhost"})
    ReplaceAll(body, fmt::format("http://{}:{}", host, backendPort_), publicOrigin_);
  res.status = answer->status;
  std::string contentType = "text/plain";
  for (const auto& [name, value] : answer->headers) {
    if (platform::ascii::EqualFold(name, "content-type")) {
      contentType = value;
    } else if (!HopByHop(name)) {
      res.headers.emplace(name, value);
    }
  }
  if (!body.empty()) res.set_content(body, contentType);
}

}  // namespace testsupport
