#pragma once

// Key pairs made fresh for a test run, so that no private key, however
// throwaway, lives in the repository; and the reading back of the JWT that a
// login signed with one.

#include <string>
#include <string_view>

namespace testsupport {

struct KeyPair {
  std::string privatePem;  // PKCS#8, unencrypted
  std::string publicPem;   // SubjectPublicKeyInfo
};

// An RSA pair, 2048 bits as Salesforce asks unless a test that makes many
// (one per re-run child) wants it faster. Not being able to make one ends the
// test program.
KeyPair NewRsaKeyPair(unsigned bits = 2048);

// A P-256 pair, for the refusal of a key that is not RSA.
KeyPair NewEcKeyPair();

// The claims (JSON text) of the JWT in the "assertion" of a JWT bearer form
// body; "<no assertion>" when it has none, "<not base64url>" when they do not
// decode.
std::string JwtClaimsOf(std::string_view formBody);

}  // namespace testsupport
