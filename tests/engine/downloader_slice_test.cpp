// Slices (range text, cache, clipping, completeness) and the file helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "downloader_test_util.h"
#include "file_util.h"
#include "slice.h"
#include "slice_manager.h"
#include "target_file.h"

using namespace DOWNLOADER;

namespace {

// Declare the guard before the slices that start on its handle: locals are destroyed in reverse
// order, so the multi handle then outlives them.
struct MultiGuard {
  CURLM* multi = curl_multi_init();
  ~MultiGuard() { curl_multi_cleanup(multi); }
};

// A manager with a pre-sized temp file of `size` bytes and no plan.
std::shared_ptr<SliceManager> ManagerWithFile(DownloaderContext* ctx, int64_t size) {
  auto mgr = std::make_shared<SliceManager>(ctx, "");
  // The size has to be known first, because the file made by the next call is sized from it.
  mgr->setFileSize(size);
  EXPECT_EQ(mgr->createSlices(true), SUCCESSED);
  return mgr;
}

}  // namespace

TEST(DownloaderSlice, RangeTextAsksOnlyForMissingBytes) {
  auto ctx = dltest::MakeContext();
  dltest::LogCapture verbose;
  ctx->verboseOutput = verbose.sink();
  auto mgr = ManagerWithFile(ctx.get(), 200);
  MultiGuard guard;
  {
    Slice closed(0, 0, 9, 4, mgr);
    ASSERT_EQ(closed.start(guard.multi, 0, -1, ""), SUCCESSED);
    Slice open(1, 0, -1, 100, mgr);
    ASSERT_EQ(open.start(guard.multi, 0, -1, ""), SUCCESSED);
    EXPECT_EQ(closed.status(), 2);
    // Both handles leave the multi handle while it still exists; the guard cleans it up only at
    // the end of the test.
    closed.releaseHandle(guard.multi);
    open.releaseHandle(guard.multi);
  }
  // The closed slice covers 0 to 9 and holds 4 bytes, so it asks for 0 + 4 = 4 up to 9, both ends
  // included. The open one has no end to name and resumes at 0 + 100.
  EXPECT_TRUE(verbose.contains("[downloader] CURLOPT_RANGE: 4-9."));
  EXPECT_TRUE(verbose.contains("[downloader] CURLOPT_RESUME_FROM_LARGE: 100."));
}

TEST(DownloaderSlice, CacheOfEightWithChunksFiveFiveTwenty) {
  auto ctx = dltest::MakeContext();
  auto mgr = ManagerWithFile(ctx.get(), 100);
  MultiGuard guard;
  Slice slice(0, 10, 99, 0, mgr);
  ASSERT_EQ(slice.start(guard.multi, 8, -1, ""), SUCCESSED);
  auto file = mgr->targetFile();
  const std::string data = std::string("abcdefghijklmnopqrstuvwxyz0123");

  // Five bytes fit the cache of 8, so they stay in memory and the file sees no call.
  EXPECT_EQ(slice.write(data.data(), 5), 5);
  EXPECT_EQ(file->writeCalls(), 0);
  EXPECT_EQ(slice.cached(), 5);
  // 5 + 5 would overflow the 8, so the cached five are written first and the new five take their
  // place. Capacity counts only what has reached the file, hence 5.
  EXPECT_EQ(slice.write(data.data() + 5, 5), 5);
  EXPECT_EQ(file->writeCalls(), 1);
  EXPECT_EQ(slice.capacity(), 5);
  EXPECT_EQ(slice.cached(), 5);
  // Twenty bytes can never fit the cache. The older five must still go out first to keep the file
  // in order, giving 5 + 5 + 20 = 30 stored.
  EXPECT_EQ(slice.write(data.data() + 10, 20), 20);
  EXPECT_EQ(file->writeCalls(), 3);  // the cached 5, then the 20 straight through
  EXPECT_EQ(slice.capacity(), 30);
  EXPECT_EQ(slice.cached(), 0);
  slice.releaseHandle(guard.multi);
  // Closed before reading back, so that nothing still buffered in the handle is missed.
  file->close();
  EXPECT_EQ(testsupport::ReadFile(file->path()).substr(10, 30), data);
}

TEST(DownloaderSlice, WithoutCacheEveryChunkLandsAtItsOffset) {
  auto ctx = dltest::MakeContext();
  auto mgr = ManagerWithFile(ctx.get(), 20);
  Slice slice(0, 4, 11, 0, mgr);  // no start: no cache
  EXPECT_EQ(slice.write("abc", 3), 3);
  // The second chunk starts where the first ended, at 4 + 3 = 7.
  EXPECT_EQ(slice.write("de", 2), 2);
  EXPECT_EQ(mgr->targetFile()->writeCalls(), 2);
  mgr->targetFile()->close();
  std::string bytes = testsupport::ReadFile(mgr->targetFile()->path());
  EXPECT_EQ(bytes.substr(4, 5), "abcde");
  // The byte just before the slice stays zero, which catches a write that starts one too early.
  EXPECT_EQ(bytes[3], '\0');
}

TEST(DownloaderSlice, WriteNeverStoresPastTheSliceEnd) {
  auto ctx = dltest::MakeContext();
  auto mgr = ManagerWithFile(ctx.get(), 10);
  Slice middle(0, 2, 5, 0, mgr);
  // Offsets 2 to 5 hold four bytes, so ABCD is stored and EFGH refused. libcurl treats a count
  // below the one it passed as a write error.
  EXPECT_EQ(middle.write("ABCDEFGH", 8), 4);  // short count: the transfer must fail
  EXPECT_TRUE(middle.isFinished());
  EXPECT_EQ(middle.write("Z", 1), 0);
  Slice last(1, 6, -1, 0, mgr);  // open-ended: the file's last byte is its end
  EXPECT_EQ(last.write("wxyz!!", 6), 4);
  mgr->targetFile()->close();
  // The explicit length is needed because the text begins with zero bytes, where a plain C string
  // would end.
  EXPECT_EQ(testsupport::ReadFile(mgr->targetFile()->path()), std::string("\0\0ABCDwxyz", 10));
}

TEST(DownloaderSlice, CompletenessNeedsAKnownSize) {
  auto ctx = dltest::MakeContext();
  auto mgr = std::make_shared<SliceManager>(ctx.get(), "");
  // Start 40 plus 60 held bytes reaches 100, which proves nothing until the file size is known to
  // be 100. With 59 bytes the slice ends one short.
  Slice open(0, 40, -1, 60, mgr);
  EXPECT_FALSE(open.isFinished());  // size unknown
  mgr->setFileSize(100);
  EXPECT_TRUE(open.isFinished());
  Slice partial(1, 40, -1, 59, mgr);
  EXPECT_FALSE(partial.isFinished());
}

TEST(DownloaderSlice, WriteWithoutOwnerOrFileStoresNothing) {
  auto ctx = dltest::MakeContext();
  auto mgr = std::make_shared<SliceManager>(ctx.get(), "");
  Slice slice(0, 0, 9, 0, mgr);
  EXPECT_EQ(slice.write("abc", 3), 0);  // no temp file yet
  // With its manager gone, the slice must still answer 0 instead of reaching through a dead owner.
  mgr.reset();
  EXPECT_EQ(slice.write("abc", 3), 0);
}

TEST(DownloaderFiles, ParentPathSplitsOnBothSeparators) {
  struct Row {
    const char* path;
    const char* parent;
  } rows[] = {
      {"file.bin", ""},
      {"/tmp/a/file.bin", "/tmp/a"},
      {"C:\\games\\file.bin", "C:\\games"},
      {"dir/sub\\file.bin", "dir/sub"},
  };
  // The last separator of either kind makes the cut, so the mixed path keeps its forward slash; a
  // bare name gives an empty parent.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(GetParentPath(row.path), row.parent);
  }
}

TEST(DownloaderFiles, CreateFileWithSizeMakesFoldersAndExactSizes) {
  const std::string dir = testsupport::MakeTempDir("files");
  FILE* five = CreateFileWithSize(dir + "/new/sub/five.bin", 5);
  ASSERT_NE(five, nullptr);
  // The file already has its full length, yet the position is back at the start for the first
  // write.
  EXPECT_EQ(ftello(five), 0);
  std::fclose(five);
  EXPECT_EQ(testsupport::ReadFile(dir + "/new/sub/five.bin"), std::string(5, '\0'));

  testsupport::WriteFile(dir + "/old.bin", "old content");
  bool created = false;
  // Size 0 returns no handle even on success. Only the flag tells the caller that the file was
  // made, here by emptying the old one.
  EXPECT_EQ(CreateFileWithSize(dir + "/old.bin", 0, &created), nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(testsupport::ReadFile(dir + "/old.bin"), "");

  testsupport::WriteFile(dir + "/plain", "x");
  EXPECT_EQ(CreateFileWithSize(dir + "/plain/inner.bin", 5), nullptr);  // parent is a file
}

TEST(DownloaderFiles, SymlinksAndSpecialFilesAreNeverOpened) {
  const std::string dir = testsupport::MakeTempDir("links");
  const std::string victim = dir + "/victim";
  testsupport::WriteFile(victim, "precious");
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "/link").c_str()), 0);
  // Opening a FIFO can block until its other end is opened, so a helper that opened it blindly
  // could hang here.
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(CreateFileWithSize(dir + "/link", 100), nullptr);
  EXPECT_EQ(CreateEmptyFile(dir + "/link"), nullptr);
  EXPECT_EQ(OpenFileUtf8(dir + "/link", "rb+"), nullptr);
  EXPECT_EQ(CreateFileWithSize(dir + "/fifo", 10), nullptr);
  // Following the link would have resized or emptied the victim, so its unchanged text shows that
  // none of the three calls went through.
  EXPECT_EQ(testsupport::ReadFile(victim), "precious");
}
