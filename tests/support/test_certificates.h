#pragma once

// A certificate authority made fresh for a test, and server certificates it
// signs, for TLS servers that the job must trust only when told to.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace testsupport {

// A certificate with its private key; owns both.
class Identity {
 public:
  Identity(X509* certificate, EVP_PKEY* key) : certificate_(certificate), key_(key) {}
  ~Identity();
  Identity(Identity&& other) noexcept;
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;
  Identity& operator=(Identity&&) = delete;

  X509* certificate() const { return certificate_; }
  EVP_PKEY* key() const { return key_; }
  std::string certificatePem() const;

 private:
  X509* certificate_;
  EVP_PKEY* key_;
};

class TestCA {
 public:
  explicit TestCA(const std::string& name = "orvansync test CA");
  // PEM of the CA's own certificate, what a client is told to trust.
  std::string pem() const { return ca_.certificatePem(); }
  // A server certificate for these IP addresses, signed by this CA.
  Identity IssueForAddresses(const std::vector<std::string>& addresses) const;

 private:
  Identity ca_;
};

// `pem`, one certificate, with a byte that is no base64 in the middle of its
// text, as a bad copy or a stray edit leaves it.
std::string WithBadBase64(std::string pem);

}  // namespace testsupport
