// The WithSecure start-up stage: its two variables, the token request against
// the build's address and time limit, and the texts it hands back.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log.h"
#include "startup.h"
#include "support/scripted_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kVariables[] = {"WITHSECURE_CLIENTID", "WITHSECURE_SECRET"};

// A stand-in API, both variables set, and the environment and log level put
// back afterwards.
class WithSecureStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value == nullptr ? std::nullopt : std::optional<std::string>(value));
    }
    setenv("WITHSECURE_CLIENTID", "client-id", 1);
    setenv("WITHSECURE_SECRET", "client-secret", 1);
    platform::log::SetLevel(platform::log::Level::kInfo);
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
      if (saved_[i]) {
        setenv(kVariables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kVariables[i]);
      }
    }
    platform::log::SetLevel(level_);
  }

  orvansync::StartupContext context(
      std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    orvansync::BuildSettings build;
    build.withsecureAPIURL = api.url("/");
    build.withsecureTimeout = limit;
    return {.build = std::move(build), .proxies = {}};
  }

  // Runs the stage with standard output captured into `out`.
  platform::Result<withsecure::Client> runStage(const orvansync::StartupContext& given,
                                                std::string& out) {
    ::testing::internal::CaptureStdout();
    auto client = orvansync::WithSecureSessionStage(given);
    out = ::testing::internal::GetCapturedStdout();
    return client;
  }

  testsupport::ScriptedServer api;

 private:
  std::vector<std::optional<std::string>> saved_;
  platform::log::Level level_ = platform::log::CurrentLevel();
};

TEST_F(WithSecureStageTest, LogsSuccessAndKeepsTheToken) {
  api.AnswerInOrder({{200, R"({"access_token":"stage-token"})"}, {200, R"({"items":[]})"}});
  std::string out;
  auto client = runStage(context(), out);
  ASSERT_TRUE(client) << client.error().message;
  EXPECT_THAT(out, HasSubstr("[INFO] "));
  EXPECT_THAT(out, HasSubstr(" Connexion à withsecure terminée avec succès.\n"));
  EXPECT_THAT(out, Not(HasSubstr("stage-token")));

  // The client it hands back carries the token on its requests.
  const auto listed = client->GetOrganizations();
  ASSERT_FALSE(listed.error) << listed.error->message;

  const auto seen = api.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/as/token.oauth2");
  EXPECT_EQ(seen[0].header("Authorization"), "Basic Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ=");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer stage-token");
}

TEST_F(WithSecureStageTest, FailedTokenRequestIsTheFatalText) {
  api.AnswerInOrder({{401, ""}});
  std::string out;
  const auto client = runStage(context(), out);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, "Initializing WithSecure: error response status code: 401");
  EXPECT_THAT(out, IsEmpty());
}

TEST_F(WithSecureStageTest, TakesTheBuildsTimeLimit) {
  api.Respond([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    res.set_content(R"({"access_token":"late"})", "application/json");
  });
  std::string out;
  const auto client = runStage(context(std::chrono::milliseconds(300)), out);
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error().message,
              StartsWith("Initializing WithSecure: error sending login request: "));
}

TEST_F(WithSecureStageTest, MissingVariableEndsBeforeAnyRequest) {
  // The identifier is read first, so with both missing it is the one named.
  const struct {
    std::optional<const char*> clientId, secret;
    const char* named;
  } cases[] = {
      {"", "client-secret", "WITHSECURE_CLIENTID"},
      {std::nullopt, "client-secret", "WITHSECURE_CLIENTID"},
      {"client-id", "", "WITHSECURE_SECRET"},
      {"client-id", std::nullopt, "WITHSECURE_SECRET"},
      {std::nullopt, std::nullopt, "WITHSECURE_CLIENTID"},
  };
  const auto put = [](const char* name, std::optional<const char*> value) {
    if (value) {
      setenv(name, *value, 1);
    } else {
      unsetenv(name);
    }
  };
  for (const auto& c : cases) {
    put("WITHSECURE_CLIENTID", c.clientId);
    put("WITHSECURE_SECRET", c.secret);
    std::string out;
    const auto client = runStage(context(), out);
    ASSERT_FALSE(client) << c.named;
    EXPECT_EQ(client.error().message,
              std::string("Environment variable ") + c.named + " is not set");
    EXPECT_THAT(out, IsEmpty()) << c.named;
  }
  EXPECT_TRUE(api.requests().empty());
}

}  // namespace
