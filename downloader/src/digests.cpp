// Whole-file digests for download verification (see digests.h).
#include "digests.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "context.h"
#include "file_util.h"

namespace DOWNLOADER {
namespace {

// One read per block; the cancel check runs once per block, so a stop ends
// a large hash within one block.
const size_t kBlockSize = 65536;

// Two digits per byte, high half first: the byte 0x3a becomes "3a". Leading zeros are kept, so the
// length is fixed for each digest.
std::string Hex(const unsigned char* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string text(length * 2, '0');
  for (size_t i = 0; i < length; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return text;
}

// A null context means the hash cannot be cancelled. Otherwise either event is enough, and the
// caller's stop event may be absent.
bool Cancelled(DownloaderContext* context) {
  if (context == nullptr) return false;
  if (context->doneEvent.isSetted()) return true;
  return context->stopEvent != nullptr && context->stopEvent->isSetted();
}

// Feeds the stream to `add` block by block; 0, or 10012 on cancel.
template <typename Add>
int ReadBlocks(FILE* file, DownloaderContext* context, Add add) {
  std::vector<unsigned char> block(kBlockSize);
  for (;;) {
    // A file of 150000 bytes arrives as 65536, 65536 and 18928 bytes, then a read of 0 ends the
    // loop. The cancel check sits between reading and adding, so a cancelled block is never
    // hashed. An empty file returns without any check.
    size_t n = std::fread(block.data(), 1, block.size(), file);
    if (n == 0) return SUCCESSED;
    if (Cancelled(context)) return CANCELED;
    add(block.data(), n);
  }
}

// Lets unique_ptr free the digest context on every early return, including a cancel.
struct EvpDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Shared by MD5 and SHA-256; md picks the algorithm. The output text is assigned only on success,
// so a failed or cancelled call leaves the caller's string as it was.
int HashStreamEvp(const EVP_MD* md, FILE* file, DownloaderContext* context, std::string& out) {
  if (file == nullptr) return CALCULATE_HASH_FAILED;
  // The caller may have left the stream at any position, and a whole-file digest has to begin at
  // offset 0.
  if (SeekFile(file, 0) != 0) return CALCULATE_HASH_FAILED;
  std::unique_ptr<EVP_MD_CTX, EvpDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return CALCULATE_HASH_FAILED;
  int rc = ReadBlocks(file, context, [&](const unsigned char* d, size_t n) { EVP_DigestUpdate(ctx.get(), d, n); });
  if (rc != SUCCESSED) return rc;
  // Sized for the largest digest OpenSSL supports. The final call sets the real length: 16 bytes
  // for MD5 give 32 digits, 32 bytes for SHA-256 give 64.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return CALCULATE_HASH_FAILED;
  out = Hex(digest, length);
  return SUCCESSED;
}

int HashStreamCrc(FILE* file, DownloaderContext* context, std::string& out) {
  if (file == nullptr) return CALCULATE_HASH_FAILED;
  if (SeekFile(file, 0) != 0) return CALCULATE_HASH_FAILED;
  // With a null buffer zlib returns the starting value. Each block then passes in the previous
  // result, so the outcome does not depend on block borders.
  uLong crc = crc32(0L, Z_NULL, 0);
  int rc =
      ReadBlocks(file, context, [&](const unsigned char* d, size_t n) { crc = crc32(crc, d, static_cast<uInt>(n)); });
  if (rc != SUCCESSED) return rc;
  char text[16];
  // Padded to eight digits, since a checksum such as 0x1a2b must read "00001a2b" to match as text.
  std::snprintf(text, sizeof(text), "%08lx", static_cast<unsigned long>(crc));
  out = text;
  return SUCCESSED;
}

int HashStreamSha1Impl(FILE* file, DownloaderContext* context, std::string& out) {
  if (file == nullptr) return CALCULATE_HASH_FAILED;
  if (SeekFile(file, 0) != 0) return CALCULATE_HASH_FAILED;
  CSHA1 sha1;
  int rc = ReadBlocks(file, context, [&](const unsigned char* d, size_t n) { sha1.Update(d, n); });
  if (rc != SUCCESSED) return rc;
  sha1.Final();
  char text[41];
  sha1.ReportHash(text);
  out = text;
  return SUCCESSED;
}

// Opens the path, runs one of the stream functions and closes the file whatever the result. That
// result, a cancel included, is passed on unchanged.
template <typename StreamFn>
int HashPath(const std::string& path, DownloaderContext* context, std::string& out, StreamFn fn) {
  FILE* file = OpenFileUtf8(path, "rb");
  if (file == nullptr) return CALCULATE_HASH_FAILED;
  int rc = fn(file, context, out);
  std::fclose(file);
  return rc;
}

}  // namespace

// Reset starts the digest, so a new object can take Update at once.
CSHA1::CSHA1() : m_ctx(EVP_MD_CTX_new()) { Reset(); }

CSHA1::~CSHA1() {
  EVP_MD_CTX_free(m_ctx);
  std::memset(m_digest, 0, sizeof(m_digest));
}

// Needed before hashing again after Final, because a finished OpenSSL context has to be
// initialised before it takes more data.
void CSHA1::Reset() {
  std::memset(m_digest, 0, sizeof(m_digest));
  if (m_ctx != nullptr) EVP_DigestInit_ex(m_ctx, EVP_sha1(), nullptr);
}

void CSHA1::Update(const unsigned char* data, size_t length) {
  if (m_ctx != nullptr) EVP_DigestUpdate(m_ctx, data, length);
}

void CSHA1::Final() {
  unsigned int length = 0;
  if (m_ctx != nullptr) EVP_DigestFinal_ex(m_ctx, m_digest, &length);
}

// The extra byte copied is the terminator. Called before Final, this writes forty zeros, as the
// digest bytes are still cleared.
void CSHA1::ReportHash(char* out) const {
  std::string text = Hex(m_digest, sizeof(m_digest));
  std::memcpy(out, text.c_str(), text.size() + 1);
}

int HashStreamMd5(FILE* file, DownloaderContext* context, std::string& out) {
  return HashStreamEvp(EVP_md5(), file, context, out);
}
int HashStreamCrc32(FILE* file, DownloaderContext* context, std::string& out) {
  return HashStreamCrc(file, context, out);
}
int HashStreamSha1(FILE* file, DownloaderContext* context, std::string& out) {
  return HashStreamSha1Impl(file, context, out);
}
int HashStreamSha256(FILE* file, DownloaderContext* context, std::string& out) {
  return HashStreamEvp(EVP_sha256(), file, context, out);
}
int HashFileMd5(const std::string& path, DownloaderContext* context, std::string& out) {
  return HashPath(path, context, out, HashStreamMd5);
}
int HashFileCrc32(const std::string& path, DownloaderContext* context, std::string& out) {
  return HashPath(path, context, out, HashStreamCrc32);
}
int HashFileSha1(const std::string& path, DownloaderContext* context, std::string& out) {
  return HashPath(path, context, out, HashStreamSha1);
}
int HashFileSha256(const std::string& path, DownloaderContext* context, std::string& out) {
  return HashPath(path, context, out, HashStreamSha256);
}

}  // namespace DOWNLOADER
