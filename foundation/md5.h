// MD5 digests (RFC 1321): an own streaming context and a one-call EVP form.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

class Md5 {
 public:
  Md5();
  void Reset();  // keeps m_stopDownload: a stop asked for must not be lost
  void Update(const void* bytes, size_t count);
  void UpdateString(const std::string& text);
  // Adds the stream's bytes (1024-byte reads) up to its end, then closes it.
  // A failed stream adds nothing and stays open. Stops early when m_stopDownload is set.
  void UpdateFromStream(std::ifstream& stream);
  std::string HexDigest();

  std::atomic<bool> m_stopDownload{false};

 private:
  void Transform(const uint8_t block[64]);
  uint32_t m_state[4];
  uint32_t m_count[2];
  uint8_t m_buffer[64];
  uint8_t m_digest[16];
  bool m_finalized = false;
};

// 32 lower-case hex digits of the text's MD5, through OpenSSL EVP (own Md5 when EVP has none).
void Md5Hex(const std::string& text, std::string& out);
