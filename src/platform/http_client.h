#pragma once

// A blocking HTTP client over one libcurl easy handle, so that keep-alive
// connections are reused from one request to the next. TLS peers are verified
// against the system's roots, redirects are followed (10 at most, never from
// https to http), proxies are the ones the options name (no_proxy is libcurl's
// own), no cookies are kept, and response bodies are capped.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform {

// The largest response body read, after any content decoding: a hundred times
// the largest answer any of the services gives. Memory must not follow
// whatever a server chooses to send.
inline constexpr std::size_t kMaxResponseBody = 32 * 1024 * 1024;

struct HttpHeader {
  std::string name;
  std::string value;
};

struct BasicAuth {
  std::string user;
  std::string password;
};

struct HttpResponse;

// A service's own reading of an answer, for retries: kRetry when the answer
// proves the request was not processed, kNever when it must not be sent
// again, kDefault to leave it to the status.
struct AnswerCheck {
  enum Verdict { kDefault, kRetry, kNever } verdict = kDefault;
  std::string reason = {};  // for kRetry: what the warn line says
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order; replace curl's own of the same name
  std::optional<std::string> body;  // absent: the request carries no body
  std::optional<BasicAuth> basicAuth;
  // Stop the transfer once the headers of a status >= 400 have arrived,
  // for callers that never read an error body.
  bool skipBodyOnErrorStatus = false;
  // Sending it twice does no harm (GET and HEAD always are): with retries on,
  // 502, 504 and a connection dropped before any answer are retried too.
  bool idempotent = false;
  // The path and query are a key (a webhook's): retry lines show the origin only.
  bool secretPath = false;
  std::function<AnswerCheck(const HttpResponse&)> checkAnswer = {};
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::vector<HttpHeader> headers;  // of the final response, as received

  // The first header of that name, ignoring case; nullptr when there is none.
  const std::string* Header(std::string_view name) const;
};

enum class HttpFailure {
  kInvalidRequest,  // bad method, address or header value; nothing was sent
  // The exchange failed: no final response arrived (connection, TLS, time
  // limit, redirects, a redirect from https to http), or its body went past
  // kMaxResponseBody.
  kNoResponse,
  kBodyIncomplete,  // the response arrived but its body could not be read in full
};

struct HttpError {
  HttpFailure kind;
  // Never shows more of the address than scheme and host, nor a proxy's user
  // name or password.
  std::string message;
  HttpResponse partial;   // status and bytes read so far, for kBodyIncomplete
  bool timedOut = false;  // the time limit ended the exchange
  // No byte of the request left (no connection, name or TLS handshake), so
  // it can be sent again whatever it is.
  bool nothingSent = false;
  // The connection closed before any byte of an answer: the request may have
  // been processed.
  bool noAnswer = false;
  std::string cause = {};  // the failure in a few words, for retry lines
};

// The proxy for each scheme of the target address; empty: a direct
// connection. Loopback addresses are never proxied.
struct Proxies {
  std::string https = {};
  std::string http = {};
};

class Retries;

struct HttpClientOptions {
  // Whole-exchange limit: connecting, redirects, headers and body. Zero: none.
  std::chrono::milliseconds timeout{0};
  Proxies proxies = {};
  // PEM certificates trusted besides the system's roots (a company CA, a
  // TLS-inspecting proxy); empty: the system's roots alone.
  std::string additionalRootsPEM = {};
  // Shared by every client of a run; null: nothing is retried nor counted.
  std::shared_ptr<Retries> retries = {};
};

// The number of certificates in PEM text, or why it holds none that can be
// read. Checks what HttpClientOptions::additionalRootsPEM is given.
Result<std::size_t> CountCertificates(std::string_view pem);

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&& other) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One exchange; with retries in the options, sent again as long as its
  // outcome proves it did no harm and retries are left. The last outcome is
  // returned as it came.
  std::expected<HttpResponse, HttpError> Send(const HttpRequest& request);

  // The run's retries, or null.
  Retries* RetryPolicy() const { return options_.retries.get(); }

  void SetTimeout(std::chrono::milliseconds timeout) { options_.timeout = timeout; }
  std::chrono::milliseconds Timeout() const { return options_.timeout; }

  // PEM certificates trusted in place of the system's roots; empty: the
  // system's. For tests that need a TLS server of their own.
  void SetTrustedRoots(std::string pem) { trustedRootsPEM_ = std::move(pem); }

 private:
  std::expected<HttpResponse, HttpError> sendOnce(const HttpRequest& request);

  void* handle_ = nullptr;  // CURL*
  HttpClientOptions options_;
  std::string trustedRootsPEM_;
};

// "scheme://host[:port]" of an address, or empty text when it does not parse.
// Used wherever an address may carry a secret in its path or query.
std::string Origin(std::string_view url);

// Whether credentials may be sent to this address: https, or plain http to
// this machine only, and no user name or password in the address itself.
bool CarriesCredentialsSafely(std::string_view url);

// The User-Agent sent on every request.
std::string UserAgent();

}  // namespace platform
