#pragma once

// An in-process stand-in for the WithSecure API: a scripted server (see
// support/scripted_server.h) and a fixture with a client pointed at it.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "support/canned_answer.h"
#include "support/scripted_server.h"
#include "withsecure/client.h"
#include "withsecure/client_internal.h"

namespace withsecure_test {

using testsupport::Answer;

class FakeApi : public testsupport::ScriptedServer {
 public:
  std::string baseURL() const { return url("/"); }

  // Answers in the order of the requests; requests beyond the script get 599.
  void answer(std::vector<Answer> answers) { AnswerInOrder(std::move(answers)); }
  void respond(Responder responder) { Respond(std::move(responder)); }
};

// A fresh fake API and a client pointed at it, already holding a token.
class WithFakeApi : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kTimeLimit = std::chrono::seconds(60);

  // The client's bearer token, as the tests set and read it.
  std::string& token() { return withsecure::ClientInternals::Token(client); }

  // A client on `baseURL` whose exchanges give up after `limit`, holding the
  // token the current one holds.
  void replaceClient(std::string baseURL, std::chrono::milliseconds limit = kTimeLimit) {
    std::string kept = token();
    client = withsecure::Client(std::move(baseURL), platform::HttpClientOptions{.timeout = limit});
    token() = std::move(kept);
  }

  // A client whose exchanges give up after `limit`.
  void shortenTimeLimit(std::chrono::milliseconds limit) { replaceClient(api.baseURL(), limit); }

  FakeApi api;
  // After the fake, so that the test's client closes before the fake stops.
  withsecure::Client client = newClient(api.baseURL());

 private:
  static withsecure::Client newClient(std::string baseURL) {
    withsecure::Client made(std::move(baseURL), platform::HttpClientOptions{.timeout = kTimeLimit});
    withsecure::ClientInternals::Token(made) = "tok-123";
    return made;
  }
};

}  // namespace withsecure_test
