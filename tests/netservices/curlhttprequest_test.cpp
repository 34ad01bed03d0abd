#include <gtest/gtest.h>

#include <curl/curl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils.h"
#include "gamelauncher/common/curlhttprequest.h"
#include "tests/netservices/net_fixture.h"
#include "tests/support/download_server.h"
#include "tests/support/net_util.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/temp_home.h"

namespace {

using testsupport::CaptureScript;
using testsupport::CaptureServer;
using testsupport::DownloadServer;

class CurlHttpRequestTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    files.AddFile("size.bin", std::string(1234, 's'));
    files.AddFile("page.bin", "new contents");
    ASSERT_TRUE(files.Start());
  }
  void TearDown() override {
    // The low-speed window is static and outlives a test, so it is reset here, even when the test
    // that shortened it stopped at a failed ASSERT.
    CurlHttpRequest::SetLowSpeedTimeForTest(0);
    NetTest::TearDown();
  }
  DownloadServer files;
};

// The result and the size are separate answers. An answer without a length is a success with size
// -1, a 404 leaves the caller's size alone, and a failed connection sets it to -1.
TEST_F(CurlHttpRequestTest, RemoteFileSizeTable) {
  struct Case {
    const char* name;
    std::function<void(DownloadServer::Options&)> options;
    std::string url;
    int result;
    double size;
  };
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()) + "/f/size.bin";
  const std::vector<Case> cases = {
      {"length announced", [](auto&) {}, files.FileUrl("size.bin"), 0, 1234.0},
      {"chunked, no length", [](auto& o) { o.noLength = true; }, files.FileUrl("size.bin"), 0, -1.0},
      {"404 leaves the size", [](auto& o) { o.head404 = true; }, files.FileUrl("size.bin"), 404, 7.0},
      {"closed port", [](auto&) {}, closed, CURLE_COULDNT_CONNECT, -1.0},
      {"302 followed", [](auto& o) { o.redirect = true; }, files.FileUrl("size.bin"), 0, 1234.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from default options, so a redirect or a missing length does not carry over
    // to the next one.
    files.Configure([&](auto& o) {
      o = DownloadServer::Options();
      c.options(o);
    });
    // A value no case produces, so "left alone" can be told from "set to -1".
    double size = 7.0;
    EXPECT_EQ(CurlHttpRequest::GetRemoteFileSize(c.url, size), c.result);
    EXPECT_EQ(size, c.size);
  }
  for (const auto& entry : files.Log()) EXPECT_EQ(entry.userAgent, "varnel/1.0.0 (Windows; PC)");
}

// Sizes travel as doubles; a length no double holds exactly must not come back
// as one (the callers convert it to int64 for logs and events).
TEST_F(CurlHttpRequestTest, SizeQueryTakesLengthsUpTo2Pow53Only) {
  // Written by the test and read on the server's thread, hence the mutex.
  std::string length;
  std::mutex lock;
  testsupport::RawHttpServer server([&](testsupport::RawConnection& c) {
    testsupport::RawRequest request;
    if (!c.ReadRequest(request)) return;
    std::lock_guard<std::mutex> hold(lock);
    // Only headers are sent, never a body, so the size has to come from the announced length
    // alone.
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\nConnection: close\r\n\r\n");
  });
  ASSERT_TRUE(server.Start());
  // The first length is 2^53, the last point up to which a double holds every whole number. One
  // more would round back to 2^53 and is reported as unknown. The other two, 512 and 1 below 2^63,
  // both round up to 2^63, which an int64 cannot hold. An unknown size is still result 0.
  const struct {
    const char* length;
    double size;
  } cases[] = {
      {"9007199254740992", 9007199254740992.0},
      {"9007199254740993", -1.0},
      {"9223372036854775296", -1.0},
      {"9223372036854775807", -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    {
      // The lock is released before the query. The handler takes the same mutex, so holding it
      // across the call would block the answer the query waits for.
      std::lock_guard<std::mutex> hold(lock);
      length = c.length;
    }
    double size = 7.0;
    EXPECT_EQ(CurlHttpRequest::GetRemoteFileSize(server.Url("/big.7z"), size), 0);
    EXPECT_EQ(size, c.size);
  }
}

// Get gives up on a silent server after about 2 s; the bounds leave room for timer slack and a
// slow machine. An HTTP error is not a failure for Get: a 500 returns 0 and its body is handed
// over, whereas DownloadToFile returns the error status.
TEST_F(CurlHttpRequestTest, GetTimesOutOnStallAndKeepsErrorBodies) {
  CaptureServer server;
  ASSERT_TRUE(server.Start());
  CaptureScript stall;
  stall.mode = CaptureScript::kStall;
  server.SetScript(stall);
  std::string text;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CurlHttpRequest::Get(server.Url("/cfg"), text), CURLE_OPERATION_TIMEDOUT);
  EXPECT_GE(testsupport::MsSince(start), 1800);
  EXPECT_LT(testsupport::MsSince(start), 4000);

  server.SetReply(
      "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
      "Connection: close\r\n\r\n{\"code\":99}");
  text.clear();
  EXPECT_EQ(CurlHttpRequest::Get(server.Url("/cfg"), text), 0);
  EXPECT_EQ(text, "{\"code\":99}");
  auto requests = server.Requests();
  // The stalled request is recorded as well, so the second entry is the one that got the 500.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("User-Agent"), "");
}

TEST_F(CurlHttpRequestTest, RedirectToOtherProtocolIsRefused) {
  CaptureServer server;
  ASSERT_TRUE(server.Start());
  // Following this redirect would let the server choose a local file to be read, so Get has to
  // stop at the Location header and leave the text empty.
  server.SetReply("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
  std::string text;
  EXPECT_EQ(CurlHttpRequest::Get(server.Url("/"), text), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(text, "");
}

TEST_F(CurlHttpRequestTest, DownloadReplacesLongerFileExactly) {
  const std::string path = testsupport::MakeTempDir("dl") + "/img.png";
  // The old file is 5000 bytes and the new contents are 12. Writing over it without truncation
  // would leave 4988 old bytes at the end.
  ASSERT_TRUE(testsupport::WriteFile(path, std::string(5000, 'o')));
  CurlHttpRequest request;
  EXPECT_EQ(request.DownloadToFile(files.FileUrl("page.bin"), Utf8ToUnicode(path)), 0);
  EXPECT_EQ(testsupport::ReadFile(path), "new contents");
  EXPECT_EQ(request.status, 200);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

// A link planted at "<file>.part" or at the file is replaced, never written through.
TEST_F(CurlHttpRequestTest, PlantedLinksAreReplacedAndTheirTargetsKept) {
  struct Case {
    const char* name;
    const char* linkSuffix;  // appended to the file's path
    const char* file;        // served name
    int result;
    const char* contents;  // of the file afterwards
  };
  const std::vector<Case> cases = {
      {"link at the part file", ".part", "page.bin", 0, "new contents"},
      {"link at the part file, error page", ".part", "missing.bin", 404, nullptr},
      {"link at the file", "", "page.bin", 0, "new contents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = testsupport::MakeTempDir("dl");
    const std::string path = dir + "/NetTryDownFormNormalx.bin";
    const std::string victim = testsupport::MakeTempDir("victim") + "/precious";
    ASSERT_TRUE(testsupport::WriteFile(victim, "precious bytes"));
    // With an empty suffix the link is planted at the target itself, otherwise at the part file.
    ASSERT_EQ(symlink(victim.c_str(), (path + c.linkSuffix).c_str()), 0);
    CurlHttpRequest request;
    EXPECT_EQ(request.DownloadToFile(files.FileUrl(c.file), Utf8ToUnicode(path)), c.result);
    EXPECT_EQ(testsupport::ReadFile(victim), "precious bytes");
    // symlink_status looks at the link itself, so a link left behind is noticed even if it points
    // nowhere.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".part")));
    // The error page case has no file to compare, since a 404 creates none at the target.
    if (c.contents != nullptr) {
      // Reading through a link could give the right contents too, so the target must be a regular
      // file in its own right.
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
      EXPECT_EQ(testsupport::ReadFile(path), c.contents);
    }
  }
}

// Each file uses a new CurlHttpRequest, so the TLS sessions have to be kept somewhere that
// outlives the single object.
TEST_F(CurlHttpRequestTest, FilesInARowResumeTlsSessions) {
  DownloadServer tls;
  ASSERT_TRUE(tls.UseTls(pki().serverCert, pki().serverKey));
  constexpr int kFiles = 12;
  // Length and seed differ for each file, so contents saved under the wrong name would be noticed.
  for (int i = 0; i < kFiles; ++i) tls.AddFile("t" + std::to_string(i), testsupport::MakeTestBytes(3000 + i, i + 3));
  ASSERT_TRUE(tls.Start());
  const std::string dir = testsupport::MakeTempDir("tlsrow");
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "t" + std::to_string(i);
    CurlHttpRequest request;
    ASSERT_EQ(request.DownloadToFile(tls.FileUrl(name), Utf8ToUnicode(dir + "/" + name)), 0) << name;
    EXPECT_EQ(testsupport::ReadFile(dir + "/" + name), testsupport::MakeTestBytes(3000 + i, i + 3));
  }
  // Every answer closes its connection; only the first needs a full handshake.
  EXPECT_EQ(tls.AcceptedCount(), kFiles);
  // With 12 connections and at most 2 full handshakes, at least 10 resumed an earlier session.
  EXPECT_LE(tls.FullHandshakeCount(), 2);
}

// Files fetched one after another, also from several threads at once, ride
// the connections already open; a connection reset mid-body is never reused,
// and the next file still arrives whole.
TEST_F(CurlHttpRequestTest, FilesInARowReuseOpenConnections) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    DownloadServer server;
    if (tls) {
      ASSERT_TRUE(server.UseTls(pki().serverCert, pki().serverKey));
    }
    constexpr int kThreads = 4, kPerThread = 10;
    for (int i = 0; i < kThreads * kPerThread; ++i)
      server.AddFile("k" + std::to_string(i), testsupport::MakeTestBytes(2000 + 97 * i, i + 5));
    server.Configure([](DownloadServer::Options& o) {
      o.keepAlive = true;
      // The connection is cut once while k7 is sent. That file belongs to the first thread, which
      // goes on to k8 and k9 afterwards.
      o.cutOnce = {"k7"};
    });
    ASSERT_TRUE(server.Start());
    const std::string dir = testsupport::MakeTempDir("keepalive");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while the threads run. The rest can be
      // captured by reference, since the threads are joined before those variables go away.
      threads.emplace_back([&, t] {
        for (int j = 0; j < kPerThread; ++j) {
          // Gives each thread its own ten files: thread 2 with j = 3 fetches k23. No two threads
          // write the same path.
          const int i = t * kPerThread + j;
          const std::string name = "k" + std::to_string(i);
          CurlHttpRequest request;
          int code = request.DownloadToFile(server.FileUrl(name), Utf8ToUnicode(dir + "/" + name));
          // The reset one fails once; a second try gets it whole.
          if (code != 0 && name == "k7")
            code = request.DownloadToFile(server.FileUrl(name), Utf8ToUnicode(dir + "/" + name));
          if (code != 0 || testsupport::ReadFile(dir + "/" + name) != testsupport::MakeTestBytes(2000 + 97 * i, i + 5))
            ++wrong;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Not one connection a file: a few per thread at most (the reset adds one).
    EXPECT_LE(server.AcceptedCount(), 2 * kThreads + 1);
    if (tls) {
      EXPECT_LE(server.FullHandshakeCount(), 2 * kThreads + 1);
    }
  }
}

// The same rule is checked over three protocol versions because their status lines differ: curl
// reports HTTP/2 without a minor version or reason text. The error page must not reach the target
// or stay behind as a part file.
TEST_F(CurlHttpRequestTest, ErrorStatusNeverReplacesTheFile) {
  CaptureServer http10;
  ASSERT_TRUE(http10.Start());
  http10.SetReply("HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!");
  const std::string root = testsupport::MakeTempDir("www");
  testsupport::NginxFixture nginx(root);
  ASSERT_TRUE(nginx.Start()) << nginx.error();

  struct Case {
    const char* name;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1", files.FileUrl("missing.bin")},
      {"HTTP/1.0", http10.Url("/missing.bin")},
      {"HTTP/2", nginx.Url("/status/404")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testsupport::MakeTempDir("dl") + "/keep.png";
    ASSERT_TRUE(testsupport::WriteFile(path, "old picture"));
    CurlHttpRequest request;
    EXPECT_EQ(request.DownloadToFile(c.url, Utf8ToUnicode(path)), 404);
    EXPECT_EQ(testsupport::ReadFile(path), "old picture");
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  }
}

// True when p lies on the calling thread's stack.
bool OnThisStack(const void* p) {
  // pthread_getattr_np fills in the attributes of the running thread, which have to be destroyed
  // after use.
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* base = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  // pthread_attr_getstack returns the lowest address of the stack, so the range runs upward from
  // here and its end is excluded.
  const char* low = static_cast<const char*>(base);
  return p >= low && p < low + size;
}

// The download probe's use: a handle with the caller's own stall guard and progress function.
TEST_F(CurlHttpRequestTest, CallerHandleKeepsItsOptionsAndNothingOfTheCall) {
  // At 500 bytes a second the 4000 bytes would take about 8 s. The caller's guard, under 1024
  // bytes a second for 1 s, has to end the transfer well before that. A timeout inside 5 s
  // therefore shows that the call kept the caller's options.
  files.AddFile("slow.bin", std::string(4000, 'w'));
  files.Configure([](auto& o) { o.throttleBytesPerSec = 500; });
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  std::atomic<int> progressCalls{0};
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  // Returning 0 lets the transfer go on; another value would normally make curl abort it.
  curl_xferinfo_callback counter = [](void* calls, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    ++*static_cast<std::atomic<int>*>(calls);
    return 0;
  };
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, counter);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progressCalls);
  const std::string path = testsupport::MakeTempDir("dl") + "/probe.bin";
  {
    // The request is destroyed at the end of this scope, so a pointer to it left in the handle
    // would dangle during the later transfer.
    CurlHttpRequest request;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request.DownloadToFileWithHandle(handle, files.FileUrl("slow.bin"), Utf8ToUnicode(path)),
              CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(testsupport::MsSince(start), 5000);
  }
  EXPECT_GT(progressCalls.load(), 0);
  double total = 0;
  // The caller reads timings after the call, so the handle must be neither cleaned up nor stripped
  // of its transfer info.
  EXPECT_EQ(curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &total), CURLE_OK);
  EXPECT_GT(total, 0);

  // A later transfer on the handle reaches nothing of the finished call.
  static const void* writeData;
  static const void* headerData;
  writeData = headerData = nullptr;
  curl_write_callback onWrite = [](char*, size_t size, size_t count, void* data) {
    writeData = data;
    return size * count;
  };
  curl_write_callback onHeader = [](char*, size_t size, size_t count, void* data) {
    headerData = data;
    return size * count;
  };
  // The throttle has to go first, since the caller's low-speed guard is still set on the handle.
  files.Configure([](auto& o) { o.throttleBytesPerSec = 0; });
  curl_easy_setopt(handle, CURLOPT_URL, files.FileUrl("page.bin").c_str());
  // Only the functions are replaced, not CURLOPT_WRITEDATA or CURLOPT_HEADERDATA. The callbacks
  // thus receive whatever pointers the finished call left in the handle, and these must not point
  // into its stack frame.
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
  EXPECT_FALSE(OnThisStack(writeData));
  EXPECT_FALSE(OnThisStack(headerData));
  curl_easy_cleanup(handle);
}

TEST_F(CurlHttpRequestTest, DownloadFailuresLeaveNoPartFile) {
  CurlHttpRequest request;
  const std::string missingFolder = testsupport::MakeTempDir("dl") + "/no/such/folder/x.bin";
  // Missing folders are not created; the download fails with -1.
  EXPECT_EQ(request.DownloadToFile(files.FileUrl("page.bin"), Utf8ToUnicode(missingFolder)), -1);
  // A null handle is reported as CURLE_FAILED_INIT.
  EXPECT_EQ(request.DownloadToFileWithHandle(nullptr, files.FileUrl("page.bin"), L"/tmp/x"), CURLE_FAILED_INIT);

  // A server that accepts and stays silent ends with the low-speed abort (window shortened here).
  CurlHttpRequest::SetLowSpeedTimeForTest(2);
  CaptureServer silent;
  ASSERT_TRUE(silent.Start());
  CaptureScript stall;
  stall.mode = CaptureScript::kStall;
  silent.SetScript(stall);
  const std::string path = testsupport::MakeTempDir("dl") + "/x.bin";
  ASSERT_TRUE(testsupport::WriteFile(path, "old"));
  EXPECT_EQ(request.DownloadToFile(silent.Url("/x.bin"), Utf8ToUnicode(path)), CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(testsupport::ReadFile(path), "old");
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  double size = 7.0;
  // The size query has to end on a silent server too, with the same code as the download.
  EXPECT_EQ(CurlHttpRequest::GetRemoteFileSize(silent.Url("/x.bin"), size), CURLE_OPERATION_TIMEDOUT);
}

// The picture and repair-list downloads: a stop ends a stalled transfer, a
// silent server the low-speed window, and neither touches the file in place.
TEST_F(CurlHttpRequestTest, DownloadUntilStopOrStall) {
  CaptureServer silent;
  ASSERT_TRUE(silent.Start());
  CaptureScript stall;
  stall.mode = CaptureScript::kStall;
  silent.SetScript(stall);
  const std::string path = testsupport::MakeTempDir("dl") + "/x.bin";
  struct Case {
    const char* name;
    std::string url;
    long lowSpeedSeconds;
    bool raiseStop;
    int result;
    std::string contents;
  };
  // Each abort has a single possible cause. With a 30 s window, only the stop raised after 300 ms
  // can end the second case, and with no stop raised, only the 1 s window can end the third. The
  // result code tells the two apart.
  const std::vector<Case> cases = {
      {"complete", files.FileUrl("page.bin"), 30, false, 0, "new contents"},
      {"stopped while the server stays silent", silent.Url("/x.bin"), 30, true, CURLE_ABORTED_BY_CALLBACK, "old"},
      {"silent past the low-speed window", silent.Url("/x.bin"), 1, false, CURLE_OPERATION_TIMEDOUT, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testsupport::WriteFile(path, "old"));
    std::atomic<bool> stop{false};
    // The thread is started for every case and returns at once when no stop is wanted, so the join
    // below needs no condition.
    std::thread stopper([&] {
      if (!c.raiseStop) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop = true;
    });
    // EXPECT, because returning from the test before the join would destroy a running std::thread
    // and terminate the program.
    EXPECT_EQ(DownloadToFileUntil(c.url, Utf8ToUnicode(path), stop, c.lowSpeedSeconds), c.result);
    stopper.join();
    EXPECT_EQ(testsupport::ReadFile(path), c.contents);
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  }
}

// The first two numbers passed to OnTransferInfo are the total and the bytes received so far. A
// total of 0 means the length is unknown: percent keeps its 42 and nothing is divided by zero.
// With 100 of 400 it becomes 25. Each call returns 0 so that curl continues.
TEST(CurlHttpRequestInfo, TransferInfoAndTexts) {
  CurlHttpRequest request;
  request.percent = 42;
  EXPECT_EQ(CurlHttpRequest::OnTransferInfo(&request, 0, 10, 0, 0), 0);
  EXPECT_EQ(request.percent, 42);
  EXPECT_EQ(CurlHttpRequest::OnTransferInfo(&request, 400, 100, 0, 0), 0);
  EXPECT_EQ(request.percent, 25);

  struct Case {
    double speed;
    const char* text;
  };
  // A unit is used only above its threshold: 1024 is still shown in bytes and 1025 as 1.00kB/s.
  // Units are powers of 1024, so 1572864 / 1048576 gives 1.50M/s.
  for (const Case& c : {Case{1572864, "1.50M/s"}, Case{1024, "1024.00B/s"}, Case{1025, "1.00kB/s"},
                        Case{3.0 * 1073741824, "3.00G/s"}, Case{0, "0.00B/s"}}) {
    EXPECT_EQ(CurlHttpRequest::FormatSpeedText(c.speed), c.text) << c.speed;
  }
  // At speed 0 there is no time to work out, so a fixed text comes back.
  EXPECT_EQ(CurlHttpRequest::FormatRemainingText(1000, 0), "Unknow");
  // 37230 bytes at 10 a second take 3723 s, which is 1 * 3600 + 2 * 60 + 3.
  EXPECT_EQ(CurlHttpRequest::FormatRemainingText(3723.0 * 10, 10), "01:02:03");
}

TEST_F(CurlHttpRequestTest, DetailsFollowHttp2StatusLines) {
  const std::string root = testsupport::MakeTempDir("www");
  ASSERT_TRUE(testsupport::WriteFile(root + "/big.bin", testsupport::MakeTestBytes(4 << 20)));
  testsupport::NginxFixture nginx(root);
  ASSERT_TRUE(nginx.Start()) << nginx.error();
  CurlHttpRequest request;
  // Asks for the progress details, which are checked below as percent and speedText.
  request.showDetails = 1;
  const std::string path = testsupport::MakeTempDir("dl") + "/big.bin";
  EXPECT_EQ(request.DownloadToFile(nginx.Url("/big.bin"), Utf8ToUnicode(path)), 0);
  // The status has to be picked up from an HTTP/2 answer as well.
  EXPECT_EQ(request.status, 200);
  EXPECT_EQ(request.percent, 100);
  EXPECT_FALSE(request.speedText.empty());
  EXPECT_EQ(testsupport::ReadFile(path).size(), 4u << 20);
}

}  // namespace
