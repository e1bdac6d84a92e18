#pragma once

// An in-process stand-in for the WithSecure API: answers every request with a
// scripted responder and records what arrived.

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "support/local_server.h"
#include "support/package_state.h"
#include "withsecure/vars.h"

namespace withsecure_test {

struct Recorded {
  std::string method;
  std::string target;  // path and query exactly as sent
  httplib::Headers headers;
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<absent>") : it->second;
  }
};

// A scripted answer.
struct Answer {
  int status = 200;
  std::string body;
};

class FakeApi {
 public:
  using Responder = std::function<void(const httplib::Request&, httplib::Response&)>;

  std::string baseURL() const { return server_.url("/"); }

  // Answers in the order of the requests; requests beyond the script get 599.
  void answer(std::vector<Answer> answers) {
    std::lock_guard lock(mu_);
    answers_ = std::move(answers);
  }
  void respond(Responder responder) {
    std::lock_guard lock(mu_);
    responder_ = std::move(responder);
  }

  std::vector<Recorded> requests() const {
    std::vector<Recorded> out;
    for (testsupport::LocalRequest& r : server_.requests())
      out.push_back(Recorded{std::move(r.method), std::move(r.target), std::move(r.headers),
                             std::move(r.body)});
    return out;
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    Responder responder;
    Answer scripted{599, ""};
    {
      std::lock_guard lock(mu_);
      const size_t index = served_++;
      responder = responder_;
      if (index < answers_.size()) scripted = answers_[index];
    }
    if (responder) {
      responder(req, res);
    } else {
      res.status = scripted.status;
      res.set_content(scripted.body, "application/json");
    }
  }

  mutable std::mutex mu_;
  size_t served_ = 0;
  std::vector<Answer> answers_;
  Responder responder_;
  // Last, so that it stops before what its handler uses goes away.
  testsupport::LocalServer server_{
      [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); }};
};

// Points the package at a fresh fake API and puts the package state back after.
class WithFakeApi : public ::testing::Test {
 protected:
  void SetUp() override {
    withsecure::apiBaseURL = api.baseURL();
    withsecure::authToken = "tok-123";
  }

  // A client whose exchanges give up after `limit`.
  static void shortenTimeLimit(std::chrono::milliseconds limit) {
    withsecure::exchangeTimeout = limit;
    withsecure::httpClient.reset();
  }

  FakeApi api;

 private:
  // After the fake, so that the test's client closes before the fake stops.
  testsupport::WithSecureState saved_;
};

// Sends the headers, then `head` of the body, then stalls for `stall` before
// the rest; chunked, so the client cannot know how much is still to come. The
// content type is one the server does not compress, since compression would
// hold the head back.
inline void slowBody(httplib::Response& res, int status, std::string head, std::string tail,
                     std::chrono::milliseconds stall) {
  res.status = status;
  res.set_chunked_content_provider("application/octet-stream",
                                   [head, tail, stall](size_t offset, httplib::DataSink& sink) {
                                     if (offset == 0) {
                                       sink.write(head.data(), head.size());
                                       return true;
                                     }
                                     std::this_thread::sleep_for(stall);
                                     sink.write(tail.data(), tail.size());
                                     sink.done();
                                     return true;
                                   });
}

}  // namespace withsecure_test
