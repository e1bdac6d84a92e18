/*
 * Builds X.509 certificates with OpenSSL: a self-signed P-256 authority and the server
 * certificates it signs. Both kinds start from the same unsigned skeleton, then gain an issuer
 * name and extensions, and are signed last because the signature covers all that was set before
 * it. The certificate and its key then pass to an Identity, which frees them.
 */
#include "support/test_certificates.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <utility>

namespace testsupport {
namespace {

// The issuer and the signature are left to the caller, who also still owns `key`: the certificate
// takes a reference of its own.
X509* NewCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
  X509* certificate = X509_new();
  // The encoded version counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  // Starting a minute in the past tolerates small clock differences; the certificate expires an
  // hour from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return certificate;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) std::abort();
  // The certificate stores a copy, so the extension is freed here.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

}  // namespace

Identity::~Identity() {
  X509_free(certificate_);
  EVP_PKEY_free(key_);
}

// The source keeps null pointers, which its destructor can free without effect.
Identity::Identity(Identity&& other) noexcept
    : certificate_(std::exchange(other.certificate_, nullptr)),
      key_(std::exchange(other.key_, nullptr)) {}

std::string Identity::certificatePem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate_);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // Copied before BIO_free, since `data` points into the BIO's own memory.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

TestCA::TestCA(const std::string& name)
    : ca_([&] {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        if (key == nullptr) std::abort();
        X509* certificate = NewCertificate(key, name, 1);
        X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
        AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
        // Hashed from the public key; IssueForAddresses needs it here to fill the authority key
        // identifier.
        AddExtension(certificate, certificate, NID_subject_key_identifier, "hash");
        X509_sign(certificate, key, EVP_sha256());
        return Identity(certificate, key);
      }()) {}

Identity TestCA::IssueForAddresses(const std::vector<std::string>& addresses) const {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) std::abort();
  X509* certificate = NewCertificate(key, addresses.empty() ? "server" : addresses[0], 2);
  X509_set_issuer_name(certificate, X509_get_subject_name(ca_.certificate()));
  std::string names;
  for (const std::string& address : addresses) names += (names.empty() ? "IP:" : ",IP:") + address;
  AddExtension(certificate, ca_.certificate(), NID_subject_alt_name, names);
  AddExtension(certificate, ca_.certificate(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(certificate, ca_.certificate(), NID_ext_key_usage, "serverAuth");
  AddExtension(certificate, ca_.certificate(), NID_authority_key_identifier, "keyid:always");
  X509_sign(certificate, ca_.key(), EVP_sha256());
  return Identity(certificate, key);
}

std::string WithBadBase64(std::string pem) {
  // The third line is base64 in any certificate.
  std::size_t line = pem.find('\n');
  line = pem.find('\n', line + 1);
  pem[line + 10] = '!';
  return pem;
}

}  // namespace testsupport
