/*
 * Takes a compact JWT apart, reads its claims, checks its signature against a PEM key and computes
 * keyed digests. ReadJwt proves nothing about who wrote the token: the caller uses the issuer it
 * returns to choose a key, then hands the same token to JwtSignatureValid. Both work on the views
 * that Split returns. OpenSSL objects sit in unique_ptr, so an early return still frees them.
 */
#include "sim/salesforce/jwt_check.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <simdjson.h>

#include "platform/openssl_ptr.h"
#include "sim/text.h"

namespace sim {
namespace {

using platform::BioFree;
using platform::MdCtxFree;
using platform::PkeyFree;

std::unique_ptr<EVP_PKEY, PkeyFree> PublicKey(std::string_view pem) {
  // The BIO reads the caller's bytes in place, so pem must stay alive until the key is parsed. The
  // explicit length means no terminating NUL is needed.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return std::unique_ptr<EVP_PKEY, PkeyFree>(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

struct Parts {
  std::string_view header, claims, signature, signingInput;
};

std::optional<Parts> Split(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::nullopt;
  // The views point into token. signingInput is the header, the dot and the claims exactly as
  // sent, because the signature covers the encoded text and not the decoded JSON.
  return Parts{token.substr(0, first), token.substr(first + 1, second - first - 1),
               token.substr(second + 1), token.substr(0, second)};
}

}  // namespace

platform::Result<JwtClaims> ReadJwt(std::string_view token) {
  auto parts = Split(token);
  if (!parts) return platform::Fail("not three dot-separated parts");
  auto header = Base64UrlDecode(parts->header);
  auto claims = Base64UrlDecode(parts->claims);
  if (!header || !claims) return platform::Fail("a part is not base64url");

  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::string_view alg;
  // Each get() returns an error code that is true on failure, so alg is compared only once it has
  // been read.
  if (parser.parse(*header).get(root) || root["alg"].get(alg) || alg != "RS256")
    return platform::Fail("header is not {\"alg\":\"RS256\",...}");

  // Parsing again reuses the parser's buffers and invalidates what the header's root and alg
  // pointed to, so the header check has to be finished by here.
  if (parser.parse(*claims).get(root) || !root.is_object()) return platform::Fail("claims");
  JwtClaims out;
  const struct {
    const char* name;
    std::string& field;
  } texts[] = {{"iss", out.iss}, {"sub", out.sub}, {"aud", out.aud}};
  for (const auto& t : texts) {
    std::string_view value;
    if (root[t.name].get(value)) return platform::Fail(std::string("claim ") + t.name);
    // The copy is needed because value points into the parser, which is gone when this function
    // returns.
    t.field = std::string(value);
  }
  if (root["exp"].get(out.exp)) return platform::Fail("claim exp");
  return out;
}

bool JwtSignatureValid(std::string_view token, std::string_view publicKeyPem) {
  auto parts = Split(token);
  if (!parts) return false;
  auto signature = Base64UrlDecode(parts->signature);
  auto key = PublicKey(publicKeyPem);
  if (!signature || !key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // EVP_DigestVerify gives 0 for a mismatch and may give a negative value for other errors, so
  // only a result of exactly 1 counts.
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                          signature->size(),
                          reinterpret_cast<const unsigned char*>(parts->signingInput.data()),
                          parts->signingInput.size()) == 1;
}

platform::Status CheckRsaPublicKey(std::string_view publicKeyPem) {
  auto key = PublicKey(publicKeyPem);
  if (!key) return platform::Fail("no PEM public key found");
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    return platform::Fail("the public key is not an RSA key");
  return {};
}

std::string HmacSha256Base64(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace sim
