// Diagnosis runs: the report and its blocks, per-probe events, stopping,
// one run at a time, the header, and the bounded wait at exit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gamelauncher/nettry/nettryhelper.h"
#include "tests/nettry/nettry_fixture.h"
#include "tests/support/download_server.h"
#include "tests/support/raw_http_server.h"

namespace {

using namespace std::chrono_literals;

// What one window's callbacks received.
struct WindowLog {
  // Guards both vectors, because the callbacks run on a run's thread. The tests read the vectors
  // directly only after WaitForThreads has returned.
  std::mutex mutex;
  std::vector<std::string> blocks;
  std::vector<std::string> reports;

  // The callback holds a bare pointer to this log, so the log must live until the run has ended.
  // The tests wait for the threads before a log leaves scope.
  CNetTryHelp::TextCallback Text() {
    return [this](const std::string& block) {
      std::lock_guard<std::mutex> lock(mutex);
      blocks.push_back(block);
    };
  }
  CNetTryHelp::FinishCallback Finish() {
    return [this](const std::string& report) {
      std::lock_guard<std::mutex> lock(mutex);
      reports.push_back(report);
    };
  }
  size_t Reports() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports.size();
  }
};

// An HTTP endpoint whose answers wait until released; counts requests at once.
class GatedServer {
 public:
  GatedServer()
      : m_server([this](testsupport::RawConnection& c) {
          // A connection that closes without a full request is dropped here and counts neither as
          // an arrival nor towards the peak.
          testsupport::RawRequest request;
          if (!c.ReadRequest(request)) return;
          {
            // One lock covers the counting and the wait. The wait gives it up while blocked, so
            // further requests can still arrive and be counted, and Open can get in.
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_arrived;
            // The peak is taken at the moment of entry. Two overlapping requests take m_atOnce to
            // 1 and then 2, so the peak is 2; if the first leaves before the second comes, the
            // count goes 1, 0, 1 and the peak stays 1.
            m_maxAtOnce = std::max(m_maxAtOnce, ++m_atOnce);
            // Held requests and WaitForArrivals sleep on the same condition variable, so all are
            // woken and each checks its own predicate. Waking just one could pick the wrong
            // sleeper.
            m_changed.notify_all();
            // After 20 s the answer goes out even if nobody has opened the gate, so a failed test
            // does not hold the connection for good.
            m_changed.wait_for(lock, 20s, [this] { return m_open || m_server.stopping(); });
            --m_atOnce;
          }
          // Sent after the block above has released the lock, so a slow send does not keep other
          // requests from being counted.
          c.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }) {}
  bool Start() { return m_server.Start(); }
  std::string Url() const { return m_server.Url("/gate"); }
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  // Arrivals are never counted down, so a request that came before this call satisfies it at once.
  // Returns false if fewer than n have come after 10 s.
  bool WaitForArrivals(int n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 10s, [&] { return m_arrived >= n; });
  }
  int MaxAtOnce() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maxAtOnce;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
  int m_arrived = 0, m_atOnce = 0, m_maxAtOnce = 0;
  // Declared last, so it is built after the mutex, condition variable and counters its handler
  // uses, and destroyed before them.
  testsupport::RawHttpServer m_server;
};

// A WebSocket peer that answers "HTTP/1.1 101 ..." and then one byte every
// 4 s, never ending the head; counts the heads it answered.
class DrippingPeer {
 public:
  DrippingPeer()
      : m_server([this](testsupport::RawConnection& c) {
          testsupport::RawRequest request;
          // Only the status line goes out, without the blank line that would end the head, so the
          // client has to go on reading.
          if (!c.ReadRequest(request) || !c.Send("HTTP/1.1 101 Switching Protocols\r\n")) return;
          ++m_answered;
          // One byte in 4 s keeps the connection alive while nearly nothing arrives. The loop ends
          // when the sleep is cut short by the server stopping or when the send fails.
          while (m_server.SleepFor(4s) && c.Send("X")) {
          }
        }) {}
  bool Start() { return m_server.Start(); }
  void Stop() { m_server.Stop(); }
  std::string Url() const { return "ws://127.0.0.1:" + std::to_string(m_server.port()) + "/chat"; }
  int Answered() const { return m_answered.load(); }

 private:
  // Atomic because the handler's thread raises it while the test thread polls it. It stands before
  // m_server so that it outlives the handlers.
  std::atomic<int> m_answered{0};
  testsupport::RawHttpServer m_server;
};

class NetTryRunTest : public NetTryTest {
 protected:
  // Feeds the targets through the same JSON form as a configuration, with every gameId equal to
  // the id passed in. A second call replaces the list rather than adding to it: the queued-run
  // case sets a new target and its second window gets one block only.
  void SetTargets(CNetTryHelp& h, const std::vector<NetTryTarget>& targets) {
    Json::Value configs(Json::arrayValue);
    for (const NetTryTarget& t : targets) {
      Json::Value entry;
      entry["gameId"] = "6828";
      entry["host"] = t.address;
      entry["protocol"] = t.protocol;
      configs.append(entry);
    }
    h.SetupNetTryConfig("6828", configs);
  }
};

TEST_F(NetTryRunTest, RunWithoutTargetsFinishesWithAnEmptyReport) {
  CNetTryHelp& h = MakeHelp();
  WindowLog window;
  h.StartWindowRun(window.Text(), window.Finish());
  ASSERT_TRUE(h.WaitForThreads(10s));
  // One report holding an empty string, not an empty list: the finish callback is called even when
  // nothing was probed.
  EXPECT_EQ(window.reports, std::vector<std::string>{""});
  EXPECT_TRUE(window.blocks.empty());
  // Both registrations go when the run ends, so the helper keeps no callback that points into this
  // test's log.
  EXPECT_EQ(h.RegisteredTextCallbacks(), 0u);
  EXPECT_EQ(h.RegisteredFinishCallbacks(), 0u);
  EXPECT_FALSE(h.m_running);
  ASSERT_TRUE(WaitForEvent("probe_network.net_try.done"));
  EXPECT_EQ(EventsWithId("probe_network.net_try.done")[0].extensions, R"({"output":""})");
  EXPECT_TRUE(WaitForEvent("probe_network.net_try.start"));
}

TEST_F(NetTryRunTest, ReportIsEachProbedBlockFollowedByANewLine) {
  // The peer accepts and stays quiet for 2 s. That is enough for a tcp probe to succeed, since it
  // needs a connection but no answer.
  testsupport::RawHttpServer listening([](testsupport::RawConnection& c) { c.Hold(2s); });
  ASSERT_TRUE(listening.Start());
  const std::string open = "127.0.0.1:" + std::to_string(listening.port());
  const std::string closed = "127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
  CNetTryHelp& h = MakeHelp();
  // The entry with protocol 4 stands between two real ones to show that a kind without a probe is
  // passed over without ending the run: three targets, two blocks.
  SetTargets(h, {{open, kNetTryTcp}, {"127.0.0.1", 4}, {closed, kNetTryTcp}});
  WindowLog window;
  h.StartWindowRun(window.Text(), window.Finish());
  ASSERT_TRUE(h.WaitForThreads(20s));

  ASSERT_EQ(window.blocks.size(), 2u);
  // The address line masks the second part of the IP, while the Connect IP line shows it in full.
  // The cost differs from run to run, so the text before it is compared as a prefix and the unit
  // after it separately.
  const std::string& ok = window.blocks[0];
  EXPECT_EQ(ok.rfind("Start Resolve: \t127.*.0.1:" + std::to_string(listening.port()) +
                         "\r\nConnect IP: \t127.0.0.1\r\nType: \ttcp\r\nResult: \t1\r\nCost: \t",
                     0),
            0u)
      << ok;
  EXPECT_EQ(ok.substr(ok.size() - 5), " ms\r\n");
  EXPECT_EQ(window.blocks[1], "Start Resolve: \t127.*.0.1:" + closed.substr(10) +
                                  "\r\nConnect IP: \t\r\nType: \ttcp\r\nResult: \t0\r\nCost: \t-1 ms\r\n");
  ASSERT_EQ(window.reports.size(), 1u);
  // Every block already ends with its own "\r\n"; the report adds a bare "\n" after each, the last
  // one included.
  EXPECT_EQ(window.reports[0], window.blocks[0] + "\n" + window.blocks[1] + "\n");

  ASSERT_TRUE(WaitForEvent("probe_network.net_try.done"));
  Json::Value done;
  ASSERT_TRUE(Json::Reader().parse(EventsWithId("probe_network.net_try.done")[0].extensions, done));
  EXPECT_EQ(done["output"].asString(), window.reports[0]);
  ASSERT_TRUE(WaitForEvent("tcp"));
  ASSERT_TRUE(WaitForEvent("tcp_Error"));
  Json::Value error;
  ASSERT_TRUE(Json::Reader().parse(EventsWithId("tcp_Error")[0].extensions, error));
  EXPECT_EQ(error["retry_count"].asInt(), -1);
  EXPECT_EQ(EventsWithId("tcp_Error")[0].page, "probe_network");
  DrainEvents();
  int probeEvents = 0;
  // Probe events have plain ids such as tcp or tcp_Error, while the run's own events contain dots,
  // as in probe_network.net_try.done. Each match adds 1, so the sum counts probe events alone.
  for (const SeenEvent& e : Events()) probeEvents += e.page == "probe_network" && e.id.find('.') == e.id.npos;
  EXPECT_EQ(probeEvents, 2);  // nothing for protocol 4
}

TEST_F(NetTryRunTest, ResultTextAndJsonTruncateTheCosts) {
  FNetTryResult r;
  r.result = 1;
  r.kind = 1;
  r.protocol_str = "http";
  r.status_code = 200;
  r.ip = "10.0.0.1";
  r.url = "https://a.*.c/";
  // The fractions tell truncation from rounding: 1.9 must give 1 and 12.99 must give 12, where
  // rounding would give 2 and 13.
  r.dns_cost = 1.9;
  r.connect_cost = 0.5;
  r.total_cost = 12.99;
  r.ping_cost = 2.4;
  r.error_msg = "No error";
  // The text shows the total cost only; the DNS, connect and ping costs appear in the JSON alone.
  EXPECT_EQ(CNetTryHelp::FormatResultText(r),
            "Start Resolve: \thttps://a.*.c/\r\nConnect IP: \t10.0.0.1\r\nType: \thttp\r\nResult: \t1\r\n"
            "Cost: \t12 ms\r\n");
  Json::StreamWriterBuilder writer;
  // Without indentation the writer puts everything on one line. JsonCpp keeps object members
  // sorted by name, so the expected string lists them alphabetically and not in the order they
  // were set.
  writer["indentation"] = "";
  EXPECT_EQ(Json::writeString(writer, CNetTryHelp::FormatResultJson(r)),
            R"({"connect_cost":0,"dns_cost":1,"error_msg":"No error","ip":"10.0.0.1","ping_cost":2,)"
            R"("protocol_str":"http","result":1,"status_code":200,"total_cost":12,"url":"https://a.*.c/"})");
}

TEST_F(NetTryRunTest, StopDuringAProbeEndsTheRunWithoutItsReport) {
  GatedServer gate;
  ASSERT_TRUE(gate.Start());
  CNetTryHelp& h = MakeHelp();
  SetTargets(h, {{gate.Url(), kNetTryHttp}, {gate.Url(), kNetTryHttp}});
  WindowLog window;
  h.StartWindowRun(window.Text(), window.Finish());
  // The stop must land inside the first probe. Without this wait the flag could be set before the
  // run had begun, and the case would test something else.
  ASSERT_TRUE(gate.WaitForArrivals(1));
  // Sets the flag alone instead of calling Stop, and does so before the gate opens, so the probe
  // gets its complete answer with the stop already in force.
  h.m_stop = true;
  gate.Open();
  ASSERT_TRUE(h.WaitForThreads(10s));
  EXPECT_TRUE(window.blocks.empty());
  EXPECT_TRUE(window.reports.empty());
  // A run stopped this way leaves before its closing steps: m_running stays set and the finish
  // callback stays registered. After Stop the flag is clear, as the closing case below checks.
  EXPECT_TRUE(h.m_running);
  EXPECT_EQ(h.RegisteredFinishCallbacks(), 1u);
  DrainEvents();
  EXPECT_EQ(EventsWithId("probe_network.net_try.start").size(), 1u);
  // The request was answered with 200, yet a result that comes after the stop is not reported.
  EXPECT_TRUE(EventsWithId("http").empty());
  EXPECT_TRUE(EventsWithId("probe_network.net_try.done").empty());
}

TEST_F(NetTryRunTest, RunsStartedTogetherTakeTurnsAndFeedOnlyTheirWindow) {
  GatedServer gate;
  ASSERT_TRUE(gate.Start());
  // Opened beforehand, so requests pass straight through; the gate serves here only to measure how
  // many overlap.
  gate.Open();
  CNetTryHelp& h = MakeHelp();
  SetTargets(h, {{gate.Url(), kNetTryHttp}, {gate.Url(), kNetTryHttp}});
  WindowLog first, second;
  h.StartWindowRun(first.Text(), first.Finish());
  h.StartWindowRun(second.Text(), second.Finish());
  // StartWindowRun registers the callbacks itself, before the run's turn comes, so a waiting
  // window already counts.
  EXPECT_EQ(h.RegisteredTextCallbacks(), 2u);
  ASSERT_TRUE(h.WaitForThreads(20s));
  // Two blocks and not four: each window receives the results of its own run, although both were
  // registered together.
  EXPECT_EQ(first.blocks.size(), 2u);
  EXPECT_EQ(second.blocks.size(), 2u);
  EXPECT_EQ(first.reports.size(), 1u);
  EXPECT_EQ(second.reports.size(), 1u);
  // Two runs of two targets send four requests, and no two of them may be open at once.
  EXPECT_EQ(gate.MaxAtOnce(), 1);
  EXPECT_EQ(h.RegisteredTextCallbacks(), 0u);
  EXPECT_EQ(h.RegisteredFinishCallbacks(), 0u);
}

TEST_F(NetTryRunTest, WaitingRunGivesUpWhenTheLauncherCloses) {
  GatedServer gate;
  ASSERT_TRUE(gate.Start());
  CNetTryHelp& h = MakeHelp();
  SetTargets(h, {{gate.Url(), kNetTryHttp}});
  WindowLog first, second;
  h.StartWindowRun(first.Text(), first.Finish());
  // Makes sure the first run holds the turn, so that the second has to queue.
  ASSERT_TRUE(gate.WaitForArrivals(1));
  h.StartWindowRun(second.Text(), second.Finish());
  h.Stop();
  // Checked while the gate is still closed: Stop clears the flag itself and does not leave it to
  // the run.
  EXPECT_FALSE(h.m_running);
  gate.Open();
  ASSERT_TRUE(h.WaitForThreads(10s));
  EXPECT_EQ(first.Reports() + second.Reports(), 0u);
  DrainEvents();
  // Only the first run reported a start; the queued one left without beginning.
  EXPECT_EQ(EventsWithId("probe_network.net_try.start").size(), 1u);
  EXPECT_TRUE(EventsWithId("probe_network.net_try.done").empty());
}

TEST_F(NetTryRunTest, CloseAbortsARunningDownloadWithinTheExitWait) {
  testsupport::DownloadServer files;
  files.AddFile("big.bin", std::string(4 * 1024 * 1024, 'q'));
  // 4 MiB at 16 KiB/s would take 256 s, so the download can end within the limits below only by
  // being aborted.
  files.Configure([](auto& o) { o.throttleBytesPerSec = 16 * 1024; });
  ASSERT_TRUE(files.Start());
  CNetTryHelp& h = MakeHelp();
  SetTargets(h, {{files.FileUrl("big.bin"), kNetTryDownload}});
  WindowLog window;
  h.StartWindowRun(window.Text(), window.Finish());
  // A logged request shows that the transfer is under way before the close.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !files.Log().empty(); }, 10s));
  const auto start = std::chrono::steady_clock::now();
  h.Stop();
  EXPECT_TRUE(h.WaitForThreads(3s));
  // Measured from before Stop, so time spent inside Stop counts against the 3 s as well.
  EXPECT_LT(testsupport::MsSince(start), 3000);
  EXPECT_TRUE(window.reports.empty());
}

// The dripping peer is held to the rate floor of every other probe; the window
// run queued behind that probe begins once it has failed.
TEST_F(NetTryRunTest, SlowWebSocketDripFailsAndTheQueuedWindowRunFollows) {
  DrippingPeer peer;
  ASSERT_TRUE(peer.Start());
  GatedServer gate;
  ASSERT_TRUE(gate.Start());
  gate.Open();
  CNetTryHelp& h = MakeHelp();
  SetTargets(h, {{peer.Url(), kNetTryWebsocket}});
  WindowLog first, second;
  const auto start = std::chrono::steady_clock::now();
  h.StartWindowRun(first.Text(), first.Finish());
  // Once the peer has answered, the first run has certainly read its own target, so the list can
  // be changed without affecting it.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return peer.Answered() == 1; }, 10s));
  // The queued run reads the targets only when its turn comes.
  h.StartWindowRun(second.Text(), second.Finish());
  SetTargets(h, {{gate.Url(), kNetTryHttp}});
  ASSERT_TRUE(h.WaitForThreads(30s));
  // The lower bound shows that the probe was given time and then failed for slowness; an immediate
  // error would end the run sooner.
  EXPECT_GE(testsupport::MsSince(start), 6000);

  ASSERT_EQ(first.blocks.size(), 1u);
  EXPECT_NE(first.blocks[0].find("Type: \twebsocket\r\nResult: \t0\r\n"), std::string::npos);
  ASSERT_EQ(second.blocks.size(), 1u);
  EXPECT_NE(second.blocks[0].find("Type: \thttp\r\nResult: \t1\r\n"), std::string::npos);
  EXPECT_EQ(second.Reports(), 1u);
  ASSERT_TRUE(WaitForEvent("websocket_Error"));
  Json::Value error;
  ASSERT_TRUE(Json::Reader().parse(EventsWithId("websocket_Error")[0].extensions, error));
  // For this failure status_code carries the curl error number, while a successful WebSocket probe
  // puts the HTTP status 101 there.
  EXPECT_EQ(error["status_code"].asInt(), CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(error["error_msg"].asString(), "Timeout was reached");
}

// The close pass ends a WebSocket probe within a second, in its handshake read
// and while its TLS handshake waits for the peer.
TEST_F(NetTryRunTest, StopEndsAWebSocketProbeWithinASecond) {
  for (bool tlsStall : {false, true}) {
    SCOPED_TRACE(tlsStall ? "TLS handshake unanswered" : "answer head dripping");
    DrippingPeer peer;
    ASSERT_TRUE(peer.Start());
    // Accepts the connection and sends nothing, so the client's TLS greeting stays unanswered.
    testsupport::RawHttpServer silent([](testsupport::RawConnection& c) { c.Hold(20s); });
    ASSERT_TRUE(silent.Start());
    CNetTryHelp& h = MakeHelp();
    SetTargets(h,
               {{tlsStall ? "wss://127.0.0.1:" + std::to_string(silent.port()) + "/" : peer.Url(), kNetTryWebsocket}});
    WindowLog window;
    h.StartWindowRun(window.Text(), window.Finish());
    // In the TLS case no request head ever arrives, so the accepted connection is the only sign
    // that the probe has begun.
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return tlsStall ? silent.AcceptedCount() == 1 : peer.Answered() == 1; }, 10s));
    const auto start = std::chrono::steady_clock::now();
    h.Stop();
    EXPECT_TRUE(h.WaitForThreads(1s));
    EXPECT_LT(testsupport::MsSince(start), 1000);
    EXPECT_TRUE(window.blocks.empty());
    // Ends a probe the stop missed, so the case fails instead of hanging.
    silent.Stop();
    peer.Stop();
    // Each round stops its helper, so the next one needs a new one. It goes before the log and the
    // servers it worked with leave scope.
    help.reset();
  }
  DrainEvents();
  // Looked at after both rounds: a probe cut off by the close must not be reported as a network
  // failure.
  EXPECT_TRUE(EventsWithId("websocket_Error").empty());
}

TEST_F(NetTryRunTest, HeaderHasItsEightLines) {
  CNetTryHelp& h = MakeHelp();
  // The call passes in only the connection state, version, game id and product name. The time,
  // system version and ids come from the surroundings, which must be held fixed for this exact
  // comparison.
  EXPECT_EQ(h.WriteReportHeader(true, "1.6.0", "6828", "varnelmtolvane"),
            "Time: \t2026-03-04 05:06:07\r\n"
            "SystemVersion: \t6.1.0.18\r\n"
            "LauncherVersion: \t1.6.0\r\n"
            "Network Connected: \tYes\r\n"
            "GameID: \t6828\r\n"
            "ProductName: \tvarnelmtolvane\r\n"
            "UDID: \t4C4C4544-0042-3510-8052-B4C04F383432\r\n"
            "UDID2: \t0123456789ABCDEF0123456789ABCDEF\r\n");
  // The negative is the word "Not", where the positive is "Yes".
  EXPECT_NE(h.WriteReportHeader(false, "1.6.0", "6828", "x").find("Network Connected: \tNot\r\n"), std::string::npos);
}

TEST_F(NetTryRunTest, NullArgumentRunsAsNotSilent) {
  CNetTryHelp& h = MakeHelp();
  // Runs on the calling thread, so the flag can be checked straight after the return with no wait
  // for threads.
  EXPECT_EQ(h.RunNetTry(nullptr), 0u);
  EXPECT_FALSE(h.m_running);
  EXPECT_TRUE(WaitForEvent("probe_network.net_try.done"));
}

}  // namespace
