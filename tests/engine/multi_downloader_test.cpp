/*
 * Runs batches of downloads through CMultiDownloader against two test servers, then checks the
 * callbacks, the files on disk and the requests the servers logged. The fixture starts the servers
 * and remembers the downloaders built by Make, so that TearDown can end them. A Recorder supplies
 * the callbacks, which arrive on several threads, so one lock guards its lists. A good batch ends
 * with one call of the result callback, while a failed one shows only in the item callback. To end
 * a batch, tests call Stop on the downloader first and then on its queue, after which no worker
 * can still report.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/evp.h>
#include "downloader/tasks/multi_downloader.h"
#include "tests/support/download_server.h"
#include "tests/support/listing.h"
#include "tests/support/net_util.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DownloadServer;

// What a run reported, with a bounded wait for the end of the batch.
struct Recorder {
  std::mutex lock;
  // Signalled by item and result callbacks only. A test that waits for progress has to poll, since
  // nothing wakes it here.
  std::condition_variable changed;
  std::vector<std::pair<DownloadItem, tagDownloadItemResult>> items;
  std::vector<std::pair<int, std::string>> results;
  std::vector<std::thread::id> resultThreads;
  std::vector<std::pair<int64_t, int64_t>> progress;
  // Filled under the same lock hold as progress, so entry i names the thread that made report i.
  std::vector<std::thread::id> progressThreads;
  std::vector<std::pair<int64_t, std::chrono::steady_clock::time_point>> speeds;

  // Each callback keeps a bare pointer to this recorder, so the recorder must outlive every report
  // its batch can still make.
  CMultiDownloader::ProgressCallback OnProgress() {
    return [this](int64_t c, int64_t t) {
      std::lock_guard<std::mutex> g(lock);
      progress.emplace_back(c, t);
      progressThreads.push_back(std::this_thread::get_id());
    };
  }
  CMultiDownloader::SpeedCallback OnSpeed() {
    return [this](int64_t s, int64_t) {
      std::lock_guard<std::mutex> g(lock);
      speeds.emplace_back(s, std::chrono::steady_clock::now());
    };
  }
  CMultiDownloader::ResultCallback OnResult() {
    return [this](int code, const std::string& text) {
      std::lock_guard<std::mutex> g(lock);
      results.emplace_back(code, text);
      resultThreads.push_back(std::this_thread::get_id());
      changed.notify_all();
    };
  }
  ItemCallback OnItem() {
    return [this](const DownloadItem& i, const tagDownloadItemResult& r) {
      std::lock_guard<std::mutex> g(lock);
      items.emplace_back(i, r);
      changed.notify_all();
    };
  }
  // Waits until the predicate holds (bounded); false on time-out.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    // The predicate runs with the lock held: it reads the lists directly and must not take the
    // lock again, which would deadlock.
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, limit, done);
  }
};

class MultiDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(primary.Start());
    ASSERT_TRUE(backup.Start());
    dir = testsupport::MakeTempDir("targets");
  }
  // Keeping the downloader in owned lets TearDown end it even when a failed ASSERT leaves the test
  // early.
  std::shared_ptr<CMultiDownloader> Make(int concurrency, int attempts) {
    auto m = std::make_shared<CMultiDownloader>();
    m->concurrency = concurrency;
    m->attempts = attempts;
    m->connectedPredicate = [] { return true; };  // the machine's interfaces must not matter
    owned.push_back(m);
    return m;
  }
  // Reports always go to the shared rec; tests that run several batches call the downloader's own
  // Start with a recorder for each.
  void Start(const std::shared_ptr<CMultiDownloader>& m, std::vector<DownloadItem> items) {
    m->Start(std::move(items), rec.OnProgress(), rec.OnSpeed(), rec.OnResult(), rec.OnItem(), 0);
  }
  void TearDown() override {
    for (auto& m : owned) {
      // Running transfers are told to end before the queue waits for its workers. The queue is
      // null when the downloader never had an item to run.
      m->Stop();
      if (auto q = m->queue()) q->Stop();
    }
  }
  // The address points at the primary whether or not the file was added there, so a name that was
  // never added serves as a missing file. The size is taken from the given bytes.
  DownloadItem Item(const std::string& name, const std::string& bytes, const std::string& backupUrl = "") {
    DownloadItem item;
    item.url = primary.FileUrl(name);
    item.backupUrl = backupUrl;
    item.savePath = dir + "/" + name;
    item.size = static_cast<int64_t>(bytes.size());
    return item;
  }

  DownloadServer primary, backup;
  std::string dir;
  Recorder rec;
  // Declared last and so destroyed first, while the recorder and the servers that its downloaders
  // use still exist.
  std::vector<std::shared_ptr<CMultiDownloader>> owned;
};

TEST_F(MultiDownloaderTest, EmptyListReportsOkAtOnceWithoutWorkers) {
  auto m = Make(4, 4);
  Start(m, {});
  // Read without waiting or locking, because the report is made inside Start on the calling
  // thread. Its text is "Ok", unlike the "OK" of a batch that did work.
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.results[0], std::make_pair(0, std::string("Ok")));
  EXPECT_EQ(rec.resultThreads[0], std::this_thread::get_id());
  EXPECT_EQ(m->queue(), nullptr);
}

TEST_F(MultiDownloaderTest, ManySmallFilesArriveWholeWithOneOkFromAWorker) {
  constexpr int kFiles = 1000;
  std::vector<DownloadItem> items;
  std::vector<std::string> contents;
  int64_t total = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    // Sizes run from 1024 to 8192 bytes: i = 0 gives 1024, and i = 194 gives 1024 + 7178 % 7169 =
    // 1033. The seed differs for each file, so contents saved under the wrong name show up.
    contents.push_back(testsupport::MakeTestBytes(1024 + (i * 37) % 7169, i + 1));
    primary.AddFile(name, contents.back());
    items.push_back(Item(name, contents.back()));
    total += static_cast<int64_t>(contents.back().size());
  }
  auto m = Make(4, 4);
  Start(m, items);
  ASSERT_TRUE(rec.WaitFor([&] { return !rec.results.empty(); }, 120s));
  std::this_thread::sleep_for(100ms);  // a late duplicate completion would show here
  std::lock_guard<std::mutex> g(rec.lock);
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.results[0], std::make_pair(0, std::string("OK")));
  EXPECT_NE(rec.resultThreads[0], std::this_thread::get_id());
  EXPECT_EQ(rec.items.size(), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(testsupport::ReadFile(items[i].savePath), contents[i]) << items[i].savePath;
  }
  // No .tmp or .dlindex left.
  EXPECT_EQ(testsupport::ListFolder(dir, /*includeHidden=*/true).size(), static_cast<size_t>(kFiles));
  // One probe and one transfer for each file: a retry, or a file fetched in several ranges, would
  // raise these counts.
  EXPECT_EQ(primary.CountRequests("HEAD"), kFiles);
  EXPECT_EQ(primary.CountRequests("GET"), kFiles);
  EXPECT_LE(primary.MaxConcurrent(), 4);
  // Progress never goes back, never passes the total, and ends at the total.
  int64_t last = 0;
  for (const auto& p : rec.progress) {
    EXPECT_GE(p.first, last);
    EXPECT_LE(p.first, total);
    EXPECT_EQ(p.second, total);
    last = p.first;
  }
  // Reaching the sum of all sizes shows that the last file's bytes were reported too, not only
  // saved.
  EXPECT_EQ(last, total);
}

TEST_F(MultiDownloaderTest, RetriesSwitchToTheBackupAfterTheAttemptThatLeavesTwo) {
  struct Row {
    int attempts;
    bool withBackup;
    int primaryHeads, backupHeads;
  };
  // Three attempts split into one on the primary and two on the backup, four into two and two.
  // There are more HEADs than attempts because a failed probe is repeated within an attempt: three
  // attempts make 7 in all, as 3 + 4 with a backup or 7 + 0 without.
  const Row rows[] = {{4, true, 7, 4}, {3, true, 3, 4}, {3, false, 7, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE("attempts " + std::to_string(row.attempts) + (row.withBackup ? " with backup" : " no backup"));
    Recorder local;
    // The rows share both servers, so old log entries would spoil the exact counts below.
    primary.ClearLog();
    backup.ClearLog();
    primary.AddFile("a", "x");
    backup.AddFile("a", "x");
    // The files exist but their probes are refused, so every attempt ends before a transfer and
    // the failure is about file information.
    primary.Configure([](auto& o) { o.head404 = true; });
    backup.Configure([](auto& o) { o.head404 = true; });
    auto m = Make(1, row.attempts);
    DownloadItem item = Item("a", "x", row.withBackup ? backup.FileUrl("a") : "");
    m->Start({item}, local.OnProgress(), local.OnSpeed(), local.OnResult(), local.OnItem(), 0);
    ASSERT_TRUE(local.WaitFor([&] { return !local.items.empty(); }));
    // Leaves time for a wrong second report, or a batch result, to arrive before the counts are
    // checked.
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> g(local.lock);
    ASSERT_EQ(local.items.size(), 1u);
    EXPECT_EQ(local.items[0].second.code, DOWNLOADER::FETCH_FILE_INFO_FAILED);
    // Both the item and its result carry the address used last, not the one the caller put in.
    const std::string expectedUrl = row.withBackup ? backup.FileUrl("a") : primary.FileUrl("a");
    EXPECT_EQ(local.items[0].first.url, expectedUrl);
    EXPECT_EQ(local.items[0].second.url, expectedUrl);
    EXPECT_TRUE(local.results.empty());
    EXPECT_EQ(primary.CountRequests("HEAD"), row.primaryHeads);
    EXPECT_EQ(backup.CountRequests("HEAD"), row.backupHeads);
  }
}

TEST_F(MultiDownloaderTest, DeadPrimaryFallsBackToAGoodBackup) {
  const std::string bytes = testsupport::MakeTestBytes(5000);
  backup.AddFile("b", bytes);
  // With three attempts the switch comes after the first, which leaves two for the backup.
  auto m = Make(1, 3);
  DownloadItem item = Item("b", bytes, backup.FileUrl("b"));
  // Nothing listens on this port, so the attempt fails at connecting and not with an HTTP status
  // as in the other cases.
  item.url = "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()) + "/f/b";
  Start(m, {item});
  ASSERT_TRUE(rec.WaitFor([&] { return !rec.results.empty(); }));
  EXPECT_EQ(rec.results[0].first, 0);
  EXPECT_EQ(testsupport::ReadFile(item.savePath), bytes);
  EXPECT_EQ(rec.items.at(0).second.url, backup.FileUrl("b"));
}

TEST_F(MultiDownloaderTest, FirstFailureStopsTheBatch) {
  const std::string bytes = testsupport::MakeTestBytes(4096);
  for (int i = 0; i < 20; ++i) primary.AddFile("ok" + std::to_string(i), bytes);
  std::vector<DownloadItem> items;
  DownloadItem missing = Item("missing", "xxxx");  // 404 on every request
  items.push_back(missing);
  for (int i = 0; i < 20; ++i) items.push_back(Item("ok" + std::to_string(i), bytes));
  // One worker takes the items in order and has a single attempt, so the missing file fails before
  // any good one is begun. The server log must then hold no request for a good file.
  auto m = Make(1, 1);
  Start(m, items);
  ASSERT_TRUE(rec.WaitFor([&] { return !rec.items.empty(); }));
  std::this_thread::sleep_for(300ms);
  std::lock_guard<std::mutex> g(rec.lock);
  ASSERT_EQ(rec.items.size(), 1u);
  EXPECT_EQ(rec.items[0].first.savePath, missing.savePath);
  EXPECT_NE(rec.items[0].second.code, 0);
  EXPECT_TRUE(rec.results.empty());
  for (const auto& e : primary.Log()) EXPECT_EQ(e.path.find("/f/ok"), std::string::npos) << e.path;
}

TEST_F(MultiDownloaderTest, OfflineEveryAttemptReports10008AndStops) {
  primary.AddFile("c", "abc");
  auto m = Make(2, 3);
  m->connectedPredicate = [] { return false; };
  // Two workers can both find the machine offline, yet only one item may be reported.
  Start(m, {Item("c", "abc"), Item("c", "abc")});
  ASSERT_TRUE(rec.WaitFor([&] { return !rec.items.empty(); }));
  std::this_thread::sleep_for(100ms);
  std::lock_guard<std::mutex> g(rec.lock);
  EXPECT_EQ(rec.items.size(), 1u);
  EXPECT_EQ(rec.items[0].second.code, 10008);
  EXPECT_TRUE(rec.results.empty());
  // The connection check comes before any request, so the server is never contacted.
  EXPECT_TRUE(primary.Log().empty());
}

TEST_F(MultiDownloaderTest, Md5MismatchFailsEveryAttemptFromByteZero) {
  const std::string bytes = testsupport::MakeTestBytes(3000);
  primary.AddFile("d", bytes);
  auto m = Make(1, 2);
  DownloadItem item = Item("d", bytes);
  item.md5 = "00000000000000000000000000000000";
  Start(m, {item});
  ASSERT_TRUE(rec.WaitFor([&] { return !rec.items.empty(); }));
  EXPECT_EQ(rec.items[0].second.code, DOWNLOADER::HASH_VERIFY_NOT_PASS);
  int gets = 0;
  for (const auto& e : primary.Log()) {
    if (e.method != "GET") continue;
    ++gets;
    // A retry must begin again at byte 0. Resuming would keep the bytes that already failed the
    // check, and the digest could never match.
    EXPECT_TRUE(e.range.empty() || e.range.find("bytes=0-") != std::string::npos) << e.range;
  }
  EXPECT_EQ(gets, 2);

  // The right digest passes.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &digestLength, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < digestLength; ++i) {
    static const char* kDigits = "0123456789abcdef";
    // High half first, in lower case: a byte of 0xa7 gives index 10 and then 7, so "a7".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  Recorder ok;
  // Same file, same address and same save path as before; only the digest differs, so the earlier
  // failure came from the check itself.
  auto m2 = Make(1, 2);
  item.md5 = hex;
  m2->Start({item}, ok.OnProgress(), ok.OnSpeed(), ok.OnResult(), ok.OnItem(), 0);
  ASSERT_TRUE(ok.WaitFor([&] { return !ok.results.empty(); }));
  EXPECT_EQ(ok.items.at(0).second.code, 0);
}

TEST_F(MultiDownloaderTest, SpeedLimitIsSharedByBusyWorkersAndDroppedAfterStop) {
  const std::string bytes = testsupport::MakeTestBytes(64 * 1024);
  // Transfers that stall after their headers keep all four workers busy for as long as the test
  // needs them.
  primary.Configure([](auto& o) { o.stallAfterHeaders = true; });
  std::mutex made;
  std::vector<std::shared_ptr<DOWNLOADER::Downloader>> downloaders;
  auto m = Make(4, 1);
  // Workers call the factory at the same time, hence the lock. Keeping the pointers lets the test
  // read the limit that each run was given.
  m->downloaderFactory = [&] {
    auto d = std::make_shared<DOWNLOADER::Downloader>();
    std::lock_guard<std::mutex> g(made);
    downloaders.push_back(d);
    return d;
  };
  // A limit of 0 is stored as -1, which is what the getter returns.
  m->SetSpeedLimit(0);
  EXPECT_EQ(m->SpeedLimit(), -1);
  std::vector<DownloadItem> items;
  for (int i = 0; i < 4; ++i) {
    primary.AddFile("s" + std::to_string(i), bytes);
    items.push_back(Item("s" + std::to_string(i), bytes));
  }
  Start(m, items);
  testsupport::Deadline deadline(10s);
  // Both conditions matter: the requests show that the transfers are open, and the busy count is
  // what the limit is divided by.
  while (!deadline.Expired() && (primary.CountRequests("GET") < 4 || m->queue()->BusyCount() < 4)) {
    std::this_thread::sleep_for(10ms);
  }
  m->SetSpeedLimit(1024 * 1024);
  {
    std::lock_guard<std::mutex> g(made);
    ASSERT_EQ(downloaders.size(), 4u);
    // 1024 * 1024 = 1048576 bytes shared by four busy workers gives 262144 for each.
    for (auto& d : downloaders) EXPECT_EQ(d->maxDownloadSpeed(), 262144);
  }
  const auto stopStart = std::chrono::steady_clock::now();
  m->Stop();
  m->queue()->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 2s);
  m->SetSpeedLimit(5000);
  EXPECT_EQ(m->SpeedLimit(), 1024 * 1024);  // nothing stored after a stop
  EXPECT_TRUE(rec.items.empty());
}

TEST_F(MultiDownloaderTest, ShutdownWhileProbesStallIsBounded) {
  primary.Configure([](auto& o) { o.stallHead = true; });
  std::vector<DownloadItem> items;
  for (int i = 0; i < 8; ++i) {
    primary.AddFile("h" + std::to_string(i), "x");
    items.push_back(Item("h" + std::to_string(i), "x"));
  }
  // Eight items for four workers: at the stop, four are inside a stalled probe and four still wait
  // in the queue, and neither kind may produce a report.
  auto m = Make(4, 4);
  Start(m, items);
  testsupport::Deadline deadline(10s);
  while (!deadline.Expired() && primary.CountRequests("HEAD") < 4) std::this_thread::sleep_for(10ms);
  const auto stopStart = std::chrono::steady_clock::now();
  m->Stop();
  m->queue()->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 2s);
  EXPECT_TRUE(rec.items.empty());
  EXPECT_TRUE(rec.results.empty());
}

TEST_F(MultiDownloaderTest, PauseHoldsBytesAndResumeFinishes) {
  const std::string bytes = testsupport::MakeTestBytes(256 * 1024);
  // At this rate a file of 256 KiB needs about a second or more, so the pause lands in the middle
  // of the transfers.
  primary.Configure([](auto& o) { o.throttleBytesPerSec = 256 * 1024; });
  std::vector<DownloadItem> items;
  for (int i = 0; i < 6; ++i) {
    primary.AddFile("p" + std::to_string(i), bytes);
    items.push_back(Item("p" + std::to_string(i), bytes));
  }
  auto m = Make(2, 2);
  Start(m, items);
  testsupport::Deadline deadline(10s);
  while (!deadline.Expired() && primary.CountRequests("GET") < 2) std::this_thread::sleep_for(10ms);
  size_t before;
  {
    std::lock_guard<std::mutex> g(rec.lock);
    // Remembers where the next report will go, so that the one made by Pause can be found by
    // index.
    before = rec.progress.size();
  }
  // Pause itself sends a progress report on the calling thread before it returns, so the list has
  // grown by the next check.
  m->Pause();
  {
    std::lock_guard<std::mutex> g(rec.lock);
    ASSERT_GT(rec.progress.size(), before);
    EXPECT_EQ(rec.progressThreads[before], std::this_thread::get_id());
  }
  std::this_thread::sleep_for(700ms);  // let in-flight reports drain
  int64_t heldAt;
  {
    std::lock_guard<std::mutex> g(rec.lock);
    heldAt = rec.progress.back().first;
  }
  // Long enough for about 300 KiB at the server's rate, so a transfer that ignored the pause would
  // move the count.
  std::this_thread::sleep_for(1200ms);
  {
    std::lock_guard<std::mutex> g(rec.lock);
    EXPECT_EQ(rec.progress.back().first, heldAt);
    EXPECT_TRUE(rec.results.empty());
  }
  m->Resume();
  ASSERT_TRUE(rec.WaitFor([&] { return !rec.results.empty(); }));
  EXPECT_EQ(rec.results[0].first, 0);
  // Whole files show that holding the transfers neither lost nor repeated bytes.
  for (const auto& item : items) EXPECT_EQ(testsupport::ReadFile(item.savePath), bytes);
}

TEST_F(MultiDownloaderTest, SpeedReportsComeAtMostOncePerSecond) {
  const std::string bytes = testsupport::MakeTestBytes(600 * 1024);
  primary.AddFile("v", bytes);
  // 600 KiB at 200 KiB a second takes about three seconds, which leaves room for more than one
  // speed report.
  primary.Configure([](auto& o) { o.throttleBytesPerSec = 200 * 1024; });
  auto m = Make(1, 1);
  const auto started = std::chrono::steady_clock::now();
  Start(m, {Item("v", bytes)});
  ASSERT_TRUE(rec.WaitFor([&] { return !rec.results.empty(); }));
  std::lock_guard<std::mutex> g(rec.lock);
  ASSERT_FALSE(rec.speeds.empty());
  EXPECT_GE(rec.speeds[0].second - started, 1000ms);
  for (size_t i = 1; i < rec.speeds.size(); ++i) {
    // Times are taken inside the callback, so ten milliseconds of slack absorb uneven delivery.
    EXPECT_GE(rec.speeds[i].second - rec.speeds[i - 1].second, 990ms);
    EXPECT_GT(rec.speeds[i].first, 0);
  }
}

TEST_F(MultiDownloaderTest, ThrowingFactoryFailsTheItemAndStopsTheBatch) {
  primary.AddFile("t", "abc");
  auto m = Make(2, 2);
  // The exception is thrown on a worker. Left uncaught it would end the whole process, so it has
  // to come back as an ordinary item failure.
  m->downloaderFactory = []() -> std::shared_ptr<DOWNLOADER::Downloader> { throw std::runtime_error("no"); };
  Start(m, {Item("t", "abc"), Item("t", "abc"), Item("t", "abc")});
  ASSERT_TRUE(rec.WaitFor([&] { return !rec.items.empty(); }, 10s));
  std::this_thread::sleep_for(100ms);
  std::lock_guard<std::mutex> g(rec.lock);
  EXPECT_EQ(rec.items[0].second.code, DOWNLOADER::UNKNOWN_ERROR);
  EXPECT_TRUE(rec.results.empty());
}

}  // namespace

namespace {

TEST_F(MultiDownloaderTest, ConcurrentControlsNeverCrashOrHang) {
  const std::string bytes = testsupport::MakeTestBytes(2048);
  std::vector<DownloadItem> items;
  for (int i = 0; i < 300; ++i) {
    primary.AddFile("r" + std::to_string(i), bytes);
    items.push_back(Item("r" + std::to_string(i), bytes));
  }
  auto m = Make(4, 2);
  Start(m, items);
  std::atomic<bool> done{false};
  std::vector<std::thread> meddlers;
  for (int k = 0; k < 3; ++k) {
    meddlers.emplace_back([&, k] {
      // Fixed seeds, one for each thread, give every thread its own repeatable order of calls.
      std::mt19937 rng(7 + k);
      while (!done) {
        switch (rng() % 3) {
          case 0:
            m->Pause();
            break;
          case 1:
            m->Resume();
            break;
          default:
            // Picks 0, 512 KiB, 1 MiB or 1.5 MiB, so the zero case comes up in the mix as well.
            m->SetSpeedLimit(static_cast<int64_t>(rng() % 4) * 512 * 1024);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 5));
      }
    });
  }
  std::this_thread::sleep_for(800ms);
  const auto stopStart = std::chrono::steady_clock::now();
  // The other threads are still calling when this runs, and done is set only afterwards. Controls
  // can therefore arrive during and after the stop, and a pause in force must not keep the workers
  // from ending.
  m->Stop();
  done = true;
  for (auto& t : meddlers) t.join();
  m->queue()->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 3s);
}

}  // namespace

namespace {

// Stops the queue on a helper thread; true when that took less than `limit`.
// A stop that hangs is freed by stopping the server, so the case fails instead of hanging.
bool QueueStopsWithin(const std::shared_ptr<TaskQueue>& queue, DownloadServer& server,
                      std::chrono::milliseconds limit) {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::thread stopper([&] {
    queue->Stop();
    std::lock_guard<std::mutex> g(lock);
    done = true;
    changed.notify_all();
  });
  std::unique_lock<std::mutex> g(lock);
  // If the helper finished before this wait began, done is already true and the wait returns at
  // once, so no signal can be missed.
  const bool inTime = changed.wait_for(g, limit, [&] { return done; });
  if (!inTime) {
    // The lock is let go while the server stops, so that the freed helper can set done in the
    // meantime.
    g.unlock();
    server.Stop();
    g.lock();
    changed.wait_for(g, 30s, [&] { return done; });
  }
  // The helper needs this lock to finish, so joining while holding it could deadlock. The value
  // returned is that of the first wait, even if the rescue worked.
  g.unlock();
  stopper.join();
  return inTime;
}

TEST_F(MultiDownloaderTest, StopBetweenHandingOutTheDownloaderAndItsRunIsNotLost) {
  primary.Configure([](auto& o) { o.stallHead = true; });
  primary.AddFile("w", "x");
  auto m = Make(1, 1);
  std::mutex lock;
  std::condition_variable changed;
  bool inWindow = false, stopped = false;
  // Runs on the worker once the downloader has been handed out and before its run begins. The wait
  // is bounded, so a failed assertion cannot hold the worker for good.
  m->beforeRunForTest = [&] {
    std::unique_lock<std::mutex> g(lock);
    inWindow = true;
    changed.notify_all();
    changed.wait_for(g, 10s, [&] { return stopped; });
  };
  Start(m, {Item("w", "x")});
  {
    std::unique_lock<std::mutex> g(lock);
    ASSERT_TRUE(changed.wait_for(g, 10s, [&] { return inWindow; }));
  }
  // The stop arrives while no run is active. If it reached only active runs it would be lost, and
  // the worker would go on into the stalled probe; the two-second limit below would show that.
  m->Stop();
  {
    std::lock_guard<std::mutex> g(lock);
    stopped = true;
    changed.notify_all();
  }
  EXPECT_TRUE(QueueStopsWithin(m->queue(), primary, 2s));
  EXPECT_TRUE(rec.items.empty());
  EXPECT_TRUE(rec.results.empty());
}

}  // namespace

namespace {

// Every worker fails at the same instant; only one failure may be reported.
TEST_F(MultiDownloaderTest, FailuresThatComeTogetherReportOnlyOne) {
  constexpr int kWorkers = 16;
  // Whether two failures overlap depends on thread timing, so the case is repeated many times.
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Recorder local;
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    auto m = Make(kWorkers, 1);
    // Acts as a barrier: each of the 16 workers waits here until all have arrived, then all return
    // false together. The count never goes down, so a worker that wakes late still passes.
    m->connectedPredicate = [&] {
      std::unique_lock<std::mutex> g(lock);
      ++arrived;
      changed.notify_all();
      changed.wait_for(g, 10s, [&] { return arrived >= kWorkers; });
      return false;
    };
    std::vector<DownloadItem> items;
    for (int i = 0; i < kWorkers; ++i) items.push_back(Item("n" + std::to_string(i), "x"));
    m->Start(items, local.OnProgress(), local.OnSpeed(), local.OnResult(), local.OnItem(), 0);
    ASSERT_TRUE(local.WaitFor([&] { return !local.items.empty(); }, 10s));
    // The workers must be finished before the round ends, because the predicate and callbacks
    // refer to locals of this loop body.
    m->Stop();
    m->queue()->Stop();  // every worker has reported or dropped its result
    std::lock_guard<std::mutex> g(local.lock);
    ASSERT_EQ(local.items.size(), 1u);
    EXPECT_EQ(local.items[0].second.code, 10008);
    EXPECT_TRUE(local.results.empty());
  }
}

}  // namespace

namespace {

// Batches started one after the other, some stopped while their file is still
// coming in from a slow server: each batch's callbacks see that batch only.
TEST_F(MultiDownloaderTest, StopAndStartAgainShowEachBatchItsOwnResults) {
  const std::string slowBytes = testsupport::MakeTestBytes(512 * 1024, 3);
  const std::string fastBytes = testsupport::MakeTestBytes(2048, 4);
  primary.AddFile("slow", slowBytes);
  primary.AddFile("fast", fastBytes);
  // The slow file needs about 8 seconds at this rate (512 / 64), so a stop after its first bytes
  // lands well before its end. The fast one needs a fraction of a second.
  primary.Configure([](auto& o) { o.throttleBytesPerSec = 64 * 1024; });
  struct Step {
    bool slow;  // the slow file, stopped once its bytes flow; else the fast file, run to the end
  };
  // Each row ends with a fast batch, which shows that the downloader still works after the stops
  // before it.
  const std::vector<std::vector<Step>> rows = {
      {{true}, {false}},
      {{true}, {true}, {false}},
      {{true}, {false}, {true}, {false}},
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    // One downloader serves the whole row; with a new one for each step, a late result could not
    // reach the wrong batch.
    auto m = Make(1, 1);
    std::vector<std::unique_ptr<Recorder>> recorders;
    int n = 0;
    for (const Step& step : rows[r]) {
      // Held by pointer so that a growing vector leaves the recorders where they are; the
      // callbacks keep their addresses.
      recorders.push_back(std::make_unique<Recorder>());
      Recorder& local = *recorders.back();
      const std::string name = step.slow ? "slow" : "fast";
      DownloadItem item = Item(name, step.slow ? slowBytes : fastBytes);
      // Row and step make the path unique, such as 0-1-fast, so a batch never meets files left by
      // a stopped one.
      item.savePath = dir + "/" + std::to_string(r) + "-" + std::to_string(n++) + "-" + name;
      m->Start({item}, local.OnProgress(), local.OnSpeed(), local.OnResult(), local.OnItem(), 0);
      if (step.slow) {
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
              std::lock_guard<std::mutex> g(local.lock);
              return !local.progress.empty() && local.progress.back().first > 0;
            },
            5s));
        // The queue is not stopped here on purpose: the next batch starts while the old worker may
        // still be winding down.
        m->Stop();
      } else {
        ASSERT_TRUE(local.WaitFor([&] { return !local.results.empty(); }, 20s));
        EXPECT_EQ(testsupport::ReadFile(item.savePath), fastBytes);
      }
    }
    m->Stop();
    m->queue()->Stop();  // every late result has come or been dropped
    for (size_t i = 0; i < rows[r].size(); ++i) {
      SCOPED_TRACE("batch " + std::to_string(i));
      Recorder& local = *recorders[i];
      std::lock_guard<std::mutex> g(local.lock);
      // A stopped batch must stay silent, without even a failure; a finished one has exactly its
      // own item and one result.
      if (rows[r][i].slow) {
        for (const auto& e : local.items)
          ADD_FAILURE() << "late result " << e.second.code << " for " << e.first.savePath;
        EXPECT_TRUE(local.results.empty());
      } else {
        ASSERT_EQ(local.items.size(), 1u);
        EXPECT_EQ(local.items[0].second.code, 0);
        EXPECT_NE(local.items[0].first.savePath.find("fast"), std::string::npos);
        ASSERT_EQ(local.results.size(), 1u);
        EXPECT_EQ(local.results[0], std::make_pair(0, std::string("OK")));
      }
    }
  }
}

// The library keeps the threads of its runs and reporters: a stop in the
// middle of transfers gives them back, a new queue's batch runs on them, and
// a list of files no longer needs a thread per file.
TEST_F(MultiDownloaderTest, KeptLibraryThreadsCarryTheNextBatchAfterAStop) {
  struct Tids {
    std::mutex lock;
    std::set<long> seen;
    int items = 0;
    int failed = 0;
    int result = -1;
  };
  const auto progressTid = [](Tids& t) {
    return [&t](int64_t, int64_t) {
      std::lock_guard<std::mutex> g(t.lock);
      // The kernel's thread number is used because a pthread id is readily given again to a new
      // thread, which would look like reuse.
      t.seen.insert(static_cast<long>(syscall(SYS_gettid)));
    };
  };
  const std::string slowBytes = testsupport::MakeTestBytes(256 * 1024, 11);
  for (int i = 0; i < 4; ++i) primary.AddFile("slow" + std::to_string(i), slowBytes);
  primary.Configure([](auto& o) { o.throttleBytesPerSec = 64 * 1024; });
  auto m = Make(4, 1);

  Tids first;
  std::vector<DownloadItem> slow;
  for (int i = 0; i < 4; ++i) slow.push_back(Item("slow" + std::to_string(i), slowBytes));
  m->Start(slow, progressTid(first), nullptr, nullptr, nullptr, 0);
  // Reporters are running once progress comes; stop with every transfer open.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> g(first.lock);
        // Two different threads seen means that at least two transfers are reporting when the stop
        // comes.
        return first.seen.size() >= 2;
      },
      10s));
  m->Stop();
  m->queue()->Stop();
  // The next Start gets a new queue with new workers, so a thread seen in both batches has to
  // belong to the library.
  m->ResetQueue();

  primary.Configure([](auto& o) { o.throttleBytesPerSec = 0; });
  constexpr int kFiles = 200;
  std::vector<DownloadItem> items;
  std::vector<std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "small" + std::to_string(i);
    contents.push_back(testsupport::MakeTestBytes(2048 + i * 13, i + 20));
    primary.AddFile(name, contents.back());
    items.push_back(Item(name, contents.back()));
  }
  Tids second;
  std::condition_variable done;
  m->Start(
      items, progressTid(second), nullptr,
      [&](int code, const std::string&) {
        std::lock_guard<std::mutex> g(second.lock);
        second.result = code;
        done.notify_all();
      },
      [&](const DownloadItem&, const tagDownloadItemResult& r) {
        std::lock_guard<std::mutex> g(second.lock);
        ++second.items;
        if (r.code != 0) ++second.failed;
      },
      0);
  std::unique_lock<std::mutex> g(second.lock);
  // The value -1 stands for no result yet. The wait lets go of the lock so that the callbacks can
  // run, and holds it again for the checks that follow.
  ASSERT_TRUE(done.wait_for(g, 60s, [&] { return second.result != -1; }));
  EXPECT_EQ(second.result, 0);
  // Counted when the result arrives, so this also shows that the batch result comes after the last
  // item's callback.
  EXPECT_EQ(second.items, kFiles);
  EXPECT_EQ(second.failed, 0);
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(testsupport::ReadFile(items[i].savePath), contents[i]) << i;
  // Each finished file's progress comes from its run's thread: a handful of
  // kept threads, some of them the first batch's reporters.
  EXPECT_LE(second.seen.size(), 16u);
  std::lock_guard<std::mutex> g1(first.lock);
  bool reused = false;
  // One thread in common is enough, as the library is free to choose which of its kept threads it
  // uses.
  for (long tid : second.seen) reused = reused || first.seen.count(tid) > 0;
  EXPECT_TRUE(reused);
}
}  // namespace

namespace {

// The owner lets go of the downloader from its own item callback, on a worker.
TEST_F(MultiDownloaderTest, DroppedFromItsOwnCallbackEndsCleanly) {
  const std::string bytes = testsupport::MakeTestBytes(1024, 5);
  for (int i = 0; i < 4; ++i) primary.AddFile("o" + std::to_string(i), bytes);
  for (int code : {0, 1}) {
    SCOPED_TRACE(code == 0 ? "after a success" : "after a failure");
    // Built without Make, whose list would hold another reference and keep the downloader alive
    // after the callback lets go.
    auto m = std::make_shared<CMultiDownloader>();
    m->concurrency = 2;
    m->attempts = 1;
    m->connectedPredicate = [] { return true; };
    // A weak pointer watches the queue's end without delaying it.
    std::weak_ptr<TaskQueue> queue;
    std::mutex lock;
    std::shared_ptr<CMultiDownloader> holder = m;
    std::vector<DownloadItem> items;
    for (int i = 0; i < 4; ++i) items.push_back(Item("o" + std::to_string(i), bytes));
    if (code != 0) items[0] = Item("absent", "x");  // 404: the first result is a failure
    Recorder local;
    m->Start(
        items, local.OnProgress(), local.OnSpeed(), local.OnResult(),
        [&](const DownloadItem& i, const tagDownloadItemResult& r) {
          local.OnItem()(i, r);
          std::lock_guard<std::mutex> g(lock);
          // This can drop the last reference on a worker thread. A worker cannot join itself, so
          // the teardown must not wait for the workers there. Later callbacks find the holder
          // empty and change nothing.
          holder.reset();
        },
        0);
    queue = m->queue();
    // Leaves the holder as the test's only reference, unless a callback has already emptied it;
    // the downloader then ends here on the test's thread.
    m.reset();
    ASSERT_TRUE(local.WaitFor([&] { return !local.items.empty(); }, 10s));
    // The workers were joined and the queue let go by a thread that is not one of them.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return queue.expired(); }, 5s));
    {
      std::lock_guard<std::mutex> g(lock);
      EXPECT_EQ(holder, nullptr);
    }
    std::lock_guard<std::mutex> g(local.lock);
    // Only the failure case has a fixed count. After a success, other items may or may not finish
    // before the teardown reaches them.
    if (code != 0) {
      EXPECT_EQ(local.items.size(), 1u);
    }
  }
}

}  // namespace
