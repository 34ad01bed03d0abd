// Test PKI made at test time: a CA and two server leaves, RSA 2048, PEM files.
//
//   const testsupport::TestPki& pki = testsupport::GetTestPki();
//   SetCurlCaFile(pki.caCert);                       // clients trust the CA
//   server.UseTls(pki.serverCert, pki.serverKey);    // SAN DNS:localhost, IP:127.0.0.1
//   other.UseTls(pki.wrongHostCert, pki.wrongHostKey);  // SAN DNS:other.test only
//
// Files: ca.pem, ca.key, server.pem, server.key, wronghost.pem, wronghost.key.
// Made once per test executable on first use, in a private 0700 folder under the
// system temporary folder, removed at exit. Nothing is committed; scripts use
// tests/tools/make-test-pki <dir> for the same set.
#pragma once

#include <string>

namespace testsupport {

struct TestPki {
  std::string dir;
  std::string caCert, caKey;
  std::string serverCert, serverKey;
  std::string wrongHostCert, wrongHostKey;
};

// The process's PKI (thread-safe; aborts the test program when OpenSSL fails).
const TestPki& GetTestPki();

// Writes the six PEM files into an existing folder; false on any failure.
bool MakeTestPki(const std::string& dir);

}  // namespace testsupport
