#pragma once

// Key pairs made fresh for a test run, so that no private key, however
// throwaway, lives in the repository.

#include <string>

namespace testsupport {

struct KeyPair {
  std::string privatePem;  // PKCS#8, unencrypted
  std::string publicPem;   // SubjectPublicKeyInfo
};

// A 2048-bit RSA pair. Not being able to make one ends the test program.
KeyPair NewRsaKeyPair();

// A P-256 pair, for the refusal of a key that is not RSA.
KeyPair NewEcKeyPair();

}  // namespace testsupport
