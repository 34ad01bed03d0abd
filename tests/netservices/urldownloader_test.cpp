/*
 * Runs UrlDownloaderCURL against servers in the test's own process and checks the file left on
 * disk, the downloader's error fields and the requests the server logged. StartServer offers the
 * fixture's content as game.7z, so a test that needs another size must replace content first.
 * Download blocks its caller, so tests that stop, cancel or re-limit a transfer use a second
 * thread and join it before reading plain results. An HTTP failure shows as its status with
 * m_serverError 1, a refused file as an errno with m_systemError 1, and a stop or cancel as 42,
 * libcurl's CURLE_ABORTED_BY_CALLBACK.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils.h"
#include "gamelauncher/common/netsettings.h"
#include "gamelauncher/common/urldownloadercurl.h"
#include "tests/netservices/net_fixture.h"
#include "tests/support/download_server.h"
#include "tests/support/net_util.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/temp_home.h"

namespace {

using testsupport::DownloadServer;
using Clock = std::chrono::steady_clock;

// One MiB leaves room for the 300000-byte prefixes and the 100000-byte cancel threshold to fall
// strictly inside the file. Tests that need a longer or shorter transfer replace content instead.
const size_t kFileSize = 1 << 20;

// Owner of the callbacks, as the windows are.
struct Owner {
  // No lock guards this vector, so it is read only after Download has returned.
  std::vector<int> percents;
  // Atomic because one thread sets it while the download polls OnCancel from another.
  std::atomic<bool> cancel{false};
  void OnPercent(int percent) { percents.push_back(percent); }
  bool OnCancel() { return cancel.load(); }
};

class UrlDownloaderTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    content = testsupport::MakeTestBytes(kFileSize, 7);
    dir = testsupport::MakeTempDir("pkg");
  }
  // The low-speed time belongs to the class and not to one downloader, so a value set in one test
  // would carry into the next without this reset.
  void TearDown() override {
    UrlDownloaderCURL::SetLowSpeedTimeForTest(0);
    NetTest::TearDown();
  }
  // Registers content as it is at this moment. False means either that the certificate was
  // refused, in which case Start is not reached, or that the server did not start.
  bool StartServer(DownloadServer& server, bool tls = false) {
    server.AddFile("game.7z", content);
    if (tls && !server.UseTls(pki().serverCert, pki().serverKey)) return false;
    return server.Start();
  }
  std::wstring W(const std::string& text) { return Utf8ToUnicode(text); }
  std::string content;
  std::string dir;
};

TEST_F(UrlDownloaderTest, ResumeTable) {
  const std::string prefix = content.substr(0, 300000);
  // Compared by its text through std::string. It is distinct from an empty local value, which
  // would create an empty file.
  const char* kNone = "<none>";
  struct Case {
    const char* name;
    bool tls;
    std::function<void(DownloadServer::Options&)> options;
    std::string local;
    bool ok;
    int errorCode;
    std::string expected;  // file afterwards
    int gets;
    // An empty range means the GET must ask for the whole file.
    std::string range;  // of the GET
  };
  // With 300000 bytes kept, the next missing byte has offset 300000, hence "bytes=300000-". When
  // the server ignores that range, the result must be exactly content, not the prefix followed by
  // a whole copy. When Content-Range disagrees with the offset, the download fails and the prefix
  // stays as it was, since bytes from another position would corrupt it.
  const std::vector<Case> cases = {
      {"complete file: no transfer", false, [](auto&) {}, content, true, 0, content, 0, ""},
      {"longer local file is replaced", false, [](auto&) {}, content + "tail", true, 0, content, 1, ""},
      {"prefix continues with a range", false, [](auto&) {}, prefix, true, 0, content, 1, "bytes=300000-"},
      {"prefix continues over TLS", true, [](auto&) {}, prefix, true, 0, content, 1, "bytes=300000-"},
      {"range ignored: starts over", false, [](auto& o) { o.ignoreRange = true; }, prefix, true, 0, content, 1,
       "bytes=300000-"},
      {"probe redirect with length 0", false, [](auto& o) { o.headRedirectLen0 = true; }, kNone, true, 0, content, 1,
       ""},
      {"unknown length: from 0", false, [](auto& o) { o.noLength = true; }, prefix, true, 0, content, 1, ""},
      {"Content-Range off the offset", false, [](auto& o) { o.badContentRange = true; }, prefix, false,
       CURLE_RANGE_ERROR, prefix, 1, "bytes=300000-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per row starts the request log and the GET count from zero.
    DownloadServer server;
    ASSERT_TRUE(StartServer(server, c.tls));
    server.Configure(c.options);
    // In the row without a local file nothing here makes "sub", so Download has to create the
    // folder itself.
    const std::string path = testsupport::MakeTempDir("resume") + "/sub/game.7z";
    if (c.local != kNone) {
      ASSERT_TRUE(testsupport::WriteFile(path, c.local));
    }
    UrlDownloaderCURL downloader;
    EXPECT_EQ(downloader.Download(W(server.FileUrl("game.7z")), W(path), 0), c.ok);
    EXPECT_EQ(downloader.m_errorCode, c.errorCode);
    // A plain comparison keeps a mismatch from printing a megabyte of bytes; the size is printed
    // in its place.
    EXPECT_TRUE(testsupport::ReadFile(path) == c.expected) << "size " << testsupport::ReadFile(path).size();
    EXPECT_EQ(server.CountRequests("GET"), c.gets);
    // The log also holds the probe sent before the GET, so the user agent is checked on both but
    // the range only on the GET.
    for (const auto& entry : server.Log()) {
      EXPECT_EQ(entry.userAgent, "varnel/1.0.0 (Windows; PC)");
      if (entry.method == "GET") {
        EXPECT_EQ(entry.range, c.range);
      }
    }
  }
}

// Runs fn on a thread of its own whose file-system identity is nobody's when
// the process is root (root unlinks in any folder; the identity and the
// capabilities it drops are the thread's only).
void AsUnprivilegedThread(const std::function<void()>& fn) {
  std::thread worker([&] {
    // Without root the folder's permission bits already apply, so fn runs under the unchanged
    // identity.
    const bool root = geteuid() == 0;
    if (root) {
      setfsgid(65534);
      // Moving the file-system uid away from 0 makes Linux drop the thread's file-related
      // capabilities, and from then on a folder without write permission really refuses.
      setfsuid(65534);
    }
    fn();
    if (root) {
      setfsuid(0);
      setfsgid(0);
    }
  });
  // Joining here keeps fn's by-reference captures valid and makes its result visible to the
  // caller.
  worker.join();
}

// A link planted at the target is replaced by a new file: its target is never
// resumed, written or taken as the finished download. One that cannot be
// removed fails with the system's reason, as any other refused target does.
TEST_F(UrlDownloaderTest, PlantedLinkAtTheTargetIsReplaced) {
  DownloadServer server;
  ASSERT_TRUE(StartServer(server));
  struct Case {
    const char* name;
    std::string victimBytes;
    bool lockedFolder;  // the folder cannot be written: the link stays
  };
  // If the link were followed, 1000 bytes would look like a prefix to resume and kFileSize bytes
  // like a finished download. The two lengths cover both mistakes.
  const std::vector<Case> cases = {
      {"shorter than the file", content.substr(0, 1000), false},
      {"as long as the file", std::string(kFileSize, 'v'), false},
      {"in a folder the process cannot write", content.substr(0, 1000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = testsupport::MakeTempDir("links");
    const std::string path = folder + "/game.7z";
    const std::string victim = testsupport::MakeTempDir("victim") + "/precious";
    ASSERT_TRUE(testsupport::WriteFile(victim, c.victimBytes));
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    UrlDownloaderCURL downloader;
    if (!c.lockedFolder) {
      EXPECT_TRUE(downloader.Download(W(server.FileUrl("game.7z")), W(path), 0));
      EXPECT_TRUE(testsupport::ReadFile(victim) == c.victimBytes);
      // symlink_status looks at the path itself; status would follow a surviving link and also
      // report a regular file.
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
      EXPECT_TRUE(testsupport::ReadFile(path) == content);
      continue;
    }
    // The unprivileged identity must be able to pass through the root folder, so that the refusal
    // comes from the locked folder and not from a parent.
    ASSERT_EQ(chmod(testsupport::TempRoot().c_str(), 0755), 0);
    // Read and search stay allowed but write does not, so the link can be seen but not unlinked.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    bool ok = true;
    AsUnprivilegedThread([&] { ok = downloader.Download(W(server.FileUrl("game.7z")), W(path), 0); });
    chmod(folder.c_str(), 0755);
    EXPECT_FALSE(ok);
    EXPECT_EQ(downloader.m_errorCode, EACCES);
    EXPECT_EQ(downloader.m_systemError, 1);
    EXPECT_EQ(downloader.m_serverError, 0);
    // The value -1 lies outside libcurl's result codes: the failure came before any transfer had a
    // result.
    EXPECT_EQ(downloader.CurlResult(), -1);
    EXPECT_EQ(downloader.m_errorText, Utf8ToUnicode(strerror(EACCES)) + L": " + W(path));
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(path)));
    EXPECT_TRUE(testsupport::ReadFile(victim) == c.victimBytes);
    EXPECT_EQ(server.CountRequests("GET"), 2);  // the two replaced links' downloads only
  }
}

// One downloader serves both failures, so the second must overwrite the error fields of the first.
// The first fails at the probe, the second at the GET.
TEST_F(UrlDownloaderTest, ServerErrorsLeaveTheFileAlone) {
  DownloadServer server;
  ASSERT_TRUE(StartServer(server));
  const std::string path = dir + "/game.7z";

  server.Configure([](auto& o) { o.head404 = true; });
  UrlDownloaderCURL downloader;
  EXPECT_FALSE(downloader.Download(W(server.FileUrl("game.7z")), W(path), 0));
  EXPECT_EQ(downloader.m_errorCode, 404);
  EXPECT_EQ(downloader.m_serverError, 1);
  EXPECT_EQ(downloader.m_errorText, L"Download server error. (404)");
  EXPECT_EQ(server.CountRequests("GET"), 0);

  const std::string prefix = content.substr(0, 300000);
  ASSERT_TRUE(testsupport::WriteFile(path, prefix));
  // The probe has to succeed again, or the request would end there and the 503 on the GET would
  // not be reached. The body of that answer must not be appended to the kept prefix.
  server.Configure([](auto& o) {
    o.head404 = false;
    o.get503Body = true;
  });
  EXPECT_FALSE(downloader.Download(W(server.FileUrl("game.7z")), W(path), 0));
  EXPECT_EQ(downloader.m_errorCode, 503);
  EXPECT_EQ(downloader.m_serverError, 1);
  const std::wstring tail = L" Range: 300000.000000- ";
  // Stops the test on a short text, where the subtraction below would wrap around and substr would
  // throw.
  ASSERT_GE(downloader.m_errorText.size(), tail.size());
  EXPECT_EQ(downloader.m_errorText.substr(downloader.m_errorText.size() - tail.size()), tail);
  EXPECT_TRUE(testsupport::ReadFile(path) == prefix);
}

TEST_F(UrlDownloaderTest, CancelKeepsBytesAndNextDownloadResumes) {
  DownloadServer server;
  ASSERT_TRUE(StartServer(server));
  server.Configure([](auto& o) { o.throttleBytesPerSec = 400 * 1024; });
  const std::string path = dir + "/game.7z";
  // The query lets the test check that the error text names the URL without its parameters.
  const std::string url = server.FileUrl("game.7z") + "?token=s3cr3t";
  Owner owner;
  UrlDownloaderCURL downloader;
  downloader.SetCancelCallback(MakeMemberCallback(&owner, &Owner::OnCancel));
  // At 400 KiB/s the file takes about 2.5 s and passes 100000 bytes after about a quarter of a
  // second, so the cancel lands mid-transfer. The flag is set even if the wait runs out, so the
  // download is still told to end.
  std::thread canceller([&] {
    testsupport::WaitUntil([&] { return testsupport::ReadFile(path).size() > 100000; }, std::chrono::seconds(10));
    owner.cancel = true;
  });
  const bool ok = downloader.Download(W(url), W(path), 0);
  canceller.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(downloader.m_errorCode, 42);
  EXPECT_EQ(downloader.m_serverError, 0);
  EXPECT_NE(downloader.m_errorText.find(W(server.FileUrl("game.7z"))), std::wstring::npos);
  EXPECT_EQ(downloader.m_errorText.find(L"s3cr3t"), std::wstring::npos);
  // Measured after Download has returned, when the size is final, because the resumed request must
  // start at exactly this offset.
  const size_t kept = testsupport::ReadFile(path).size();
  EXPECT_GT(kept, 100000u);
  EXPECT_LT(kept, kFileSize);

  // The callback stays attached to the downloader, so a flag left true would cancel the second
  // download as well.
  owner.cancel = false;
  server.Configure([](auto& o) { o.throttleBytesPerSec = 0; });
  EXPECT_TRUE(downloader.Download(W(url), W(path), 0));
  EXPECT_EQ(server.Log().back().range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_TRUE(testsupport::ReadFile(path) == content);
}

TEST_F(UrlDownloaderTest, StopFromAnotherThreadEndsTransferAndProbe) {
  DownloadServer server;
  ASSERT_TRUE(StartServer(server));
  // At 100 KiB/s the file needs about 10 s, so an end within 2 s can only come from Stop.
  server.Configure([](auto& o) { o.throttleBytesPerSec = 100 * 1024; });
  testsupport::CaptureServer silent;
  ASSERT_TRUE(silent.Start());
  testsupport::CaptureScript stall;
  // The server leaves the probe unanswered, which makes Stop interrupt a wait in which no data
  // arrives.
  stall.mode = testsupport::CaptureScript::kStall;
  silent.SetScript(stall);

  struct Case {
    const char* name;
    std::string url;
  };
  for (const Case& c : {Case{"throttled transfer", server.FileUrl("game.7z")}, Case{"probe", silent.Url("/f/x")}}) {
    SCOPED_TRACE(c.name);
    const std::string path = testsupport::MakeTempDir("stop") + "/game.7z";
    // Taken with both servers already running and before the downloader exists, so their listening
    // sockets are not mistaken for a leak.
    const int baseline = testsupport::CountOpenFds();
    UrlDownloaderCURL downloader;
    std::atomic<bool> done{false};
    bool ok = true;
    std::thread worker([&] {
      ok = downloader.Download(W(c.url), W(path), 0);
      done = true;
    });
    // Gives the worker time to get into the transfer or the stalled probe. A stop before Download
    // begins is a different case with its own test.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto stopAt = Clock::now();
    downloader.Stop();
    // Opened while the worker winds down: a double close would take this number.
    int sentinel[2];
    ASSERT_EQ(pipe2(sentinel, O_CLOEXEC), 0);
    ASSERT_EQ(write(sentinel[1], "s", 1), 1);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return done.load(); }, std::chrono::seconds(2)));
    worker.join();
    EXPECT_LT(testsupport::MsSince(stopAt), 2000);
    EXPECT_FALSE(ok);
    EXPECT_EQ(downloader.m_errorCode, 42);
    char byte = 0;
    // Getting the same byte back shows that both pipe ends still belong to this test.
    EXPECT_EQ(read(sentinel[0], &byte, 1), 1);
    EXPECT_EQ(byte, 's');
    close(sentinel[0]);
    close(sentinel[1]);
    // The servers share the process, so their ends of the connections are counted too and may
    // close slightly later than the downloader's.
    EXPECT_TRUE(
        testsupport::WaitUntil([&] { return testsupport::CountOpenFds() <= baseline; }, std::chrono::seconds(3)))
        << testsupport::CountOpenFds() << " open, baseline " << baseline;
  }
}

// A Stop made while nothing runs is remembered and ends the next Download before even the probe is
// sent, leaving the local bytes as they are.
TEST_F(UrlDownloaderTest, StopBeforeDownloadEndsItWithoutARequest) {
  DownloadServer server;
  ASSERT_TRUE(StartServer(server));
  const std::string path = dir + "/game.7z";
  const std::string prefix = content.substr(0, 1000);
  testsupport::WriteFile(path, prefix);
  UrlDownloaderCURL downloader;
  downloader.Stop();
  EXPECT_FALSE(downloader.Download(W(server.FileUrl("game.7z")), W(path), 0));
  EXPECT_EQ(downloader.m_errorCode, 42);
  EXPECT_NE(downloader.m_errorText.find(L"User cancel"), std::wstring::npos);
  EXPECT_TRUE(server.Log().empty());
  EXPECT_TRUE(testsupport::ReadFile(path) == prefix);

  // The stop was used up: the next download goes on from the kept bytes.
  EXPECT_TRUE(downloader.Download(W(server.FileUrl("game.7z")), W(path), 0));
  EXPECT_TRUE(testsupport::ReadFile(path) == content);
}

TEST_F(UrlDownloaderTest, SpeedLimitHoldsAndCanChangeMidTransfer) {
  content = testsupport::MakeTestBytes(6 << 20, 3);
  DownloadServer server;
  ASSERT_TRUE(StartServer(server));
  UrlDownloaderCURL downloader;

  // No limit asked, none put on the transfer (how fast it goes is the benchmarks' business).
  EXPECT_TRUE(downloader.Download(W(server.FileUrl("game.7z")), W(dir + "/fast.7z"), 0));
  EXPECT_EQ(downloader.AppliedSpeedForTest(), 0);

  // Load only slows a transfer down: the rate over the whole download stays
  // within one receive buffer's burst of the limit.
  const auto start = Clock::now();
  // The limit is given in KiB per second: 512 becomes 524288 bytes per second, so 6 MiB should
  // take about 12 s.
  EXPECT_TRUE(downloader.Download(W(server.FileUrl("game.7z")), W(dir + "/limited.7z"), 512));
  const double rate = static_cast<double>(content.size()) * 1000.0 / static_cast<double>(testsupport::MsSince(start));
  // The bound is 655360 bytes per second, which means the 6 MiB must have taken at least 9.6 s.
  EXPECT_LT(rate, 512 * 1024 * 1.25);
  EXPECT_TRUE(testsupport::ReadFile(dir + "/limited.7z") == content);
  EXPECT_EQ(downloader.AppliedSpeedForTest(), 512 * 1024);

  // A change mid-transfer reaches the handle before the transfer can end (6 s at the server's rate).
  server.Configure([](auto& o) { o.throttleBytesPerSec = 1 << 20; });
  // The count runs on across downloads, so only a rise above this value shows that the new
  // transfer has applied its own starting limit. Changing the speed before then could be undone by
  // the 0 passed to Download.
  const int appliedBefore = downloader.AppliedSpeedCountForTest();
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    downloader.Download(W(server.FileUrl("game.7z")), W(dir + "/changed.7z"), 0);
    finished = true;
  });
  EXPECT_TRUE(
      testsupport::WaitUntil([&] { return downloader.AppliedSpeedCountForTest() > appliedBefore || finished.load(); },
                             std::chrono::seconds(60)));
  downloader.SetMaxSpeed(100);
  // The wait's result is ignored because the check below decides. Watching finished as well avoids
  // sitting out the minute if the transfer ends early.
  testsupport::WaitUntil([&] { return downloader.AppliedSpeedForTest() == 100 * 1024 || finished.load(); },
                         std::chrono::seconds(60));
  EXPECT_EQ(downloader.AppliedSpeedForTest(), 100 * 1024);
  // The rest could take up to a minute at 100 KiB/s, and nothing more is checked.
  downloader.Stop();
  worker.join();
}

TEST_F(UrlDownloaderTest, TwoDownloadersMeasureTheirOwnSpeed) {
  content = testsupport::MakeTestBytes(4 << 20, 5);
  DownloadServer slow, fast;
  ASSERT_TRUE(StartServer(slow));
  ASSERT_TRUE(StartServer(fast));
  slow.Configure([](auto& o) { o.throttleBytesPerSec = 100 * 1024; });
  fast.Configure([](auto& o) { o.throttleBytesPerSec = 800 * 1024; });
  UrlDownloaderCURL a, b;
  std::thread ta([&] { a.Download(W(slow.FileUrl("game.7z")), W(dir + "/a.7z"), 0); });
  std::thread tb([&] { b.Download(W(fast.FileUrl("game.7z")), W(dir + "/b.7z"), 0); });
  // Even the fast transfer lasts about 5 s (4 MiB at 800 KiB/s), so both are still running when
  // their speeds are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  const double speedA = a.GetSpeed(), speedB = b.GetSpeed();
  const std::wstring remainingA = a.GetRemainingTimeText();
  a.Stop();
  b.Stop();
  ta.join();
  tb.join();
  // The accepted ranges do not overlap: a must stay below 200 KiB/s and b above 400 KiB/s. A
  // measurement shared by the two would fail at least one check.
  EXPECT_GT(speedA, 50 * 1024);
  EXPECT_LT(speedA, 200 * 1024);
  EXPECT_GT(speedB, 400 * 1024);
  EXPECT_EQ(remainingA.size(), 8u);  // "hh:mm:ss"
}

TEST_F(UrlDownloaderTest, PercentRisesToHundredAndBatchIsClamped) {
  DownloadServer server;
  ASSERT_TRUE(StartServer(server));
  server.Configure([](auto& o) { o.throttleBytesPerSec = 512 * 1024; });
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch total smaller than the file" : "single file");
    Owner owner;
    UrlDownloaderCURL downloader;
    downloader.SetPercentCallback(MakeMemberCallback(&owner, &Owner::OnPercent));
    // The announced total is 524288 bytes for a 1048576-byte file, so an unclamped percentage
    // would climb to 200.
    if (batch) downloader.SetTotalSize(kFileSize / 2.0);
    ASSERT_TRUE(downloader.Download(W(server.FileUrl("game.7z")), W(dir + (batch ? "/b.7z" : "/s.7z")), 0));
    // Ends the test when no callback came, since back() on an empty vector is undefined.
    ASSERT_FALSE(owner.percents.empty());
    EXPECT_EQ(owner.percents.back(), 100);
    for (size_t i = 0; i < owner.percents.size(); ++i) {
      EXPECT_GE(owner.percents[i], 0);
      EXPECT_LE(owner.percents[i], 100);
      if (i > 0) {
        // Equal neighbours are allowed, so repeating a percentage is fine but going back is not.
        EXPECT_GE(owner.percents[i], owner.percents[i - 1]);
      }
    }
    if (!batch) {
      // About 2 s at 512 KiB/s leaves time for intermediate values; a single report would mean
      // only the end was announced.
      EXPECT_GT(owner.percents.size(), 1u);
    }
  }
}

TEST_F(UrlDownloaderTest, ServerErrorTextFollowsTheLanguageTable) {
  DownloadServer server;
  ASSERT_TRUE(StartServer(server));
  server.Configure([](auto& o) { o.headStatus = 404; });
  struct Case {
    const char* name;
    const wchar_t* tableText;  // null: no table
    std::wstring expected;
  };
  // Table text is used only when it fits the one integer argument. "%ls (%d)" would make the
  // formatter read the status as a string pointer, so the built-in English text is expected there,
  // as it is when the lookup hands the id back.
  const Case cases[] = {
      {"no table", nullptr, L"Download server error. (404)"},
      {"table text", L"下载服务器错误。(%d)", L"下载服务器错误。(404)"},
      {"id missing from the table", L"", L"Download server error. (404)"},
      {"translation with another conversion", L"%ls (%d)", L"Download server error. (404)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tableText == nullptr) {
      SetNetTextLookup(nullptr);
    } else {
      const std::wstring text = c.tableText;
      // The text is captured by value because the installed lookup outlives this block.
      SetNetTextLookup(
          [text](const std::wstring& id) { return id == L"DOWNLOAD_SERVER_ERROR" && !text.empty() ? text : id; });
    }
    UrlDownloaderCURL downloader;
    EXPECT_FALSE(downloader.Download(W(server.FileUrl("game.7z")), W(dir + "/e.7z"), 0));
    EXPECT_EQ(downloader.m_errorCode, 404);
    EXPECT_EQ(downloader.m_errorText, c.expected);
  }
  SetNetTextLookup([](const std::wstring& id) { return id == L"TIME_OVER_ONEDAY" ? L"超过1天" : id; });
  // 9000000 bytes at 100 bytes per second are 90000 s, or 25 hours, which is enough for the
  // over-a-day text.
  EXPECT_EQ(UrlDownloaderCURL::FormatRemainingTime(25 * 3600 * 100.0, 100), L"超过1天");
  // The lookup is global, so it is removed to let later tests see the built-in texts.
  SetNetTextLookup(nullptr);
}

TEST(UrlDownloaderText, RemainingTimeTable) {
  struct Case {
    double remaining, speed;
    const wchar_t* text;
  };
  // A speed of 0 gives the placeholder instead of a division. 89940 s still prints as 24:59:00
  // while 90000 s becomes "Over 1d", so the switch comes after 24 hours have passed. 3723 s is 1
  // h, 2 min and 3 s.
  for (const Case& c : {Case{1000, 0, L"--:--:--"}, Case{(24 * 3600 + 59 * 60) * 100.0, 100, L"24:59:00"},
                        Case{25 * 3600 * 100.0, 100, L"Over 1d"}, Case{3723, 1, L"01:02:03"}}) {
    EXPECT_EQ(UrlDownloaderCURL::FormatRemainingTime(c.remaining, c.speed), c.text) << c.remaining;
  }
}

// A 1 KB/s user limit sits under libcurl's low-speed floor only if the floor follows it.
TEST_F(UrlDownloaderTest, SlowUserLimitOfOneKilobyteNeverTripsLowSpeedAbort) {
  // 21 KiB at 1 KiB/s lasts about 21 s, long enough to outlive the period after which the
  // slow-drip test sees its transfer aborted.
  content = testsupport::MakeTestBytes(21 * 1024, 9);
  DownloadServer server;
  ASSERT_TRUE(StartServer(server));
  UrlDownloaderCURL downloader;
  const auto start = Clock::now();
  EXPECT_TRUE(downloader.Download(W(server.FileUrl("game.7z")), W(dir + "/one.7z"), 1));
  EXPECT_EQ(downloader.m_errorCode, 0);
  // Set below the nominal 21 s to allow for an initial burst, yet high enough to show that the
  // limit really held.
  EXPECT_GE(testsupport::MsSince(start), 15000);
  EXPECT_TRUE(testsupport::ReadFile(dir + "/one.7z") == content);
}

TEST_F(UrlDownloaderTest, SlowDripEndsWithLowSpeedAbort) {
  DownloadServer server;
  ASSERT_TRUE(StartServer(server));
  // At 100 bytes per second the file would need almost three hours, so the download can only end
  // here by being aborted.
  server.Configure([](auto& o) { o.throttleBytesPerSec = 100; });
  UrlDownloaderCURL downloader;
  const auto start = Clock::now();
  EXPECT_FALSE(downloader.Download(W(server.FileUrl("game.7z")), W(dir + "/drip.7z"), 0));
  EXPECT_EQ(downloader.m_errorCode, CURLE_OPERATION_TIMEDOUT);
  // The lower bound rules out an immediate failure and the upper one a much later timeout, which
  // libcurl would report with the same code.
  EXPECT_GE(testsupport::MsSince(start), 14000);
  EXPECT_LT(testsupport::MsSince(start), 40000);
}

}  // namespace
