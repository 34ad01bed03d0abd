// AES-128 ECB over short texts, as upper-case hex with hex-digit padding; the
// format the launcher and the crash uploader share. The key is a deployment
// setting: never compiled in, never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class AesCipher {
 public:
  // Uses the key configured through SetConfiguredKey (deploy.conf).
  AesCipher();
  // Key of exactly 16 bytes; any other length leaves the cipher without a key.
  explicit AesCipher(const std::string& key);
  ~AesCipher();

  // The process-wide key for the no-argument constructor; false (and no key)
  // unless it is exactly 16 bytes.
  static bool SetConfiguredKey(const std::string& key);
  static bool HasConfiguredKey();

  bool HasKey() const { return m_hasKey; }

  // Appends the upper-case hex of the padded ciphertext. False, nothing
  // appended, only when the cipher has no key.
  bool EncryptString(const std::string& plain, std::string& out);
  // Appends the deciphered text; any input is accepted (see the source for
  // the rules). False, nothing appended, only when the cipher has no key.
  bool DecryptString(const std::string& hex, std::string& out);
  // Allocation-free form for the crash handler: writes the same hex as
  // EncryptString plus a NUL into out (capacity outSize). Returns the number
  // of hex characters, or 0 (out untouched) when it does not fit or there is
  // no key.
  size_t EncryptToBuffer(const char* plain, size_t length, char* out, size_t outSize) const;

  // FIPS-197 Cipher and InvCipher of one block.
  void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const;
  void DecryptBlock(const uint8_t in[16], uint8_t out[16]) const;

  AesCipher(const AesCipher&) = delete;
  AesCipher& operator=(const AesCipher&) = delete;

 private:
  void ExpandKey();
  uint8_t m_key[16] = {};
  uint32_t m_roundKeys[44] = {};
  bool m_hasKey = false;
};
