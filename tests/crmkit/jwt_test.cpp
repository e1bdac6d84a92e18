/*
 * Tests the making of JWTs by undoing it independently with OpenSSL. A token is signed with a
 * fresh RSA key, split at its dots, decoded back to the header and claims, and its signature is
 * checked against the public key. Further cases pin the base64url alphabet and the error texts for
 * keys that cannot be used.
 */
#include "crmkit/jwt.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "support/test_keys.h"

namespace crmkit {
namespace {

using testing::HasSubstr;

// Undoes base64url by restoring the standard alphabet and padding, which EVP_DecodeBlock needs.
// "Zg" becomes "Zg==", decodes to 3 bytes, and loses 2 for the padding, leaving "f".
std::string FromBase64URL(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // The outer remainder keeps a length that is already a multiple of 4 from gaining four signs.
  text.append((4 - text.size() % 4) % 4, '=');
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return "<not base64>";
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(static_cast<std::size_t>(n) - std::count(text.begin(), text.end(), '='));
  return out;
}

// Keeps empty pieces, so n dots always give n + 1 parts and a stray dot shows up in the count.
std::vector<std::string> Split(const std::string& token) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t dot; (dot = token.find('.', from)) != std::string::npos; from = dot + 1)
    parts.push_back(token.substr(from, dot - from));
  parts.push_back(token.substr(from));
  return parts;
}

// Checks an RSA signature over SHA-256. A public key that cannot be read gives false, because the
// null test comes before the key is used.
bool Verifies(const std::string& signingInput, const std::string& signature,
              const std::string& publicPem) {
  BIO* bio = BIO_new_mem_buf(publicPem.data(), static_cast<int>(publicPem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  // The BIO only reads from publicPem's memory, and the parsed key does not depend on it, so it
  // can go at once.
  BIO_free(bio);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      key != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(
          ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
          reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// Rewrites a private key as passphrase-protected PKCS#8 PEM, to get a key that is well formed but
// encrypted.
std::string Encrypted(const std::string& privatePem) {
  BIO* in = BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  BIO* out = BIO_new(BIO_s_mem());
  char pass[] = "passphrase";
  // The length leaves out the terminating zero, which is not part of the passphrase.
  PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), pass, sizeof pass - 1, nullptr,
                                nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  // BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the text is copied before
  // the BIO is freed.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(out);
  EVP_PKEY_free(key);
  return pem;
}

// The lengths 1, 2 and 3 cover each padding case. The bytes fb ff bf split into the six-bit values
// 62, 63, 62, 63, which gives "-_-_" and so exercises both characters that differ from standard
// base64.
TEST(Base64URLTest, UsesTheURLAlphabetWithoutPadding) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"\xfb\xff\xbf", "-_-_"},
      {"\xff\xfe", "__4"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64URL(c.bytes), c.text) << c.text;
}

TEST(SignJWTTest, SignsTheClaimsRS256) {
  const auto keys = testsupport::NewRsaKeyPair();
  // The quotes in iss check that claims are escaped as JSON; the expected text below also fixes
  // the order of the members.
  const JWTClaims claims{.iss = "3MVG9 \"key\"",
                         .sub = "jo@example.com",
                         .aud = "https://login.salesforce.com",
                         .exp = 1700000180};
  auto token = SignJWT(claims, keys.privatePem);
  ASSERT_TRUE(token.has_value()) << token.error().message;

  const auto parts = Split(*token);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(FromBase64URL(parts[0]), R"({"alg":"RS256"})");
  EXPECT_EQ(FromBase64URL(parts[1]),
            R"({"iss":"3MVG9 \"key\"","sub":"jo@example.com","aud":"https://login.salesforce.com",)"
            R"("exp":1700000180})");
  for (const std::string& part : parts) EXPECT_EQ(part.find('='), std::string::npos);
  const std::string signature = FromBase64URL(parts[2]);
  // An RSA signature is as long as the modulus, so 256 bytes means a 2048-bit key.
  EXPECT_EQ(signature.size(), 256u);
  EXPECT_TRUE(Verifies(parts[0] + "." + parts[1], signature, keys.publicPem));

  // The signature covers the claims: another subject does not verify.
  const std::string forged = Base64URL(R"({"iss":"3MVG9","sub":"admin@example.com"})");
  EXPECT_FALSE(Verifies(parts[0] + "." + forged, signature, keys.publicPem));
  // The untouched token must also fail under the public key of an unrelated pair.
  EXPECT_FALSE(
      Verifies(parts[0] + "." + parts[1], signature, testsupport::NewRsaKeyPair().publicPem));
}

// The EC key has an error text of its own because it does load as a private key and is refused
// only for its type; the other inputs yield no key at all.
TEST(SignJWTTest, RefusesWhatIsNotAnUnencryptedRSAKey) {
  const auto rsa = testsupport::NewRsaKeyPair();
  const struct {
    const char* name;
    std::string pem;
    std::string error;
  } cases[] = {
      {"empty", "", "no unencrypted PEM private key found"},
      {"not PEM", "-----BEGIN NOTHING-----\nabc\n", "no unencrypted PEM private key found"},
      {"public key", rsa.publicPem, "no unencrypted PEM private key found"},
      {"encrypted", Encrypted(rsa.privatePem), "no unencrypted PEM private key found"},
      {"EC key", testsupport::NewEcKeyPair().privatePem,
       "the key is an EC key, RS256 needs an RSA key"},
  };
  for (const auto& c : cases) {
    auto token = SignJWT({.iss = "i", .sub = "s", .aud = "a", .exp = 1}, c.pem);
    ASSERT_FALSE(token.has_value()) << c.name;
    EXPECT_EQ(token.error().message, c.error) << c.name;
  }
}

}  // namespace
}  // namespace crmkit
