// Events, result texts, settings defaults and normalisation, log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "downloader/downloader.h"
#include "downloader_test_util.h"
#include "log.h"

using namespace DOWNLOADER;
using Clock = std::chrono::steady_clock;

namespace {

// Exercises the downloader's pieces that need no server: the event, the result texts, the settings
// and the log function. Each settings test builds its own Downloader, calls a setter and reads the
// stored value back through the getter, since a setter may report success and still store another
// value. The event tests measure elapsed time with this helper, which cuts to whole milliseconds.
// The log test installs a debug sink that belongs to no object, so it has to take it out again.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(DownloaderEvent, WaitReportsSetAtOnceAndTimesOutWhenClear) {
  Event set(true);
  auto t0 = Clock::now();
  EXPECT_TRUE(set.wait(1000));
  EXPECT_LT(MsSince(t0), 50);

  Event clear;
  t0 = Clock::now();
  EXPECT_FALSE(clear.wait(50));
  // The bound is 45 and not 50 because the helper rounds down: a wait of 49.9 ms reads as 49.
  EXPECT_GE(MsSince(t0), 45);
  EXPECT_FALSE(clear.wait(0));
  clear.set();
  EXPECT_TRUE(clear.isSetted());
  clear.unset();
  EXPECT_FALSE(clear.isSetted());
}

TEST(DownloaderEvent, SetFromAnotherThreadWakesAWaiterAtOnce) {
  Event event;
  auto t0 = Clock::now();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    event.set();
  });
  EXPECT_TRUE(event.wait(500));
  EXPECT_LT(MsSince(t0), 200);  // not at the end of the 500 ms
  // The thread uses the local event by reference, and destroying an unjoined std::thread ends the
  // process, so the checks above are EXPECT, which carry on to this join.
  setter.join();
}

TEST(DownloaderResult, TextsOfKnownAndUnknownCodes) {
  // Codes 10034, 10035 and -1 share the text of 10001, so a caller can't tell them apart by text
  // and has to look at the code.
  struct Row {
    int code;
    const char* text;
  } rows[] = {
      {0, "SUCCESSED"},         {10001, "UNKNOWN_ERROR"},         {10011, "ALREADY_DOWNLOADING"},
      {10012, "CANCELED"},      {10028, "SLICE_DOWNLOAD_FAILED"}, {10033, "REDIRECT_URL_DIFFERENT"},
      {10034, "UNKNOWN_ERROR"}, {10035, "UNKNOWN_ERROR"},         {-1, "UNKNOWN_ERROR"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(GetResultString(row.code), row.text);
  }
}

TEST(DownloaderSettings, FreshObjectDefaults) {
  Downloader d;
  EXPECT_EQ(d.threadNum(), 1);
  EXPECT_EQ(d.diskCacheSize(), 20971520);
  EXPECT_EQ(d.maxDownloadSpeed(), -1);
  EXPECT_EQ(d.currentDownloadSpeed(), 0);
  EXPECT_EQ(d.tmpFileExpiredTime(), -1);
  EXPECT_EQ(d.fetchFileInfoRetryTimes(), 1);
  EXPECT_EQ(d.networkConnectionTimeout(), 3000);
  SlicePolicy policy;
  // The 99 here and the "x" below are there to be overwritten: a getter that left its output
  // arguments alone would fail.
  int64_t value = 99;
  d.slicePolicy(policy, value);
  EXPECT_EQ(policy, SLICE_AUTO);
  EXPECT_EQ(value, 0);
  HashVerifyPolicy hp;
  HashType ht;
  std::string hash = "x";
  d.hashVerifyPolicy(hp, ht, hash);
  EXPECT_EQ(hp, VERIFY_ALWAYS);
  EXPECT_EQ(ht, HASH_MD5);
  EXPECT_EQ(hash, "");
  EXPECT_TRUE(d.redirectedUrlCheckEnabled());
  EXPECT_FALSE(d.contentMd5Enabled());
  EXPECT_EQ(d.state(), IDLE);
  EXPECT_EQ(d.originFileSize(), -1);
  EXPECT_EQ(d.url(), "");
  EXPECT_EQ(d.stopEvent(), nullptr);
}

TEST(DownloaderSettings, SettersNormaliseOrRefuse) {
  Downloader d;
  EXPECT_EQ(d.setThreadNum(0), SUCCESSED);
  EXPECT_EQ(d.threadNum(), 1);
  EXPECT_EQ(d.setThreadNum(100), SUCCESSED);
  EXPECT_EQ(d.threadNum(), 100);
  // Zero threads is raised to 1 and 100 is the highest count accepted; 101 is refused and the
  // earlier 100 stays in force.
  EXPECT_EQ(d.setThreadNum(101), INVALID_THREAD_NUM);
  EXPECT_EQ(d.threadNum(), 100);

  EXPECT_EQ(d.setNetworkConnectionTimeout(-1), SUCCESSED);
  EXPECT_EQ(d.networkConnectionTimeout(), 3000);
  EXPECT_EQ(d.setFetchFileInfoRetryTimes(0), SUCCESSED);
  EXPECT_EQ(d.fetchFileInfoRetryTimes(), 1);
  EXPECT_EQ(d.setTmpFileExpiredTime(-7), SUCCESSED);
  EXPECT_EQ(d.tmpFileExpiredTime(), -7);
  EXPECT_EQ(d.setDiskCacheSize(-5), SUCCESSED);
  EXPECT_EQ(d.diskCacheSize(), 0);
  // Setting 5000 first makes sure the -1 comes from this call and is not left from the default or
  // the previous round.
  for (int speed : {0, -3}) {
    d.setMaxDownloadSpeed(5000);
    EXPECT_EQ(d.setMaxDownloadSpeed(speed), SUCCESSED);
    EXPECT_EQ(d.maxDownloadSpeed(), -1);
  }

  // The rows share one Downloader and depend on their order: the refused last row expects what the
  // SLICE_DIRECT row stored. A fixed size of 0 becomes 10485760 (10 MiB), a count of -5 becomes 1,
  // automatic slicing drops the 7, and SLICE_DIRECT keeps -9 unchanged.
  struct Row {
    SlicePolicy policy;
    int64_t value;
    Result result;
    SlicePolicy storedPolicy;
    int64_t storedValue;
  } rows[] = {
      {SLICE_FIXED_SIZE, 0, SUCCESSED, SLICE_FIXED_SIZE, 10485760},
      {SLICE_FIXED_COUNT, -5, SUCCESSED, SLICE_FIXED_COUNT, 1},
      {SLICE_AUTO, 7, SUCCESSED, SLICE_AUTO, 0},
      {SLICE_DIRECT, -9, SUCCESSED, SLICE_DIRECT, -9},
      {static_cast<SlicePolicy>(4), 3, INVALID_SLICE_POLICY, SLICE_DIRECT, -9},  // keeps the previous row
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.policy);
    EXPECT_EQ(d.setSlicePolicy(row.policy, row.value), row.result);
    SlicePolicy policy;
    int64_t value;
    d.slicePolicy(policy, value);
    EXPECT_EQ(policy, row.storedPolicy);
    EXPECT_EQ(value, row.storedValue);
  }

  EXPECT_EQ(d.setHashVerifyPolicy(VERIFY_NEVER, HASH_SHA256, "AB"), SUCCESSED);
  HashVerifyPolicy hp;
  HashType ht;
  std::string hash;
  d.hashVerifyPolicy(hp, ht, hash);
  EXPECT_EQ(hp, VERIFY_NEVER);
  EXPECT_EQ(ht, HASH_SHA256);
  EXPECT_EQ(hash, "AB");
}

TEST(DownloaderLog, LongLinesArriveWholeAndEveryLineReachesTheDebugSink) {
  std::vector<std::string> debugLines;
  SetDebugSink([&](const std::string& line) { debugLines.push_back(line); });
  dltest::LogCapture capture;
  std::string longText(3000, 'x');
  DownloaderLog(capture.sink(), "[downloader] %s|", longText.c_str());
  // An empty LogOutput is allowed. This line reaches the debug sink alone, which is why the
  // capture ends with two lines and the debug sink with three.
  DownloaderLog(LogOutput(), "[downloader] no callback");
  // Server text is an argument, never the format.
  const char* serverText = "%s%n%s";
  DownloaderLog(capture.sink(), "[downloader] %s", serverText);
  // The sink writes into the local debugLines by reference, so it must be removed before the
  // vector goes out of scope.
  SetDebugSink(nullptr);

  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], "[downloader] " + longText + "|");
  EXPECT_EQ(capture.lines()[1], "[downloader] %s%n%s");
  ASSERT_EQ(debugLines.size(), 3u);
  EXPECT_EQ(debugLines[1], "[downloader] no callback");
}
