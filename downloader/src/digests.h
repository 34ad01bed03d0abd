// Whole-file digests for download verification (MD5, CRC-32, SHA-1, SHA-256),
// by path and by open stream, with a cancel check between blocks.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <string>

struct DownloaderContext;

namespace DOWNLOADER {

// Results: 0 with the lower-case hex text in `out`; 10030 when the path cannot
// be opened or the stream is null; 10012 when the context's done event or
// stop event was set between two blocks. `context` may be null (no cancel).
// Stream variants read from offset 0 and leave the stream open at its end.
int HashFileMd5(const std::string& path, DownloaderContext* context, std::string& out);
int HashStreamMd5(FILE* file, DownloaderContext* context, std::string& out);
int HashFileCrc32(const std::string& path, DownloaderContext* context, std::string& out);
int HashStreamCrc32(FILE* file, DownloaderContext* context, std::string& out);
int HashFileSha1(const std::string& path, DownloaderContext* context, std::string& out);
int HashStreamSha1(FILE* file, DownloaderContext* context, std::string& out);
int HashFileSha256(const std::string& path, DownloaderContext* context, std::string& out);
int HashStreamSha256(FILE* file, DownloaderContext* context, std::string& out);

// SHA-1 computation object over OpenSSL's digest interface.
class CSHA1 {
 public:
  CSHA1();
  virtual ~CSHA1();
  CSHA1(const CSHA1&) = delete;
  CSHA1& operator=(const CSHA1&) = delete;

  void Reset();
  void Update(const unsigned char* data, size_t length);
  void Final();
  // 40 lower-case hex digits and a terminator into a buffer of >= 41 bytes.
  void ReportHash(char* out) const;

 private:
  EVP_MD_CTX* m_ctx;
  unsigned char m_digest[20];
};

}  // namespace DOWNLOADER
