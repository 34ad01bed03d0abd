// Probe workers against real sockets on 127.0.0.1: what each kind sends, what
// it measures, how it fails and what it reports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "gamelauncher/nettry/nettryhelper.h"
#include "gamelauncher/nettry/wshandshake.h"
#include "tests/nettry/nettry_fixture.h"
#include "tests/support/download_server.h"
#include "tests/support/listing.h"
#include "tests/support/raw_http_server.h"

namespace {

using namespace std::chrono_literals;

// A socket of the given type bound to 127.0.0.1 on an ephemeral port (listening for TCP).
class LoopbackSocket {
 public:
  // On any failure the port stays 0, which tests check before using the socket. The address is
  // zeroed, so bind gets port 0 and the system picks a free one.
  explicit LoopbackSocket(int type) : m_fd(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The steps run left to right and stop at the first failure. Nobody calls accept: the system
    // completes connections for a listening socket by itself, which is enough for a connect probe.
    // getsockname comes last because it reads back the port that bind chose.
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(m_fd, 8) != 0) ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    m_port = ntohs(address.sin_port);
  }
  ~LoopbackSocket() {
    // Also runs after a constructor that stopped halfway, so a descriptor is closed even when bind
    // or listen failed.
    if (m_fd >= 0) close(m_fd);
  }
  int port() const { return m_port; }

 private:
  int m_fd;
  int m_port = 0;
};

// Records the heads it reads and answers them as the mode says.
class HeadRecorder {
 public:
  // Returns a copy made under the lock, since the server's side may add a head while the test is
  // reading.
  std::vector<testsupport::RawRequest> Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  void Add(const testsupport::RawRequest& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<testsupport::RawRequest> m_requests;
};

// kBadAccept answers 101 with an accept value for another key, kStatus400 refuses the upgrade, and
// kStall reads the request and then stays silent.
enum class WsMode { kValid, kBadAccept, kStatus400, kStall };

class NetTryProbeTest : public NetTryTest {
 protected:
  void SetUp() override {
    // The base set-up goes first: MakeHelp takes pointers to the telemetry and runtime objects and
    // the folder that are created there.
    NetTryTest::SetUp();
    MakeHelp();
  }
  // Runs one worker on the test's own thread and returns when it is finished, so tests can time
  // the call. The silent flag changes the name of a downloaded file.
  FNetTryResult Probe(int32_t protocol, const std::string& address, bool silent = false) {
    std::unique_ptr<CNetTryWorkerBase> worker = CreateNetTryWorker(NetTryTarget{address, protocol}, silent, *help);
    if (worker == nullptr) {
      // ADD_FAILURE records the failure without leaving the function, so a default result is
      // returned to the caller.
      ADD_FAILURE() << "no worker for protocol " << protocol;
      return FNetTryResult();
    }
    return worker->DoNetTry();
  }
  // The extensions of the latest event with this id ("" when none arrived in time).
  std::string LatestEvent(const std::string& id, size_t atLeast = 1) {
    // Events arrive some time after the probe returns. A test that expects several with the same
    // id passes their number, or the last one seen could be an earlier one.
    if (!testsupport::WaitUntil([&] { return EventsWithId(id).size() >= atLeast; }, 10s)) return "";
    return EventsWithId(id).back().extensions;
  }

  // A WebSocket endpoint: records each head and answers as the mode says.
  std::unique_ptr<testsupport::RawHttpServer> WebSocketServer(WsMode mode, HeadRecorder& heads, bool tls) {
    // The handler keeps a reference to the recorder, so the recorder must outlive the server;
    // callers declare it first.
    auto server = std::make_unique<testsupport::RawHttpServer>([mode, &heads](testsupport::RawConnection& c) {
      testsupport::RawRequest request;
      if (!c.ReadRequest(request)) return;
      heads.Add(request);
      const std::string key = request.Header("Sec-WebSocket-Key");
      switch (mode) {
        case WsMode::kValid:
          c.Send(
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: " +
              WebSocketAcceptFor(key) + "\r\n\r\n");
          // Keeps the connection open after the answer, so the probe has to finish on the head
          // alone and cannot lean on a close.
          c.Hold(2s);
          break;
        // The value has the right form and length but belongs to the key with an "x" added, so
        // only a real comparison with the key that was sent can refuse it.
        case WsMode::kBadAccept:
          c.Send(
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: " +
              WebSocketAcceptFor(key + "x") + "\r\n\r\n");
          break;
        case WsMode::kStatus400:
          c.Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
          break;
        // Holds for 20 seconds, well past the six-second limit, so it is the probe that gives up
        // and not the server.
        case WsMode::kStall:
          c.Hold(20s);
          break;
      }
    });
    if (tls) server->UseTls(pki().serverCert, pki().serverKey);
    return server;
  }
};

// Loopback times can round down to 0, so 0 is accepted; -1 is the mark for a cost that was not
// measured.
void ExpectMeasured(const FNetTryResult& r) {
  EXPECT_GE(r.dns_cost, 0);
  EXPECT_GE(r.connect_cost, 0);
  EXPECT_GE(r.total_cost, 0);
  EXPECT_GE(r.ping_cost, 0);
}

// A failed probe keeps no partial times: three costs go back to -1 and connect_cost to 0. They are
// fixed marks and not measurements, so exact comparison of the values is fine.
void ExpectFailure(const FNetTryResult& r, int code) {
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.status_code, code);
  EXPECT_EQ(r.ip, "");
  EXPECT_EQ(r.dns_cost, -1.0);
  EXPECT_EQ(r.ping_cost, -1.0);
  EXPECT_EQ(r.total_cost, -1.0);
  EXPECT_EQ(r.connect_cost, 0.0);
}

TEST_F(NetTryProbeTest, ConnectProbesReachListeningSocketsAndReportThem) {
  LoopbackSocket tcp(SOCK_STREAM), udp(SOCK_DGRAM);
  ASSERT_NE(tcp.port(), 0);
  ASSERT_NE(udp.port(), 0);

  const FNetTryResult t = Probe(kNetTryTcp, "127.0.0.1:" + std::to_string(tcp.port()));
  EXPECT_EQ(t.result, 1);
  // No HTTP is spoken here, so the status is the transfer code, where 0 is success; an HTTP probe
  // would give the server's status.
  EXPECT_EQ(t.status_code, 0);
  EXPECT_EQ(t.ip, "127.0.0.1");
  EXPECT_EQ(t.kind, 2);
  EXPECT_EQ(t.protocol_str, "tcp");
  EXPECT_EQ(t.error_msg, "No error");
  // The second part of the address is masked in what is reported, while the ip field keeps it
  // whole and the port stays readable.
  EXPECT_EQ(t.url, "127.*.0.1:" + std::to_string(tcp.port()));
  ExpectMeasured(t);

  const FNetTryResult u = Probe(kNetTryUdp, "127.0.0.1:" + std::to_string(udp.port()));
  EXPECT_EQ(u.result, 1);
  EXPECT_EQ(u.status_code, 0);
  EXPECT_EQ(u.ip, "127.0.0.1");
  EXPECT_EQ(u.protocol_str, "udp");

  // Integers in byte order of the names.
  Json::Value json;
  const std::string ext = LatestEvent("tcp");
  ASSERT_TRUE(Json::Reader().parse(ext, json));
  EXPECT_EQ(json.getMemberNames(),
            (std::vector<std::string>{"connect_cost", "dns_cost", "error_msg", "ip", "ping_cost", "protocol_str",
                                      "result", "status_code", "total_cost", "url"}));
  // The costs are floating-point in the result but whole numbers in the event.
  EXPECT_TRUE(json["total_cost"].isIntegral());
  EXPECT_EQ(ext.find(": "), std::string::npos);
  EXPECT_EQ(ext.find(", "), std::string::npos);
  // Parsing loses the order of the text, so the raw string is checked too: connect_cost comes
  // first, and no blanks follow the separators.
  EXPECT_EQ(ext.rfind("{\"connect_cost\":", 0), 0u);
  EXPECT_FALSE(LatestEvent("udp").empty());
}

TEST_F(NetTryProbeTest, ClosedPortFailsTcpAfterASecondButUdpStillConnects) {
  const int port = testsupport::ClosedLoopbackPort();
  const auto start = std::chrono::steady_clock::now();
  const FNetTryResult t = Probe(kNetTryTcp, "127.0.0.1:" + std::to_string(port));
  // A closed loopback port refuses at once, so the second that passes comes from the probe itself.
  EXPECT_GE(testsupport::MsSince(start), 1000);
  ExpectFailure(t, 7);
  EXPECT_EQ(t.error_msg, "Couldn't connect to server");
  // Compared as a whole, which fixes the order of members, the masked host and the retry count of
  // -1.
  EXPECT_EQ(LatestEvent("tcp_Error"), R"({"error_msg":"Couldn't connect to server","host":"127.*.0.1:)" +
                                          std::to_string(port) + R"(","protocol":2,"retry_count":-1,"status_code":7})");

  // Connecting a UDP socket only sets its peer and sends nothing, so a closed port goes unnoticed
  // and the probe still succeeds.
  EXPECT_EQ(Probe(kNetTryUdp, "127.0.0.1:" + std::to_string(port)).result, 1);
}

TEST_F(NetTryProbeTest, HttpProbeSendsAHeadWithoutUserAgentAndKeepsTheStatus) {
  HeadRecorder heads;
  testsupport::RawHttpServer plain([&heads](testsupport::RawConnection& c) {
    testsupport::RawRequest request;
    if (!c.ReadRequest(request)) return;
    heads.Add(request);
    // The length says 5 but no body follows, as is right for a HEAD answer. A probe that waited
    // for those bytes would not succeed here.
    c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\nConnection: close\r\n\r\n");
  });
  ASSERT_TRUE(plain.Start());
  testsupport::RawHttpServer wrongHost([](testsupport::RawConnection& c) {
    testsupport::RawRequest request;
    if (c.ReadRequest(request)) c.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  ASSERT_TRUE(wrongHost.UseTls(pki().wrongHostCert, pki().wrongHostKey));
  ASSERT_TRUE(wrongHost.Start());

  const FNetTryResult notFound = Probe(kNetTryHttp, plain.Url("/page?x=1"));
  // Any complete HTTP answer shows that the server can be reached, so even a 404 is a success and
  // its status is kept.
  EXPECT_EQ(notFound.result, 1);
  EXPECT_EQ(notFound.status_code, 404);
  // A target without a scheme goes out as it stands, as http.
  const FNetTryResult bare = Probe(kNetTryHttp, "127.0.0.1:" + std::to_string(plain.port()) + "/bare");
  EXPECT_EQ(bare.result, 1);
  // The reported url is masked but gets no scheme added, although the request went out as http.
  EXPECT_EQ(bare.url, "127.*.0.1:" + std::to_string(plain.port()) + "/bare");
  const auto requests = heads.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].target, "/page?x=1");
  EXPECT_EQ(requests[0].Header("User-Agent"), "");
  EXPECT_EQ(requests[1].target, "/bare");

  const FNetTryResult tls = Probe(kNetTryHttp, wrongHost.Url("/"));
  EXPECT_EQ(tls.result, 0);
  // The TLS connection fails before any HTTP status exists, so the transfer code is kept; 60 is
  // libcurl's code for a certificate it does not accept.
  EXPECT_EQ(tls.status_code, 60);
  EXPECT_FALSE(LatestEvent("http_Error").empty());
}

TEST_F(NetTryProbeTest, OtherSchemesFailWithoutTouchingTheTarget) {
  for (int32_t kind : {kNetTryHttp, kNetTryTcp, kNetTryUdp, kNetTryWebsocket, kNetTryDownload}) {
    SCOPED_TRACE(kind);
    const FNetTryResult r = Probe(kind, "file:///etc/passwd");
    EXPECT_EQ(r.result, 0);
    // 1 is libcurl's code for an unsupported protocol. Every kind has to refuse the scheme, the
    // download probe included, which must also leave no file.
    EXPECT_EQ(r.status_code, 1);
  }
  EXPECT_TRUE(testsupport::ListFolder(folder).empty());
  // udp speaks plain http only.
  LoopbackSocket udp(SOCK_DGRAM);
  // The port is really bound, so the refusal comes from the scheme and not from a missing socket.
  EXPECT_EQ(Probe(kNetTryUdp, "https://127.0.0.1:" + std::to_string(udp.port())).status_code, 1);
}

TEST_F(NetTryProbeTest, DownloadProbeReplacesItsFileAndLeavesNoneOnFailure) {
  testsupport::DownloadServer files;
  files.AddFile("pkg.bin", std::string(5000, 'a'));
  ASSERT_TRUE(files.Start());

  const FNetTryResult first = Probe(kNetTryDownload, files.FileUrl("pkg.bin"));
  EXPECT_EQ(first.result, 1);
  EXPECT_EQ(first.status_code, 200);
  EXPECT_EQ(testsupport::ReadFile(folder + "NetTryDownFormNormalpkg.bin"), std::string(5000, 'a'));
  // The second file is shorter than the first: writing over the old bytes without truncating would
  // leave 4700 of them behind, and appending would give 5300.
  files.AddFile("pkg.bin", std::string(300, 'b'));
  EXPECT_EQ(Probe(kNetTryDownload, files.FileUrl("pkg.bin")).result, 1);
  EXPECT_EQ(testsupport::ReadFile(folder + "NetTryDownFormNormalpkg.bin"), std::string(300, 'b'));
  EXPECT_EQ(Probe(kNetTryDownload, files.FileUrl("pkg.bin"), true).result, 1);
  EXPECT_EQ(files.Log().back().userAgent, "varnel/1.0.0 (Windows; PC)");

  // 404: the probe fails and the older file of that name is gone too.
  testsupport::WriteFile(folder + "NetTryDownFormNormalmissing.bin", "old");
  // The older file planted above has the name this target maps to, so the listing below shows that
  // it is removed although the download brings nothing to replace it.
  const FNetTryResult missing = Probe(kNetTryDownload, files.FileUrl("missing.bin"));
  EXPECT_EQ(missing.result, 0);
  EXPECT_EQ(missing.status_code, 404);
  // 404 is an HTTP status and not a transfer code, so the lookup of the error text finds no entry
  // for it.
  EXPECT_EQ(missing.error_msg, "Unknown error");
  EXPECT_EQ(testsupport::ListFolder(folder),
            (std::vector<std::string>{"NetTryDownFormNormalpkg.bin", "NetTryDownFormSilentpkg.bin"}));
  Json::Value error;
  ASSERT_TRUE(Json::Reader().parse(LatestEvent("download_Error"), error));
  EXPECT_EQ(error["status_code"].asInt(), 404);
  EXPECT_EQ(error["protocol"].asInt(), 6);
}

TEST_F(NetTryProbeTest, DownloadProbeNeverWritesThroughAPlantedLink) {
  testsupport::DownloadServer files;
  files.AddFile("x.bin", "server bytes");
  ASSERT_TRUE(files.Start());
  const std::string victim = testsupport::MakeTempDir("victim") + "/precious";
  ASSERT_TRUE(testsupport::WriteFile(victim, "precious bytes"));
  // The folder is made by hand because the link has to be there before the first probe runs.
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  // The link sits at the ".part" name, where the download is written before it takes its final
  // name. Opening that path as it stands would follow the link and overwrite the file behind it.
  ASSERT_EQ(symlink(victim.c_str(), (folder + "NetTryDownFormNormalx.bin.part").c_str()), 0);
  // The probe has to succeed in spite of the link: it is replaced, not treated as an error, and
  // the listing shows that it is gone afterwards.
  EXPECT_EQ(Probe(kNetTryDownload, files.FileUrl("x.bin")).result, 1);
  EXPECT_EQ(testsupport::ReadFile(victim), "precious bytes");
  EXPECT_EQ(testsupport::ReadFile(folder + "NetTryDownFormNormalx.bin"), "server bytes");
  EXPECT_EQ(testsupport::ListFolder(folder), (std::vector<std::string>{"NetTryDownFormNormalx.bin"}));
}

TEST(NetTryDownloadName, StaysAPlainNameInsideTheFolder) {
  struct Case {
    const char* target;
    bool silent;
    std::string name;
  };
  // The name is the last path part after the query and fragment are cut off, which matters for
  // "sig=a/b" with its own slash. Characters such as ":", "%", blank and backslash become "_", and
  // "%2F" is not decoded, so "a b%2F..\x" gives "a_b_2F.._x". An empty part, "." and ".." become
  // "download".
  const Case cases[] = {
      {"https://h.test/a/b/file.bin", false, "NetTryDownFormNormalfile.bin"},
      {"https://h.test/a/file.bin?sig=a/b#frag", true, "NetTryDownFormSilentfile.bin"},
      {"127.0.0.1:8080", false, "NetTryDownFormNormal127.0.0.1_8080"},
      {"https://h.test/", false, "NetTryDownFormNormaldownload"},
      {"https://h.test/..", false, "NetTryDownFormNormaldownload"},
      {"https://h.test/.", false, "NetTryDownFormNormaldownload"},
      {"https://h.test/a b%2F..\\x", false, "NetTryDownFormNormala_b_2F.._x"},
      {"", false, "NetTryDownFormNormaldownload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(NetTryDownloadFileName(c.target, c.silent), c.name);
  }
  // Only the part from the target is cut, to 200 characters; with the 20 of the prefix the name
  // has 220, which leaves room for ".part" under the usual limit of 255.
  EXPECT_EQ(NetTryDownloadFileName("https://h.test/" + std::string(300, 'x'), false),
            "NetTryDownFormNormal" + std::string(200, 'x'));
}

TEST_F(NetTryProbeTest, WebSocketProbeChecksTheHandshakeItself) {
  struct Case {
    const char* name;
    WsMode mode;
    bool tls;
    int result, status;
  };
  // A valid handshake keeps the status 101. Both failures give 22, also the one where the server
  // did answer 101, so the accept value counts as much as the status.
  const Case cases[] = {
      {"ws valid", WsMode::kValid, false, 1, 101},
      {"wss valid", WsMode::kValid, true, 1, 101},
      {"bad accept", WsMode::kBadAccept, false, 0, 22},
      {"400", WsMode::kStatus400, false, 0, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadRecorder heads;
    auto server = WebSocketServer(c.mode, heads, c.tls);
    ASSERT_TRUE(server->Start());
    const std::string target =
        std::string(c.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(server->port()) + "/ws/chat?room=1";
    const FNetTryResult r = Probe(kNetTryWebsocket, target);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.status_code, c.status);
    if (c.result == 1) {
      EXPECT_GE(r.total_cost, 0);
      EXPECT_EQ(r.ip, "127.0.0.1");
    }
    const auto requests = heads.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const testsupport::RawRequest& head = requests[0];
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.target, "/ws/chat?room=1");
    EXPECT_EQ(head.head.rfind("GET /ws/chat?room=1 HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(head.Header("Host"), "127.0.0.1:" + std::to_string(server->port()));
    EXPECT_EQ(head.Header("Upgrade"), "websocket");
    EXPECT_EQ(head.Header("Connection"), "Upgrade");
    EXPECT_EQ(head.Header("Sec-WebSocket-Version"), "13");
    // 16 bytes of key in Base64 make 24 characters.
    EXPECT_EQ(head.Header("Sec-WebSocket-Key").size(), 24u);
    EXPECT_EQ(head.Header("User-Agent"), "");
    // Host, Upgrade, Connection, version and key are all there is, so a header added by a library
    // would show here.
    EXPECT_EQ(head.HeaderLines().size(), 5u);
  }
  // Two rows succeed and two fail, so each id must arrive twice; waiting for one would miss a row
  // that sent nothing.
  EXPECT_FALSE(LatestEvent("websocket", 2).empty());
  EXPECT_FALSE(LatestEvent("websocket_Error", 2).empty());
}

TEST_F(NetTryProbeTest, SlowWebSocketAnswerTimesOutAfterSixSeconds) {
  HeadRecorder heads;
  auto server = WebSocketServer(WsMode::kStall, heads, false);
  ASSERT_TRUE(server->Start());
  const auto start = std::chrono::steady_clock::now();
  const FNetTryResult r = Probe(kNetTryWebsocket, "ws://127.0.0.1:" + std::to_string(server->port()) + "/");
  EXPECT_GE(testsupport::MsSince(start), 6000);
  // 28 is libcurl's code for a timeout. The connection itself succeeded, so the limit covers the
  // wait for the answer too.
  EXPECT_EQ(r.status_code, 28);
}

TEST_F(NetTryProbeTest, SlowDownloadBelowTheFloorIsAbandoned) {
  testsupport::DownloadServer files;
  files.AddFile("big.bin", std::string(64 * 1024, 'z'));
  // At 512 bytes a second the 64 KiB would take 128 seconds, so the transfer is far from done when
  // it is given up, and the partial file has to go.
  files.Configure([](auto& o) { o.throttleBytesPerSec = 512; });
  ASSERT_TRUE(files.Start());
  const auto start = std::chrono::steady_clock::now();
  const FNetTryResult r = Probe(kNetTryDownload, files.FileUrl("big.bin"));
  EXPECT_GE(testsupport::MsSince(start), 6000);
  EXPECT_EQ(r.status_code, 28);
  EXPECT_TRUE(testsupport::ListFolder(folder).empty());
}

// Runs only inside a private network namespace (nettry_netns): no name query leaves the machine.
TEST_F(NetTryProbeTest, UnresolvableNameFailsWithTheMaskedUrl) {
  // Without the variable the test is skipped, as the lookup would otherwise go to the machine's
  // real name server.
  if (std::getenv("NETTRY_NETNS") == nullptr) GTEST_SKIP() << "runs in nettry_netns only";
  const FNetTryResult r = Probe(kNetTryHttp, "https://user:pw@nonexistent.invalid/x");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.status_code, 6);
  EXPECT_EQ(r.error_msg, "Couldn't resolve host name");
  // The user name and password are dropped completely, and three characters near the end of the
  // host are replaced: "invalid" becomes "in***id".
  EXPECT_EQ(r.url, "https://nonexistent.in***id/x");
}

}  // namespace
