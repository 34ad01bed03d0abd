// Sending events: delivery, failures that store, the sender pool and shutdown.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "gamelauncher/common/countdata.h"
#include "tests/netservices/telemetry_fixture.h"
#include "tests/support/https_route_server.h"
#include "tests/support/net_util.h"
#include "tests/support/peak_rss.h"

namespace {

using namespace std::chrono_literals;

int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

class TelemetrySendTest : public TelemetryTest {
 protected:
  // An instance whose resend thread has already found the table empty and ended,
  // so the rows a test sees are the ones it caused.
  std::unique_ptr<CCountData> MakeQuiet(CountDataOptions options) {
    auto data = std::make_unique<CCountData>(std::move(options));
    data->Init();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !data->IsResendRunning(); }, 5s));
    return data;
  }
};

TEST_F(TelemetrySendTest, SynchronousEventIsDeliveredOrStoredOnce) {
  testsupport::HttpsRouteServer wrongHost(pki().wrongHostCert, pki().wrongHostKey);
  std::atomic<int> wrongHostHits{0};
  wrongHost.server().Post("/collector/api/report",
                          [&](const httplib::Request&, httplib::Response& r) { ++wrongHostHits, r.status = 200; });
  ASSERT_TRUE(wrongHost.Start());
  const std::string closed = "https://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());

  struct Case {
    const char* name;
    std::vector<std::string> collectors;
    int defaultStatus;
    std::vector<int> script;
    size_t expectedRows;
    size_t expectedDelivered;
  };
  const std::string mock = collector.BaseUrl();
  const Case cases[] = {
      {"200 delivers", {mock}, 200, {}, 0, 1},
      {"204 is a failure", {mock}, 204, {}, 1, 0},
      {"500 is a failure", {mock}, 500, {}, 1, 0},
      {"closed port", {closed}, 200, {}, 1, 0},
      {"certificate for another host", {wrongHost.Url("")}, 200, {}, 1, 0},
      {"second collector takes it", {mock, mock}, 200, {500}, 0, 1},
      {"no collector at all", {}, 200, {}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collector.SetDefaultStatus(c.defaultStatus);
    collector.ScriptStatuses(c.script);
    const size_t deliveredBefore = collector.DeliveredBodies().size();
    CountDataOptions options = Options();
    options.collectors = c.collectors;
    options.storePath = testsupport::MakeTempDir("store") + "/log.db";
    auto data = MakeQuiet(options);
    EXPECT_TRUE(
        data->PostLogData_New(false, L"launcher_mainInterface.start_launcher.end", L"launcher_mainInterface", ""));
    EXPECT_EQ(StoredRows(options.storePath).size(), c.expectedRows);
    EXPECT_EQ(collector.DeliveredBodies().size() - deliveredBefore, c.expectedDelivered);
    data->Shutdown(false);
  }
  EXPECT_EQ(wrongHostHits, 0);
}

// Only the collector's status counts: an answer of any length is read and
// dropped, never held, and the event counts as delivered. The length is
// announced so the server sends from one buffer (a chunked answer allocates
// per chunk on the server's side, which the sanitizer build keeps in quarantine).
TEST_F(TelemetrySendTest, ALongCollectorAnswerIsNeverHeld) {
  const uint64_t answerBytes = 48ull << 20;
  collector.SetAnswerBytes(answerBytes);
  CountDataOptions options = Options();
  options.storePath = testsupport::MakeTempDir("store") + "/log.db";
  auto data = MakeQuiet(options);
  ASSERT_TRUE(testsupport::ResetPeakRss());
  const long before = testsupport::PeakRssKb();
  EXPECT_TRUE(
      data->PostLogData_New(false, L"launcher_mainInterface.start_launcher.end", L"launcher_mainInterface", ""));
  const long grown = testsupport::PeakRssKb() - before;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps the transfer's freed blocks (TLS records, both sides)
  // in quarantine: held, the answer would add its own length on top of that.
  const long bound = static_cast<long>(2 * answerBytes / 1024);
#else
  const long bound = 16 * 1024;
#endif
  EXPECT_LT(grown, bound) << "KiB";
  EXPECT_EQ(collector.DeliveredBodies().size(), 1u);
  EXPECT_TRUE(StoredRows(options.storePath).empty());
  data->Shutdown(false);
}

TEST_F(TelemetrySendTest, SynchronousEventFailsOnlyWhenNeitherDeliveredNorStored) {
  const std::string blocker = testsupport::MakeTempDir("blocked") + "/file";
  ASSERT_TRUE(testsupport::WriteFile(blocker, "not a folder"));
  CountDataOptions options = Options();
  options.storePath = blocker + "/log.db";  // its folder cannot be made
  CCountData data(options);
  data.Init();
  EXPECT_FALSE(data.IsResendRunning());
  collector.SetDefaultStatus(500);
  EXPECT_FALSE(data.PostLogData_New(false, L"a.b.end", L"a", ""));
  EXPECT_TRUE(data.PostLogData_New(true, L"a.b.click", L"a", ""));  // asynchronous: true at once
  collector.SetDefaultStatus(200);
  EXPECT_TRUE(data.PostLogData_New(false, L"a.b.end", L"a", ""));
}

TEST_F(TelemetrySendTest, ConfiguredCollectorMustBeHttps) {
  collector.SetDefaultStatus(200);
  CountDataOptions options = Options();
  options.collectors = {"http://127.0.0.1:1", collector.BaseUrl() + "/"};
  auto data = MakeQuiet(options);
  EXPECT_TRUE(data->PostLogData_New(false, L"a.b.end", L"a", ""));
  EXPECT_EQ(collector.DeliveredBodies().size(), 1u);
}

TEST_F(TelemetrySendTest, AsynchronousEventReturnsAtOnceAndArrives) {
  collector.SetDelay(3s);
  auto data = MakeQuiet(Options());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(data->PostLogData_New(true, L"launcher_mainInterface.show.show", L"launcher_mainInterface", ""));
  EXPECT_LT(testsupport::MsSince(start), 1000);
  ASSERT_TRUE(collector.WaitForRequests(1, 10s));
  EXPECT_NE(collector.DeliveredBodies().at(0).find("launcher_mainInterface.show.show"), std::string::npos);
  data->Shutdown(true);
  EXPECT_TRUE(StoredRows(storePath).empty());
}

TEST_F(TelemetrySendTest, BurstStaysOnThePoolAndEveryEventArrivesOrIsStored) {
  collector.SetDelay(5ms);
  CountDataOptions options = Options();
  options.queueLimit = 150;  // the rest of the burst is stored at once
  auto data = MakeQuiet(options);
  // The collector's server makes its worker pool after it reports running: one
  // answered request first, so the baseline holds the whole pool.
  ASSERT_TRUE(data->PostLogData_New(false, L"burst.event.first", L"burst", ""));
  const int baseline = ThreadCount();
  int peak = baseline;
  for (int i = 0; i < 200; ++i) {
    data->PostLogData_New(true, L"burst.event.click", L"burst", "{\"n\":" + std::to_string(i) + "}");
    peak = std::max(peak, ThreadCount());
  }
  testsupport::WaitUntil(
      [&] {
        peak = std::max(peak, ThreadCount());
        return collector.DeliveredBodies().size() + StoredRows(storePath).size() >= 201;
      },
      60s);
  data->Shutdown(true);
  EXPECT_LE(peak, baseline + 2);  // no thread per event
  EXPECT_LE(collector.MaxConcurrent(), 4);
  std::set<std::string> seen;
  for (const std::string& body : collector.DeliveredBodies()) seen.insert(body);
  for (const std::string& body : StoredRows(storePath)) seen.insert(body);
  EXPECT_EQ(seen.size(), 201u);  // the burst and the first event
}

// Threads keep reporting while telemetry shuts down: no race, and every event
// whose call returned before the shutdown began was delivered or stored.
TEST_F(TelemetrySendTest, ShutdownWhileThreadsReport) {
  collector.SetDelay(1ms);
  auto data = MakeQuiet(Options());
  std::atomic<bool> shuttingDown{false};
  std::atomic<int> posted{0};
  std::atomic<int> before{0};
  std::vector<std::thread> reporters;
  for (int t = 0; t < 4; ++t) {
    reporters.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        data->PostLogData_New(true, L"stress.report.click", L"stress",
                              "{\"t\":" + std::to_string(t) + ",\"n\":" + std::to_string(i) + "}");
        ++posted;
        if (!shuttingDown.load()) ++before;
      }
    });
  }
  testsupport::WaitUntil([&] { return posted.load() >= 100; }, 10s);
  shuttingDown = true;
  data->Shutdown(true);
  for (std::thread& t : reporters) t.join();
  std::set<std::string> seen;
  for (const std::string& body : collector.DeliveredBodies()) seen.insert(body);
  for (const std::string& body : StoredRows(storePath)) seen.insert(body);
  EXPECT_GE(static_cast<int>(seen.size()), before.load());
}

TEST_F(TelemetrySendTest, ShutdownStoresEveryEventStillInFlight) {
  collector.SetDelay(10s);
  auto data = MakeQuiet(Options());
  for (int i = 0; i < 5; ++i) {
    data->PostLogData_New(true, L"exit.flight.click", L"exit", "{\"n\":" + std::to_string(i) + "}");
  }
  ASSERT_TRUE(collector.WaitForArrivals(4, 10s));  // four senders busy, one event queued
  const auto start = std::chrono::steady_clock::now();
  data->Shutdown(true);
  EXPECT_LT(testsupport::MsSince(start), 5500);
  EXPECT_FALSE(data->Store().IsOpen());
  collector.Stop();  // lets the held requests be recorded
  const auto rows = StoredRows(storePath);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()).size(), 5u);
  for (const auto& request : collector.Requests()) {
    EXPECT_NE(std::find(rows.begin(), rows.end(), request.body), rows.end());
  }
}

TEST_F(TelemetrySendTest, LogsNameTheEventButNeverTheBodyOrIds) {
  testing::internal::CaptureStdout();
  {
    CountDataOptions options = Options();
    options.identity = [] {
      MachineIdentity id = GoldenIdentity();
      id.boardSerial = L"BOARD-SERIAL-MARKER";
      id.mac = L"MAC-MARKER";
      return id;
    };
    collector.SetDefaultStatus(500);
    auto data = MakeQuiet(options);
    data->PostLogData_New(false, L"marker.event.end", L"marker", R"({"extension":"EXT-MARKER"})");
    data->PostLogData_New(true, L"marker.event.click", L"marker", R"({"extension":"EXT-MARKER"})");
    data->Shutdown(true);
  }
  std::fflush(stdout);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("marker.event.end"), std::string::npos);
  for (const char* secret : {"BOARD-SERIAL-MARKER", "MAC-MARKER", "EXT-MARKER", "L-Sign", kAppId}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
