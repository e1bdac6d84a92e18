// Salesforce's own words on whether a refused request may go again: its
// error code, not only the status.

#include <chrono>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crmkit/force.h"
#include "crmkit/force_internal.h"
#include "fake_salesforce.h"
#include "platform/retry.h"

namespace {

using crmkit_test::FakeSalesforce;

// The code is spliced in without JSON escaping, so it must hold no quotes or backslashes.
std::string refusal(const char* code) {
  return std::string(R"([{"message":"m","errorCode":")") + code + R"("}])";
}

// The two 503 rows differ in their error code alone, and so does the outcome. The two 502 rows
// have no body and so no code, which leaves the method to decide: a PATCH to a fixed address can
// be repeated, while a repeated POST could create a second record if the first one had got
// through.
TEST(SalesforceRetries, FollowTheErrorCodeAndTheMethod) {
  const struct {
    const char* name;
    const char* method;
    int status;
    std::string body;
    std::size_t requests;  // with one retry allowed
  } cases[] = {
      {"a locked row on a create", "POST", 400, refusal("UNABLE_TO_LOCK_ROW"), 2},
      {"unavailable on a create", "POST", 503, refusal("SERVER_UNAVAILABLE"), 2},
      {"the daily limit, whatever its status", "GET", 503, refusal("REQUEST_LIMIT_EXCEEDED"), 1},
      {"a validation rule", "PATCH", 400, refusal("FIELD_CUSTOM_VALIDATION_EXCEPTION"), 1},
      {"a bad gateway on an upsert", "PATCH", 502, "", 2},
      {"a bad gateway on a create", "POST", 502, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce server;
    server.Answer(c.status, c.body);
    // The callback returns at once, so a retry costs the test no real waiting.
    auto retries = std::make_shared<platform::Retries>(platform::RetrySettings{.retries = 1},
                                                       [](std::chrono::milliseconds) {});
    auto client = crmkit::NewClient("https://login.example.com", "cid", "51.0",
                                    {.timeout = std::chrono::seconds(5), .retries = retries});
    // Resume supplies a session id and the fake's address in place of a login.
    client->Resume("sid-123", server.url());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Goes below the record methods so that a row can pick its method freely; a GET is sent
    // without a body.
    const auto answer = crmkit::ClientInternals::httpRequest(
        *client, c.method, server.url("/services/data/v51.0/sobjects/X/1"),
        std::string(c.method) == "GET" ? std::nullopt : std::optional<std::string>("{}"));
    testing::internal::GetCapturedStdout();
    const std::string diag = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(answer.error);
    EXPECT_EQ(server.requests().size(), c.requests);
    // The last refusal alone is reported, as it would be without retries.
    EXPECT_EQ(crmkit_test::DiagLines(diag).size(), 2u) << diag;
  }
}

}  // namespace
