#pragma once

// An in-process stand-in for the WithSecure API: a scripted server (see
// support/scripted_server.h) and a fixture that points the package at it.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "support/canned_answer.h"
#include "support/package_state.h"
#include "support/scripted_server.h"
#include "withsecure/vars.h"

namespace withsecure_test {

using testsupport::Answer;

class FakeApi : public testsupport::ScriptedServer {
 public:
  std::string baseURL() const { return url("/"); }

  // Answers in the order of the requests; requests beyond the script get 599.
  void answer(std::vector<Answer> answers) { AnswerInOrder(std::move(answers)); }
  void respond(Responder responder) { Respond(std::move(responder)); }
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

}  // namespace withsecure_test
