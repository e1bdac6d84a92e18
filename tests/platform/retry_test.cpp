/*
 * Checks the rules for sending a failed HTTP request again: which answers allow it, how long to
 * wait first, when to give up and what is logged. The first two tests call ParseRetryAfter and
 * Retries::Wait directly. The others drive HttpClient::Send, against a local server that plays a
 * list of statuses or, in one case, a port nobody listens on. Waits go to a callback that records
 * them and the random draw is a fixed number, so results are exact and quick. The test keeps a
 * share in the Retries object, so it can read the count after the send.
 */
#include "platform/retry.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "platform/log.h"
#include "support/local_server.h"

namespace {

using platform::HttpClient;
using platform::HttpRequest;
using platform::Retries;
using platform::RetrySettings;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(RetryAfter, TakesSecondsOrAnHttpDate) {
  // 2026-12-16 22:00:00 UTC.
  const auto now = std::chrono::system_clock::from_time_t(1797458400);
  // An empty optional means the header is unusable, which differs from a wait of zero: "0" and a
  // past date both give 0 s. The date 22:00:30 lies 30 s after `now`, hence 30 s.
  const struct {
    const char* value;
    std::optional<milliseconds> want;
  } cases[] = {
      {"5", seconds(5)},
      {" 7 ", seconds(7)},
      {"0", seconds(0)},
      {"Wed, 16 Dec 2026 22:00:30 GMT", seconds(30)},
      {"Wed, 16 Dec 2026 21:59:00 GMT", seconds(0)},  // already past: no wait
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"-3", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(platform::ParseRetryAfter(c.value, now), c.want);
  }
  // More digits than any wait anyone means: very long, so the cap applies.
  EXPECT_GT(*platform::ParseRetryAfter("99999999999999999999999", now), seconds(120));
}

TEST(RetryWait, BackoffDoublesFromOneSecondToThirtyUnlessTheServerSaysHowLong) {
  // The largest draw shows each ceiling.
  Retries retries(RetrySettings{.retries = 10}, {}, [] { return 0.999999; });
  // The ceiling is 1 s doubled per retry. The sixth would be 32 s, so it is cut to 30 s and stays
  // there.
  const long want[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (int retry = 1; retry <= 7; ++retry) {
    SCOPED_TRACE(retry);
    // The draw is just under 1, so a ceiling of 1000 ms gives 999.999 ms; the tolerance of 1 ms
    // covers that.
    EXPECT_NEAR(retries.Wait(retry, nullptr).count(), want[retry - 1], 1);
  }
  // Full jitter: a draw of a half waits half the ceiling.
  Retries half(RetrySettings{.retries = 3}, {}, [] { return 0.5; });
  // The third retry has a ceiling of 4 s, and half of it is 2 s.
  EXPECT_EQ(half.Wait(3, nullptr), milliseconds(2000));

  // A usable header replaces the backoff: the fourth retry waits 7 s, not about 8 s. 600 is cut to
  // the cap of 120 s, and unusable text falls back to the second retry's 2 s ceiling.
  const std::string asked = "7", tooLong = "600", unusable = "later";
  EXPECT_EQ(retries.Wait(4, &asked), seconds(7));
  EXPECT_EQ(retries.Wait(1, &tooLong), seconds(120));
  EXPECT_NEAR(retries.Wait(2, &unusable).count(), 2000, 1);
}

// A local server answering with the statuses of `script` in turn, then 200.
class Scripted {
 public:
  explicit Scripted(std::vector<int> script, std::string retryAfter = "")
      : script_(std::move(script)),
        retryAfter_(std::move(retryAfter)),
        server_([this](const httplib::Request&, httplib::Response& res) {
          // The increment is atomic, so two requests handled at once cannot take the same place in
          // the script. With {429, 503} the third request gets n = 2, past the end, and is
          // answered 200.
          const std::size_t n = served_++;
          res.status = n < script_.size() ? script_[n] : 200;
          if (!retryAfter_.empty()) res.set_header("Retry-After", retryAfter_);
          res.set_content(res.status == 200 ? "done" : "refused", "text/plain");
        }) {}
  std::string url(const std::string& path) const { return server_.url(path); }
  std::size_t requests() const { return server_.requests().size(); }

 private:
  std::vector<int> script_;
  std::string retryAfter_;
  std::atomic<std::size_t> served_{0};
  // Declared last on purpose: the handler uses the members above through `this`, so they must be
  // built before the server starts and outlive it.
  testsupport::LocalServer server_;
};

struct Recorded {
  std::vector<milliseconds> waits;
  std::shared_ptr<Retries> retries;
};

// Allows `n` retries, so up to n + 1 sends. The callback notes the wait and returns at once, and a
// draw of 0 makes a computed backoff zero, so a longer wait in the record comes from Retry-After.
Recorded withRetries(int n) {
  Recorded r;
  auto* waits = &r.waits;
  r.retries = std::make_shared<Retries>(
      RetrySettings{.retries = n}, [waits](milliseconds wait) { waits->push_back(wait); },
      [] { return 0.0; });
  return r;
}

TEST(HttpRetries, OnlyWhatProvesNoHarmIsSentAgain) {
  // 429 and 503 are sent again whatever the method. 502 and 504 leave open whether the request was
  // carried out, so they are repeated only for a read or a request marked idempotent. 500 and 404
  // are final even for a read.
  const struct {
    const char* name;
    const char* method;
    bool idempotent;
    std::vector<int> script;
    std::size_t requests;  // the first included
    long finalStatus;
  } cases[] = {
      {"429 on a create", "POST", false, {429}, 2, 200},
      {"503 on a create", "POST", false, {503, 503}, 3, 200},
      {"502 on a read", "GET", false, {502}, 2, 200},
      {"504 on an idempotent update", "PATCH", true, {504}, 2, 200},
      {"502 on a create: its outcome is unknown", "POST", false, {502}, 1, 502},
      {"504 on a plain PATCH", "PATCH", false, {504}, 1, 504},
      {"500 on a read", "GET", false, {500}, 1, 500},
      {"404 on a read", "GET", false, {404}, 1, 404},
      {"retries exhausted", "GET", false, {503, 503, 503, 503}, 4, 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted server(c.script);
    Recorded r = withRetries(3);
    HttpClient client({.timeout = seconds(5), .retries = r.retries});
    HttpRequest req;
    req.method = c.method;
    req.url = server.url("/things/1");
    req.idempotent = c.idempotent;
    if (std::string(c.method) != "GET") req.body = "{}";
    auto res = client.Send(req);
    // A refusal by status is still an answer, so Send returns a value even when the retries run
    // out: three retries make four requests, and the last 503 is handed back.
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, c.finalStatus);
    EXPECT_EQ(server.requests(), c.requests);
    EXPECT_EQ(r.retries->Made(), c.requests - 1);
  }
}

TEST(HttpRetries, WaitForRetryAfterAndWriteOneLineEach) {
  Scripted server({429, 503}, "2");
  Recorded r = withRetries(4);
  HttpClient client({.timeout = seconds(5), .retries = r.retries});
  HttpRequest req;
  req.url = server.url("/devices/v1/devices?limit=200&key=secret-value");
  // The retry lines are expected at info level, so the level is set before the output is captured.
  platform::log::SetLevel(platform::log::Level::kInfo);
  ::testing::internal::CaptureStdout();
  auto res = client.Send(req);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // With a draw of 0 the backoff would be 0 s, so the two waits of 2 s show that the header was
  // followed.
  EXPECT_EQ(r.waits, (std::vector<milliseconds>{seconds(2), seconds(2)}));
  const std::string address = server.url("/devices/v1/devices");
  // Four retries make five attempts, and the first retry is attempt 2 of 5. The address is logged
  // without its query string, which may hold a key.
  EXPECT_THAT(out, HasSubstr("Retrying GET " + address +
                             " (attempt 2/5) in 2.000s: 429 Too Many Requests\n"));
  EXPECT_THAT(out, HasSubstr("Retrying GET " + address +
                             " (attempt 3/5) in 2.000s: 503 Service Unavailable\n"));
  EXPECT_THAT(out, Not(HasSubstr("secret-value")));
  EXPECT_THAT(out, Not(HasSubstr("limit=")));
}

// A request refused with 429 and the longest Retry-After, however often it
// is sent: its waits alone decide how many retries it gets.
struct Throttled {
  // Five sends of at most 11 attempts need 55 refusals at the very most, so the script cannot run
  // out and answer 200.
  static constexpr std::size_t kRefusals = 1000;
  Scripted server{std::vector<int>(kRefusals, 429), "120"};
  Recorded recorded = withRetries(10);
  // Uses `recorded`, so it has to be declared after it.
  HttpClient client{{.timeout = seconds(5), .retries = recorded.retries}};

  // Sends one request; the number of times it reached the server.
  std::size_t send() {
    const std::size_t before = server.requests();
    HttpRequest req;
    req.url = server.url("/devices/v1/devices");
    auto res = client.Send(req);
    EXPECT_TRUE(res && res->status == 429);
    return server.requests() - before;
  }
};

TEST(RetryBounds, WaitsStopAtFiveMinutesPerRequestAndFifteenPerRun) {
  Throttled t;
  platform::log::SetLevel(platform::log::Level::kInfo);
  ::testing::internal::CaptureStdout();
  // Two waits of 120 s fit in a request's 300 s, a third does not; the
  // fourth request's second wait would take the run past 900 s.
  const std::size_t sent[] = {t.send(), t.send(), t.send(), t.send(), t.send()};
  const std::string out = ::testing::internal::GetCapturedStdout();

  // The first three requests wait 240 s each, 720 s in all. The fourth waits once, reaching 840 s;
  // another 120 s would make 960 s, past 900 s. The fifth may not wait at all.
  EXPECT_THAT(sent, ::testing::ElementsAre(3, 3, 3, 2, 1));
  EXPECT_EQ(t.recorded.waits, std::vector<milliseconds>(7, seconds(120)));
  EXPECT_EQ(t.recorded.retries->Made(), 7u);
  const std::string stop =
      "Retries stop for the rest of the run: waiting 120.000s more before retrying GET " +
      t.server.url("/devices/v1/devices") +
      " would take the run's waits before retries past 900.000s (waited 840.000s so far)\n";
  EXPECT_THAT(out, HasSubstr(stop));
  // Said once, however many requests it stops.
  EXPECT_EQ(out.find(stop), out.rfind(stop));
  // Seven retry lines and one stop line. A request that ends at its own 300 s bound writes nothing
  // for it.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 8) << out;
}

TEST(RetryBounds, ShortWaitsLeaveEveryRetryToTheRequest) {
  // Ten backoffs of at most 30 s stay under both bounds: nothing changes.
  Scripted server(std::vector<int>(10, 503));
  auto waits = std::make_shared<std::vector<milliseconds>>();
  // Built by hand because withRetries draws 0, which would leave the bounds untested. The largest
  // draw gives 1 + 2 + 4 + 8 + 16 + 5 x 30 = 181 s, under the 300 s of one request.
  auto retries = std::make_shared<Retries>(
      RetrySettings{.retries = 10}, [waits](milliseconds wait) { waits->push_back(wait); },
      [] { return 0.999999; });
  HttpClient client({.timeout = seconds(5), .retries = retries});
  HttpRequest req;
  req.url = server.url("/x");
  ::testing::internal::CaptureStdout();
  auto res = client.Send(req);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(server.requests(), 11u);
  EXPECT_EQ(waits->size(), 10u);
}

TEST(HttpRetries, ASecretPathShowsItsOriginOnly) {
  Scripted server({429});
  Recorded r = withRetries(1);
  HttpClient client({.timeout = seconds(5), .retries = r.retries});
  HttpRequest req;
  req.method = "POST";
  req.url = server.url("/webhook/the-key");
  req.body = "{}";
  req.secretPath = true;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(client.Send(req));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Only scheme, host and port may appear, because the path itself is the secret here. One retry
  // makes two attempts.
  EXPECT_THAT(out, HasSubstr("Retrying POST " + server.url("") + " (attempt 2/2)"));
  EXPECT_THAT(out, Not(HasSubstr("the-key")));
}

TEST(HttpRetries, TheServiceCanForbidOrAskForARetry) {
  Scripted server({503, 400});
  Recorded r = withRetries(3);
  HttpClient client({.timeout = seconds(5), .retries = r.retries});
  HttpRequest req;
  req.method = "POST";
  req.url = server.url("/x");
  req.body = "{}";
  // 503 said to be final; 400 said to be unprocessed.
  req.checkAnswer = [](const platform::HttpResponse& answer) {
    // A POST answered 503 would normally be sent again, as the table above shows; kNever overrules
    // that, so one request is made.
    if (answer.status == 503) return platform::AnswerCheck{platform::AnswerCheck::kNever};
    return platform::AnswerCheck{platform::AnswerCheck::kRetry, "400 LOCKED"};
  };
  auto res = client.Send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(server.requests(), 1u);
}

TEST(HttpRetries, ARequestThatNeverLeftIsSentAgainWhateverItIs) {
  // A port nothing listens on: bound, then closed.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one at bind, and getsockname reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(sock);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";

  Recorded r = withRetries(2);
  HttpClient client({.timeout = seconds(5), .retries = r.retries});
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.body = "{}";
  auto res = client.Send(req);
  ASSERT_FALSE(res);
  // The refused connection proves the server saw nothing, so even a POST that is not idempotent
  // may be repeated: two retries, three tries in all.
  EXPECT_TRUE(res.error().nothingSent);
  EXPECT_EQ(r.retries->Made(), 2u);
  // The last failure is reported as it always was.
  EXPECT_THAT(res.error().message, HasSubstr("Post \"http://127.0.0.1:"));
}

}  // namespace
