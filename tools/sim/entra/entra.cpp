#include "sim/entra/entra.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include <fmt/format.h>
#include <simdjson.h>

#include "sim/json_out.h"
#include "sim/random.h"
#include "sim/text.h"

namespace sim {
namespace {

constexpr std::int64_t kTokenLifetimeSeconds = 3599;
constexpr std::string_view kDefaultScopeSuffix = "/.default";

// The resources of the flow service in each cloud, as their service
// principals name them.
constexpr std::array<std::string_view, 5> kFlowResources = {
    kFlowAudience,
    "https://gov.service.flow.microsoft.us/",
    "https://high.service.flow.microsoft.us/",
    "https://service.powerautomate.cn/",
    "https://service.flow.appsplatform.us/",
};

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Base64Url(std::string_view bytes) {
  std::string text = Base64Encode(bytes);
  while (text.ends_with('=')) text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// A GUID-shaped text from a hash, as the platform's trace and correlation ids.
std::string Guid(std::uint64_t a, std::uint64_t b) {
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xffff,
                     b >> 48, b & 0xffffffffffffULL);
}

std::string UtcNow(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

}  // namespace

bool IsEntraTokenPath(std::string_view path) {
  if (!path.ends_with(kEntraTokenSuffix) || !path.starts_with('/')) return false;
  const std::string_view tenant = path.substr(1, path.size() - 1 - kEntraTokenSuffix.size());
  return !tenant.empty() && tenant.find('/') == std::string_view::npos;
}

std::string EntraIssuer(std::string_view tenant) {
  return fmt::format("https://sts.windows.net/{}/", tenant);
}

Entra::Entra(EntraOptions options)
    : options_(std::move(options)),
      key_(fmt::format("{:016x}{:016x}", Mix(options_.seed * 31337), Mix(options_.seed ^ 0xE7))) {}

Reply Entra::Refusal(int status, std::string_view error, int code, std::string_view description) {
  ++issued_;
  const std::string trace = Guid(Mix(options_.seed + issued_), Mix(issued_ * 3));
  const std::string correlation = Guid(Mix(options_.seed * 5 + issued_), Mix(issued_ * 7));
  const std::string timestamp = UtcNow("%Y-%m-%d %H:%M:%SZ");
  return JsonReply(
      status,
      JsonObject()
          .Str("error", error)
          .Str("error_description",
               fmt::format("AADSTS{}: {}\r\nTrace ID: {}\r\nCorrelation ID: {}\r\nTimestamp: {}",
                           code, description, trace, correlation, timestamp))
          .Raw("error_codes", fmt::format("[{}]", code))
          .Str("timestamp", timestamp)
          .Str("trace_id", trace)
          .Str("correlation_id", correlation)
          .Str("error_uri", fmt::format("https://login.microsoftonline.com/error?code={}", code))
          .Finish());
}

Reply Entra::Token(const Call& call) {
  const std::string_view tenant =
      std::string_view(call.path).substr(1, call.path.size() - 1 - kEntraTokenSuffix.size());
  if (call.method() != "POST") {
    return Refusal(400, "invalid_request", 900561,
                   fmt::format("The endpoint only accepts POST, OPTIONS requests. Received a {} "
                               "request.",
                               call.method()));
  }
  if (tenant != options_.tenant) {
    return Refusal(400, "invalid_request", 90002,
                   fmt::format("Tenant '{}' not found. Check to make sure you have the correct "
                               "tenant ID and are signing into the correct cloud.",
                               tenant));
  }
  auto form = ParseQuery(call.body());
  if (!StartsWith(ToLowerAscii(call.Header("Content-Type")), "application/x-www-form-urlencoded") ||
      !form) {
    return Refusal(400, "invalid_request", 900144,
                   "The request body must contain the following parameter: 'grant_type'.");
  }
  const auto value = [&](std::string_view name) { return QueryValue(*form, name); };
  const auto grant = value("grant_type");
  if (!grant) {
    return Refusal(400, "invalid_request", 900144,
                   "The request body must contain the following parameter: 'grant_type'.");
  }
  if (*grant != "client_credentials") {
    return Refusal(400, "unsupported_grant_type", 70003,
                   "The app requested an unsupported grant type.");
  }
  const std::string clientId = value("client_id").value_or("");
  if (clientId.empty()) {
    return Refusal(400, "invalid_request", 900144,
                   "The request body must contain the following parameter: 'client_id'.");
  }
  if (clientId != options_.clientId) {
    return Refusal(400, "unauthorized_client", 700016,
                   fmt::format("Application with identifier '{}' was not found in the directory "
                               "'{}'. This can happen if the application has not been installed "
                               "by the administrator of the tenant.",
                               clientId, tenant));
  }
  const auto secret = value("client_secret");
  if (!secret || secret->empty()) {
    return Refusal(401, "invalid_client", 7000218,
                   "The request body must contain the following parameter: 'client_assertion' "
                   "or 'client_secret'.");
  }
  if (*secret != options_.clientSecret) {
    return Refusal(401, "invalid_client", 7000215,
                   fmt::format("Invalid client secret provided. Ensure the secret being sent in "
                               "the request is the client secret value, not the client secret "
                               "ID, for a secret added to app '{}'.",
                               clientId));
  }
  const std::string scope = value("scope").value_or("");
  if (scope.empty()) {
    return Refusal(400, "invalid_request", 900144,
                   "The request body must contain the following parameter: 'scope'.");
  }
  if (!scope.ends_with(kDefaultScopeSuffix)) {
    return Refusal(400, "invalid_scope", 1002012,
                   fmt::format("The provided value for scope {} is not valid. Client credential "
                               "flows must have a scope value with /.default suffixed to the "
                               "resource identifier (application ID URI).",
                               scope));
  }
  const std::string_view resource =
      std::string_view(scope).substr(0, scope.size() - kDefaultScopeSuffix.size());
  if (std::ranges::find(kFlowResources, resource) == kFlowResources.end()) {
    return Refusal(400, "invalid_resource", 500011,
                   fmt::format("The resource principal named {} was not found in the tenant "
                               "named {}. This can happen if the application has not been "
                               "installed by the administrator of the tenant.",
                               resource, tenant));
  }

  ++issued_;
  const std::int64_t now = NowSeconds();
  const std::string header = JsonObject().Str("typ", "JWT").Str("alg", "HS256").Finish();
  const std::string claims = JsonObject()
                                 .Str("aud", resource)
                                 .Str("iss", EntraIssuer(options_.tenant))
                                 .Int("iat", now)
                                 .Int("nbf", now)
                                 .Int("exp", now + kTokenLifetimeSeconds)
                                 .Str("appid", options_.clientId)
                                 .Str("idtyp", "app")
                                 .Str("oid", options_.objectId)
                                 .Str("sub", options_.objectId)
                                 .Str("tid", options_.tenant)
                                 .Str("uti", Base64Url(fmt::format("{:016x}", Mix(issued_))))
                                 .Str("ver", "1.0")
                                 .Finish();
  const std::string signingInput = Base64Url(header) + "." + Base64Url(claims);
  std::string token = signingInput + "." + Sign(signingInput);
  tokens_.insert(token);
  return JsonReply(200, JsonObject()
                            .Str("token_type", "Bearer")
                            .Int("expires_in", kTokenLifetimeSeconds)
                            .Int("ext_expires_in", kTokenLifetimeSeconds)
                            .Str("access_token", token)
                            .Finish());
}

std::string Entra::Sign(std::string_view signingInput) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), digest,
       &length);
  return Base64Url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

platform::Result<FlowTokenClaims> Entra::Verify(std::string_view token) const {
  const std::size_t lastDot = token.rfind('.');
  if (lastDot == std::string_view::npos || token.find('.') == lastDot)
    return platform::Fail("not a signed token");
  if (Sign(token.substr(0, lastDot)) != token.substr(lastDot + 1))
    return platform::Fail("the signature does not verify");
  const std::size_t firstDot = token.find('.');
  auto claims = Base64UrlDecode(token.substr(firstDot + 1, lastDot - firstDot - 1));
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (!claims || parser.parse(*claims).get(root)) return platform::Fail("unreadable claims");
  FlowTokenClaims out;
  const struct {
    const char* name;
    std::string& field;
  } texts[] = {{"aud", out.aud}, {"iss", out.iss}, {"tid", out.tid}, {"oid", out.oid}};
  for (const auto& t : texts) {
    std::string_view value;
    if (!root[t.name].get(value)) t.field = std::string(value);
  }
  if (root["exp"].get(out.exp) || out.exp <= NowSeconds()) return platform::Fail("expired");
  return out;
}

}  // namespace sim
