// Digests against known values and the system's tools; the verification policy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "digests.h"
#include "downloader_test_util.h"
#include "slice.h"
#include "slice_manager.h"
#include "target_file.h"
#include "tests/support/download_server.h"

using namespace DOWNLOADER;

namespace {

using HashFn = int (*)(const std::string&, DownloaderContext*, std::string&);
using StreamFn = int (*)(FILE*, DownloaderContext*, std::string&);

// Checks the four digests, by path and by stream, and then how SliceManager uses them to accept or
// reject a finished temp file. The table drives one loop over all algorithms, comparing with fixed
// texts and, where a tool is named, with that program's output. The verification tests go through
// VerifyCase, which fills a real temp file and lets each test change the context before calling
// verify or finish. Cancelling reaches a running hash through the context's events, so those tests
// set an event and expect CANCELED.
struct Algo {
  const char* name;
  HashFn byPath;
  StreamFn byStream;
  const char* tool;  // the coreutils program, or nullptr
  const char* empty;
  const char* abc;
};

// The expected texts are lower-case hex at full width, so the crc32 of an empty file is eight
// zeros and not a single 0.
const Algo kAlgos[] = {
    {"md5", HashFileMd5, HashStreamMd5, "md5sum", "d41d8cd98f00b204e9800998ecf8427e",
     "900150983cd24fb0d6963f7d28e17f72"},
    {"crc32", HashFileCrc32, HashStreamCrc32, nullptr, "00000000", "352441c2"},
    {"sha1", HashFileSha1, HashStreamSha1, "sha1sum", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha256", HashFileSha256, HashStreamSha256, "sha256sum",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
};

// Runs the tool through the shell and keeps what stands before the first space, as the tools print
// the digest and then the file name. The single quotes hold a path with spaces together. If the
// tool can't be run the result is an empty string, which fails the caller's comparison instead of
// passing it.
std::string ToolDigest(const char* tool, const std::string& path) {
  std::string cmd = std::string(tool) + " '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  char buf[256] = {0};
  size_t n = std::fread(buf, 1, sizeof(buf) - 1, p);
  ::pclose(p);
  std::string out(buf, n);
  return out.substr(0, out.find(' '));
}

}  // namespace

TEST(DownloaderDigest, KnownValuesAndSystemTools) {
  const std::string dir = testsupport::MakeTempDir("digest");
  testsupport::WriteFile(dir + "/empty", "");
  testsupport::WriteFile(dir + "/abc", "abc");
  testsupport::WriteFile(dir + "/check", "123456789");
  // One MiB makes md5 and both SHA digests run over many of their 64-byte blocks, where "abc" fits
  // into one.
  testsupport::WriteFile(dir + "/random", testsupport::MakeTestBytes(1 << 20, 7));
  for (const Algo& algo : kAlgos) {
    SCOPED_TRACE(algo.name);
    std::string out;
    EXPECT_EQ(algo.byPath(dir + "/empty", nullptr, out), 0);
    EXPECT_EQ(out, algo.empty);
    EXPECT_EQ(algo.byPath(dir + "/abc", nullptr, out), 0);
    EXPECT_EQ(out, algo.abc);
    if (algo.tool != nullptr) {
      EXPECT_EQ(algo.byPath(dir + "/random", nullptr, out), 0);
      EXPECT_EQ(out, ToolDigest(algo.tool, dir + "/random"));
    }
    // By stream: from offset 0 whatever the position, left open at the end.
    FILE* f = std::fopen((dir + "/abc").c_str(), "rb");
    // From position 2 only "c" would be hashed, so the digest of "abc" proves the rewind. The
    // position 3 read afterwards shows that the stream is still open and was read to its end.
    std::fseek(f, 2, SEEK_SET);
    std::string streamOut;
    EXPECT_EQ(algo.byStream(f, nullptr, streamOut), 0);
    EXPECT_EQ(streamOut, algo.abc);
    EXPECT_EQ(std::ftell(f), 3);
    std::fclose(f);

    // Both a missing file and a null stream must fail without touching the output string, so
    // callers may keep an earlier value in it.
    std::string untouched = "keep";
    EXPECT_EQ(algo.byPath(dir + "/missing", nullptr, untouched), CALCULATE_HASH_FAILED);
    EXPECT_EQ(algo.byStream(nullptr, nullptr, untouched), CALCULATE_HASH_FAILED);
    EXPECT_EQ(untouched, "keep");
  }
  std::string crc;
  EXPECT_EQ(HashFileCrc32(dir + "/check", nullptr, crc), 0);
  EXPECT_EQ(crc, "cbf43926");
  CSHA1 sha1;
  sha1.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
  sha1.Final();
  // Forty hex digits and the terminating zero.
  char text[41];
  sha1.ReportHash(text);
  EXPECT_STREQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(DownloaderDigest, StopDuringALargeHashEndsWithinABlock) {
  const std::string path = testsupport::MakeTempDir("big") + "/sparse.bin";
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // A sparse file reads as zeros without taking a gigabyte of disk, and is long enough that the
  // hash should still be running when the stop comes after 100 ms.
  ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);  // 1 GiB, sparse
  ::close(fd);
  auto ctx = dltest::MakeContext();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx->doneEvent.set();
  });
  auto t0 = std::chrono::steady_clock::now();
  std::string out = "none";
  EXPECT_EQ(HashFileMd5(path, ctx.get(), out), CANCELED);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // The thread reads ctx by reference, so it has to end before ctx does.
  stopper.join();
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(out, "none");

  Event callerStop(true);
  // Clearing doneEvent first leaves the caller's own stopEvent as the only reason to cancel. It is
  // set before hashing begins, so this covers a stop that came early.
  ctx->doneEvent.unset();
  ctx->stopEvent = &callerStop;
  FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(HashStreamSha256(f, ctx.get(), out), CANCELED);
  std::fclose(f);
}

namespace {

// A complete 5-byte temp file "hello" (md5 5d41402abc4b2a76b9719d911017c592)
// with a reader that counts whether the file was hashed.
struct VerifyCase {
  std::unique_ptr<DownloaderContext> ctx = dltest::MakeContext();
  std::shared_ptr<SliceManager> mgr;
  dltest::LogCapture verbose, errors;
  VerifyCase(bool sizeKnown, const std::string& contentMd5) {
    ctx->verboseOutput = verbose.sink();
    ctx->errorOutput = errors.sink();
    mgr = std::make_shared<SliceManager>(ctx.get(), "");
    mgr->setFileSize(5);
    // ASSERT macros return from the function, which a constructor does not allow, so a failure
    // here is only recorded.
    EXPECT_EQ(mgr->createSlices(true), SUCCESSED);
    mgr->slices()[0]->write("hello", 5);
    // The plan needs the real size when it is made, so the size is turned to unknown only after
    // the slice has been filled.
    if (!sizeKnown) mgr->setFileSize(-1);
    mgr->setContentMd5(contentMd5);
  }
  // Reads the log because the result alone can't tell a hash that passed from one that was never
  // calculated. Two messages count: verify may hash for the caller's hash or for the Content-MD5.
  bool hashed() const {
    return verbose.contains("Start calculate temp file hash") || verbose.contains("Start calculate temp file md5");
  }
};

const char kHelloMd5[] = "5d41402abc4b2a76b9719d911017c592";

}  // namespace

TEST(DownloaderVerify, PolicyTable) {
  // With a hash set, policy 0 checks it in every case, 1 only while the size is unknown, and 2 and
  // the undefined 7 not at all.
  for (int policy : {0, 1, 2, 7}) {
    for (bool sizeKnown : {true, false}) {
      for (bool hashSet : {true, false}) {
        for (bool contentMd5On : {true, false}) {
          SCOPED_TRACE(::testing::Message() << "policy " << policy << " size " << sizeKnown << " hash " << hashSet
                                            << " content-md5 " << contentMd5On);
          // Wrong values everywhere: a check that runs must fail.
          VerifyCase c(sizeKnown, "00000000000000000000000000000000");
          c.ctx->hashVerifyPolicy = static_cast<HashVerifyPolicy>(policy);
          c.ctx->hash = hashSet ? "ffffffffffffffffffffffffffffffff" : "";
          c.ctx->contentMd5Check = contentMd5On;
          bool expectHash;
          // A caller's hash displaces the Content-MD5 even when the policy then skips it. With
          // policy 1, a known size and both values wrong, nothing is hashed and verify succeeds;
          // without the caller's hash the same policy fails on the Content-MD5.
          if (hashSet)
            expectHash = policy == 0 || (policy == 1 && !sizeKnown);
          else
            expectHash = contentMd5On;
          Result r = c.mgr->verify(false);
          EXPECT_EQ(c.hashed(), expectHash);
          EXPECT_EQ(r, expectHash ? HASH_VERIFY_NOT_PASS : SUCCESSED);
        }
      }
    }
  }
}

TEST(DownloaderVerify, OutcomesAndMessages) {
  {
    VerifyCase c(true, "");
    c.ctx->hash = "5D41402ABC4B2A76B9719D911017C592";  // upper case passes
    EXPECT_EQ(c.mgr->verify(false), SUCCESSED);
    EXPECT_TRUE(c.verbose.contains(std::string("[downloader] Temp file hash: ") + kHelloMd5));
  }
  {
    VerifyCase c(true, "");
    c.ctx->hash = "abc";
    // A hash type outside the known ones is a failure to calculate, not a mismatch, although "abc"
    // could not have matched either.
    c.ctx->hashType = static_cast<HashType>(4);
    EXPECT_EQ(c.mgr->verify(false), CALCULATE_HASH_FAILED);
    EXPECT_TRUE(c.errors.contains("[downloader] Calculate temp file hash failed."));
  }
  {
    VerifyCase c(true, "0123");
    c.ctx->contentMd5Check = true;
    EXPECT_EQ(c.mgr->verify(false), HASH_VERIFY_NOT_PASS);
    // A Content-MD5 mismatch gives the same result code as a caller's hash would, but this error
    // line must not appear for it.
    EXPECT_FALSE(c.errors.contains("hash verify not pass"));
  }
  {
    VerifyCase c(true, std::string(kHelloMd5));
    c.ctx->contentMd5Check = true;
    EXPECT_EQ(c.mgr->verify(false), SUCCESSED);
  }
  {
    VerifyCase c(true, "");
    c.mgr->setFileSize(6);  // one byte short
    // The argument true silences the size error: the same five of six bytes fail both times, but
    // only the call with false logs a line.
    EXPECT_EQ(c.mgr->verify(true), SLICE_DOWNLOAD_FAILED);
    EXPECT_TRUE(c.errors.lines().empty());
    EXPECT_EQ(c.mgr->verify(false), SLICE_DOWNLOAD_FAILED);
    EXPECT_TRUE(c.errors.contains("[downloader] Slice total size error.origin_file_size=6,totalDownloaded=5."));
    c.mgr->setFileSize(4);  // more bytes than the file holds is wrong too
    EXPECT_EQ(c.mgr->verify(true), SLICE_DOWNLOAD_FAILED);
  }
}

TEST(DownloaderVerify, FailedHashOfACompleteFileDiscardsBothFiles) {
  VerifyCase c(true, "");
  c.ctx->hash = "ffffffffffffffffffffffffffffffff";
  // Puts an index on disk beforehand, so that its absence after finish means it was removed.
  ASSERT_TRUE(c.mgr->saveIndex());
  EXPECT_EQ(c.mgr->finish(true), HASH_VERIFY_NOT_PASS);
  EXPECT_NE(::access((c.ctx->targetFilePath + ".tmp").c_str(), F_OK), 0);
  EXPECT_NE(::access((c.ctx->targetFilePath + ".dlindex").c_str(), F_OK), 0);
  EXPECT_NE(::access(c.ctx->targetFilePath.c_str(), F_OK), 0);
}
