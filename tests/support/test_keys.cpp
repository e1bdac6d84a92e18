#include "support/test_keys.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/openssl_ptr.h"

namespace testsupport {
namespace {

using platform::BioFree;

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

}  // namespace

KeyPair NewRsaKeyPair(unsigned bits) { return Pair(EVP_RSA_gen(bits)); }

KeyPair NewEcKeyPair() { return Pair(EVP_EC_gen("P-256")); }

}  // namespace testsupport
