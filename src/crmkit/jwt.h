#pragma once

// The signed assertion of the OAuth 2.0 JWT bearer login: a compact JWS over
// the claims Salesforce reads, signed RS256 with the External Client App's
// private key.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace crmkit {

struct JWTClaims {
  std::string iss;       // the consumer key
  std::string sub;       // the user name the session runs as
  std::string aud;       // the login server address
  std::int64_t exp = 0;  // seconds since 1970-01-01 UTC
};

// How long an assertion stays good; Salesforce takes no more than three minutes.
inline constexpr std::int64_t kJWTLifetimeSeconds = 180;

// RFC 4648 base64url, without padding.
std::string Base64URL(std::string_view bytes);

// header.claims.signature, each part base64url. Fails when `pemKey` is not a
// PEM private key (an encrypted one included: nobody is there to type its
// passphrase) or is not an RSA key. The error never quotes the key.
platform::Result<std::string> SignJWT(const JWTClaims& claims, std::string_view pemKey);

}  // namespace crmkit
