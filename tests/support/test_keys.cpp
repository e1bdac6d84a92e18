/*
 * Generates RSA and P-256 key pairs as PEM text, and reads the claims out of a JWT inside a form
 * body. Both generators hand their key to Pair, which writes the two PEM texts through an
 * in-memory BIO and then frees the key.
 */
#include "support/test_keys.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/openssl_ptr.h"

namespace testsupport {
namespace {

using platform::BioFree;

// `write` gets the BIO and must return 1 on success, as OpenSSL's PEM writers do.
template <class Write>
std::string Pem(Write write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) {
    std::fputs("cannot write a test key\n", stderr);
    std::abort();
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Takes ownership of `key`; a null one, from a failed generation, ends the program.
KeyPair Pair(EVP_PKEY* key) {
  if (key == nullptr) {
    std::fputs("cannot make a test key\n", stderr);
    std::abort();
  }
  KeyPair pair{
      Pem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
      }),
      Pem([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key); }),
  };
  EVP_PKEY_free(key);
  return pair;
}

// Unpadded, as a JWT's parts are.
std::string FromBase64URL(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) return "<not base64url>";
    // Six bits enter per character and a byte leaves once eight are waiting: "TWE" gives 18 bits,
    // so "Ma" comes out and the last two bits are dropped.
    bits = bits << 6 | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

}  // namespace

KeyPair NewRsaKeyPair(unsigned bits) { return Pair(EVP_RSA_gen(bits)); }

KeyPair NewEcKeyPair() { return Pair(EVP_EC_gen("P-256")); }

std::string JwtClaimsOf(std::string_view formBody) {
  // The leading "&" keeps "client_assertion=" from matching.
  static constexpr std::string_view kAssertion = "&assertion=";
  const std::size_t start = formBody.find(kAssertion);
  if (start == std::string_view::npos) return "<no assertion>";
  const std::string_view token = formBody.substr(start + kAssertion.size());
  const std::size_t first = token.find('.');
  // The middle of the three parts: in "a.b.c" the dots are at 1 and 3, so one character is taken
  // from 2.
  return FromBase64URL(token.substr(first + 1, token.find('.', first + 1) - first - 1));
}

}  // namespace testsupport
