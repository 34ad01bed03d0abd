// SliceManager::verify: size check, then the caller's hash or the server's
// Content-MD5, as the hash verify policy says.
#include <string>

#include "context.h"
#include "digests.h"
#include "log.h"
#include "platform/ascii.h"
#include "slice_manager.h"
#include "target_file.h"

namespace DOWNLOADER {
namespace {

// Decides whether the temporary file counts as a success, returning at the first check that
// settles it. Compute hashes through the open stream when there is one and otherwise by path,
// holding the file's mutex throughout, so other users of that mutex wait until the digest is done.
// A type outside the four cases yields CALCULATE_HASH_FAILED. The byte counts are compared before
// any hashing, so a wrong size costs no read of the file.
int Compute(int type, TargetFile& file, DownloaderContext* context, std::string& out) {
  std::lock_guard<std::recursive_mutex> lock(file.mutex());
  FILE* stream = file.stream();
  switch (type) {
    case HASH_MD5:
      return stream ? HashStreamMd5(stream, context, out) : HashFileMd5(file.path(), context, out);
    case HASH_CRC32:
      return stream ? HashStreamCrc32(stream, context, out) : HashFileCrc32(file.path(), context, out);
    case HASH_SHA1:
      return stream ? HashStreamSha1(stream, context, out) : HashFileSha1(file.path(), context, out);
    case HASH_SHA256:
      return stream ? HashStreamSha256(stream, context, out) : HashFileSha256(file.path(), context, out);
    default:
      return CALCULATE_HASH_FAILED;
  }
}

}  // namespace

Result SliceManager::verify(bool quiet) {
  DownloaderContext* ctx = m_context;
  // -1 stands for an unknown size, which leaves the byte count unchecked.
  const int64_t size = fileSize();
  const int64_t downloaded = downloadedSize();
  // Exact: more bytes than the file holds is as wrong as fewer.
  if (size != -1 && downloaded != size) {
    // Quiet silences only this message; the logging further down does not look at it.
    if (!quiet) {
      DownloaderLog(ctx->errorOutput, "[downloader] Slice total size error.origin_file_size=%lld,totalDownloaded=%lld.",
                    static_cast<long long>(size), static_cast<long long>(downloaded));
    }
    return SLICE_DOWNLOAD_FAILED;
  }
  // This local share keeps the file object alive while it is hashed.
  std::shared_ptr<TargetFile> file = targetFile();
  if (!ctx->hash.empty()) {
    const int policy = ctx->hashVerifyPolicy;
    // Under VERIFY_IF_SIZE_UNKNOWN a size of 1000 that matched above returns here without hashing,
    // while -1 goes on to hash. A caller's hash, even one skipped here, keeps Content-MD5 from
    // being consulted.
    if (policy != VERIFY_ALWAYS && !(policy == VERIFY_IF_SIZE_UNKNOWN && size == -1)) return SUCCESSED;
    if (!file) return SUCCESSED;
    DownloaderLog(ctx->verboseOutput, "[downloader] Start calculate temp file hash.");
    std::string computed;
    if (Compute(ctx->hashType, *file, ctx, computed) != SUCCESSED) {
      DownloaderLog(ctx->errorOutput, "[downloader] Calculate temp file hash failed.");
      return CALCULATE_HASH_FAILED;
    }
    computed = platform::AsciiLower(computed);
    DownloaderLog(ctx->verboseOutput, "[downloader] Temp file hash: %s", computed.c_str());
    // Both sides are lowered, so a hash given in capitals still matches.
    if (computed == platform::AsciiLower(ctx->hash)) return SUCCESSED;
    DownloaderLog(ctx->errorOutput, "[downloader] hash verify not pass. temp file hash: %s, dst file hash: %s",
                  computed.c_str(), ctx->hash.c_str());
    return HASH_VERIFY_NOT_PASS;
  }
  if (!m_contentMd5.empty() && ctx->contentMd5Check && file) {
    DownloaderLog(ctx->verboseOutput, "[downloader] Start calculate temp file md5.");
    std::string computed;
    if (Compute(HASH_MD5, *file, ctx, computed) != SUCCESSED) {
      DownloaderLog(ctx->errorOutput, "[downloader] Calculate temp file md5 failed.");
      return CALCULATE_HASH_FAILED;
    }
    computed = platform::AsciiLower(computed);
    DownloaderLog(ctx->verboseOutput, "[downloader] Temp file md5: %s.", computed.c_str());
    return computed == platform::AsciiLower(m_contentMd5) ? SUCCESSED : HASH_VERIFY_NOT_PASS;
  }
  return SUCCESSED;
}

}  // namespace DOWNLOADER
