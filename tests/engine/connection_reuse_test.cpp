// Many small files in a row ride on connections and TLS sessions already made.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/tasks/multi_downloader.h"
#include "tests/support/download_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_pki.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DownloadServer;

// Downloads 200 small files per case from a local test server and checks how many TCP connections
// and full TLS handshakes the batch needed. Each case sets up its own server and files, configures
// the server before starting it and builds the URLs afterwards. The downloader's callbacks report
// into a shared Batch under its lock, while the test thread waits for the final code. The
// downloader and its queue are stopped before the files and the server's counters are compared.
std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// A code of -1 means the batch is still running, and the wait below relies on that. Both results
// are touched only with the lock held.
struct Batch {
  std::mutex lock;
  std::condition_variable done;
  int code = -1;
  int failedItems = 0;
};

struct Case {
  const char* name;
  bool tls;
  bool keepAlive;
  bool cutEveryTenth;  // the first GET of every 10th file is reset mid-body
  int maxConnections;  // TCP accepts for the whole batch
  // Checked only in the TLS cases, so the 0 in the plain rows has no effect.
  int maxFullHandshakes;
};

constexpr int kFiles = 200;
constexpr int kWorkers = 4;

TEST(ConnectionReuse, SmallFilesOverFourWorkers) {
  // The limits follow from the counts. Keep-alive allows 3 connections for each of 4 workers, 12
  // in all. Closing after each answer costs a HEAD and a GET connection per file, 400. The reset
  // cases cut 20 files and allow two more connections for each, 52.
  const Case cases[] = {
      // HEAD and GET of every file, and the next files, on a few connections per worker.
      {"plain keep-alive", false, true, false, kWorkers * 3, 0},
      {"tls keep-alive", true, true, false, kWorkers * 3, kWorkers * 3},
      // Every answer closes: a new connection per request, but TLS resumes.
      {"plain close", false, false, false, 2 * kFiles, 0},
      {"tls close", true, false, false, 2 * kFiles, kWorkers * 3},
      // A broken connection is dropped; the retry brings the file whole.
      {"plain keep-alive, resets", false, true, true, kWorkers * 3 + 2 * kFiles / 10, 0},
      {"tls keep-alive, resets", true, true, true, kWorkers * 3 + 2 * kFiles / 10, kWorkers * 3 + 2 * kFiles / 10},
  };
  const testsupport::TestPki& pki = testsupport::GetTestPki();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadServer server;
    if (c.tls) {
      ASSERT_TRUE(server.UseTls(pki.serverCert, pki.serverKey));
    }
    std::vector<std::string> contents;
    std::vector<DownloadItem> items;
    std::vector<std::string> cut;
    const std::string dir = testsupport::MakeTempDir("reuse");
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      // Sizes run from 4096 to just under 64096 bytes and wrap around: file 0 has 4096 bytes and
      // file 61 has 4913.
      contents.push_back(testsupport::MakeTestBytes(4096 + (i * 997) % 60000, i + 7));
      server.AddFile(name, contents.back());
      // Picks files 9, 19 and so on up to 199, twenty in all.
      if (c.cutEveryTenth && i % 10 == 9) cut.push_back(name);
      DownloadItem item;
      item.savePath = dir + "/" + name;
      item.md5 = Md5Hex(contents.back());
      item.size = static_cast<int64_t>(contents.back().size());
      items.push_back(item);
    }
    server.Configure([&](DownloadServer::Options& o) {
      o.keepAlive = c.keepAlive;
      o.cutOnce = cut;
    });
    ASSERT_TRUE(server.Start());
    for (int i = 0; i < kFiles; ++i) items[i].url = server.FileUrl("f" + std::to_string(i));

    auto m = std::make_shared<CMultiDownloader>();
    m->concurrency = kWorkers;
    // A cut file is reset only once, so its second attempt can succeed within this limit.
    m->attempts = 3;
    m->connectedPredicate = [] { return true; };
    if (c.tls) m->setCAPath(pki.caCert);
    Batch batch;
    m->Start(
        items, nullptr, nullptr,
        [&](int code, const std::string&) {
          std::lock_guard<std::mutex> g(batch.lock);
          batch.code = code;
          batch.done.notify_all();
        },
        [&](const DownloadItem&, const tagDownloadItemResult& r) {
          std::lock_guard<std::mutex> g(batch.lock);
          if (r.code != 0) ++batch.failedItems;
        },
        0);
    {
      std::unique_lock<std::mutex> g(batch.lock);
      // The predicate also covers a batch that finishes before the wait begins, when the
      // notification would otherwise be missed.
      ASSERT_TRUE(batch.done.wait_for(g, 180s, [&] { return batch.code != -1; }));
      EXPECT_EQ(batch.code, 0);
      EXPECT_EQ(batch.failedItems, 0);
    }
    m->Stop();
    if (auto q = m->queue()) q->Stop();
    for (int i = 0; i < kFiles; ++i) ASSERT_EQ(testsupport::ReadFile(items[i].savePath), contents[i]) << i;
    // A retried file is a new attempt: its probe again, then its GET.
    EXPECT_EQ(server.CountRequests("HEAD"), kFiles + static_cast<int>(cut.size()));
    // In the reset cases this comes to 200 + 20 = 220, and otherwise to 200.
    EXPECT_EQ(server.CountRequests("GET"), kFiles + static_cast<int>(cut.size()));
    EXPECT_LE(server.AcceptedCount(), c.maxConnections);
    if (c.tls) {
      // The first connection has no session to resume, so a count of zero would mean that
      // handshakes were not being counted.
      EXPECT_GE(server.FullHandshakeCount(), 1);
      EXPECT_LE(server.FullHandshakeCount(), c.maxFullHandshakes);
    }
    if (!c.keepAlive) {
      // An exact count, not just a limit: fewer than 400 would mean that a connection was reused
      // although the server closes after each answer.
      EXPECT_EQ(server.AcceptedCount(), 2 * kFiles);
    }
  }
}

}  // namespace
