#include "foundation/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <random>
#include <thread>

#include "tests/support/temp_home.h"
#include "tests/support/test_bytes.h"

namespace {

std::string OpensslMd5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

using testsupport::MakeTestBytes;

struct Rfc1321Case {
  const char* input;
  const char* digest;
};

const Rfc1321Case kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321SuiteThroughBothForms) {
  for (const auto& c : kRfc1321Suite) {
    SCOPED_TRACE(c.input);
    Md5 md5;
    md5.UpdateString(c.input);
    EXPECT_EQ(md5.HexDigest(), c.digest);
    EXPECT_EQ(md5.HexDigest(), c.digest) << "a second HexDigest must give the same text";

    std::string out = "previous text is replaced";
    Md5Hex(c.input, out);
    EXPECT_EQ(out, c.digest);
  }
}

TEST(Md5, Md5HexFallsBackWhenEvpHasNoMd5) {
  OSSL_LIB_CTX* noDigests = OSSL_LIB_CTX_new();
  ASSERT_NE(noDigests, nullptr);
  OSSL_PROVIDER* nullProvider = OSSL_PROVIDER_load(noDigests, "null");
  ASSERT_NE(nullProvider, nullptr);
  EVP_MD* md = EVP_MD_fetch(noDigests, "MD5", nullptr);
  EXPECT_EQ(md, nullptr) << "the test context must really lack MD5";
  EVP_MD_free(md);
  for (const auto& c : kRfc1321Suite) {
    std::string out;
    Md5Hex(c.input, out, noDigests);
    EXPECT_EQ(out, c.digest) << c.input;
  }
  OSSL_PROVIDER_unload(nullProvider);
  OSSL_LIB_CTX_free(noDigests);
}

TEST(Md5, PiecesOfAnySizeGiveTheSameDigest) {
  const std::string data = MakeTestBytes(5000, 7);
  const std::string expected = OpensslMd5(data);
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    Md5 md5;
    size_t at = 0;
    while (at < data.size()) {
      // Mostly small pieces so that every offset within a block is met, some large.
      size_t piece = (random() % 4 == 0) ? random() % 300 : random() % 70;
      piece = std::min(piece, data.size() - at);
      md5.Update(data.data() + at, piece);
      at += piece;
    }
    ASSERT_EQ(md5.HexDigest(), expected) << "round " << round;
  }
}

TEST(Md5, ResetStartsANewDigestAndHexDigestDoesNotDisturbTheContext) {
  Md5 md5;
  md5.UpdateString("first text");
  md5.HexDigest();
  md5.Reset();
  md5.UpdateString("abc");
  EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");

  Md5 split;
  split.UpdateString("a");
  EXPECT_EQ(split.HexDigest(), "0cc175b9c0f1b6a831c399e269772661");
  split.UpdateString("bc");
  EXPECT_EQ(split.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, FilesAroundTheReadSizeAreHashedWholeAndClosed) {
  const std::string folder = testsupport::MakeTempDir("md5");
  for (size_t size : {0u, 1u, 63u, 64u, 1023u, 1024u, 1025u, 2048u, 100000u, 1048575u, 1048576u, 1049601u}) {
    SCOPED_TRACE(size);
    const std::string path = folder + "/file" + std::to_string(size);
    const std::string bytes = MakeTestBytes(size, static_cast<unsigned>(size));
    ASSERT_TRUE(testsupport::WriteFile(path, bytes));
    std::ifstream stream(path, std::ios::binary);
    ASSERT_TRUE(stream.is_open());
    Md5 md5;
    md5.UpdateFromStream(stream);
    EXPECT_FALSE(stream.is_open());
    EXPECT_EQ(md5.HexDigest(), OpensslMd5(bytes));
  }
}

TEST(Md5, FailedStreamAddsNothingAndStaysOpen) {
  const std::string empty = "d41d8cd98f00b204e9800998ecf8427e";
  {
    std::ifstream missing(testsupport::TempRoot() + "/no-such-file", std::ios::binary);
    Md5 md5;
    md5.UpdateFromStream(missing);
    EXPECT_EQ(md5.HexDigest(), empty);
  }
  const std::string path = testsupport::TempRoot() + "/some.bin";
  ASSERT_TRUE(testsupport::WriteFile(path, "some bytes"));
  std::ifstream failed(path, std::ios::binary);
  failed.setstate(std::ios::failbit);
  Md5 md5;
  md5.UpdateString("abc");
  md5.UpdateFromStream(failed);
  EXPECT_TRUE(failed.is_open());
  EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, StopFlagStopsReadingClosesTheStreamAndSurvivesReset) {
  const std::string path = testsupport::TempRoot() + "/package.7z";
  ASSERT_TRUE(testsupport::WriteFile(path, MakeTestBytes(10000, 3)));
  Md5 md5;
  md5.m_stopDownload = true;
  md5.Reset();  // a worker resetting its context must not lose the window's stop
  EXPECT_TRUE(md5.m_stopDownload.load());

  std::ifstream stream(path, std::ios::binary);
  md5.UpdateFromStream(stream);
  EXPECT_FALSE(stream.is_open());
  EXPECT_EQ(md5.HexDigest(), "d41d8cd98f00b204e9800998ecf8427e") << "no block may be read once stopped";
}

// The game folder's files are hashed only when regular: a FIFO (never waited
// on), a link or a folder adds nothing and reports false; a stop set before
// adds no block of a regular file.
TEST(Md5, UpdateFromFileTakesOnlyRegularFiles) {
  const std::string dir = testsupport::MakeTempDir("md5file");
  const std::string bytes = MakeTestBytes((1 << 20) + 1500, 5);
  ASSERT_TRUE(testsupport::WriteFile(dir + "/file", bytes));
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink((dir + "/file").c_str(), (dir + "/link").c_str()), 0);
  const std::string empty = "d41d8cd98f00b204e9800998ecf8427e";
  struct Row {
    const char* name;
    bool read;
    int error;
    std::string digest;
  };
  const Row rows[] = {
      {"file", true, 0, OpensslMd5(bytes)}, {"fifo", false, EINVAL, empty},    {"link", false, ELOOP, empty},
      {"", false, EISDIR, empty},           {"missing", false, ENOENT, empty},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Md5 md5;
    errno = 0;
    const bool read = md5.UpdateFromFile(dir + "/" + row.name);
    const int error = read ? 0 : errno;
    EXPECT_EQ(read, row.read);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(md5.HexDigest(), row.digest);
  }
  Md5 stopped;
  stopped.m_stopDownload = true;
  EXPECT_TRUE(stopped.UpdateFromFile(dir + "/file"));
  EXPECT_EQ(stopped.HexDigest(), empty);
}

}  // namespace

// The stop flag set from another thread while a stream is hashed ends the call
// within one 1024-byte read: what was hashed is a prefix of whole 1024-byte
// reads, at most one read past what existed when the flag was set. A FIFO paces
// the hash without timing: the reader can take no byte the writer has not
// written, and a write returns only once the reader has taken all but a pipe's
// worth, so the reader is inside the call when the flag is set.
TEST(Md5, StopFlagSetWhileHashingEndsWithinOneRead) {
  constexpr size_t kRead = 1024;
  const std::string bytes = MakeTestBytes(size_t{4} << 20, 5);
  // The digest of every prefix of whole reads, to name the one that was hashed.
  std::map<std::string, size_t> prefixes;
  {
    Md5 all;
    prefixes[all.HexDigest()] = 0;
    for (size_t at = 0; at < bytes.size(); at += kRead) {
      all.Update(bytes.data() + at, kRead);
      prefixes[all.HexDigest()] = at + kRead;
    }
  }
  // Bytes written before the flag is set: inside the first large read, and
  // inside a later one.
  for (const size_t before : {size_t{300} << 10, (size_t{1} << 20) + (size_t{300} << 10)}) {
    SCOPED_TRACE(before);
    const std::string path = testsupport::TempRoot() + "/package-" + std::to_string(before) + ".fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    Md5 md5;
    std::atomic<bool> writerFailed{false};
    std::thread writer([&] {
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader's open
      if (fd < 0) {
        writerFailed = true;
        return;
      }
      // The smallest pipe: a finished write then says the most about the reader.
      fcntl(fd, F_SETPIPE_SZ, 4096);
      auto writeAll = [&](size_t from, size_t to) {
        while (from < to) {
          const ssize_t n = write(fd, bytes.data() + from, to - from);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return false;  // EPIPE once the reader has closed
          from += static_cast<size_t>(n);
        }
        return true;
      };
      if (!writeAll(0, before)) writerFailed = true;
      md5.m_stopDownload = true;
      writeAll(before, bytes.size());
      close(fd);
    });
    std::ifstream stream(path, std::ios::binary);
    md5.UpdateFromStream(stream);
    EXPECT_FALSE(stream.is_open());
    writer.join();
    ASSERT_FALSE(writerFailed);
    const auto hashed = prefixes.find(md5.HexDigest());
    ASSERT_NE(hashed, prefixes.end()) << "not a prefix of whole 1024-byte reads";
    EXPECT_LE(hashed->second, before + kRead) << "more than one read after the stop";
  }
}
