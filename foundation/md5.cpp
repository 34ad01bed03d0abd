// RFC 1321 MD5 through OpenSSL, with an own transform for a library context
// without MD5. The own transform is fully unrolled and reads the block in place.
#include "foundation/md5.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/utils.h"

namespace {

// Large reads (a 1 KiB read costs more than hashing it); the stop flag is
// still tested before every 1024-byte block, as often as with small reads.
constexpr size_t kMd5ReadBytes = size_t{1} << 20;
// Sixteen 64-byte MD5 blocks; a full 1 MiB read is therefore added in 1024 pieces.
constexpr size_t kMd5BlockBytes = 1024;

// n must stay within 1 to 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// memcpy lets p have any alignment, which matters because UpdateOwn passes pointers into the
// caller's bytes.
inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// Shifts give the same byte order on every host: 0x67452301 is stored as 01 23 45 67.
inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

const char kHexDigits[] = "0123456789abcdef";

// Writes the high nibble first, so the byte 0x3f becomes "3f" and 16 bytes become 32 digits.
std::string ToHex(const uint8_t* bytes, size_t count) {
  std::string text(count * 2, '0');
  for (size_t i = 0; i < count; ++i) {
    text[2 * i] = kHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace

namespace {

// The library's MD5, fetched once per context: a fetch walks the provider store.
const EVP_MD* DefaultMd5() {
  // Initialised once even when threads race here. A null result is kept as well, so contexts on
  // the default library then use the own transform for the rest of the process.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

}  // namespace

Md5::Md5(OSSL_LIB_CTX* libraryContext) {
  // Only a digest fetched here is owned here. For the default context fetched stays null, so the
  // free below does not touch the shared object from DefaultMd5.
  EVP_MD* fetched = libraryContext != nullptr ? EVP_MD_fetch(libraryContext, "MD5", nullptr) : nullptr;
  const EVP_MD* md = libraryContext != nullptr ? fetched : DefaultMd5();
  if (md != nullptr) {
    m_evp = EVP_MD_CTX_new();
    // A null m_evp is the switch to the own transform, so a context that cannot start is dropped
    // at once.
    if (m_evp != nullptr && EVP_DigestInit_ex(m_evp, md, nullptr) != 1) {
      EVP_MD_CTX_free(m_evp);
      m_evp = nullptr;
    }
  }
  EVP_MD_free(fetched);  // the context keeps its own reference
  // Also sets the own state, count and buffer, which have no initialisers of their own.
  Reset();
}

Md5::~Md5() { EVP_MD_CTX_free(m_evp); }

void Md5::Reset() {
  // A null type restarts the context with the digest chosen in the constructor. If that fails, the
  // object goes over to the own transform.
  if (m_evp != nullptr && EVP_DigestInit_ex(m_evp, nullptr, nullptr) != 1) {
    EVP_MD_CTX_free(m_evp);
    m_evp = nullptr;
  }
  m_state[0] = 0x67452301;
  m_state[1] = 0xefcdab89;
  m_state[2] = 0x98badcfe;
  m_state[3] = 0x10325476;
  m_count[0] = m_count[1] = 0;
  std::memset(m_buffer, 0, sizeof m_buffer);
  std::memset(m_digest, 0, sizeof m_digest);
  m_finalized = false;
}

// F and G in their select forms (one operation fewer than the RFC's).
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Each bit of z picks x when it is 1 and y when it is 0.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements, so it needs a braced block around it and cannot be the lone body of
// an if. The additions wrap modulo 2^32, as MD5 requires.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += f((b), (c), (d)) + (x) + (t);   \
  (a) = RotateLeft((a), (s)) + (b)

// Mixes one 64-byte block into m_state. The variables trade roles from step to step instead of
// having their values moved, so the argument order a, d, c, b must be kept exactly.
void Md5::Transform(const uint8_t block[64]) {
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);

  MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

  // The second round starts at word 1 and goes on by 5 modulo 16: 1, 6, 11, 0.
  MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
  MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
  MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
  MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
  MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // The third round starts at word 5 and goes on by 3 modulo 16: 5, 8, 11, 14, 1.
  MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

  // The fourth round starts at word 0 and goes on by 7 modulo 16: 0, 7, 14, 5.
  MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

  // The block's result is added to the old state, not put in its place; this chains the blocks
  // together.
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

void Md5::Update(const void* bytes, size_t count) {
  // Drops the cached digest, so the next HexDigest computes it again with these bytes.
  m_finalized = false;
  // An empty input may come with a null pointer, which must not reach memcpy.
  if (count == 0) return;
  if (m_evp != nullptr) {
    EVP_DigestUpdate(m_evp, bytes, count);
    return;
  }
  UpdateOwn(static_cast<const uint8_t*>(bytes), count);
}

void Md5::UpdateOwn(const uint8_t* input, size_t count) {
  // Bytes waiting in m_buffer, taken from the bit count before it is raised: after 70 bytes the
  // count is 560, and 70 modulo 64 leaves 6.
  size_t index = (m_count[0] >> 3) & 0x3f;
  // The two halves are joined so that the carry reaches the high word; the total wraps modulo
  // 2^64, as the MD5 length field does.
  uint64_t bits = (static_cast<uint64_t>(m_count[1]) << 32 | m_count[0]) + (static_cast<uint64_t>(count) << 3);
  m_count[0] = static_cast<uint32_t>(bits);
  m_count[1] = static_cast<uint32_t>(bits >> 32);

  // A partly filled buffer must be completed first. With 60 bytes waiting and 10 coming in, 4
  // complete the block and the other 6 end up at the start of the buffer.
  if (index != 0) {
    size_t room = 64 - index;
    if (count < room) {
      std::memcpy(m_buffer + index, input, count);
      return;
    }
    std::memcpy(m_buffer + index, input, room);
    Transform(m_buffer);
    input += room;
    count -= room;
  }
  // Whole blocks straight from the caller's bytes.
  for (; count >= 64; input += 64, count -= 64) Transform(input);
  // Fewer than 64 bytes remain and go to the front of the buffer, where the index worked out from
  // m_count expects them.
  if (count > 0) std::memcpy(m_buffer, input, count);
}

void Md5::UpdateString(const std::string& text) { Update(text.data(), text.size()); }

bool Md5::UpdateUntilStopped(const char* data, size_t count) {
  for (size_t at = 0; at < count; at += kMd5BlockBytes) {
    // The first block goes untested because both callers check the flag before they read. Relaxed
    // order is enough, as the flag announces no other data.
    if (at > 0 && m_stopDownload.load(std::memory_order_relaxed)) return true;
    Update(data + at, std::min(kMd5BlockBytes, count - at));
  }
  return false;
}

void Md5::UpdateFromStream(std::ifstream& stream) {
  if (stream.fail()) return;
  std::vector<char> buffer(kMd5ReadBytes);
  bool stopped = m_stopDownload.load(std::memory_order_relaxed);
  while (!stopped && !stream.eof()) {
    stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // Added before the stream state is looked at: the last short read sets fail as well as eof,
    // yet gcount still holds valid bytes. For a file of 1.5 MiB the second read delivers 524288
    // bytes that way.
    stopped = UpdateUntilStopped(buffer.data(), static_cast<size_t>(stream.gcount()));
    if (stream.fail()) break;
    if (!stopped) stopped = m_stopDownload.load(std::memory_order_relaxed);
  }
  stream.close();
}

// Being stopped also returns true, so a caller that needs the whole file's digest has to look at
// m_stopDownload too.
bool Md5::UpdateFromFile(const std::string& path) {
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0) return false;
  std::vector<char> buffer(kMd5ReadBytes);
  bool ok = true;
  bool stopped = m_stopDownload.load(std::memory_order_relaxed);
  while (!stopped) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data came, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    stopped = UpdateUntilStopped(buffer.data(), static_cast<size_t>(got));
    if (!stopped) stopped = m_stopDownload.load(std::memory_order_relaxed);
  }
  // close may overwrite errno, and the caller should see the error of the failed read.
  const int error = errno;
  close(fd);
  errno = error;
  return ok;
}

std::string Md5::HexDigest() {
  // The finished digest is cached, so repeated calls cost only the hex conversion until Update or
  // Reset clears the flag.
  if (!m_finalized) {
    if (m_evp != nullptr) {
      // Finalise a copy, so the context may take more bytes afterwards.
      EVP_MD_CTX* copy = EVP_MD_CTX_new();
      unsigned int length = 0;
      if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, m_evp) != 1 || EVP_DigestFinal_ex(copy, m_digest, &length) != 1) {
        // On failure the digest becomes all zeros, so no earlier or half-written one is shown.
        std::memset(m_digest, 0, sizeof m_digest);
      }
      EVP_MD_CTX_free(copy);
    } else {
      // Pad and count on the side, then put the state back.
      uint32_t state[4], count[2];
      uint8_t buffer[64];
      std::memcpy(state, m_state, sizeof state);
      std::memcpy(count, m_count, sizeof count);
      std::memcpy(buffer, m_buffer, sizeof buffer);
      uint8_t lengthBytes[8];
      // The length is saved before padding, because UpdateOwn counts the padding bytes too.
      StoreLe32(lengthBytes, m_count[0]);
      StoreLe32(lengthBytes + 4, m_count[1]);
      size_t index = (m_count[0] >> 3) & 0x3f;
      // Padding brings the length to 56 modulo 64, leaving room for the 8 length bytes. "abc" has
      // index 3 and gets 53 bytes, 64 in all with the length; index 56 has no room left and gets
      // 64, the most kPadding holds.
      size_t padLength = index < 56 ? 56 - index : 120 - index;
      static const uint8_t kPadding[64] = {0x80};
      UpdateOwn(kPadding, padLength);
      // These 8 bytes complete the last block, so its Transform has run before m_state is read.
      UpdateOwn(lengthBytes, 8);
      for (int i = 0; i < 4; ++i) StoreLe32(m_digest + 4 * i, m_state[i]);
      std::memcpy(m_state, state, sizeof state);
      std::memcpy(m_count, count, sizeof count);
      std::memcpy(m_buffer, buffer, sizeof buffer);
    }
    m_finalized = true;
  }
  return ToHex(m_digest, sizeof m_digest);
}

void Md5Hex(const std::string& text, std::string& out) { Md5Hex(text, out, nullptr); }

void Md5Hex(const std::string& text, std::string& out, OSSL_LIB_CTX* libraryContext) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = false;
  EVP_MD* md = EVP_MD_fetch(libraryContext, "MD5", nullptr);
  EVP_MD_CTX* context = md != nullptr ? EVP_MD_CTX_new() : nullptr;
  if (context != nullptr) {
    // The length test makes sure that out gets exactly 32 digits.
    ok = EVP_DigestInit_ex(context, md, nullptr) == 1 && EVP_DigestUpdate(context, text.data(), text.size()) == 1 &&
         EVP_DigestFinal_ex(context, digest, &length) == 1 && length == 16;
  }
  EVP_MD_CTX_free(context);
  EVP_MD_free(md);
  if (ok) {
    out = ToHex(digest, length);
    return;
  }
  // No MD5 in this OpenSSL configuration: the digest is still owed.
  Md5 fallback(libraryContext);
  // Md5 tries the same library context again and uses its own transform when that offers no MD5.
  fallback.UpdateString(text);
  out = fallback.HexDigest();
}
