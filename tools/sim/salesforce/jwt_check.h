#pragma once

// Reading and checking a JWT bearer assertion the way Salesforce does: the
// claims it needs, and an RS256 signature checked against the certificate's
// public key.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace sim {

struct JwtClaims {
  std::string iss;
  std::string sub;
  std::string aud;
  std::int64_t exp = 0;
};

// The header and claims of a compact JWS, without checking its signature
// (the issuer says which key to check it with). Fails on any other shape, a
// header whose "alg" is not RS256, or a claim of the wrong type.
platform::Result<JwtClaims> ReadJwt(std::string_view token);

// Whether the RS256 signature of `token` verifies with the PEM public key.
bool JwtSignatureValid(std::string_view token, std::string_view publicKeyPem);

// Nothing when the text holds a PEM RSA public key.
platform::Status CheckRsaPublicKey(std::string_view publicKeyPem);

// Base64 of HMAC-SHA256(key, data), the form of the token answer's signature.
std::string HmacSha256Base64(std::string_view key, std::string_view data);

}  // namespace sim
