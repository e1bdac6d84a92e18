// The OAuth 2.0 token endpoint of an org: the client-credentials grant of an
// External Client App, run as its integration user, and the JWT bearer grant
// checked against the certificate uploaded to the app. Refusals carry the
// error codes and descriptions Salesforce answers, with status 400.

#include <chrono>

#include <fmt/format.h>

#include "sim/json_out.h"
#include "sim/random.h"
#include "sim/salesforce/ids.h"
#include "sim/salesforce/jwt_check.h"
#include "sim/salesforce/salesforce.h"
#include "sim/text.h"

namespace sim {
namespace {

constexpr std::string_view kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";

Reply OAuthRefusal(std::string_view error, std::string_view description) {
  return JsonReply(400,
                   JsonObject().Str("error", error).Str("error_description", description).Finish());
}

// "host:port" of "scheme://host:port", as a Host header names it.
std::string_view Authority(std::string_view origin) {
  const std::size_t scheme = origin.find("://");
  return scheme == std::string_view::npos ? origin : origin.substr(scheme + 3);
}

}  // namespace

std::int64_t Salesforce::NowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() +
         config_.clockOffsetSeconds;
}

Reply Salesforce::Token(const Call& call) {
  if (call.method() != "POST") return OAuthRefusal("invalid_request", "must use HTTP POST");
  if (!StartsWith(ToLowerAscii(call.Header("Content-Type")), "application/x-www-form-urlencoded"))
    return OAuthRefusal("invalid_request", "invalid content type");
  auto form = ParseQuery(call.body());
  if (!form) return OAuthRefusal("invalid_request", "malformed request");
  const std::string grant = QueryValue(*form, "grant_type").value_or("");

  if (grant == "client_credentials") {
    // The login hosts refuse this grant: it is served at the org's My Domain
    // only, which here is "localhost" rather than the login's 127.0.0.1.
    if (!EqualsIgnoreCase(call.Header("Host"), Authority(myDomain_)))
      return OAuthRefusal("invalid_grant", "request not supported on this domain");
    if (QueryValue(*form, "client_id").value_or("") != config_.consumerKey)
      return OAuthRefusal("invalid_client_id", "client identifier invalid");
    if (QueryValue(*form, "client_secret").value_or("") != config_.consumerSecret)
      return OAuthRefusal("invalid_client", "invalid client credentials");
    if (!config_.runAsUser)
      return OAuthRefusal("invalid_grant", "no client credentials user enabled");
    return IssueToken(TokenGrant::kClientCredentials);
  }
  if (grant == kJwtBearerGrant) {
    const std::string assertion = QueryValue(*form, "assertion").value_or("");
    auto claims = ReadJwt(assertion);
    if (!claims) return OAuthRefusal("invalid_grant", "invalid assertion");
    // The issuer names the app, whose certificate then checks the signature.
    if (claims->iss != config_.consumerKey)
      return OAuthRefusal("invalid_client_id", "client identifier invalid");
    if (config_.jwtPublicKeyPem.empty() || !JwtSignatureValid(assertion, config_.jwtPublicKeyPem)) {
      return OAuthRefusal("invalid_grant", "invalid assertion");
    }
    // The login address the client was built for, which here is this server.
    if (claims->aud != origin_) return OAuthRefusal("invalid_grant", "audience is invalid");
    if (claims->exp <= NowSeconds())
      return OAuthRefusal("invalid_grant", "expired authorization code");
    // The demo user is the one user pre-authorised for the app.
    if (claims->sub != config_.user)
      return OAuthRefusal("invalid_grant", "user hasn't approved this consumer");
    return IssueToken(TokenGrant::kJwtBearer);
  }
  return OAuthRefusal("unsupported_grant_type", "grant type not supported");
}

Reply Salesforce::IssueToken(TokenGrant grant) {
  ++logins_;
  const std::string orgId = MakeId("00D", 1);
  const std::string userId = MakeId("005", 1);
  std::string token = fmt::format("{}!AQ{:016x}{:016x}", IdBody(orgId),
                                  Mix(config_.seed * 104729 + logins_), Mix(logins_ ^ 0x5A5AULL));
  KeepSession(token);
  // The identity address stays on the login host; the instance is the org's
  // own address, whichever host the token was asked for at.
  const std::string id = fmt::format("{}/id/{}/{}", origin_, orgId, userId);
  JsonObject answer;
  answer.Str("access_token", token);
  if (grant == TokenGrant::kJwtBearer) {
    // The bearer grant's answer is the short one: no signature, no issue time.
    return JsonReply(200, answer.Str("scope", "api")
                              .Str("instance_url", myDomain_)
                              .Str("id", id)
                              .Str("token_type", "Bearer")
                              .Finish());
  }
  const std::string issuedAt = std::to_string(NowSeconds() * 1000);
  return JsonReply(200,
                   answer.Str("signature", HmacSha256Base64(config_.consumerSecret, id + issuedAt))
                       .Str("scope", "api")
                       .Str("instance_url", myDomain_)
                       // Salesforce's API gateway, which this job does not use.
                       .Str("api_instance_url", "https://api.salesforce.com")
                       .Str("id", id)
                       .Str("token_type", "Bearer")
                       .Str("issued_at", issuedAt)
                       .Finish());
}

}  // namespace sim
