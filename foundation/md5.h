// MD5 digests (RFC 1321): an own streaming context and a one-call EVP form.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

// One MD5 computation; one thread at a time. Reuse after HexDigest needs Reset.
// The bytes go through OpenSSL's MD5 (its assembly is faster than ours); the
// own transform answers when the library context offers no MD5 (FIPS only).
class Md5 {
 public:
  Md5() : Md5(nullptr) {}
  // MD5 from the given OpenSSL library context (null: the default one).
  explicit Md5(OSSL_LIB_CTX* libraryContext);
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  // Back to the initial state. Keeps m_stopDownload: a stop asked for by a
  // closing window must not be lost by the worker resetting its context.
  void Reset();
  void Update(const void* bytes, size_t count);
  void UpdateString(const std::string& text);
  // Adds the stream's bytes up to its end, then closes it. A stream already
  // failed adds nothing and stays open. Reads are large; m_stopDownload is
  // tested before each 1024-byte block is added: when set, no further block
  // is added and the stream is closed.
  void UpdateFromStream(std::ifstream& stream);
  // The same for the file at path, opened by OpenRegularFileForReading (no
  // link, nothing but a regular file, no wait on a FIFO). False when it could
  // not be opened (nothing added, errno set) or a read failed.
  bool UpdateFromFile(const std::string& path);
  // 32 lower-case hex digits of everything added so far; the context itself
  // is left as it was, so more bytes may still follow.
  std::string HexDigest();

  // Set from another thread to stop UpdateFromStream.
  std::atomic<bool> m_stopDownload{false};

 private:
  void Transform(const uint8_t block[64]);
  // Adds one large read block by block, testing m_stopDownload before each
  // 1024-byte block after the first; true once stopped.
  bool UpdateUntilStopped(const char* data, size_t count);
  void UpdateOwn(const uint8_t* bytes, size_t count);
  EVP_MD_CTX* m_evp = nullptr;  // null: the own transform below
  uint32_t m_state[4];
  uint32_t m_count[2];  // bits added: low, high
  uint8_t m_buffer[64];
  uint8_t m_digest[16];
  bool m_finalized = false;
};

// 32 lower-case hex digits of the text's MD5 through OpenSSL EVP; the own Md5
// answers when EVP offers no MD5 (a FIPS-only configuration).
void Md5Hex(const std::string& text, std::string& out);
// The same through the given OpenSSL library context (null: the default one).
void Md5Hex(const std::string& text, std::string& out, OSSL_LIB_CTX* libraryContext);
