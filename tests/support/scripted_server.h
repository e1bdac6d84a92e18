#pragma once

// A local server whose answers the test scripts: one function for every
// request, or a list of answers given out in request order. Everything that
// arrives is recorded.

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/canned_answer.h"
#include "support/local_server.h"

namespace testsupport {

class ScriptedServer {
 public:
  using Responder = LocalServer::Handler;

  ScriptedServer() = default;
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Every request goes to `responder` from now on; it takes precedence over
  // a list of answers.
  void Respond(Responder responder);
  // The n-th request the server gets (counting from its first) is answered
  // with answers[n]; requests beyond the list get `beyond`.
  void AnswerInOrder(std::vector<Answer> answers, Answer beyond = {599, ""});

  std::string url(std::string_view path = "") const { return server_.url(path); }
  std::vector<LocalRequest> requests() const { return server_.requests(); }

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  std::mutex mu_;
  size_t served_ = 0;
  std::vector<Answer> answers_;
  Answer beyond_{599, ""};
  Responder responder_;
  // Last, so that it stops before what its handler uses goes away.
  LocalServer server_{
      [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); }};
};

}  // namespace testsupport
