#pragma once

// The Microsoft identity platform's token endpoint of one tenant, for the one
// app registration the job signs in with: the client-credentials grant issues
// a signed access token for a flow service, which the Workflows webhook then
// checks. Refusals carry the platform's error shape and AADSTS codes.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "sim/reply.h"

namespace sim {

// "/TENANT/oauth2/v2.0/token": one path segment, then this.
inline constexpr std::string_view kEntraTokenSuffix = "/oauth2/v2.0/token";
// The flow service of the public cloud, the audience the simulated flow takes.
inline constexpr std::string_view kFlowAudience = "https://service.flow.microsoft.com/";

// Whether a path is a tenant's token endpoint.
bool IsEntraTokenPath(std::string_view path);

struct EntraOptions {
  std::string tenant;        // the directory (tenant) id
  std::string clientId;      // the app registration's application id
  std::string clientSecret;  // its client secret
  std::string objectId;      // the object id of its service principal
  std::uint64_t seed = 1;
};

// The claims the webhook checks.
struct FlowTokenClaims {
  std::string aud;
  std::string iss;
  std::string tid;
  std::string oid;
  std::int64_t exp = 0;
};

class Entra {
 public:
  explicit Entra(EntraOptions options);

  Reply Token(const Call& call);
  // The claims of a token this endpoint issued, once its signature and time
  // are checked; an error for any other text.
  platform::Result<FlowTokenClaims> Verify(std::string_view token) const;
  const std::set<std::string, std::less<>>& tokens() const { return tokens_; }

 private:
  Reply Refusal(int status, std::string_view error, int code, std::string_view description);
  std::string Sign(std::string_view signingInput) const;

  EntraOptions options_;
  std::string key_;  // signs the tokens; known to no client
  std::uint64_t issued_ = 0;
  std::set<std::string, std::less<>> tokens_;
};

// The token issuer of a tenant, as version 1.0 tokens name it.
std::string EntraIssuer(std::string_view tenant);

}  // namespace sim
