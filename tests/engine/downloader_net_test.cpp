// Whole runs against the kit's download server on 127.0.0.1: probe, ranges,
// streams, resume, pause, caps and the interface's threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "digests.h"
#include "downloader_net_util.h"
#include "downloader_test_util.h"
#include "entry_handler.h"
#include "slice.h"
#include "slice_manager.h"
#include "tests/support/net_util.h"
#include "tests/support/test_pki.h"

using namespace DOWNLOADER;
using testsupport::DownloadServer;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point t0) { return testsupport::MsSince(t0); }

// Goes through a scratch file in a fresh temp directory because HashFileMd5 works on a path, not
// on bytes in memory.
std::string Md5(const std::string& bytes) {
  std::string path = testsupport::MakeTempDir("md5") + "/f";
  testsupport::WriteFile(path, bytes);
  std::string out;
  HashFileMd5(path, nullptr, out);
  return out;
}

// A server with one file "f.bin" and a target path; each test tunes both.
struct Net {
  std::string data;
  DownloadServer server;
  std::string target;
  // The file is registered before Start, so the first request can already find it. A constructor
  // can't use gtest's ASSERT macros, which return from the function, so a failed start is only
  // recorded here and the test body still runs.
  explicit Net(size_t size = 64 * 1024, uint32_t seed = 3) : data(testsupport::MakeTestBytes(size, seed)) {
    server.AddFile("f.bin", data);
    EXPECT_TRUE(server.Start());
    target = testsupport::MakeTempDir("net") + "/f.bin";
  }
  std::string url() const { return server.FileUrl("f.bin"); }
  // Range headers of the GETs in log order, with HEADs left out. A GET for the whole file shows up
  // as an empty string, so the tests can tell one plain stream {""} from a set of slices.
  std::vector<std::string> getRanges() const {
    std::vector<std::string> out;
    for (const auto& e : server.Log()) {
      if (e.method == "GET") out.push_back(e.range);
    }
    return out;
  }
};

}  // namespace

// The probe's status alone decides whether a transfer begins. Row 0 sets no special status; 350
// shows that success is not limited to 2xx, and 206 shows that not every 2xx is accepted.
TEST(DlNetProbe, FinalHeadStatusDecides) {
  struct Row {
    int status;
    Result expected;
  } rows[] = {{0, SUCCESSED},
              {350, SUCCESSED},
              {206, FETCH_FILE_INFO_FAILED},
              {404, FETCH_FILE_INFO_FAILED},
              {500, FETCH_FILE_INFO_FAILED}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    Net net;
    net.server.Configure([&](DownloadServer::Options& o) { o.headStatus = row.status; });
    Downloader d;
    EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), row.expected);
    if (row.expected == SUCCESSED) {
      EXPECT_EQ(testsupport::ReadFile(net.target), net.data);
    } else {
      // A refused probe must end the run before any body is asked for, so there is no GET and
      // nothing at the target path.
      EXPECT_EQ(net.server.CountRequests("GET"), 0);
      EXPECT_FALSE(dltest::Exists(net.target));
    }
  }
}

// The setting counts repeats after the first try: 1 gives two HEADs and 3 gives four.
TEST(DlNetProbe, RetryTimesCountExtraAttempts) {
  for (int retries : {1, 3}) {
    SCOPED_TRACE(retries);
    Net net;
    net.server.Configure([](DownloadServer::Options& o) { o.head404 = true; });
    Downloader d;
    d.setFetchFileInfoRetryTimes(retries);
    EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), FETCH_FILE_INFO_FAILED);
    EXPECT_EQ(net.server.CountRequests("HEAD"), retries + 1);
  }
}

// Both ways to cancel, the caller's event and stop(), must break a probe that is waiting for an
// answer, rather than let it run into a timeout.
TEST(DlNetProbe, StopOnAStalledHeadCancelsAtOnce) {
  for (bool useStopEvent : {false, true}) {
    SCOPED_TRACE(useStopEvent ? "caller's stop event" : "stop()");
    Net net;
    net.server.Configure([](DownloadServer::Options& o) { o.stallHead = true; });
    Downloader d;
    Event callerStop;
    d.setStopEvent(&callerStop);
    // Retries are left over on purpose: if the cancel were taken for a failed probe, further HEADs
    // would follow and the count of 1 below would not hold.
    d.setFetchFileInfoRetryTimes(3);
    auto future = d.start(net.url(), net.target, nullptr, nullptr, nullptr);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return net.server.CountRequests("HEAD") == 1; }, std::chrono::seconds(5)));
    // The server has counted the HEAD by now; the short sleep lets the client settle into waiting
    // for the reply, so the stop hits a stalled transfer and not one still being set up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t0 = Clock::now();
    if (useStopEvent)
      callerStop.set();
    else
      d.stop();
    EXPECT_EQ(dltest::Await(future), CANCELED);
    EXPECT_LT(MsSince(t0), 200);
    EXPECT_EQ(net.server.CountRequests("HEAD"), 1);
    net.server.Stop();
  }
}

// Each row must fail in the probe stage, with FETCH_FILE_INFO_FAILED and no target. Schemes other
// than HTTP are refused both when a redirect leads to them and when the caller passes one
// directly.
TEST(DlNetProbe, UnsafeOrBrokenRedirectsAndBadPeersFail) {
  const testsupport::TestPki& pki = testsupport::GetTestPki();
  struct Row {
    const char* name;
    std::function<void(DownloadServer::Options&)> setup;
    bool wrongHostTls;
    const char* urlOverride;
  } rows[] = {
      {"redirect loop", [](DownloadServer::Options& o) { o.redirectLoop = true; }, false, nullptr},
      {"redirect to file://", [](DownloadServer::Options& o) { o.redirectLocation = "file:///etc/hostname"; }, false,
       nullptr},
      {"redirect to ftp://", [](DownloadServer::Options& o) { o.redirectLocation = "ftp://127.0.0.1/x"; }, false,
       nullptr},
      {"file:// URL", [](DownloadServer::Options&) {}, false, "file:///etc/hostname"},
      {"wrong-SAN certificate", [](DownloadServer::Options&) {}, true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Net net(1024);
    // For the certificate row the plain server is shut down, which leaves the TLS server as the
    // only one that could serve the file.
    if (row.wrongHostTls) {
      net.server.Stop();
    }
    DownloadServer tlsServer;
    tlsServer.AddFile("f.bin", net.data);
    ASSERT_TRUE(tlsServer.UseTls(pki.wrongHostCert, pki.wrongHostKey));
    ASSERT_TRUE(tlsServer.Start());
    net.server.Configure(row.setup);
    Downloader d;
    // The test CA is given to the client, so the certificate's issuer is accepted and the host
    // name mismatch is what has to stop the connection.
    d.setCAPath(pki.caCert);
    // An explicit URL wins, then the TLS server for the certificate row, and otherwise the plain
    // server that row.setup has configured.
    std::string url = row.urlOverride ? row.urlOverride : row.wrongHostTls ? tlsServer.FileUrl("f.bin") : net.url();
    EXPECT_EQ(dltest::Fetch(d, url, net.target), FETCH_FILE_INFO_FAILED);
    EXPECT_FALSE(dltest::Exists(net.target));
  }
}

TEST(DlNetProbe, RedirectChainsAndTlsWithTheTestCa) {
  const testsupport::TestPki& pki = testsupport::GetTestPki();
  Net net(100000);
  // Three hops stand before the file, and the sliced GETs must still bring the right bytes for
  // every range.
  net.server.Configure([](DownloadServer::Options& o) { o.redirectHops = 3; });
  Downloader d;
  d.setSlicePolicy(SLICE_FIXED_COUNT, 3);
  d.setThreadNum(3);
  EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), SUCCESSED);
  EXPECT_EQ(testsupport::ReadFile(net.target), net.data);

  DownloadServer tls;
  tls.AddFile("f.bin", net.data);
  ASSERT_TRUE(tls.UseTls(pki.serverCert, pki.serverKey));
  ASSERT_TRUE(tls.Start());
  Downloader secure;
  secure.setCAPath(pki.caCert);
  secure.setSlicePolicy(SLICE_FIXED_COUNT, 2);
  // A separate path, so the file left by the plain run can't pass for the result of the TLS run.
  const std::string target2 = net.target + ".2";
  EXPECT_EQ(dltest::Fetch(secure, tls.FileUrl("f.bin"), target2), SUCCESSED);
  EXPECT_EQ(testsupport::ReadFile(target2), net.data);
  // The agent string is a fixed text and is expected on the probe and the GETs alike, whatever
  // system the test runs on.
  for (const auto& e : tls.Log()) EXPECT_EQ(e.userAgent, "varnel/1.0.0 (Windows; PC)");
}

TEST(DlNetProbe, RedirectWithEmptyLengthThenChunkedGivesTheRightFile) {
  Net net(50000);
  net.server.Configure([](DownloadServer::Options& o) {
    o.headRedirectLen0 = true;  // HEAD: 302 with Content-Length: 0 ...
    o.noLength = true;          // ... then a 200 without a length
  });
  // If the redirect's length of 0 were kept as the file's size, the run could end with an empty
  // target instead of 50000 bytes.
  Downloader d;
  EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), SUCCESSED);
  EXPECT_EQ(testsupport::ReadFile(net.target), net.data);
}

// A server may break the range contract in many ways, and most rows leave the outcome open. What
// is fixed is the consequence: success means an exact file, and failure means no target and no
// wrong byte in the temp file.
TEST(DlNetRange, ServersThatBreakRangesNeverLeaveAWrongByteOrAFalseSuccess) {
  struct Row {
    const char* name;
    std::function<void(DownloadServer::Options&)> setup;
    bool mustSucceed;
  } rows[] = {
      {"Range ignored", [](DownloadServer::Options& o) { o.ignoreRange = true; }, true},
      {"over-delivery", [](DownloadServer::Options& o) { o.overDeliverBytes = 100; }, false},
      {"404 on a slice",
       [](DownloadServer::Options& o) {
         // "gone" is never added to the server, and a swap after 0 GETs applies from the first one
         // on. The HEAD still finds f.bin, so the 404 first appears on a slice.
         o.swapTo = "gone";
         o.swapAfterGets = 0;
       },
       false},
      {"503 body on a slice", [](DownloadServer::Options& o) { o.get503Body = true; }, false},
      {"gzip on a 206", [](DownloadServer::Options& o) { o.gzip206 = true; }, false},
      {"Content-Range off by one", [](DownloadServer::Options& o) { o.badContentRange = true; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Net net(40000);
    net.server.Configure(row.setup);
    Downloader d;
    d.setSlicePolicy(SLICE_FIXED_COUNT, 4);
    d.setThreadNum(2);
    // No disk cache, so bad bytes can't sit in memory unseen; whatever the run accepts has to show
    // in the .tmp file checked below.
    d.setDiskCacheSize(0);
    Result r = dltest::Fetch(d, net.url(), net.target);
    if (row.mustSucceed) {
      EXPECT_EQ(r, SUCCESSED);
    }
    if (r == SUCCESSED) {
      EXPECT_EQ(testsupport::ReadFile(net.target), net.data);
    } else {
      EXPECT_FALSE(dltest::Exists(net.target));
      // The temp file may be incomplete after a failure, but a later run resumes from it, so a
      // wrong byte in it would end up in the finished file.
      EXPECT_TRUE(dltest::NoWrongByte(net.target + ".tmp", net.data));
    }
    for (const auto& e : net.server.Log()) {
      // Slice offsets count bytes of the plain file. A compressed body would not line up with
      // them, so no request may offer an encoding.
      EXPECT_EQ(e.acceptEncoding, "") << e.method;
    }
  }
}

TEST(DlNetRange, IgnoredRangeRestartsOnceAsOneStream) {
  Net net(40000);
  net.server.Configure([](DownloadServer::Options& o) { o.ignoreRange = true; });
  Downloader d;
  d.setSlicePolicy(SLICE_FIXED_COUNT, 4);
  // With one thread a single slice is in flight when the ignored range is noticed, which makes the
  // log exact: one ranged GET, then one plain GET.
  d.setThreadNum(1);
  EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), SUCCESSED);
  auto ranges = net.getRanges();
  ASSERT_EQ(ranges.size(), 2u);
  // 40000 bytes in 4 slices gives 10000 each, so the first slice asks for 0 to 9999. The restart
  // then carries no Range at all.
  EXPECT_EQ(ranges[0], "bytes=0-9999");
  EXPECT_EQ(ranges[1], "");
}

TEST(DlNetStream, NoRangesOrNoLengthMeanOneStream) {
  {
    Net net(30000);
    // The odd spelling checks that the header value is compared without regard to case. The four
    // slices asked for must then collapse into one plain GET.
    net.server.Configure([](DownloadServer::Options& o) { o.acceptRanges = "NoNe"; });
    Downloader d;
    d.setSlicePolicy(SLICE_FIXED_COUNT, 4);
    EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), SUCCESSED);
    EXPECT_EQ(net.getRanges(), std::vector<std::string>{""});
    EXPECT_EQ(testsupport::ReadFile(net.target), net.data);
  }
  {
    Net net(30000);
    net.server.Configure([](DownloadServer::Options& o) { o.noLength = true; });
    Downloader d;
    // Without a length there is nothing to divide, so the slice count is set here only to show
    // that it gives way.
    d.setSlicePolicy(SLICE_FIXED_COUNT, 4);
    EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), SUCCESSED);
    EXPECT_EQ(net.getRanges(), std::vector<std::string>{""});
    EXPECT_EQ(testsupport::ReadFile(net.target), net.data);
  }
  {
    Net net(30000);
    net.server.Configure([](DownloadServer::Options& o) {
      o.noLength = true;
      o.cutAfterBytes = 10000;  // dropped mid-stream
    });
    Downloader d;
    // With no length to compare against, the broken end of the body is the only sign that 20000
    // bytes are lacking. It must not be read as a normal end of file.
    EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), SLICE_DOWNLOAD_FAILED);
    EXPECT_FALSE(dltest::Exists(net.target));
  }
}

TEST(DlNetStream, DirectRunReadsATransferThatEndedInItsFirstPerform) {
  // libcurl refuses these inside the first perform; the run must still see why.
  struct Row {
    const char* url;
    // These are libcurl's own codes: 3 is a malformed URL (a port above 65535, a space in the
    // host) and 1 is an unsupported protocol.
    int curlCode;
  } rows[] = {
      {"http://127.0.0.1:99999/x", 3}, {"http://bad host/x", 3}, {"xyz://127.0.0.1/x", 1}, {"ftp://127.0.0.1/x", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const std::string target = testsupport::MakeTempDir("direct") + "/f.bin";
    dltest::LogCapture errors;
    Downloader d;
    // A direct run skips the probe, so these URLs fail as SLICE_DOWNLOAD_FAILED here and not as
    // FETCH_FILE_INFO_FAILED.
    d.setSlicePolicy(SLICE_DIRECT, 0);
    d.setErrorOutput(errors.sink());
    EXPECT_EQ(dltest::Fetch(d, row.url, target), SLICE_DOWNLOAD_FAILED);
    // The comma belongs to the match: without it, an expected code of 1 would also accept 13 or
    // any other code that begins with 1.
    EXPECT_TRUE(errors.contains("[downloader] entry handler curl code = " + std::to_string(row.curlCode) + ","));
    EXPECT_FALSE(dltest::Exists(target));
  }
  Net net(100);  // a small file may well arrive within that first perform too
  Downloader d;
  d.setSlicePolicy(SLICE_DIRECT, 0);
  EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), SUCCESSED);
  EXPECT_EQ(testsupport::ReadFile(net.target), net.data);
}

TEST(DlNetStream, ZeroByteFileGivesAnEmptyTargetAndNoSideFiles) {
  DownloadServer server;
  server.AddFile("empty", "");
  ASSERT_TRUE(server.Start());
  const std::string target = testsupport::MakeTempDir("zero") + "/empty";
  // Leftovers of all three kinds are laid out first, so the test also proves that an empty file
  // replaces old content and clears both side files.
  testsupport::WriteFile(target + ".tmp", "stale");
  testsupport::WriteFile(target + ".dlindex", "DOWNLOADER:SLICED-FILE-RESUME(1.0){}");
  testsupport::WriteFile(target, "old content");
  Downloader d;
  EXPECT_EQ(dltest::Fetch(d, server.FileUrl("empty"), target), SUCCESSED);
  // Existence is checked on its own, because an empty read would not prove that there is a file.
  EXPECT_TRUE(dltest::Exists(target));
  EXPECT_EQ(testsupport::ReadFile(target), "");
  EXPECT_FALSE(dltest::Exists(target + ".tmp"));
  EXPECT_FALSE(dltest::Exists(target + ".dlindex"));
}

// A HEAD that says 0 proves nothing about the body. The GET decides what the file holds, and the
// hash is checked against that, also when the body really is empty.
TEST(DlNetStream, ZeroLengthProbeIsAnUnknownLengthAndTheHashIsStillChecked) {
  const std::string emptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
  const std::string data = testsupport::MakeTestBytes(30000, 8);
  struct Row {
    const char* name;
    std::string served;  // the GET's bytes; the HEAD always says 0
    std::string md5;
    Result expected;
  } rows[] = {
      {"file behind a zero HEAD", data, Md5(data), SUCCESSED},
      {"file behind a zero HEAD, wrong hash", data, emptyMd5, HASH_VERIFY_NOT_PASS},
      {"empty file", "", emptyMd5, SUCCESSED},
      {"empty file, wrong hash", "", Md5(data), HASH_VERIFY_NOT_PASS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DownloadServer server;
    server.AddFile("f", row.served);
    server.Configure([](DownloadServer::Options& o) { o.headLength0 = true; });
    ASSERT_TRUE(server.Start());
    const std::string target = testsupport::MakeTempDir("zerohead") + "/f";
    // Resume files of an earlier run: the HEAD's 0 alone must not end them
    // in an empty "success".
    testsupport::WriteFile(target + ".tmp", std::string(30000, 'x'));
    testsupport::WriteFile(target + ".dlindex", "DOWNLOADER:SLICED-FILE-RESUME(1.0){}");
    Downloader d;
    d.setHashVerifyPolicy(VERIFY_ALWAYS, HASH_MD5, row.md5);
    EXPECT_EQ(dltest::Fetch(d, server.FileUrl("f"), target), row.expected);
    if (row.expected == SUCCESSED) {
      // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 30000 bytes.
      EXPECT_TRUE(testsupport::ReadFile(target) == row.served);
      EXPECT_FALSE(dltest::Exists(target + ".tmp"));
      EXPECT_FALSE(dltest::Exists(target + ".dlindex"));
    } else {
      EXPECT_FALSE(dltest::Exists(target));
    }
    // One GET in each row: the truly empty file is confirmed by a request too, and a wrong hash
    // does not start a second download within the same run.
    EXPECT_EQ(server.CountRequests("GET"), 1);
  }
}

// A length past int64 once read as INT64_MAX: a temp file of 8 EiB and a plan
// whose slice ends overflowed. It is an unknown length, fetched as one stream.
TEST(DlNetStream, LengthBeyondInt64IsAnUnknownLength) {
  // The first value is 2^63, just one above INT64_MAX; the second is too large even for an
  // unsigned 64-bit integer. Both edges must be treated alike.
  for (const char* length : {"9223372036854775808", "99999999999999999999999999"}) {
    SCOPED_TRACE(length);
    Net net(30000);
    net.server.Configure([&](DownloadServer::Options& o) { o.headLengthText = length; });
    Downloader d;
    d.setSlicePolicy(SLICE_FIXED_COUNT, 4);
    EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), SUCCESSED);
    EXPECT_EQ(net.getRanges(), std::vector<std::string>{""});
    EXPECT_TRUE(testsupport::ReadFile(net.target) == net.data);
  }
}

// Links planted beside (or at) the target: replaced, never written through.
TEST(DlNetStream, SymlinkedFilesLeaveTheirVictimAlone) {
  enum Kind { kSymlink, kHardLink, kFifo };
  struct Row {
    const char* suffix;
    Kind kind;
  } rows[] = {{".tmp", kSymlink}, {".tmp", kHardLink}, {".tmp", kFifo}, {".dlindex", kSymlink}, {"", kSymlink}};
  // Each row plants one thing at a path the run will write: the temp file, the index, or with an
  // empty suffix the target itself. A FIFO matters because opening one for writing can block until
  // a reader appears.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("at the target") + row.suffix +
                 (row.kind == kSymlink    ? ": a link"
                  : row.kind == kHardLink ? ": a hard link"
                                          : ": a FIFO"));
    Net net(20000);
    const std::string victim = testsupport::MakeTempDir("victim") + "/precious";
    testsupport::WriteFile(victim, "precious");
    const std::string planted = net.target + row.suffix;
    // Just one of the three calls runs per row, and each returns 0 on success. Without the ASSERT
    // a failed link would leave an ordinary download that passes and proves nothing.
    ASSERT_EQ(row.kind == kSymlink    ? ::symlink(victim.c_str(), planted.c_str())
              : row.kind == kHardLink ? ::link(victim.c_str(), planted.c_str())
                                      : ::mkfifo(planted.c_str(), 0600),
              0);
    Downloader d;
    EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), SUCCESSED);
    // A run that opened the planted path and wrote through it would have changed this file, since
    // both link kinds lead to the same content.
    EXPECT_TRUE(testsupport::ReadFile(victim) == "precious");
    EXPECT_TRUE(testsupport::ReadFile(net.target) == net.data);
    EXPECT_FALSE(dltest::Exists(net.target + ".tmp"));
  }
}

TEST(DlNetResume, StopHalfWayThenResumeFromTheStoredBytes) {
  Net net(400000);
  // Slow enough that 400000 bytes can't finish in the second before the stop, so the first slice
  // of 200000 bytes is caught part way.
  net.server.Configure([](DownloadServer::Options& o) { o.throttleBytesPerSec = 100000; });
  Downloader d;
  d.setSlicePolicy(SLICE_FIXED_COUNT, 2);
  d.setThreadNum(2);
  // The digest covers the whole file, so in the second run it also checks the bytes that the first
  // run stored.
  d.setHashVerifyPolicy(VERIFY_ALWAYS, HASH_MD5, Md5(net.data));
  auto future = d.start(net.url(), net.target, nullptr, nullptr, nullptr);
  // A known size together with the counted HEAD shows that the probe is over; the sleep that
  // follows is then time spent on the slices.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return d.originFileSize() > 0 && net.server.CountRequests("HEAD") == 1; },
                                     std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  d.stop();
  EXPECT_EQ(dltest::Await(future), CANCELED);
  ASSERT_TRUE(dltest::Exists(net.target + ".tmp"));
  std::string index = testsupport::ReadFile(net.target + ".dlindex");
  ASSERT_GT(index.size(), 34u);
  // The index file starts with the 34-character mark DOWNLOADER:SLICED-FILE-RESUME(1.0), and the
  // JSON follows it directly.
  auto json = nlohmann::json::parse(index.substr(34));
  // A slice's capacity in the index is the number of its bytes already stored, counted from the
  // start of that slice. The next run must continue from exactly there.
  const int64_t cap0 = json["slices"][0]["capacity"].get<int64_t>();
  const int64_t cap1 = json["slices"][1]["capacity"].get<int64_t>();
  EXPECT_GT(cap0, 0);
  EXPECT_LT(cap0, 200000);

  net.server.Configure([](DownloadServer::Options& o) { o.throttleBytesPerSec = 0; });
  // Connections of the stopped run have to be gone before the log is cleared, so that what is
  // logged afterwards belongs to the resumed run.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return net.server.ActiveConnections() == 0; }, std::chrono::seconds(10)));
  net.server.ClearLog();
  EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), SUCCESSED);
  auto ranges = net.getRanges();
  // Two threads send their requests in no fixed order, so both lists are sorted before they are
  // compared.
  std::sort(ranges.begin(), ranges.end());
  // With 80000 bytes stored in each slice, for example, the requests are bytes=80000-199999 and
  // bytes=280000-. The last slice leaves its end open.
  std::vector<std::string> expected{"bytes=" + std::to_string(cap0) + "-199999",
                                    "bytes=" + std::to_string(200000 + cap1) + "-"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ranges, expected);
  EXPECT_EQ(testsupport::ReadFile(net.target), net.data);
}

// Two halves from different versions of a file add up to the right size, so only the hash can
// expose the mix.
TEST(DlNetResume, ContentSwappedAtTheSameSizeIsCaughtAndTheNextRunSucceeds) {
  Net net(40000);
  const std::string other = testsupport::MakeTestBytes(40000, 77);
  net.server.AddFile("other", other);
  net.server.Configure([](DownloadServer::Options& o) {
    o.swapTo = "other";
    o.swapAfterGets = 1;  // the first slice comes from the old content
  });
  Downloader d;
  d.setSlicePolicy(SLICE_FIXED_COUNT, 2);
  // One thread fetches the slices one after the other, which makes it certain that one comes from
  // the old content and one from the new.
  d.setThreadNum(1);
  d.setHashVerifyPolicy(VERIFY_ALWAYS, HASH_MD5, Md5(other));
  EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), HASH_VERIFY_NOT_PASS);
  // A failed hash must remove the resume files as well. If they stayed, the next run would take
  // over the mixed bytes and fail again.
  EXPECT_FALSE(dltest::Exists(net.target + ".tmp"));
  EXPECT_FALSE(dltest::Exists(net.target + ".dlindex"));
  EXPECT_FALSE(dltest::Exists(net.target));
  // The swap is still in force, so this run gets both slices from the new content and matches its
  // hash.
  EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), SUCCESSED);
  EXPECT_EQ(testsupport::ReadFile(net.target), other);
}

TEST(DlNetControl, PauseHoldsTheTransfersAndResumeFinishes) {
  Net net(600000);
  net.server.Configure([](DownloadServer::Options& o) { o.throttleBytesPerSec = 200000; });
  Downloader d;
  d.setSlicePolicy(SLICE_FIXED_COUNT, 2);
  d.setThreadNum(2);
  // The report callbacks run on another thread than the test, hence the atomics. A start value of
  // -1 keeps "no speed reported yet" apart from a reported 0.
  std::atomic<int64_t> downloaded{0};
  std::atomic<int64_t> lastSpeed{-1};
  auto future = d.start(
      net.url(), net.target, nullptr, [&](int64_t, int64_t now) { downloaded = now; },
      [&](int64_t speed) { lastSpeed = speed; });
  // A speed above 0 seen first, so the 0 of the pause is a change to report.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return downloaded.load() > 50000 && lastSpeed.load() > 0; },
                                     std::chrono::seconds(10)));
  d.pause(true);
  EXPECT_EQ(d.state(), PAUSED);
  // Data already on its way may still be counted just after the pause. The value is taken once
  // that has settled, and then must not move for a full second.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const int64_t held = downloaded.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(downloaded.load(), held);
  EXPECT_EQ(d.currentDownloadSpeed(), 0);
  EXPECT_EQ(lastSpeed.load(), 0);
  d.resume();
  EXPECT_EQ(d.state(), DOWNLOADING);
  EXPECT_EQ(dltest::Await(future), SUCCESSED);
  EXPECT_EQ(testsupport::ReadFile(net.target), net.data);
}

TEST(DlNetControl, PausePastTheServersIdleTimeoutFailsAndTheNextRunResumes) {
  Net net(4000000);
  net.server.Configure([](DownloadServer::Options& o) {
    o.throttleBytesPerSec = 400000;
    // The server gives up on a connection that takes no data for 300 ms, and the pause below lasts
    // far longer than that.
    o.idleTimeoutMs = 300;
  });
  Downloader d;
  d.setSlicePolicy(SLICE_FIXED_COUNT, 2);
  d.setThreadNum(2);
  std::atomic<int64_t> downloaded{0};
  auto future = d.start(
      net.url(), net.target, nullptr, [&](int64_t, int64_t now) { downloaded = now; }, nullptr);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return downloaded.load() > 200000; }, std::chrono::seconds(10)));
  d.pause(false);
  // Long enough for the socket buffers to fill and the server to give up.
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  d.resume();
  Result first = dltest::Await(future);
  // Which failure is reported is left open; what counts is that the run does not claim success and
  // keeps its index for the next one.
  EXPECT_NE(first, SUCCESSED);
  EXPECT_TRUE(dltest::Exists(net.target + ".dlindex"));
  net.server.Configure([](DownloadServer::Options& o) {
    o.throttleBytesPerSec = 0;
    o.idleTimeoutMs = 0;
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return net.server.ActiveConnections() == 0; }, std::chrono::seconds(10)));
  net.server.ClearLog();
  EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), SUCCESSED);
  EXPECT_EQ(testsupport::ReadFile(net.target), net.data);
  for (const auto& range : net.getRanges()) {
    // rfind with position 0 matches at the start of the string only. A request beginning at byte 0
    // would mean that the first slice had dropped its stored bytes.
    EXPECT_NE(range.rfind("bytes=0-", 0), 0u) << range;
  }
}

TEST(DlNetControl, ThreadNumberBoundsOpenConnections) {
  Net net(200000);
  // Bodies wait for a second connection: short slices could otherwise end
  // before the next thread gets the CPU and show one connection at a time.
  net.server.Configure([](DownloadServer::Options& o) {
    o.throttleBytesPerSec = 400000;
    o.holdBodiesUntilConcurrent = 2;
  });
  Downloader d;
  d.setSlicePolicy(SLICE_FIXED_COUNT, 10);
  d.setThreadNum(4);
  EXPECT_EQ(dltest::Fetch(d, net.url(), net.target), SUCCESSED);
  EXPECT_EQ(testsupport::ReadFile(net.target), net.data);
  // Ten slices of 20000 bytes share four threads, so no more than four connections may be open at
  // once. The lower bound shows that slices really overlap, and the ten GETs show that none was
  // repeated.
  EXPECT_LE(net.server.MaxConcurrent(), 4);
  EXPECT_GE(net.server.MaxConcurrent(), 2);
  EXPECT_EQ(net.server.CountRequests("GET"), 10);
}

TEST(DlNetControl, LoweredCapIsFollowedWithinTwoSeconds) {
  Net net(12000000);
  // The server's pace lies well above the later cap, and the file is large enough to outlast the
  // measurement, so the rate seen below is set by the cap and not by the server or the end of the
  // file.
  net.server.Configure([](DownloadServer::Options& o) { o.throttleBytesPerSec = 1000000; });
  Downloader d;
  d.setSlicePolicy(SLICE_FIXED_COUNT, 3);
  d.setThreadNum(3);
  std::atomic<int64_t> downloaded{0};
  auto future = d.start(
      net.url(), net.target, nullptr, [&](int64_t, int64_t now) { downloaded = now; }, nullptr);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return downloaded.load() > 300000; }, std::chrono::seconds(10)));
  const int cap = 300000;
  d.setMaxDownloadSpeed(cap);
  EXPECT_EQ(d.maxDownloadSpeed(), cap);
  // The two seconds granted for the new cap to take hold; bytes received in this time stay out of
  // the measurement.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const int64_t from = downloaded.load();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  // Divides by the time really elapsed, since a sleep may overrun. With a cap of 300000, the
  // accepted band is 210000 to 390000 bytes per second.
  const double rate = static_cast<double>(downloaded.load() - from) * 1000.0 / static_cast<double>(MsSince(t0));
  d.stop();
  EXPECT_EQ(dltest::Await(future), CANCELED);
  EXPECT_GT(rate, cap * 0.7);
  EXPECT_LT(rate, cap * 1.3);
}

TEST(DlNetControl, CapSetWhileASliceStartsIsNotUndoneByTheOlderValue) {
  // The new cap arrives after the run read the old one for its first starts
  // and before those starts: what the slices keep must be the new cap.
  struct Row {
    const char* name;
    SlicePolicy policy;
    int64_t value;
    // The total cap is shared among the slices: 200000 over two gives 100000 each, while the
    // direct run has one stream that keeps all 200000.
    double perSlice;
  } rows[] = {{"sliced", SLICE_FIXED_COUNT, 2, 100000}, {"direct", SLICE_DIRECT, 0, 200000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Net net(400000);
    auto ctx = dltest::MakeContext();
    ctx->url = net.url();
    ctx->slicePolicy = row.policy;
    ctx->slicePolicyValue = row.value;
    ctx->threadNum = 2;
    ctx->maxDownloadSpeed = 20000000;
    // The handler is driven directly, without Downloader, so that the test can reach its slices
    // and read their caps.
    EntryHandler handler(ctx.get());
    bool changed = false;
    std::vector<double> caps;
    // The log callback serves as a hook into the run: its lines come at known steps, so the cap
    // can be changed at exactly the moment between reading the old value and starting the slices,
    // with no reliance on timing.
    ctx->verboseOutput = [&](const std::string& line) {  // the run's thread
      if (!changed && line.find("[downloader] Max speed per slice:") == 0) {
        changed = true;
        // Both places are updated: the context, which later starts read, and the handler, which
        // passes the cap on to what is already there.
        ctx->maxDownloadSpeed = 200000;  // as setMaxDownloadSpeed does it
        handler.applySpeedCap(200000);
      } else if (line == "[downloader] Start downloading.") {
        for (const auto& slice : handler.manager()->slices()) {
          if (slice->status() == 2) caps.push_back(slice->cap());
        }
        handler.stop();
      }
    };
    dltest::Await(handler.start());
    ASSERT_TRUE(changed);
    // Without this, a run in which no slice was in the wanted status would skip the loop below and
    // pass unchecked.
    ASSERT_FALSE(caps.empty());
    for (double cap : caps) EXPECT_EQ(cap, row.perSlice);
  }
}

TEST(DlNetInterface, EarlyFailuresComeThroughTheFutureAndTheCallback) {
  Downloader d;
  // Carries the result and the calling thread's id out of the callback. A promise can be set once,
  // so a second call of the callback would throw.
  std::promise<std::pair<Result, std::thread::id>> called;
  auto future = d.start(
      "", "",
      [&](Result r) {
        called.set_value({r, std::this_thread::get_id()});
      },
      nullptr, nullptr);
  EXPECT_EQ(dltest::Await(future), INVALID_URL);
  auto seen = called.get_future().get();
  EXPECT_EQ(seen.first, INVALID_URL);
  // The callback must come from another thread even when the arguments are refused at once, so
  // callers can rely on one threading rule for early and late failures.
  EXPECT_NE(seen.second, std::this_thread::get_id());
  // Nothing needs to listen at this address: the empty target path is refused before any
  // connection matters.
  EXPECT_EQ(dltest::Await(d.start("http://127.0.0.1:9/x", "", nullptr, nullptr, nullptr)), INVALID_TARGET_FILE_PATH);
  EXPECT_EQ(d.url(), "");
}

TEST(DlNetInterface, OneRunAtATimeAndStartAgainAfterTheEnd) {
  Net net(300000);
  // Stretches the first run to about a second, long enough for the refused calls below to meet it
  // while it is active.
  net.server.Configure([](DownloadServer::Options& o) { o.throttleBytesPerSec = 300000; });
  Downloader d;
  d.pause(true);  // no run: nothing to pause, a start is still accepted
  d.resume();
  d.stop();
  auto first = d.start(net.url(), net.target, nullptr, nullptr, nullptr);
  // The refusal arrives through the second call's own future and leaves the first run untouched,
  // as its URL and its success show afterwards.
  EXPECT_EQ(dltest::Await(d.start(net.url(), net.target + ".2", nullptr, nullptr, nullptr)), ALREADY_DOWNLOADING);
  EXPECT_EQ(d.setThreadNum(0), ALREADY_DOWNLOADING);
  EXPECT_EQ(d.setDiskCacheSize(1), ALREADY_DOWNLOADING);
  EXPECT_EQ(d.url(), net.url());
  EXPECT_EQ(dltest::Await(first), SUCCESSED);
  EXPECT_EQ(d.state(), IDLE);
  // The size belongs to a run, so it falls back to -1 at the end instead of keeping the last
  // file's value.
  EXPECT_EQ(d.originFileSize(), -1);
  d.pause(true);  // after the end: ignored
  EXPECT_EQ(d.state(), IDLE);
  net.server.Configure([](DownloadServer::Options& o) { o.throttleBytesPerSec = 0; });
  EXPECT_EQ(dltest::Fetch(d, net.url(), net.target + ".2"), SUCCESSED);
  EXPECT_EQ(testsupport::ReadFile(net.target + ".2"), net.data);
  EXPECT_EQ(d.currentDownloadSpeed(), 0);  // no callbacks, no reporter
}

TEST(DlNetInterface, NoReportAfterTheFinishCallback) {
  Net net(400000);
  // At this pace the file takes several seconds, so the stop falls in the middle of regular
  // reporting.
  net.server.Configure([](DownloadServer::Options& o) { o.throttleBytesPerSec = 50000; });
  Downloader d;
  d.setSlicePolicy(SLICE_FIXED_COUNT, 2);
  d.setThreadNum(2);
  std::atomic<bool> finished{false};
  std::atomic<int> lateReports{0};
  std::atomic<int> reports{0};
  std::atomic<int64_t> total{0};
  auto future = d.start(
      net.url(), net.target, [&](Result) { finished = true; },
      [&](int64_t t, int64_t) {
        total = t;
        ++reports;
        // The finish callback sets the flag, so a progress or speed report that comes after it is
        // counted as late.
        if (finished) ++lateReports;
      },
      [&](int64_t) {
        if (finished) ++lateReports;
      });
  // Two reports prove that the periodic reporting is under way before the stop; otherwise a count
  // of no late reports would mean little.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return reports.load() >= 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(d.originFileSize(), 400000);
  d.stop();
  EXPECT_EQ(dltest::Await(future), CANCELED);
  // Leaves time after the end for a straggling report to arrive and be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(lateReports.load(), 0);
  EXPECT_EQ(total.load(), 400000);
}
