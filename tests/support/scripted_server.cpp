#include "support/scripted_server.h"

#include <utility>

namespace testsupport {

void ScriptedServer::Respond(Responder responder) {
  std::lock_guard lock(mu_);
  responder_ = std::move(responder);
}

void ScriptedServer::AnswerInOrder(std::vector<Answer> answers, Answer beyond) {
  std::lock_guard lock(mu_);
  answers_ = std::move(answers);
  beyond_ = std::move(beyond);
}

void ScriptedServer::handle(const httplib::Request& req, httplib::Response& res) {
  Responder responder;
  Answer scripted;
  {
    std::lock_guard lock(mu_);
    const size_t index = served_++;
    responder = responder_;
    scripted = index < answers_.size() ? answers_[index] : beyond_;
  }
  // Called without the lock, so that a slow answer does not hold others back.
  if (responder) {
    responder(req, res);
  } else {
    Send(res, scripted);
  }
}

}  // namespace testsupport
