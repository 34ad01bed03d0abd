// AES-128 ECB over short texts, as upper-case hex with hex-digit padding; the
// format the launcher and the crash uploader share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class AesCipher {
 public:
  // Uses the key configured through SetConfiguredKey (deploy.conf).
  AesCipher();
  // 16-character key.
  explicit AesCipher(const std::string& key);

  // The process-wide key for the no-argument constructor.
  static void SetConfiguredKey(const std::string& key);
  static bool HasConfiguredKey();

  bool EncryptString(const std::string& plain, std::string& out);
  bool DecryptString(const std::string& hex, std::string& out);
  // Allocation-free form for the crash handler: writes hex + NUL into out
  // (capacity outSize). Returns the number of characters, or 0 when it does not fit.
  size_t EncryptToBuffer(const char* plain, size_t length, char* out, size_t outSize);

  void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const;
  void DecryptBlock(const uint8_t in[16], uint8_t out[16]) const;

 private:
  void ExpandKey();
  uint8_t m_key[16];
  uint32_t m_roundKeys[44];
  bool m_hasKey = false;
};
