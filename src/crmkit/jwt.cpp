/*
 * Turns claims and a PEM private key into a compact signed token. SignJWT loads the key, checks
 * its type, builds the text to sign from a fixed header and the output of claimsJSON, both passed
 * through Base64URL, and appends the signature encoded the same way. The OpenSSL objects sit in
 * owning pointers, so an early return frees them.
 */
#include "crmkit/jwt.h"

#include <memory>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/json_writer.h"
#include "platform/openssl_ptr.h"

namespace crmkit {
namespace {

using platform::BioFree;
using platform::MdCtxFree;
using platform::PkeyFree;

// Refuses every passphrase prompt: the default callback would read the terminal.
int noPassphrase(char*, int, int, void*) { return 0; }

std::string claimsJSON(const JWTClaims& claims) {
  std::string out = "{\"iss\":";
  platform::json::AppendString(out, claims.iss);
  out += ",\"sub\":";
  platform::json::AppendString(out, claims.sub);
  out += ",\"aud\":";
  platform::json::AppendString(out, claims.aud);
  out += ",\"exp\":";
  platform::json::AppendInt(out, claims.exp);
  out += '}';
  return out;
}

}  // namespace

std::string Base64URL(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds up to whole groups of four: 4 bytes reserve 8 characters, though without padding only 6
  // are written.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  // One leftover byte gives two characters and two give three, with the missing low bits as zero:
  // "f" (0x66) becomes "Zg".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    if (rest == 2) out += kAlphabet[n >> 6 & 63];
  }
  return out;
}

platform::Result<std::string> SignJWT(const JWTClaims& claims, std::string_view pemKey) {
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(pemKey.data(), static_cast<int>(pemKey.size())));
  if (!bio) return platform::Fail("cannot read the key: out of memory");
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
  if (!key) {
    // Leave no stale entry in the thread's OpenSSL error queue for libcurl's TLS.
    ERR_clear_error();
    return platform::Fail("no unencrypted PEM private key found");
  }
  // An EC key could sign a SHA-256 digest too, but the header would still say RS256 and the
  // signature would not match it.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    return platform::Fail(fmt::format("the key is an {} key, RS256 needs an RSA key",
                                      type == nullptr ? "unknown" : type));
  }
  // The signature covers this encoded text, so the same string must go in front of it unchanged.
  const std::string signingInput =
      Base64URL(R"({"alg":"RS256"})") + "." + Base64URL(claimsJSON(claims));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::size_t length = 0;
  // Without an output buffer the first EVP_DigestSign only reports the largest size the signature
  // can take.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(signingInput.data()),
                     signingInput.size()) != 1) {
    return platform::Fail("cannot sign the assertion with the key");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(signingInput.data()),
                     signingInput.size()) != 1) {
    return platform::Fail("cannot sign the assertion with the key");
  }
  // The second call set length to the bytes really written, which may be fewer than the size
  // reserved.
  signature.resize(length);
  return signingInput + "." + Base64URL(signature);
}

}  // namespace crmkit
