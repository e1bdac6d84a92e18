/*
 * Tests the single HTTP exchange that listings are built on: how the address and headers are
 * formed, which statuses count as failures, which transaction ID is kept, and how an error names
 * the stage it came from. The fixture passes calls on to the client's internal request function,
 * and the tests compare its result with what the scripted server recorded. Value and error come
 * back side by side, so part of a body can accompany a failure. The token and the last transaction
 * ID live in the client and carry over between the calls of one test.
 */
#include "withsecure/client_internal.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_api.h"
#include "support/canned_answer.h"

namespace {

using ::testing::StartsWith;
using withsecure_test::WithFakeApi;

// The private exchange under every listing, reached through the package's seam.
class RequestTest : public WithFakeApi {
 protected:
  platform::Partial<std::string> request(std::string_view method, std::string_view path,
                                         const std::optional<platform::Params>& params,
                                         std::string_view body) {
    return withsecure::ClientInternals::request(client, method, path, params, body);
  }
};

struct AddressCase {
  std::string path;
  // No value and an empty set differ: the first gives a bare path, the second a path ending in a
  // question mark.
  std::optional<platform::Params> params;
  std::string target;
};

TEST_F(RequestTest, AddressIsBasePathAndEncodedQuery) {
  // The last case gives organizationId first and still expects limit first in the address, so the
  // order of the query does not depend on the caller.
  const AddressCase cases[] = {
      {"organizations/v1/organizations", std::nullopt, "/organizations/v1/organizations"},
      {"organizations/v1/organizations", platform::Params{}, "/organizations/v1/organizations?"},
      {"devices/v1/devices", platform::Params{{"organizationId", {"a b/c"}}, {"limit", {"200"}}},
       "/devices/v1/devices?limit=200&organizationId=a+b%2Fc"},
  };
  api.answer({{200, "{}"}, {200, "{}"}, {200, "{}"}});
  for (const AddressCase& c : cases) {
    auto [data, err] = request("GET", c.path, c.params, "");
    ASSERT_FALSE(err) << err->message;
    EXPECT_EQ(data, "{}");
  }
  const auto seen = api.requests();
  // Must hold before the loop, which uses the same index for both lists.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].target, cases[i].target);
}

TEST_F(RequestTest, SendsBearerAndJsonHeaders) {
  api.answer({{200, "[]"}, {200, "[]"}});
  auto got = request("GET", "devices/v1/devices", std::nullopt, "");
  ASSERT_FALSE(got.error) << got.error->message;
  // The body is seven bytes long, the Content-Length expected below.
  got = request("PUT", "x/y", std::nullopt, R"({"a":1})");
  ASSERT_FALSE(got.error) << got.error->message;

  const auto seen = api.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& req : seen) {
    EXPECT_EQ(req.header("Accept"), "application/json");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Authorization"), "Bearer tok-123");
  }
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "");
  // header() gives this text for a header that was not sent. A GET without a body carries no
  // length, though it still has a Content-Type.
  EXPECT_EQ(seen[0].header("Content-Length"), "<absent>");
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].body, R"({"a":1})");
  EXPECT_EQ(seen[1].header("Content-Length"), "7");
}

TEST_F(RequestTest, StatusBelow400IsSuccess) {
  // The two sides of the limit: 399 still returns its body as a success, while 400 is an error and
  // its body is dropped.
  api.answer({{399, "three-nine-nine"}, {400, "four-hundred"}});
  auto got = request("GET", "p", std::nullopt, "");
  ASSERT_FALSE(got.error) << got.error->message;
  EXPECT_EQ(got.value, "three-nine-nine");

  got = request("GET", "p", std::nullopt, "");
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->message, "error response status code: 400");
  EXPECT_EQ(got.value, "");
}

// The id goes into a log line: only a plain one is kept, and each exchange
// starts without one, so a failure never quotes an earlier answer's.
TEST_F(RequestTest, KeepsThePlainTransactionIdOfTheLastAnswer) {
  // Letters, digits and the marks - _ . : are kept here, while a blank or a quote discards the
  // whole ID. The longest one kept has 128 characters; 129 give an empty string, not a shortened
  // ID.
  const struct {
    const char* name;
    std::string header;  // empty: none sent
    std::string kept;
  } cases[] = {
      {"an id", "5f0c1d2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f", "5f0c1d2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f"},
      {"other plain characters", "tx_1.2:3", "tx_1.2:3"},
      {"none", "", ""},
      {"a blank", "a b", ""},
      {"a quote", "id\"x", ""},
      {"too long", std::string(129, 'a'), ""},
      {"as long as kept", std::string(128, 'a'), std::string(128, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.respond([&](const httplib::Request&, httplib::Response& res) {
      if (!c.header.empty()) res.set_header("X-Transaction", c.header);
      res.status = 503;
    });
    // The status makes each exchange fail, and the ID must be kept all the same.
    EXPECT_TRUE(request("GET", "p", std::nullopt, "").error);
    // The case without a header follows one whose ID was kept, so it also shows that the older ID
    // is cleared.
    EXPECT_EQ(client.LastTransaction(), c.kept);
  }
  api.respond([](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Transaction", "ok-1");
    res.set_content("{}", "application/json");
  });
  EXPECT_FALSE(request("GET", "p", std::nullopt, "").error);
  EXPECT_EQ(client.LastTransaction(), "ok-1");
}

TEST_F(RequestTest, FailuresNameTheirStage) {
  // A blank cannot be part of an HTTP method, so this fails before anything is sent.
  auto got = request("BAD METHOD", "p", std::nullopt, "");
  ASSERT_TRUE(got.error);
  EXPECT_THAT(got.error->message, StartsWith("error creating request: "));

  // A line break would end the Authorization header and begin another. The request is refused, and
  // its message must not quote the token.
  token() = "broken\r\nX-Injected: 1";
  got = request("GET", "p", std::nullopt, "");
  ASSERT_TRUE(got.error);
  EXPECT_THAT(got.error->message, StartsWith("error creating request: "));
  EXPECT_THAT(got.error->message, ::testing::Not(::testing::HasSubstr("broken")));
  EXPECT_TRUE(api.requests().empty());

  // replaceClient hands the current token to the new client. With the broken one still in place,
  // the next request would fail while being created and not while being sent.
  token() = "tok-123";
  replaceClient("http://127.0.0.1:1/");
  got = request("GET", "p", std::nullopt, "");
  ASSERT_TRUE(got.error);
  EXPECT_THAT(got.error->message, StartsWith("error sending request: "));
}

TEST_F(RequestTest, TimeLimitTellsLateHeadersFromLateBody) {
  using std::chrono::milliseconds;
  // The limit is 300 ms and the delays below are 900 ms, a wide gap so that a slow machine does
  // not change the outcome.
  shortenTimeLimit(milliseconds(300));

  api.respond([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(milliseconds(900));
    res.set_content("{}", "application/json");
  });
  auto got = request("GET", "late/headers", std::nullopt, "");
  ASSERT_TRUE(got.error);
  // No headers came within the limit, so this counts as a sending failure and there is no body to
  // return.
  EXPECT_THAT(got.error->message, StartsWith("error sending request: "));
  EXPECT_EQ(got.value, "");

  api.respond([](const httplib::Request&, httplib::Response& res) {
    testsupport::SendSlowly(res, 200, R"({"items":[)", "]}", milliseconds(900));
  });
  got = request("GET", "late/body", std::nullopt, "");
  ASSERT_TRUE(got.error);
  EXPECT_THAT(got.error->message, StartsWith("error reading response body: "));
  // The headers and the first part arrived in time; that part is returned beside the error.
  EXPECT_EQ(got.value, R"({"items":[)");

  // An error status is final once its headers are in; its body is never awaited.
  api.respond([](const httplib::Request&, httplib::Response& res) {
    testsupport::SendSlowly(res, 503, "{", "}", milliseconds(900));
  });
  got = request("GET", "late/error", std::nullopt, "");
  ASSERT_TRUE(got.error);
  // The status is reported and not a timeout, although the rest of this body is as late as the one
  // before.
  EXPECT_EQ(got.error->message, "error response status code: 503");
}

}  // namespace
