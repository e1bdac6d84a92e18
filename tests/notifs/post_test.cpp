#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "notifs/card_internal.h"
#include "notifs/teams_internal.h"
#include "notifs/webhook.h"
#include "platform/clock.h"
#include "support/canned_answer.h"
#include "support/lines.h"
#include "support/local_server.h"
#include "support/scoped_env.h"

namespace {

using namespace std::chrono_literals;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// The key part of a webhook address; it must never be printed.
constexpr char kKey[] = "s3cr3t-k3y";
constexpr char kPath[] = "/webhookb2/s3cr3t-k3y/IncomingWebhook/abc";

// The client a webhook gets by default; no exchange here comes near its limit.
const platform::HttpClientOptions kHttp = notifs::Webhook{}.http;

struct Received {
  std::string method;
  std::string path;
  std::string body;
  std::vector<std::string> contentTypes;
};

// An in-process webhook answering every post with a fixed status and body;
// any other request finds nothing.
class FakeWebhook {
 public:
  void Answer(int status, std::string body, bool truncate = false) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    truncate_ = truncate;
  }
  std::string Origin() const { return server_.url(); }
  std::string Url() const { return server_.url(kPath); }
  std::vector<Received> Requests() {
    std::vector<Received> out;
    for (testsupport::LocalRequest& r : server_.requests()) {
      Received got{std::move(r.method), std::move(r.path), std::move(r.body), {}};
      const auto [first, last] = r.headers.equal_range("Content-Type");
      for (auto it = first; it != last; ++it) got.contentTypes.push_back(it->second);
      out.push_back(std::move(got));
    }
    return out;
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" || req.path != kPath) {
      res.status = 404;
      return;
    }
    std::lock_guard lock(mu_);
    res.status = status_;
    if (truncate_) {
      // Announces more than it sends, then drops the connection.
      res.set_content_provider(body_.size() + 10, "text/plain",
                               [body = body_](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(body.data(), body.size());
                                 return false;
                               });
      return;
    }
    res.set_content(body_, "text/plain");
  }

  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  bool truncate_ = false;
  // Last, so that it stops before what its handler uses goes away.
  testsupport::LocalServer server_{
      [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); }};
};

// Log lines without their date prefix: "[ERRO] message".
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines = testsupport::SplitLines(out);
  // "[ERRO] 2026/12/15 13:04 " is 24 characters.
  for (std::string& line : lines)
    if (line.size() >= 24 && line[0] == '[') line = line.substr(0, 7) + line.substr(24);
  return lines;
}

notifs::msftTeamsMessage SampleMessage() {
  notifs::Report r;
  r.AppName = "orvansync";
  r.BeginAt = platform::Now();
  r.EndAt = r.BeginAt;
  return notifs::BuildTeamsMessage(r);
}

// One answer of the webhook, and what a post against it must give.
struct PostCase {
  int status;
  std::string body;
  bool truncate;
  bool want;  // whether the post counts as acknowledged
  std::vector<std::string> wantLines;
};

// Sets each answer in turn and posts once against it: the result, the lines
// written and nothing on standard error; no `hidden` text ever shows.
void ExpectPosts(FakeWebhook& hook, const std::vector<PostCase>& cases,
                 const std::function<platform::Result<bool>()>& post,
                 const std::vector<std::string>& hidden) {
  for (const PostCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} {:?}", c.status, c.body));
    hook.Answer(c.status, c.body, c.truncate);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const platform::Result<bool> got = post();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(Lines(out), c.wantLines) << out;
    EXPECT_EQ(err, "");
    for (const std::string& text : hidden) EXPECT_THAT(out, Not(HasSubstr(text)));
  }
}

TEST(TeamsPost, ResultDependsOnlyOnTheBodyAndFailedStatusesAreLogged) {
  FakeWebhook hook;
  const std::string statusLine = fmt::format(
      "[ERRO] Erreur pour la requete POST vers '{}' code de retour HTTP : ", hook.Origin());
  const std::vector<PostCase> cases = {
      {200, "1", false, true, {}},
      {201, "1", false, true, {}},
      {299, "1", false, true, {}},
      {200, "", false, false, {}},
      {200, "ok", false, false, {}},
      {200, "1\n", false, false, {}},
      {200, "11", false, false, {}},
      // The line's own "\n" leaves an empty line after the status.
      {400, "Bad payload", false, false, {statusLine + "400", "", "[ERRO] Bad payload"}},
      {500, "1", false, true, {statusLine + "500", "", "[ERRO] 1"}},
      {404, "", false, false, {statusLine + "404", "", "[ERRO] "}},
      {300, "x", false, false, {statusLine + "300", "", "[ERRO] x"}},
      // An echoed address keeps only its scheme and host.
      {404,
       std::string("no webhook at ") + hook.Url(),
       false,
       false,
       {statusLine + "404", "", "[ERRO] no webhook at " + hook.Origin()}},
      {404,
       std::string("no webhook at ") + kPath + "!",
       false,
       false,
       {statusLine + "404", "", "[ERRO] no webhook at ***!"}},
      // A body cut short still decides with what was read.
      {200, "1", true, true, {}},
      {503, "busy", true, false, {statusLine + "503", "", "[ERRO] busy"}},
  };
  ExpectPosts(hook, cases,
              [&] { return notifs::postTeamsMessage(SampleMessage(), hook.Url(), kHttp); }, {kKey});
}

// A server or proxy that quotes the request's header back shows no token.
TEST(TeamsPost, AnAnswerQuotingTheBearerTokenShowsAMarkInstead) {
  FakeWebhook hook;
  const std::string statusLine = fmt::format(
      "[ERRO] Erreur pour la requete POST vers '{}' code de retour HTTP : ", hook.Origin());
  const std::string token = "eyJ0eXAi.TEAMS-TOKEN.sig";
  ExpectPosts(hook,
              {{400,
                "refused: Authorization: Bearer " + token,
                false,
                false,
                {statusLine + "400", "", "[ERRO] refused: Authorization: Bearer ***"}}},
              [&] { return notifs::postTeamsMessage(SampleMessage(), hook.Url(), kHttp, token); },
              {kKey, token});
}

TEST(TeamsPost, SendsTheReportAsJsonWithOneContentType) {
  FakeWebhook hook;
  hook.Answer(200, "1");
  notifs::Report r;
  r.AppName = "orvansync";
  r.AssetsTotal = 7;
  r.BeginAt = platform::Now();
  r.EndAt = r.BeginAt;
  const notifs::Webhook webhook{.URL = hook.Url()};

  const auto sent = notifs::SendTeamsReport(webhook, r);
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_TRUE(*sent);

  const std::vector<Received> got = hook.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, kPath);
  EXPECT_EQ(got[0].contentTypes, std::vector<std::string>{"application/json; charset=utf-8"});
  EXPECT_EQ(got[0].body, notifs::EncodeTeamsMessage(notifs::BuildTeamsMessage(r)));
}

// A Workflows address: its query's signature is as secret as the path.
constexpr char kSig[] = "w0rkfl0w-s1gnature";

TEST(TeamsCardPost, AnyTwoHundredAcknowledgesWhateverTheBody) {
  FakeWebhook hook;
  const std::string url =
      hook.Url() + "?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=" + std::string(kSig);
  const std::string statusLine = fmt::format(
      "[ERRO] Erreur pour la requete POST vers '{}' code de retour HTTP : ", hook.Origin());
  const std::vector<PostCase> cases = {
      {202, "", false, true, {}},
      {200, "1", false, true, {}},
      {200, "0", false, true, {}},
      {204, "", false, true, {}},
      {299, "whatever", false, true, {}},
      {202, "partial", true, true, {}},
      // "1" acknowledges a connector message, never a refused card.
      {400, "1", false, false, {statusLine + "400", "", "[ERRO] 1"}},
      {300, "", false, false, {statusLine + "300", "", "[ERRO] "}},
      {503, "busy", true, false, {statusLine + "503", "", "[ERRO] busy"}},
      // Whatever part of the address an error echoes, path, query or
      // signature, none of it is shown.
      {401,
       std::string(R"({"error":{"message":"bad sig )") + kSig + " for " + url + R"("}})",
       false,
       false,
       {statusLine + "401", "",
        R"([ERRO] {"error":{"message":"bad sig *** for )" + hook.Origin() + R"("}})"}},
      {404,
       url.substr(url.find('?')) + " / " + kPath,
       false,
       false,
       {statusLine + "404", "", "[ERRO] *** / ***"}},
  };
  ExpectPosts(hook, cases, [&] { return notifs::PostTeamsCard("{}", url, kHttp); }, {kKey, kSig});
}

TEST(TeamsCardPost, SendsTheCardWhenTheFormatIsChosen) {
  FakeWebhook hook;
  hook.Answer(202, "");
  notifs::Report r;
  r.AppName = "orvansync";
  r.LicenceErrors = 1;
  r.BeginAt = platform::Now();
  r.EndAt = r.BeginAt;
  const notifs::Webhook webhook{.URL = hook.Url(), .format = notifs::TeamsFormat::kAdaptiveCard};

  const auto sent = notifs::SendTeamsReport(webhook, r);
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_TRUE(*sent);
  const std::vector<Received> got = hook.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].contentTypes, std::vector<std::string>{"application/json; charset=utf-8"});
  EXPECT_EQ(got[0].body, notifs::EncodeTeamsCard(r));
}

// A port with a listener that never accepts: whatever reaches it stays queued.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "no listener";
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }
  bool Reached() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The outcome of one report sent to `webhook`, and what it wrote meanwhile.
struct Outcome {
  platform::Result<bool> sent;
  std::string out;
};

Outcome SendReport(const notifs::Webhook& webhook) {
  notifs::Report r;
  r.BeginAt = platform::Now();
  r.EndAt = r.BeginAt;
  testing::internal::CaptureStdout();
  platform::Result<bool> sent = notifs::SendTeamsReport(webhook, r);
  return {std::move(sent), testing::internal::GetCapturedStdout()};
}

// Both kinds of message fail alike.
constexpr notifs::TeamsFormat kFormats[] = {notifs::TeamsFormat::kConnector,
                                            notifs::TeamsFormat::kAdaptiveCard};

// A post that cannot be made comes back as an error whose text is the job's
// fatal line; the caller writes it, so nothing is written here.
TEST(TeamsPostFailure, MalformedAddressFailsBeforeAnyExchange) {
  SilentListener listener;
  const int port = listener.port();
  const std::string addresses[] = {
      fmt::format("ftp://127.0.0.1:{}{}", port, kPath),
      fmt::format("127.0.0.1:{}{}", port, kPath),
      fmt::format("http://127.0.0.1:{}x{}", port, kPath),
      fmt::format("http://[127.0.0.1:{}{}", port, kPath),
      fmt::format("http://127.0.0.1:{}{} now", port, kPath),
  };
  for (const std::string& url : addresses) {
    for (const notifs::TeamsFormat format : kFormats) {
      SCOPED_TRACE(fmt::format("{} {}", url, static_cast<int>(format)));
      const Outcome got = SendReport({.URL = url, .format = format});
      ASSERT_FALSE(got.sent);
      EXPECT_THAT(got.sent.error().message, Not(HasSubstr(kKey)));
      EXPECT_EQ(got.out, "");
      EXPECT_FALSE(listener.Reached());
    }
  }
}

TEST(TeamsPostFailure, UnreachableAddressShowsOnlySchemeAndHost) {
  SilentListener closed;
  const int port = closed.port();
  closed.Close();
  const std::string origin = fmt::format("http://127.0.0.1:{}", port);
  for (const notifs::TeamsFormat format : kFormats) {
    SCOPED_TRACE(static_cast<int>(format));
    const Outcome got = SendReport({.URL = origin + kPath + "?token=" + kKey, .format = format});
    ASSERT_FALSE(got.sent);
    EXPECT_THAT(got.sent.error().message, AllOf(HasSubstr("\"" + origin + "\""),
                                                Not(HasSubstr(kKey)), Not(HasSubstr("webhookb2"))));
    EXPECT_EQ(got.out, "");
  }
}

TEST(TeamsPostFailure, AnAnswerCutOffByTheTimeLimitFails) {
  // The acknowledgement arrives at once; the body never ends in time.
  testsupport::LocalServer slow([](const httplib::Request&, httplib::Response& res) {
    testsupport::SendSlowly(res, 200, "1", "", std::chrono::seconds(2));
  });
  const std::string url = slow.url(kPath);
  const auto expectCutOff = [&](const platform::Result<bool>& sent) {
    ASSERT_FALSE(sent);
    EXPECT_THAT(sent.error().message, AllOf(HasSubstr("\"" + slow.url() + "\""),
                                            Not(HasSubstr(kKey)), Not(HasSubstr("webhookb2"))));
  };
  expectCutOff(notifs::postTeamsMessage(SampleMessage(), url, {.timeout = 300ms}));
  // The webhook's own limit is the one its report is sent under.
  const Outcome got = SendReport(
      {.URL = url, .format = notifs::TeamsFormat::kAdaptiveCard, .http = {.timeout = 300ms}});
  expectCutOff(got.sent);
  EXPECT_EQ(got.out, "");
}

TEST(TeamsProxy, TheReportGoesThroughTheWebhooksProxy) {
  // NO_PROXY would send the webhook's made-up host direct.
  const testsupport::ScopedEnv noProxy{{"NO_PROXY", std::nullopt}, {"no_proxy", std::nullopt}};
  testsupport::LocalServer proxy(
      [](const httplib::Request&, httplib::Response& res) { res.set_content("1", "text/plain"); });
  const std::string url = std::string("http://teams.invalid") + kPath;
  notifs::Webhook webhook{.URL = url};
  webhook.http.proxies.http = proxy.url();
  const Outcome got = SendReport(webhook);
  ASSERT_TRUE(got.sent) << got.sent.error().message;
  EXPECT_TRUE(*got.sent);
  const std::vector<testsupport::LocalRequest> seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, url);
}

TEST(TeamsWebhookKey, OnlySchemeAndHostOfTheAddressSurvive) {
  const std::string url = "https://org.example.com/webhookb2/k3y/IncomingWebhook/x?sig=abc";
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"Post \"" + url + "\": timeout", "Post \"https://org.example.com\": timeout"},
      {"redirect to " + url + " and " + url,
       "redirect to https://org.example.com and https://org.example.com"},
      {"GET /webhookb2/k3y/IncomingWebhook/x?sig=abc HTTP/1.1", "GET *** HTTP/1.1"},
      {"path /webhookb2/k3y/IncomingWebhook/x, query ?sig=abc, signature abc",
       "path ***, query ***, signature ***"},
      {"nothing to hide", "nothing to hide"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(notifs::HideWebhookKey(c.text, url), c.want) << c.text;
  // A server reads the address percent-decoded, and a query's "+" as a blank,
  // and may quote it so.
  const std::string encoded =
      "https://org.example.com/webhookb2/KEY%40pp33t/IncomingWebhook/"
      "x?sp=%2Fa+b&sig=WFSIG%2Bmm66s";
  const struct {
    std::string text;
    std::string want;
  } decoded[] = {
      {"400: sig=WFSIG+mm66s is not valid", "400: sig=*** is not valid"},
      {"no webhook at /webhookb2/KEY@pp33t/IncomingWebhook/x", "no webhook at ***"},
      {"query ?sp=/a+b&sig=WFSIG+mm66s, as a form ?sp=/a b&sig=WFSIG+mm66s",
       "query ***, as a form ***"},
      {"https://org.example.com/webhookb2/KEY@pp33t/IncomingWebhook/x?sp=/a+b&sig=WFSIG+mm66s",
       "https://org.example.com"},
      {"as sent: " + encoded, "as sent: https://org.example.com"},
  };
  for (const auto& c : decoded)
    EXPECT_EQ(notifs::HideWebhookKey(c.text, encoded), c.want) << c.text;
  // An address without a path hides nothing else.
  EXPECT_EQ(notifs::HideWebhookKey("at https://h.example/ or /", "https://h.example/"),
            "at https://h.example or /");
}

}  // namespace
