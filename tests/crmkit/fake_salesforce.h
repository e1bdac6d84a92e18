#pragma once

// A Salesforce stand-in for tests: an HTTP server on 127.0.0.1 that records
// every request and answers with whatever the test sets.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "crmkit/force.h"
#include "support/local_server.h"

namespace crmkit_test {

struct SeenRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string body;
  httplib::Headers headers;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<absent>" : it->second;
  }
};

class FakeSalesforce {
 public:
  using Reply = std::function<void(const SeenRequest&, httplib::Response&)>;

  FakeSalesforce() = default;
  FakeSalesforce(const FakeSalesforce&) = delete;
  FakeSalesforce& operator=(const FakeSalesforce&) = delete;

  std::string url() const { return server_.url(); }

  void OnRequest(Reply reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }

  // Every request gets this status and body; an empty body is sent without a
  // content type.
  void Answer(int status, std::string body, std::string contentType = "application/json") {
    OnRequest([=](const SeenRequest&, httplib::Response& res) {
      res.status = status;
      if (!body.empty()) res.set_content(body, contentType);
    });
  }

  // Every request gets this status and the first bytes of a body, and then the
  // connection drops before the body is complete. Sent uncompressed, so that
  // the first bytes are not held back.
  void AnswerCutShort(int status, std::string head) {
    OnRequest([=](const SeenRequest&, httplib::Response& res) {
      res.status = status;
      res.set_chunked_content_provider(
          "application/octet-stream", [head](size_t offset, httplib::DataSink& sink) {
            if (offset > 0) return false;  // abandons the answer without its final chunk
            sink.write(head.data(), head.size());
            return true;
          });
    });
  }

  std::vector<SeenRequest> requests() const {
    std::vector<SeenRequest> out;
    for (testsupport::LocalRequest& r : server_.requests()) out.push_back(seen(std::move(r)));
    return out;
  }

 private:
  static SeenRequest seen(testsupport::LocalRequest r) {
    return SeenRequest{std::move(r.method), std::move(r.target), std::move(r.body),
                       std::move(r.headers)};
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    {
      std::lock_guard lock(mu_);
      reply = reply_;
    }
    if (reply) reply(SeenRequest{req.method, req.target, req.body, req.headers}, res);
  }

  mutable std::mutex mu_;
  Reply reply_;
  // Last, so that it stops before what its handler uses goes away.
  testsupport::LocalServer server_{
      [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); }};
};

// True when `line` starts with "YYYY/MM/DD hh:mm:ss ".
inline bool HasStamp(const std::string& line) {
  static constexpr char kShape[] = "0000/00/00 00:00:00 ";
  if (line.size() < sizeof kShape - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

// The diagnostic lines of captured standard error, each without its date and
// time; a line without them is kept whole so that the mismatch shows.
inline std::vector<std::string> DiagLines(const std::string& captured) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < captured.size()) {
    size_t end = captured.find('\n', start);
    if (end == std::string::npos) end = captured.size();
    std::string line = captured.substr(start, end - start);
    if (HasStamp(line)) line.erase(0, 20);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A session that logged in earlier, addressed to `instance`.
inline std::unique_ptr<crmkit::Client> LoggedIn(const std::string& instance) {
  auto client = crmkit::NewClient("https://login.example.com", "cid", "51.0");
  client->sessionID = "sid-123";
  client->instanceURL = instance;
  return client;
}

}  // namespace crmkit_test
