#pragma once

// Deleters for the OpenSSL objects the job and its tools own, so that a
// std::unique_ptr frees each with OpenSSL's own function.

#include <openssl/bio.h>
#include <openssl/evp.h>

namespace platform {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace platform
