#include "platform/http_client.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/canned_answer.h"
#include "support/local_server.h"
#include "support/test_certificates.h"
#include "support/test_keys.h"

namespace {

using platform::HttpClient;
using platform::HttpFailure;
using platform::HttpRequest;
using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Seen {
  std::string method;
  std::string target;
  std::string body;
  std::string cookie;
  int remote_port = 0;
};

// A local server that records every request and answers through `handler`.
class Server {
 public:
  using Handler = testsupport::LocalServer::Handler;

  explicit Server(Handler handler, httplib::Server* server = nullptr)
      : local_(std::move(handler), server) {}

  std::string url(const std::string& path, const char* scheme = "http") const {
    return local_.url(path, scheme);
  }
  int port() const { return local_.port(); }
  std::vector<Seen> seen() const {
    std::vector<Seen> out;
    for (testsupport::LocalRequest& r : local_.requests()) {
      const auto cookie = r.headers.find("Cookie");
      out.push_back({std::move(r.method), std::move(r.target), std::move(r.body),
                     cookie == r.headers.end() ? "" : cookie->second, r.remote_port});
    }
    return out;
  }

 private:
  testsupport::LocalServer local_;
};

HttpRequest get(std::string url) {
  HttpRequest req;
  req.url = std::move(url);
  return req;
}

TEST(HttpClient, ReusesItsConnection) {
  Server server(
      [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  HttpClient client;
  for (int i = 0; i < 3; ++i) {
    auto res = client.Send(get(server.url("/n")));
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "ok");
  }
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].remote_port, seen[0].remote_port);
  EXPECT_EQ(seen[2].remote_port, seen[0].remote_port);
}

TEST(HttpClient, SendsUserAgentAndHeadersInPlaceOfCurlsOwn) {
  std::multimap<std::string, std::string> headers;
  Server server([&](const httplib::Request& req, httplib::Response& res) {
    headers.insert(req.headers.begin(), req.headers.end());
    res.status = 204;
  });
  HttpClient client;
  HttpRequest req = get(server.url("/h"));
  req.headers = {{"Accept", "application/json"}, {"X-Extra", "1"}};
  auto res = client.Send(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(headers.count("Accept"), 1u);
  EXPECT_EQ(headers.find("Accept")->second, "application/json");
  EXPECT_EQ(headers.find("X-Extra")->second, "1");
  EXPECT_THAT(headers.find("User-Agent")->second, StartsWith("orvansync/"));
  EXPECT_EQ(headers.count("Expect"), 0u);
}

TEST(HttpClient, SendsTheMethodAskedWithOrWithoutABody) {
  // The test server does not read the body of a GET, so its length tells.
  std::vector<std::string> lengths;
  Server server([&](const httplib::Request& req, httplib::Response& res) {
    lengths.push_back(req.get_header_value("Content-Length"));
    res.status = 204;
  });
  struct Case {
    const char* method;
    std::optional<std::string> body;
  };
  // curl turns any request with a body into a POST unless told otherwise.
  const Case cases[] = {
      {"GET", std::nullopt}, {"GET", "q=1"},           {"POST", "a=1"},
      {"PUT", "b=2"},        {"DELETE", std::nullopt}, {"GET", std::nullopt},
  };
  for (const Case& c : cases) {
    // A connection of its own per request: the unread body of a GET would
    // otherwise run into the next request on a reused connection.
    HttpClient client;
    HttpRequest req = get(server.url("/m"));
    req.method = c.method;
    req.body = c.body;
    auto res = client.Send(req);
    ASSERT_TRUE(res) << c.method << ": " << res.error().message;
    EXPECT_EQ(res->status, 204) << c.method;
  }
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, cases[i].method) << i;
    EXPECT_EQ(lengths[i], cases[i].body ? std::to_string(cases[i].body->size()) : "") << i;
  }
}

TEST(HttpClient, RedirectsTurnPostIntoGetWhereBrowsersDo) {
  struct Case {
    int code;
    const char* method;  // method of the redirected request
    const char* body;
  };
  const Case cases[] = {
      {301, "GET", ""},     {302, "GET", ""},     {303, "GET", ""},
      {307, "POST", "a=1"}, {308, "POST", "a=1"},
  };
  for (const Case& c : cases) {
    Server server([&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/from") {
        res.status = c.code;
        res.set_header("Location", "/to");
      } else {
        res.set_content("arrived", "text/plain");
      }
    });
    HttpClient client;
    HttpRequest req = get(server.url("/from"));
    req.method = "POST";
    req.body = "a=1";
    auto res = client.Send(req);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "arrived");
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u) << c.code;
    EXPECT_EQ(seen[1].target, "/to");
    EXPECT_EQ(seen[1].method, c.method) << c.code;
    EXPECT_EQ(seen[1].body, c.body) << c.code;
  }
}

TEST(HttpClient, KeepsTheHeadersOfTheFinalAnswerOnly) {
  Server server([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/from") {
      res.status = 302;
      res.set_header("Location", "/to");
      res.set_header("X-Hop", "first");
    } else {
      res.set_header("Sforce-Limit-Info", "api-usage=3/15000");
      res.set_content("arrived", "text/plain");
    }
  });
  HttpClient client;
  auto res = client.Send(get(server.url("/from")));
  ASSERT_TRUE(res) << res.error().message;
  ASSERT_NE(res->Header("sforce-limit-info"), nullptr);
  EXPECT_EQ(*res->Header("sforce-limit-info"), "api-usage=3/15000");
  EXPECT_EQ(res->Header("X-Hop"), nullptr);
  EXPECT_EQ(res->Header("Location"), nullptr);
  ASSERT_NE(res->Header("Content-Type"), nullptr);
  EXPECT_EQ(*res->Header("Content-Type"), "text/plain");
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  Server server([](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.path.substr(5));
    if (n == 0) {
      res.set_content("end", "text/plain");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/hop/" + std::to_string(n - 1));
  });
  HttpClient client;
  auto res = client.Send(get(server.url("/hop/10")));
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->body, "end");

  res = client.Send(get(server.url("/hop/11")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpFailure::kNoResponse);
}

TEST(HttpClient, KeepsNoCookies) {
  Server server([](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc; Path=/");
    if (req.path == "/login") {
      res.status = 302;
      res.set_header("Location", "/home");
    }
  });
  HttpClient client;
  ASSERT_TRUE(client.Send(get(server.url("/login"))));
  ASSERT_TRUE(client.Send(get(server.url("/again"))));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  for (const Seen& s : seen) EXPECT_EQ(s.cookie, "") << s.target;
}

TEST(HttpClient, TimeLimitTellsLateHeadersFromLateBody) {
  Server server([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/late-headers") {
      std::this_thread::sleep_for(milliseconds(800));
      res.set_content("too late", "text/plain");
    } else if (req.path.starts_with("/slow-hop/")) {
      // Each hop alone is well inside the limit; the chain is not.
      std::this_thread::sleep_for(milliseconds(120));
      const int n = std::stoi(req.path.substr(10));
      res.status = 302;
      res.set_header("Location", "/slow-hop/" + std::to_string(n + 1));
    } else {
      testsupport::SendSlowly(res, 200, "first bytes", "", milliseconds(800));
    }
  });
  HttpClient client({milliseconds(300)});

  auto res = client.Send(get(server.url("/late-headers?token=hidden")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpFailure::kNoResponse);
  EXPECT_TRUE(res.error().timedOut);
  EXPECT_THAT(res.error().message, Not(HasSubstr("token")));
  EXPECT_THAT(res.error().message, Not(HasSubstr("late-headers")));

  res = client.Send(get(server.url("/late-body")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpFailure::kBodyIncomplete);
  EXPECT_TRUE(res.error().timedOut);
  EXPECT_EQ(res.error().partial.status, 200);
  EXPECT_EQ(res.error().partial.body, "first bytes");

  res = client.Send(get(server.url("/slow-hop/0")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpFailure::kNoResponse);
}

TEST(HttpClient, ABodyDroppedMidwayIsNotATimeout) {
  Server server([](const httplib::Request&, httplib::Response& res) {
    // Announces more than it sends, then closes the connection.
    res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("part", 4);
      return false;
    });
  });
  HttpClient client({milliseconds(5000)});
  auto res = client.Send(get(server.url("/cut")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpFailure::kBodyIncomplete);
  EXPECT_FALSE(res.error().timedOut);
  EXPECT_EQ(res.error().partial.body, "part");
}

// `size` zero bytes, gzip-encoded: a few kilobytes on the wire.
std::string gzipZeros(size_t size) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (size_t left = size; left > 0 || z.avail_in > 0;) {
    if (z.avail_in == 0) {
      const size_t n = std::min(left, zeros.size());
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      z.avail_in = static_cast<uInt>(n);
      left -= n;
    }
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = deflate(&z, Z_FINISH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

TEST(HttpClient, BodiesPastTheCapFailTheWholeExchange) {
  constexpr size_t kCap = platform::kMaxResponseBody;
  // A type the test server does not compress on its own.
  constexpr char kBinary[] = "application/octet-stream";
  const std::string atCap(kCap, 'x');
  const std::string bomb = gzipZeros(kCap + 1);
  Server server([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/at-cap") {
      res.set_content(atCap, kBinary);
    } else if (req.path == "/past-cap") {
      res.set_content(atCap + "y", kBinary);
    } else if (req.path == "/gzip") {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(bomb, kBinary);
    } else {
      // Never ends, whatever is read.
      res.set_chunked_content_provider(kBinary, [](size_t, httplib::DataSink& sink) {
        static const std::string chunk(1 << 16, 'z');
        return sink.write(chunk.data(), chunk.size());
      });
    }
  });
  HttpClient client({milliseconds(20000)});
  auto res = client.Send(get(server.url("/at-cap")));
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->body.size(), kCap);

  for (const char* path : {"/past-cap", "/gzip", "/endless?sig=s3cr3t"}) {
    SCOPED_TRACE(path);
    res = client.Send(get(server.url(path)));
    ASSERT_FALSE(res);
    // Like a failed connection: callers keep nothing of it.
    EXPECT_EQ(res.error().kind, HttpFailure::kNoResponse);
    EXPECT_FALSE(res.error().timedOut);
    EXPECT_EQ(res.error().message,
              "Get \"" + server.url("") + "\": response body exceeds the 32 MiB limit");
    EXPECT_TRUE(res.error().partial.body.empty());
  }
}

TEST(HttpClient, ErrorStatusCanEndTheTransferAtItsHeaders) {
  Server server([](const httplib::Request&, httplib::Response& res) {
    testsupport::SendSlowly(res, 500, "partial error page", "", milliseconds(800));
  });
  HttpClient client({milliseconds(300)});
  HttpRequest req = get(server.url("/e"));
  req.skipBodyOnErrorStatus = true;
  auto res = client.Send(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 500);

  // Without the flag the body is awaited like any other.
  req.skipBodyOnErrorStatus = false;
  res = client.Send(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpFailure::kBodyIncomplete);
  EXPECT_EQ(res.error().partial.status, 500);
}

TEST(HttpClient, RefusesMalformedRequestsWithoutSending) {
  Server server([](const httplib::Request&, httplib::Response&) {});
  struct Case {
    const char* name;
    std::string method;
    std::string url;
    platform::HttpHeader header;
  };
  const std::string ok = server.url("/x");
  const Case cases[] = {
      {"method", "GE T", ok, {"Accept", "*/*"}},
      {"empty method", "", ok, {"Accept", "*/*"}},
      {"scheme", "GET", "ftp://127.0.0.1/x", {"Accept", "*/*"}},
      {"address", "GET", "not an address", {"Accept", "*/*"}},
      {"header name", "GET", ok, {"Bad Name", "v"}},
      {"header value", "GET", ok, {"Authorization", "Bearer a\r\nX-Evil: 1"}},
  };
  HttpClient client;
  for (const Case& c : cases) {
    HttpRequest req = get(c.url);
    req.method = c.method;
    req.headers = {c.header};
    auto res = client.Send(req);
    ASSERT_FALSE(res) << c.name;
    EXPECT_EQ(res.error().kind, HttpFailure::kInvalidRequest) << c.name;
    EXPECT_THAT(res.error().message, Not(HasSubstr("X-Evil"))) << c.name;
  }
  EXPECT_TRUE(server.seen().empty());
}

TEST(HttpClient, FailureTextShowsOnlySchemeAndHost) {
  HttpClient client;
  auto res = client.Send(get("http://127.0.0.1:1/webhook/secret-key?sig=s3cr3t"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpFailure::kNoResponse);
  EXPECT_THAT(res.error().message, HasSubstr("\"http://127.0.0.1:1\""));
  EXPECT_THAT(res.error().message, Not(HasSubstr("secret-key")));
  EXPECT_THAT(res.error().message, Not(HasSubstr("s3cr3t")));
}

// A self-signed certificate: valid in every way except that no trusted root
// vouches for it.
struct SelfSigned {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SelfSigned() {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST(HttpClient, VerifiesTheServerCertificate) {
  SelfSigned identity;
  ASSERT_NE(identity.key, nullptr);
  httplib::SSLServer tls(identity.cert, identity.key);
  ASSERT_TRUE(tls.is_valid());
  Server server([](const httplib::Request&, httplib::Response& res) { res.status = 200; }, &tls);

  HttpClient client;
  auto res = client.Send(get(server.url("/secure", "https")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpFailure::kNoResponse);
  EXPECT_THAT(res.error().message, HasSubstr("certificate"));
  EXPECT_TRUE(server.seen().empty());
}

// Roots added to the system's: a server whose certificate a test CA signs is
// refused until that CA is added, and an unrelated addition changes nothing.
TEST(HttpClient, TrustsAdditionalRootsBesidesTheSystems) {
  const testsupport::TestCA ca, other("another test CA");
  const testsupport::Identity identity = ca.IssueForAddresses({"127.0.0.1"});
  httplib::SSLServer tls(identity.certificate(), identity.key());
  ASSERT_TRUE(tls.is_valid());
  Server server([](const httplib::Request&, httplib::Response& res) { res.status = 204; }, &tls);
  const struct {
    const char* name;
    std::string roots;
    bool accepted;
  } cases[] = {
      {"system's roots alone", "", false},
      {"an unrelated CA", other.pem(), false},
      {"the CA", ca.pem(), true},
      {"the CA in a bundle", other.pem() + ca.pem(), true},
      // A damaged block costs its own certificate only.
      {"the CA after a damaged block",
       other.pem() + testsupport::WithBadBase64(other.pem()) + ca.pem(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client({.timeout = milliseconds(5000), .additionalRootsPEM = c.roots});
    // Twice: a reused connection and a new handle's first both verify alike.
    for (int round = 0; round < 2; ++round) {
      auto res = client.Send(get(server.url("/secure", "https")));
      ASSERT_EQ(res.has_value(), c.accepted) << (res ? "" : res.error().message);
      if (res) {
        EXPECT_EQ(res->status, 204);
      } else {
        EXPECT_THAT(res.error().message, HasSubstr("certificate"));
      }
    }
  }
}

TEST(CountCertificates, CountsPemCertificatesAndRefusesTextWithout) {
  const testsupport::TestCA ca, other("another test CA");
  EXPECT_EQ(platform::CountCertificates(ca.pem() + "\n# comment\n" + other.pem()), 2u);
  for (const std::string& text : {std::string(), std::string("not a certificate\n"),
                                  testsupport::NewRsaKeyPair(1024).privatePem}) {
    const auto count = platform::CountCertificates(text);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message, "no PEM certificate found");
  }
}

// The roots are read block by block; one that does not parse would be a
// root missing, found out only at a handshake.
TEST(CountCertificates, EveryBlockMustParseAndADamagedOneIsNamed) {
  const testsupport::TestCA ca, other("another test CA");
  const std::string good = ca.pem();
  const std::size_t goodLines =
      static_cast<std::size_t>(std::count(good.begin(), good.end(), '\n'));
  std::string truncated = other.pem();  // a base64 line less: sound text, short content
  const std::size_t second = truncated.find('\n', truncated.find('\n') + 1) + 1;
  truncated.erase(second, truncated.find('\n', second) + 1 - second);
  const std::string noEnd = other.pem().substr(0, other.pem().find("-----END"));
  const std::string key = testsupport::NewRsaKeyPair(1024).privatePem;

  const struct {
    const char* name;
    std::string text;
    std::string error;  // empty: two certificates
  } cases[] = {
      {"bad base64", good + testsupport::WithBadBase64(other.pem()) + other.pem(),
       fmt::format("PEM block 2 of 3, at line {}, is damaged: bad base64 decode", goodLines + 1)},
      {"no END line", good + noEnd + other.pem(),
       fmt::format("PEM block 2 of 3, at line {}, is damaged: it has no END line", goodLines + 1)},
      {"no END line at the end", good + other.pem() + noEnd,
       fmt::format("PEM block 3 of 3, at line {}, is damaged: it has no END line",
                   2 * goodLines + 1)},
      {"short content", good + "\n" + truncated + other.pem(),
       fmt::format("PEM block 2 of 3, at line {}, is damaged: its content is not an X.509 "
                   "certificate",
                   goodLines + 2)},
      {"first of three", testsupport::WithBadBase64(good) + good + other.pem(),
       "PEM block 1 of 3, at line 1, is damaged: bad base64 decode"},
      // Sound blocks of another kind are passed over, as before.
      {"a key among them", good + key + other.pem(), ""},
      {"a byte order mark first", "\xEF\xBB\xBF" + good + other.pem(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto count = platform::CountCertificates(c.text);
    if (c.error.empty()) {
      EXPECT_EQ(count, 2u);
    } else {
      ASSERT_FALSE(count);
      EXPECT_EQ(count.error().message, c.error);
    }
  }
}

std::string pemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

TEST(HttpClient, NeverFollowsARedirectFromHttpsToHttp) {
  SelfSigned identity;
  httplib::SSLServer tls(identity.cert, identity.key);
  ASSERT_TRUE(tls.is_valid());
  // /to/<address> redirects there with a 307, so a POST keeps its body.
  const auto redirector = [](const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with("/to/")) {
      res.status = 307;
      res.set_header("Location", req.path.substr(4));
      return;
    }
    res.set_content("arrived", "text/plain");
  };
  Server secure(redirector, &tls);
  Server plain(redirector);
  const std::string plainEnd = plain.url("/end?password=hunter2");
  const std::string secureEnd = secure.url("/end", "https");
  struct Case {
    std::string name;
    std::string url;
    bool refused;
  };
  const Case cases[] = {
      {"https to http", secure.url("/to/" + plainEnd, "https"), true},
      {"https to http, the scheme in capitals",
       secure.url("/to/HTTP" + plainEnd.substr(4), "https"), true},
      {"https to https", secure.url("/to/" + secureEnd, "https"), false},
      {"https to a path of its own", secure.url("/to//end", "https"), false},
      {"http to https", plain.url("/to/" + secureEnd), false},
      {"http to https to http", plain.url("/to/" + secure.url("/to/" + plainEnd, "https")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client({milliseconds(5000)});
    client.SetTrustedRoots(pemOf(identity.cert));
    HttpRequest req = get(c.url);
    req.method = "POST";
    req.body = "password=hunter2";
    const size_t plainSeen = plain.seen().size();
    auto res = client.Send(req);
    if (!c.refused) {
      ASSERT_TRUE(res) << res.error().message;
      EXPECT_EQ(res->body, "arrived");
      continue;
    }
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, HttpFailure::kNoResponse);
    EXPECT_THAT(res.error().message,
                HasSubstr("refusing redirect from https to http (\"" + plain.url("") + "\")"));
    EXPECT_THAT(res.error().message, Not(HasSubstr("hunter2")));
    EXPECT_THAT(res.error().message, Not(HasSubstr("/end")));
    // Nothing reached the plain server after the secure one's redirect.
    const auto seen = plain.seen();
    ASSERT_GE(seen.size(), plainSeen);
    for (size_t i = plainSeen; i < seen.size(); ++i)
      EXPECT_THAT(seen[i].target, StartsWith("/to/"));
  }
}

// NO_PROXY is libcurl's own, read from the environment; the fixture starts
// each test with neither spelling set and puts the originals back.
class Proxies : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"NO_PROXY", "no_proxy"};
  void SetUp() override {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : kNames) {
      unsetenv(name);
      if (auto it = saved_.find(name); it != saved_.end()) setenv(name, it->second.c_str(), 1);
    }
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST_F(Proxies, AreChosenByTheTargetsScheme) {
  Server proxy([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "CONNECT") {
      res.status = 403;  // seen is enough; no tunnel
      return;
    }
    res.set_content("via proxy", "text/plain");
  });
  const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    platform::Proxies proxies;
    const char* url;
    const char* method;  // as the proxy sees it
    const char* target;
  };
  const Case cases[] = {
      {{.http = proxyURL},
       "http://orvansync.invalid/p?q=1",
       "GET",
       "http://orvansync.invalid/p?q=1"},
      {{.https = proxyURL}, "https://orvansync.invalid/p", "CONNECT", "orvansync.invalid:443"},
  };
  for (const Case& c : cases) {
    HttpClient client(platform::HttpClientOptions{.proxies = c.proxies});
    auto res = client.Send(get(c.url));
    if (std::string(c.method) == "GET") {
      ASSERT_TRUE(res) << c.url << ": " << res.error().message;
      EXPECT_EQ(res->body, "via proxy");
    }
    const auto seen = proxy.seen();
    ASSERT_FALSE(seen.empty()) << c.url;
    EXPECT_EQ(seen.back().method, c.method) << c.url;
    EXPECT_EQ(seen.back().target, c.target) << c.url;
  }
  EXPECT_EQ(proxy.seen().size(), std::size(cases));

  // A proxy for the other scheme plays no part.
  HttpClient other(platform::HttpClientOptions{.proxies = {.https = proxyURL}});
  EXPECT_FALSE(other.Send(get("http://orvansync.invalid/p")));
  EXPECT_EQ(proxy.seen().size(), std::size(cases));
}

// libcurl quotes a proxy address it cannot use as it was given; the failure
// text still shows it, without its user name and password.
TEST_F(Proxies, AFailureQuotesAMalformedAddressWithoutItsCredentials) {
  const struct {
    std::string proxy;
    const char* url;
    std::string shown;  // the address as the text quotes it
  } cases[] = {
      {"http://proxyuser:PROXYPASS@127.0.0.1:3128x", "http://vm.invalid:18610/p",
       "'http://***@127.0.0.1:3128x'"},
      {"http://proxyuser:PROXYPASS@127.0.0.1:99999", "http://vm.invalid:18610/p",
       "'http://***@127.0.0.1:99999'"},
      {"http://proxyuser:PROXYPASS@[::1", "http://vm.invalid:18610/p", "'http://***@[::1'"},
      {"http://proxyuser:PROXYPASS@127.0.0.1:3128 x", "http://vm.invalid:18610/p",
       "'http://***@127.0.0.1:3128 x'"},
      {"http://proxyuser:PROXYPASS@/", "http://vm.invalid:18610/p", "'http://***@/'"},
      {"socks9://proxyuser:PROXYPASS@127.0.0.1:3128", "http://vm.invalid:18610/p",
       "'socks9://***@127.0.0.1:3128'"},
      {"proxyuser:PROXYPASS@[::1", "http://vm.invalid:18610/p", "'***@[::1'"},
      {"http://proxyuser:PROXY/PASS@127.0.0.1:3128", "http://vm.invalid:18610/p",
       "'http://***@127.0.0.1:3128'"},
      {"http://proxy%75ser:PROXY%40PASS@127.0.0.1:3128x", "http://vm.invalid:18610/p",
       "'http://***@127.0.0.1:3128x'"},
      {"http://proxyuser:PROXYPASS@[::1", "https://vm.invalid:18610/p", "'http://***@[::1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    HttpClient client(platform::HttpClientOptions{.proxies = {.https = c.proxy, .http = c.proxy}});
    HttpRequest req = get(c.url);
    req.method = "POST";
    req.body = "x";
    const auto res = client.Send(req);
    ASSERT_FALSE(res);
    const std::string& text = res.error().message;
    EXPECT_THAT(text, StartsWith(fmt::format("Post \"{}\": ", platform::Origin(c.url))));
    EXPECT_THAT(text, HasSubstr(c.shown));
    for (const char* secret : {"PASS", "proxyuser", "proxy%75ser"})
      EXPECT_THAT(text, Not(HasSubstr(secret)));
  }
}

TEST_F(Proxies, LoopbackAndNoProxyHostsGoDirect) {
  Server origin([](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  Server proxy([](const httplib::Request&, httplib::Response& res) {
    res.set_content("via proxy", "text/plain");
  });
  HttpClient client(platform::HttpClientOptions{
      .proxies = {.http = "http://127.0.0.1:" + std::to_string(proxy.port())}});

  // Loopback is never proxied.
  auto res = client.Send(get(origin.url("/d")));
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->body, "direct");
  EXPECT_TRUE(proxy.seen().empty());

  // Another host goes through the proxy unless NO_PROXY names it.
  ASSERT_TRUE(client.Send(get("http://orvansync.invalid/p")));
  EXPECT_EQ(proxy.seen().size(), 1u);
  setenv("NO_PROXY", "orvansync.invalid", 1);
  EXPECT_FALSE(client.Send(get("http://orvansync.invalid/p")));
  EXPECT_EQ(proxy.seen().size(), 1u);
}

}  // namespace
