// Generates the test CA and leaves with the OpenSSL 3 API.
#include "tests/support/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace testsupport {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Null when OpenSSL cannot generate the key; MakeTestPki checks all three keys before using one.
KeyPtr NewKey() { return KeyPtr(EVP_RSA_gen(2048), &EVP_PKEY_free); }

// Turns value, written in OpenSSL's configuration syntax, into an extension and appends it to
// cert. False when the text cannot be parsed or the extension cannot be added.
bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // "hash" and "keyid:always" are computed from the certificates themselves, so the context must
  // know both the issuer and the subject.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the local extension is freed whether or not this succeeds.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// issuer == nullptr: self-signed CA.
CertPtr MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial,
                 const char* subjectAltName) {
  CertPtr cert(X509_new(), &X509_free);
  if (!cert) return cert;
  X509* c = cert.get();
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Valid from one hour ago, which tolerates a slightly late clock, until 30 days from now
  // (2,592,000 seconds).
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24 * 30);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Varnel Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // A CA is its own signer, so its subject name must be complete before it is copied as the issuer
  // name below.
  X509* signer = issuer != nullptr ? issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  // Needs the public key set above, which it hashes. The CA's identifier is also what a leaf's
  // "keyid:always" reads from its issuer.
  bool ok = AddExt(c, signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    ok = ok && AddExt(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExt(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExt(c, signer, NID_authority_key_identifier, "keyid:always") &&
         AddExt(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExt(c, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExt(c, signer, NID_ext_key_usage, "serverAuth") && AddExt(c, signer, NID_subject_alt_name, subjectAltName);
  }
  // Signing comes last because the signature covers every field and extension set before it.
  // X509_sign returns the signature's size, so 0 is the failure.
  if (!ok || X509_sign(c, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0)
    return CertPtr(nullptr, &X509_free);
  return cert;
}

// Writes one object per file: the certificate when cert is given, otherwise the key, without a
// passphrase.
bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                            : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose comes first in the expression so the file is closed even after a failed write, and a
  // failed final flush counts as failure too.
  return fclose(f) == 0 && ok;
}

TestPki g_pki;

}  // namespace

bool MakeTestPki(const std::string& dir) {
  KeyPtr caKey = NewKey(), serverKey = NewKey(), otherKey = NewKey();
  if (!caKey || !serverKey || !otherKey) return false;
  CertPtr ca = MakeCert(caKey.get(), "Varnel Test CA", nullptr, nullptr, 1, nullptr);
  if (!ca) return false;
  CertPtr server = MakeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), 2, "DNS:localhost,IP:127.0.0.1");
  CertPtr other = MakeCert(otherKey.get(), "other.test", ca.get(), caKey.get(), 3, "DNS:other.test");
  if (!server || !other) return false;
  // The chain stops at the first file that fails and leaves those already written in place.
  return WritePem(dir + "/ca.pem", ca.get(), nullptr) && WritePem(dir + "/ca.key", nullptr, caKey.get()) &&
         WritePem(dir + "/server.pem", server.get(), nullptr) &&
         WritePem(dir + "/server.key", nullptr, serverKey.get()) &&
         WritePem(dir + "/wronghost.pem", other.get(), nullptr) &&
         WritePem(dir + "/wronghost.key", nullptr, otherKey.get());
}

const TestPki& GetTestPki() {
  static std::once_flag once;
  std::call_once(once, [] {
    // mkdtemp replaces the six X's in place, so from then on pattern holds the real folder name
    // that the paths below build on.
    std::string pattern = (std::filesystem::temp_directory_path() / "varnel-pki-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr || !MakeTestPki(pattern)) {
      fprintf(stderr, "test PKI: cannot create the CA and leaves in %s\n", pattern.c_str());
      std::abort();
    }
    g_pki.dir = pattern;
    g_pki.caCert = pattern + "/ca.pem";
    g_pki.caKey = pattern + "/ca.key";
    g_pki.serverCert = pattern + "/server.pem";
    g_pki.serverKey = pattern + "/server.key";
    g_pki.wrongHostCert = pattern + "/wronghost.pem";
    g_pki.wrongHostKey = pattern + "/wronghost.key";
    std::atexit([] {
      std::error_code ec;
      // The error_code overload keeps a failed removal from throwing while the process exits.
      std::filesystem::remove_all(g_pki.dir, ec);
    });
  });
  return g_pki;
}

}  // namespace testsupport
