#include "platform/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/hide.h"
#include "platform/retry.h"
#include "platform/version.h"

namespace platform {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isValidMethod(std::string_view method) {
  return !method.empty() &&
         std::all_of(method.begin(), method.end(), [](char c) { return isTokenChar(c); });
}

bool isValidHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// "Post", "Get": the operation word of error texts. These texts, and the
// "net/http:" ones below, are worded as the earlier Go program's were: logs
// and alerts read them (see the README's Compatibility section).
std::string operationWord(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) op[i] = ascii::ToLower(op[i]);
  return op;
}

struct Target {
  std::string scheme;
  std::string host;
};

// Parses and checks an absolute http(s) address.
std::expected<Target, std::string> checkURL(const std::string& url) {
  CURLU* parsed = curl_url();
  Target target;
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  for (auto [part, out] :
       {std::pair{CURLUPART_SCHEME, &target.scheme}, std::pair{CURLUPART_HOST, &target.host}}) {
    if (rc != CURLUE_OK) break;
    char* text = nullptr;
    rc = curl_url_get(parsed, part, &text, 0);
    if (rc == CURLUE_OK) *out = text;
    curl_free(text);
  }
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  if (target.scheme != "http" && target.scheme != "https")
    return std::unexpected(fmt::format("unsupported protocol scheme \"{}\"", target.scheme));
  return target;
}

// The proxy for the address by its scheme. Loopback is never proxied, and
// ALL_PROXY plays no part. NO_PROXY is honoured by libcurl itself.
const char* proxyFor(const Target& target, const Proxies& proxies) {
  if (ascii::IsLoopbackHost(target.host)) return "";
  return target.scheme == "https" ? proxies.https.c_str() : proxies.http.c_str();
}

struct Transfer {
  CURL* curl = nullptr;
  HttpResponse response;
  bool inRedirect = false;  // current header block is a redirect that will be followed
  bool hasLocation = false;
  bool headersDone = false;  // a final response's headers have arrived
  bool stoppedOnStatus = false;
  bool skipBodyOnErrorStatus = false;
  bool responseSeen = false;  // any response line has arrived in this exchange
  bool bodyTooLarge = false;
  std::string location;         // Location of the current header block
  std::string refusedRedirect;  // why a redirect was not followed, when it was not
  std::string_view upload;      // the request body
  size_t uploadPos = 0;
  long requestsSent = 0;  // each redirect and each repeat of libcurl's own sends one
};

int onRequestReady(void* user, char*, char*, int, int) {
  ++static_cast<Transfer*>(user)->requestsSent;
  return CURL_PREREQFUNC_OK;
}

bool nothingSent(CURLcode rc) {
  return rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
         rc == CURLE_COULDNT_CONNECT || rc == CURLE_SSL_CONNECT_ERROR;
}

bool closedWithoutAnswer(CURLcode rc) {
  return rc == CURLE_GOT_NOTHING || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR ||
         rc == CURLE_SEND_FAIL_REWIND;
}

// Why `request` may be sent again after `outcome`, or nothing: only what
// proves it was not processed, or what does no harm twice.
std::optional<std::string> retryReason(const HttpRequest& request,
                                       const std::expected<HttpResponse, HttpError>& outcome) {
  const bool idempotent = request.idempotent || request.method == "GET" || request.method == "HEAD";
  if (!outcome) {
    const HttpError& error = outcome.error();
    if (error.nothingSent || (error.noAnswer && idempotent)) return error.cause;
    return std::nullopt;
  }
  if (request.checkAnswer) {
    AnswerCheck check = request.checkAnswer(*outcome);
    if (check.verdict == AnswerCheck::kRetry) return std::move(check.reason);
    if (check.verdict == AnswerCheck::kNever) return std::nullopt;
  }
  switch (outcome->status) {
    case 429:
      return "429 Too Many Requests";
    case 503:
      return "503 Service Unavailable";
    case 502:
      if (idempotent) return "502 Bad Gateway";
      break;
    case 504:
      if (idempotent) return "504 Gateway Timeout";
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Scheme, host and path: never the query, nor a path that is a key.
std::string shownAddress(const HttpRequest& request) {
  std::string shown = Origin(request.url);
  if (request.secretPath) return shown;
  CURLU* parsed = curl_url();
  char* path = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PATH, &path, 0) == CURLUE_OK)
    shown += path;
  curl_free(path);
  curl_url_cleanup(parsed);
  return shown;
}

// The scheme and origin a Location value leads to from `from`; empty scheme
// when it does not resolve.
std::pair<std::string, std::string> redirectTarget(const char* from, const std::string& location) {
  CURLU* parsed = curl_url();
  std::string scheme;
  std::string origin;
  if (curl_url_set(parsed, CURLUPART_URL, from, 0) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
          CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &text, 0) == CURLUE_OK) scheme = text;
    curl_free(text);
    text = nullptr;
    if (curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK) origin = Origin(text);
    curl_free(text);
  }
  curl_url_cleanup(parsed);
  return {std::move(scheme), std::move(origin)};
}

// A redirect from https to http would send the request, credentials and body
// included, in the clear.
bool refuseDowngrade(Transfer& t) {
  const char* current = nullptr;
  if (curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr)
    return false;
  CURLU* parsed = curl_url();
  char* scheme = nullptr;
  const bool fromHttps = curl_url_set(parsed, CURLUPART_URL, current, 0) == CURLUE_OK &&
                         curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                         ascii::EqualFold(scheme, "https");
  curl_free(scheme);
  curl_url_cleanup(parsed);
  if (!fromHttps) return false;
  // Other schemes are refused by the allowed protocols, in libcurl's words.
  const auto [toScheme, toOrigin] = redirectTarget(current, t.location);
  if (!ascii::EqualFold(toScheme, "http")) return false;
  t.refusedRedirect = fmt::format("refusing redirect from https to http (\"{}\")", toOrigin);
  return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->responseSeen = true;
    t->hasLocation = false;
    t->response.headers.clear();  // a redirect's or an interim answer's headers are not kept
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    const bool redirect =
        (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) && t->hasLocation;
    if (redirect && refuseDowngrade(*t)) return 0;  // ends the transfer before it is followed
    if (code >= 200 && !redirect) {
      t->headersDone = true;
      t->response.status = code;
      if (t->skipBodyOnErrorStatus && code >= 400) {
        t->stoppedOnStatus = true;
        return 0;  // ends the transfer; the body is not wanted
      }
    }
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t'))
      value.remove_suffix(1);
    if (ascii::EqualFold(name, "location")) {
      t->hasLocation = true;
      t->location = std::string(value);
    }
    t->response.headers.push_back(HttpHeader{std::string(name), std::string(value)});
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->headersDone = true;
  const size_t n = size * count;
  std::string& body = t->response.body;
  if (n > kMaxResponseBody - body.size()) {
    t->bodyTooLarge = true;
    return CURL_WRITEFUNC_ERROR;  // stops reading; what was read is dropped
  }
  // Grows by doubling but never past the cap, so a capped body costs at most
  // the cap.
  if (body.size() + n > body.capacity())
    body.reserve(std::min(std::max(body.capacity() * 2, body.size() + n), kMaxResponseBody));
  body.append(data, n);
  return n;
}

size_t onUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = std::min(size * count, t->upload.size() - t->uploadPos);
  std::memcpy(buffer, t->upload.data() + t->uploadPos, n);
  t->uploadPos += n;
  return n;
}

// libcurl silently sends a request again when a reused connection dies before
// any answer, although the server may have acted on it: a record would be
// created twice. A body is only rewound once an answer has come (a 307 or 308
// redirect); without one the exchange fails instead, as nothing is retried.
int onRewind(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->responseSeen || origin != SEEK_SET || offset < 0 ||
      static_cast<size_t>(offset) > t->upload.size())
    return CURL_SEEKFUNC_FAIL;
  t->uploadPos = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// A block of PEM text: from a line that starts "-----BEGIN" to the next one
// that starts "-----END", or to where another block or the text begins
// without one.
struct PEMBlock {
  std::string_view text;
  std::size_t line;  // of its BEGIN line, from 1
  bool ended;        // has its END line
};

std::vector<PEMBlock> pemBlocks(std::string_view pem) {
  // OpenSSL passes over a byte order mark before the first line.
  if (pem.starts_with("\xEF\xBB\xBF")) pem.remove_prefix(3);
  std::vector<PEMBlock> blocks;
  std::size_t begin = std::string_view::npos;
  std::size_t number = 0;
  for (std::size_t at = 0; at < pem.size();) {
    const std::size_t next = std::min(pem.find('\n', at), pem.size() - 1) + 1;
    const std::string_view line = pem.substr(at, next - at);
    ++number;
    if (line.starts_with("-----BEGIN")) {
      if (begin != std::string_view::npos)
        blocks.back().text = pem.substr(begin, at - begin);  // ended by another BEGIN
      begin = at;
      blocks.push_back({{}, number, false});
    } else if (line.starts_with("-----END") && begin != std::string_view::npos) {
      blocks.back() = {pem.substr(begin, next - begin), blocks.back().line, true};
      begin = std::string_view::npos;
    }
    at = next;
  }
  if (begin != std::string_view::npos) blocks.back().text = pem.substr(begin);
  return blocks;
}

// One block's certificate, when it holds one, handed to `take`. True for a
// certificate, false for a block of another kind (a key, a CRL) whose
// encoding is sound; an error saying why it cannot be read.
template <class Take>
Result<bool> readPEMBlock(const PEMBlock& block, Take take) {
  if (!block.ended) return Fail("it has no END line");
  BIO* bio = BIO_new_mem_buf(block.text.data(), static_cast<int>(block.text.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  Result<bool> read = false;
  if (bio == nullptr || PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    read = Fail(reason != nullptr ? reason : "it cannot be read");
  } else if (std::strcmp(name, PEM_STRING_X509) == 0 ||
             std::strcmp(name, PEM_STRING_X509_OLD) == 0) {
    const unsigned char* der = data;
    X509* certificate = d2i_X509(nullptr, &der, length);
    if (certificate == nullptr || der != data + length) {
      read = Fail("its content is not an X.509 certificate");
    } else {
      take(certificate);
      read = true;
    }
    X509_free(certificate);
  }
  ERR_clear_error();
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  BIO_free(bio);
  return read;
}

// Hands every certificate of `pem` to `take`, block by block, so that a
// damaged block costs only its own certificate; the count.
template <class Take>
std::size_t forEachCertificate(std::string_view pem, Take take) {
  std::size_t count = 0;
  for (const PEMBlock& block : pemBlocks(pem)) {
    if (const auto read = readPEMBlock(block, take); read && *read) ++count;
  }
  return count;
}

// libcurl calls this after loading the system's roots into the context, so
// the certificates are added to them rather than put in their place.
CURLcode addRoots(CURL*, void* sslContext, void* pem) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  forEachCertificate(*static_cast<const std::string*>(pem),
                     [&](X509* certificate) { X509_STORE_add_cert(store, certificate); });
  ERR_clear_error();  // a certificate already in the store is no failure either
  return CURLE_OK;
}

}  // namespace

Result<std::size_t> CountCertificates(std::string_view pem) {
  // A damaged block is a certificate missing from the trusted ones, which
  // would show only later as a failed handshake: every block must parse.
  const std::vector<PEMBlock> blocks = pemBlocks(pem);
  std::size_t count = 0;
  std::optional<std::string> damaged;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto read = readPEMBlock(blocks[i], [](X509*) {});
    if (read) {
      count += *read;
    } else if (!damaged) {
      damaged = fmt::format("PEM block {} of {}, at line {}, is damaged: {}", i + 1, blocks.size(),
                            blocks[i].line, read.error().message);
    }
  }
  if (count == 0) return Fail("no PEM certificate found");
  if (damaged) return Fail(std::move(*damaged));
  return count;
}

std::string UserAgent() { return kUserAgent; }

std::string Origin(std::string_view url) {
  globalInit();
  CURLU* parsed = curl_url();
  std::string out;
  if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) ==
      CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      out = fmt::format("{}://{}", scheme, host);
      if (curl_url_get(parsed, CURLUPART_PORT, &port, 0) == CURLUE_OK)
        out += fmt::format(":{}", port);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return out;
}

bool CarriesCredentialsSafely(std::string_view url) {
  globalInit();
  CURLU* parsed = curl_url();
  bool safe = false;
  if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) ==
      CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* user = nullptr;
    char* password = nullptr;
    const bool hasUserInfo = curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_OK ||
                             curl_url_get(parsed, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
    if (!hasUserInfo && curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      safe = ascii::EqualFold(scheme, "https") ||
             (ascii::EqualFold(scheme, "http") && ascii::IsLoopbackHost(host));
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(user);
    curl_free(password);
  }
  curl_url_cleanup(parsed);
  return safe;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(options) {
  globalInit();
  handle_ = curl_easy_init();
  if (handle_ == nullptr) return;
  // What is the same for every exchange is set once: libcurl keeps options
  // between transfers, and setting them again costs copies on each request.
  CURL* curl = static_cast<CURL*>(handle_);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, UserAgent().c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  // A proxy's answer to CONNECT ("200 Connection established") must never
  // reach onHeader, where it could pass for the service's answer.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
}

HttpClient::~HttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

HttpClient::HttpClient(HttpClient&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      options_(other.options_),
      trustedRootsPEM_(std::move(other.trustedRootsPEM_)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
    options_ = other.options_;
    trustedRootsPEM_ = std::move(other.trustedRootsPEM_);
  }
  return *this;
}

std::expected<HttpResponse, HttpError> HttpClient::Send(const HttpRequest& request) {
  auto outcome = sendOnce(request);
  Retries* retries = options_.retries.get();
  if (retries == nullptr) return outcome;
  std::chrono::milliseconds waited{0};
  for (int retry = 1; retry <= retries->Limit(); ++retry) {
    const std::optional<std::string> reason = retryReason(request, outcome);
    if (!reason) break;
    const std::string* asked = outcome ? outcome->Header("Retry-After") : nullptr;
    if (!retries->Before(request.method, shownAddress(request), retry, retries->Wait(retry, asked),
                         *reason, waited))
      break;
    outcome = sendOnce(request);
  }
  return outcome;
}

std::expected<HttpResponse, HttpError> HttpClient::sendOnce(const HttpRequest& request) {
  const auto invalid = [](std::string message) {
    return std::unexpected(HttpError{HttpFailure::kInvalidRequest, std::move(message), {}});
  };
  if (!isValidMethod(request.method))
    return invalid(fmt::format("net/http: invalid method \"{}\"", request.method));
  const auto target = checkURL(request.url);
  if (!target) return invalid(fmt::format("invalid address: {}", target.error()));
  for (const HttpHeader& h : request.headers) {
    if (h.name.empty() ||
        !std::all_of(h.name.begin(), h.name.end(), [](char c) { return isTokenChar(c); }))
      return invalid(fmt::format("net/http: invalid header field name \"{}\"", h.name));
    if (!isValidHeaderValue(h.value))
      return invalid(fmt::format("net/http: invalid header field value for \"{}\"", h.name));
  }
  if (handle_ == nullptr) return invalid("HTTP client could not be created");

  CURL* curl = static_cast<CURL*>(handle_);
  Transfer t;
  t.curl = curl;
  t.skipBodyOnErrorStatus = request.skipBodyOnErrorStatus;
  char errorText[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // The header callback refuses a downgrade with a clear text; this is the
  // backstop should a redirect ever get past it.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                   target->scheme == "https" ? "https" : "http,https");
  if (!trustedRootsPEM_.empty()) {
    curl_blob roots{trustedRootsPEM_.data(), trustedRootsPEM_.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &roots);
  }
  if (!options_.additionalRootsPEM.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addRoots);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &options_.additionalRootsPEM);
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_PROXY, proxyFor(*target, options_.proxies));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, onRequestReady);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);

  // Method and body. POST goes through CURLOPT_POST so that a 301/302/303
  // turns it into a GET as browsers do; other methods are named explicitly.
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  const bool isHead = request.method == "HEAD";
  curl_easy_setopt(curl, CURLOPT_NOBODY, isHead ? 1L : 0L);
  if (request.method == "POST" || request.body) {
    // Both arms are lvalues, so no temporary copy dies before the transfer
    // reads the fields.
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    t.upload = body;
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, onUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &t);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, onRewind);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &t);
  }
  // A body alone would make curl send POST, so a GET that carries one is named too.
  if (request.method != "POST" && !isHead && (request.method != "GET" || request.body))
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  if (request.basicAuth) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.basicAuth->user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request.basicAuth->password.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
  }

  curl_slist* headers = nullptr;
  for (const HttpHeader& h : request.headers)
    headers = curl_slist_append(headers, fmt::format("{}: {}", h.name, h.value).c_str());
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  const CURLcode rc = curl_easy_perform(curl);

  // More requests than the first and its redirects: libcurl sent a GET again
  // on a new connection after a reused one closed before any answer.
  long redirects = 0;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
  if (const long repeats = t.requestsSent - 1 - redirects; repeats > 0 && options_.retries)
    options_.retries->CountRepeats(static_cast<std::uint64_t>(repeats));

  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, nullptr);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, nullptr);
  curl_slist_free_all(headers);

  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.stoppedOnStatus)) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.response.status);
    return std::move(t.response);
  }
  const auto failed = [&](std::string_view detail) {
    return fmt::format("{} \"{}\": {}", operationWord(request.method), Origin(request.url), detail);
  };
  // Neither is a body cut short: the exchange as a whole failed, and a capped
  // body is not worth keeping.
  if (t.bodyTooLarge) {
    return std::unexpected(HttpError{
        HttpFailure::kNoResponse,
        failed(fmt::format("response body exceeds the {} MiB limit", kMaxResponseBody >> 20)),
        {}});
  }
  if (!t.refusedRedirect.empty())
    return std::unexpected(HttpError{HttpFailure::kNoResponse, failed(t.refusedRedirect), {}});

  std::string detail = curl_easy_strerror(rc);
  // libcurl quotes a proxy's address as it was given, password and all, when
  // it cannot use it.
  if (errorText[0] != '\0') {
    std::vector<Replacement> credentials = ProxyCredentials(options_.proxies.https);
    std::ranges::move(ProxyCredentials(options_.proxies.http), std::back_inserter(credentials));
    detail += fmt::format(" ({})", Hide(errorText, std::move(credentials)));
  }
  const bool timedOut = rc == CURLE_OPERATION_TIMEDOUT;
  if (t.headersDone) {
    return std::unexpected(
        HttpError{HttpFailure::kBodyIncomplete, failed(detail), std::move(t.response), timedOut});
  }
  HttpError error{HttpFailure::kNoResponse, "", {}, timedOut};
  error.nothingSent = nothingSent(rc);
  error.noAnswer = !t.responseSeen && closedWithoutAnswer(rc);
  error.cause = error.noAnswer ? "connection closed before an answer" : curl_easy_strerror(rc);
  // onRewind refused to send a body again: libcurl's words for it would
  // suggest a fault of the job's own.
  if (rc == CURLE_SEND_FAIL_REWIND && !t.responseSeen)
    detail =
        "the connection closed before an answer and the write was not repeated (its outcome is "
        "unknown)";
  error.message = failed(detail);
  return std::unexpected(std::move(error));
}

const std::string* HttpResponse::Header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (ascii::EqualFold(h.name, name)) return &h.value;
  }
  return nullptr;
}

}  // namespace platform
