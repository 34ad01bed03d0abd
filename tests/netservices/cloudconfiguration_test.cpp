// Cloud configuration: the feature-flag request, the reply's effect on the
// runtime settings and "default.conf", and the callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "foundation/configfile.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/utils.h"
#include "gamelauncher/common/answerlimits.h"
#include "gamelauncher/common/cloudconfiguration.h"
#include "tests/foundation/stdout_capture.h"
#include "tests/netservices/telemetry_fixture.h"
#include "tests/support/flag_service_mock.h"
#include "tests/support/https_route_server.h"
#include "tests/support/net_util.h"
#include "tests/support/sized_answer.h"

namespace {

using namespace std::chrono_literals;

// Serves both as the expected request target and as the route the oversized-reply test registers
// on its own server.
const char kPath[] = "/sdk-hot-deploy/featureFlag/client/config";
// Returned by the guid option, so requestId is predictable and the whole request target can be
// compared as one string.
const std::string kGuid = "0A1B2C3D4E5F60718293A4B5C6D7E8F9";

// Gives each test a mock flag service and a running telemetry object. A test builds its
// CCloudConfiguration from CloudOptions(), which points at both. Failure events travel through
// telemetry to the collector of the base fixture, where the tests look for them.
class CloudConfigurationTest : public TelemetryTest {
 protected:
  void SetUp() override {
    TelemetryTest::SetUp();
    ASSERT_TRUE(flags.Start());
    CountDataOptions options = Options();
    options.storePath = testsupport::MakeTempDir("store") + "/log.db";
    telemetry = std::make_unique<CCountData>(options);
    telemetry->Init();
  }
  // Telemetry is shut down before the base fixture, in the reverse order of SetUp, while the
  // collector it reports to still exists.
  void TearDown() override {
    telemetry->Shutdown(true);
    TelemetryTest::TearDown();
  }

  // The device id and system version lambdas read the fixture's members when they are called, so a
  // test can change these between requests. The runtime and telemetry are passed as plain pointers
  // and have to outlive the CCloudConfiguration that uses them.
  CloudConfigOptions CloudOptions(CGameCilentRuntime& runtime) {
    CloudConfigOptions options;
    options.host = flags.HostPort();
    options.deviceId = [this] { return deviceId; };
    options.systemVersion = [this] { return systemVersion; };
    options.guid = [] { return kGuid; };
    options.runtime = &runtime;
    options.telemetry = telemetry.get();
    return options;
  }

  // One request; returns the callback count and the milliseconds until the callback.
  int RunOnce(CGameCilentRuntime& runtime, long long* callbackMs = nullptr) {
    std::atomic<int> calls{0};
    // Declared after calls, so it is destroyed first and its callback never refers to a dead
    // counter.
    CCloudConfiguration cloud(CloudOptions(runtime));
    cloud.SetCallback([&] { ++calls; });
    const auto start = std::chrono::steady_clock::now();
    cloud.GetVCCloudConf(6828);
    // EXPECT, because a fatal gtest assertion cannot be used in a function that returns a value.
    // After a timeout the function goes on and returns the count, which the callers compare with
    // 1.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return calls.load() > 0; }, 10s));
    // Taken before Shutdown, so the time spent waiting for the request thread is not measured.
    if (callbackMs != nullptr) *callbackMs = testsupport::MsSince(start);
    cloud.Shutdown();
    // Read after Shutdown has waited for the request, so a second callback would show up as 2.
    return calls.load();
  }

  testsupport::FlagServiceMock flags;
  std::unique_ptr<CCountData> telemetry;
  std::wstring deviceId = L"DEV-1";
  std::wstring systemVersion = L"6.1.0.0";
};

TEST_F(CloudConfigurationTest, QueryIsSortedEncodedAndSentWithoutUserAgent) {
  struct Case {
    const char* name;
    std::wstring deviceId;
    std::wstring systemVersion;
    std::string query;
  };
  // These three names sort after osVersion, so each case can share them as its ending.
  const std::string tail = "&productId=4&requestId=" + kGuid + "&sdkVersion=1.6.0";
  const Case cases[] = {
      {"full", L"DEV-1", L"6.1.0.0",
       "channelId=2007&deviceBrand=pc&deviceId=DEV-1&deviceModel=pc&gameId=6828&os=android&osVersion=6" + tail},
      {"empty device id left out", L"", L"10.0.19041.1",
       "channelId=2007&deviceBrand=pc&deviceModel=pc&gameId=6828&os=android&osVersion=10" + tail},
      {"unreadable version", L"DEV-1", L"",
       "channelId=2007&deviceBrand=pc&deviceId=DEV-1&deviceModel=pc&gameId=6828&os=android&osVersion=0" + tail},
      {"device id encoded", L"a b/\u00e9", L"6.1.0.0",
       "channelId=2007&deviceBrand=pc&deviceId=a%20b%2F%C3%A9&deviceModel=pc&gameId=6828&os=android&osVersion=6" +
           tail},
  };
  CGameCilentRuntime runtime;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deviceId = c.deviceId;
    systemVersion = c.systemVersion;
    // The mock's request list grows over the cases, so each case is measured against the count
    // before it.
    const size_t before = flags.Requests().size();
    EXPECT_EQ(RunOnce(runtime), 1);
    const auto requests = flags.Requests();
    // Exactly one new request, so nothing was retried. It is an ASSERT because the next lines use
    // back().
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, std::string(kPath) + "?" + c.query);
    EXPECT_EQ(requests.back().headers.count("User-Agent"), 0u);
  }
}

// Each character of the second argument is a delimiter by itself, so "a.b-c" with ".-" gives three
// pieces. Leading, trailing and doubled delimiters add no empty pieces. With no delimiters at all
// the result is nothing, not the whole text.
TEST(SplitStringTest, NonEmptyPiecesBetweenAnyDelimiter) {
  struct Case {
    std::wstring text, delimiters;
    std::vector<std::wstring> pieces;
  };
  const Case cases[] = {
      {L"10.0.1", L".", {L"10", L"0", L"1"}},
      {L"..", L".", {}},
      {L"", L".", {}},
      {L"a.b", L"", {}},
      {L"a.b-c", L".-", {L"a", L"b", L"c"}},
      {L".a..b.", L".", {L"a", L"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UnicodeToUtf8(c.text + L" / " + c.delimiters));
    // The vector starts with one element to show that SplitString appends and that its result
    // counts only the new pieces: "10.0.1" returns 3 and leaves 4 elements.
    std::vector<std::wstring> pieces = {L"kept"};
    EXPECT_EQ(SplitString(c.text, c.delimiters, pieces), static_cast<int>(c.pieces.size()));
    std::vector<std::wstring> expected = {L"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(pieces, expected);
  }
}

// What one reply leaves in the runtime settings and in "default.conf".
struct Outcome {
  std::string gameLogPath;
  // The switch first, then version1 to version4, in the same order as kDefaults.
  int vc[5];
  std::wstring url;
  int slent;
  int gameLogSwitch;
  std::string fileVcSwitch;  // "" when VC_REDIST was not written
  std::string fileSlent;     // "" when NET_TRY SlentSwitch was not written
};

// Takes bare members without the surrounding braces. The vc_redist value is JSON text inside a
// JSON string, which is why its quotes are escaped in the cases.
std::string Reply(const std::string& dataMapMembers) {
  return R"({"code":0,"data":{"dataMap":{)" + dataMapMembers + "}}}";
}

// There are three grades of reply. If the body or its dataMap cannot be used, nothing changes and
// the log path stays "before". If dataMap is usable, an absent or refused path becomes empty and
// absent switches become 0. If only the vc_redist text is unusable, its values and URL stay at
// their defaults while the rest is applied. The HTTP status plays no part: the 500 case is applied
// like a 200.
TEST_F(CloudConfigurationTest, ReplySetsTheSwitchesOnlyWhenUsable) {
  // What a fresh CGameCilentRuntime holds before a reply is applied.
  const int kDefaults[5] = {1, 14, 40, 33810, 0};
  const std::string fullVc =
      R"("vc_redist_6828":"{\"switch\":1,\"version1\":14,\"version2\":38,\"version3\":33130,\"version4\":2,\"download_url\":\"https://cdn.test/vc.exe\"}")";
  struct Case {
    const char* name;
    int status;
    std::string body;
    Outcome expected;
    bool vcUnchanged;  // VC values keep their defaults (expected.vc and url ignored)
  };
  const Case cases[] = {
      {"full reply",
       200,
       Reply(R"("game_log_switch":"1","game_log_path":"Logs/game","silent_nettry_switch_6828":"1",/*c*/)" + fullVc),
       {"Logs/game", {1, 14, 38, 33130, 2}, L"https://cdn.test/vc.exe", 1, 1, "1", "1"},
       false},
      {"vc with switch 0 only",
       200,
       Reply(R"("vc_redist_6828":"{\"switch\":0}")"),
       {"", {0, 0, 0, 0, 0}, L"", 0, 0, "0", ""},
       false},
      {"game_log_path 0",
       200,
       Reply(R"("game_log_path":"0","vc_redist_6828":"{\"switch\":0}")"),
       {"", {0, 0, 0, 0, 0}, L"", 0, 0, "0", ""},
       false},
      {"path climbing out", 200, Reply(R"("game_log_path":"logs/../../x")"), {"", {}, L"", 0, 0, "", ""}, true},
      {"absolute path", 200, Reply(R"("game_log_path":"/etc")"), {"", {}, L"", 0, 0, "", ""}, true},
      {"vc missing, others applied",
       200,
       Reply(R"("silent_nettry_switch_6828":" +7x","game_log_switch":"2")"),
       {"", {}, L"", 7, 2, "", " +7x"},
       true},
      {"vc text not JSON", 200, Reply(R"("vc_redist_6828":"{oops")"), {"", {}, L"", 0, 0, "", ""}, true},
      {"vc as an object", 200, Reply(R"("vc_redist_6828":{"switch":0})"), {"", {}, L"", 0, 0, "", ""}, true},
      {"body not JSON", 200, "<html>busy</html>", {"before", {}, L"", 0, 0, "", ""}, true},
      {"no dataMap", 200, R"({"data":{}})", {"before", {}, L"", 0, 0, "", ""}, true},
      {"data not an object", 200, R"({"data":"x"})", {"before", {}, L"", 0, 0, "", ""}, true},
      {"dataMap an array", 200, R"({"data":{"dataMap":[]}})", {"before", {}, L"", 0, 0, "", ""}, true},
      {"HTTP 500 with a usable body",
       500,
       Reply(R"("vc_redist_6828":"{\"switch\":0}")"),
       {"", {0, 0, 0, 0, 0}, L"", 0, 0, "0", ""},
       false},
      {"wrong member types",
       200,
       Reply(
           R"("silent_nettry_switch_6828":"99999999999","game_log_switch":5,"vc_redist_6828":"{\"switch\":\"abc\",\"version1\":1e20,\"version2\":true,\"version3\":12.9,\"version4\":[1]}")"),
       {"", {0, 0, 1, 12, 0}, L"", 0, 0, "0", "0"},
       false},
      {"switch below int32",
       200,
       Reply(R"("silent_nettry_switch_6828":"-99999999999")"),
       {"", {}, L"", 0, 0, "", "0"},
       true},
      {"http download_url",
       200,
       Reply(R"("vc_redist_6828":"{\"switch\":1,\"download_url\":\"http://cdn.test/vc.exe\"}")"),
       {"", {1, 0, 0, 0, 0}, L"", 0, 0, "1", ""},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the runtime is constructed, since a new runtime reads the stored switch and
    // would otherwise start with the value of the previous case.
    ForceDeleteFile(Utf8ToUnicode(CConfigFile::SettingsFilePath()));
    CGameCilentRuntime runtime;
    const std::wstring defaultUrl = runtime.VcRedistDownloadUrl();
    // A marker that tells "reply refused" from "reply applied without a path", which empties it.
    runtime.SetGameLogPath("before");
    flags.SetReply(c.status, c.body);
    EXPECT_EQ(RunOnce(runtime), 1);

    EXPECT_EQ(runtime.GameLogPath(), c.expected.gameLogPath);
    const int* vc = c.vcUnchanged ? kDefaults : c.expected.vc;
    EXPECT_EQ(runtime.VcRedistSwitch(), vc[0]);
    EXPECT_EQ(runtime.VcRedistVersion1(), vc[1]);
    EXPECT_EQ(runtime.VcRedistVersion2(), vc[2]);
    EXPECT_EQ(runtime.VcRedistVersion3(), vc[3]);
    EXPECT_EQ(runtime.VcRedistVersion4(), vc[4]);
    EXPECT_EQ(runtime.VcRedistDownloadUrl(), c.vcUnchanged ? defaultUrl : c.expected.url);
    EXPECT_EQ(runtime.SlentSwitch(), c.expected.slent);
    EXPECT_EQ(runtime.GameLogSwitch(), c.expected.gameLogSwitch);

    CConfigFile file;
    EXPECT_EQ(file.GetVcRedistSwitch(), c.expected.fileVcSwitch);
    EXPECT_EQ(file.GetSlentSwitch(), c.expected.fileSlent);
    // The stored path is compared only for cases that wrote the VC switch or carried the accepted
    // path.
    if (!c.expected.fileVcSwitch.empty() || c.expected.gameLogPath == "Logs/game") {
      EXPECT_EQ(file.GetGameLogPath(), c.expected.gameLogPath);
    }
    // The next start reads the switch this run decided on.
    CGameCilentRuntime restarted;
    // For " +7x" the restarted runtime must also arrive at 7, so the stored text has to parse the
    // same way as the reply.
    EXPECT_EQ(restarted.SlentSwitch(), c.expected.slent);
  }
}

TEST_F(CloudConfigurationTest, RepliesPastTheJsonNestingLimitAreUnusableNotFatal) {
  CGameCilentRuntime runtime;
  const int vcSwitch = runtime.VcRedistSwitch();
  const int vcVersion = runtime.VcRedistVersion1();
  runtime.SetGameLogPath("before");
  CCloudConfiguration cloud(CloudOptions(runtime));
  // A whole reply that nests too deep: refused like any other unreadable reply.
  EXPECT_FALSE(cloud.ApplyReply(std::string(1000, '[')));
  EXPECT_EQ(runtime.GameLogPath(), "before");
  // A usable reply whose runtime-redistributable text nests too deep: the rest
  // is applied, the runtime-redistributable values stay.
  const std::string deepVc = "\"vc_redist_6828\":\"" + std::string(1000, '[') + "\"";
  // The brackets sit inside a string, so the outer reply is shallow and parses. Only the second
  // parse, of the string's contents, meets the nesting limit, and ApplyReply still returns true.
  EXPECT_TRUE(cloud.ApplyReply(Reply(R"("silent_nettry_switch_6828":"1",)" + deepVc)));
  EXPECT_EQ(runtime.SlentSwitch(), 1);
  EXPECT_EQ(runtime.VcRedistSwitch(), vcSwitch);
  EXPECT_EQ(runtime.VcRedistVersion1(), vcVersion);
}

TEST_F(CloudConfigurationTest, UnreachableServiceRunsTheCallbackAndReportsTheFailure) {
  CGameCilentRuntime runtime;
  runtime.SetGameLogPath("before");
  flags.Stop();
  CloudConfigOptions options = CloudOptions(runtime);
  // Nothing listens on this port, so the connection is refused at once and the callback does not
  // have to wait for the time limit.
  options.host = "127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
  std::atomic<int> calls{0};
  CCloudConfiguration cloud(options);
  cloud.SetCallback([&] { ++calls; });
  const auto start = std::chrono::steady_clock::now();
  cloud.GetVCCloudConf(6828);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return calls.load() > 0; }, 5s));
  EXPECT_LT(testsupport::MsSince(start), 1500);  // well before the request's 2-s limit
  cloud.Shutdown();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(runtime.GameLogPath(), "before");
  // The event is delivered apart from the callback, so the test has to wait for it to reach the
  // collector.
  ASSERT_TRUE(collector.WaitForRequests(1, 10s));
  EXPECT_NE(collector.Requests()[0].body.find(
                R"("event_id":"launcher_mainInterface.req_cloud_config_failed.api","extensions":"")"),
            std::string::npos);
}

// A usable reply padded one byte past the limit is refused while it arrives,
// announced or chunked: the failed-request road, nothing applied.
TEST_F(CloudConfigurationTest, ReplyOverTheLimitIsAFailedRequest) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "announced");
    testsupport::HttpsRouteServer server;
    server.server().Get(kPath, [chunked](const httplib::Request&, httplib::Response& response) {
      testsupport::ServeSizedAnswer(response, answerlimit::kCloudConfigBytes + 1, chunked,
                                    Reply(R"("silent_nettry_switch_6828":"1")"));
    });
    ASSERT_TRUE(server.Start());
    CGameCilentRuntime runtime;
    CloudConfigOptions options = CloudOptions(runtime);
    options.host = "127.0.0.1:" + std::to_string(server.port());
    // The collector keeps its requests over both rounds, so this count is also the index of the
    // event this round should add.
    const size_t before = collector.Requests().size();
    std::atomic<int> calls{0};
    StdoutCapture log;
    {
      // The inner scope destroys the object before the log is taken, so whatever its request
      // thread and destructor print is captured too.
      CCloudConfiguration cloud(options);
      cloud.SetCallback([&] { ++calls; });
      cloud.GetVCCloudConf(6828);
      ASSERT_TRUE(testsupport::WaitUntil([&] { return calls.load() > 0; }, 10s));
      cloud.Shutdown();
    }
    const std::string logged = log.Take();
    // The padded reply carries a 1 for this switch, so 0 shows that none of it was applied.
    EXPECT_EQ(runtime.SlentSwitch(), 0);
    EXPECT_NE(logged.find("VC云配请求失败"), std::string::npos);
    EXPECT_LT(testsupport::LongestLine(logged), 8192u);
    ASSERT_TRUE(collector.WaitForRequests(before + 1, 10s));
    EXPECT_NE(collector.Requests()[before].body.find(
                  R"("event_id":"launcher_mainInterface.req_cloud_config_failed.api","extensions":"")"),
              std::string::npos);
  }
}

TEST_F(CloudConfigurationTest, StalledServiceRunsTheCallbackAfterTheTimeLimit) {
  CGameCilentRuntime runtime;
  flags.SetStall(true);
  long long callbackMs = 0;
  EXPECT_EQ(RunOnce(runtime, &callbackMs), 1);
  // The limit is 2 s. The lower bound allows 100 ms of timer slack, the upper one a slow machine.
  EXPECT_GE(callbackMs, 1900);
  EXPECT_LT(callbackMs, 3500);
}

TEST_F(CloudConfigurationTest, ShutdownWaitsForTheRequestAndACallbackMayBeAbsent) {
  CGameCilentRuntime runtime;
  // The delay keeps the request open when Shutdown is called. The switch being 1 right afterwards
  // shows that Shutdown waits for the reply and lets it be applied, instead of cancelling.
  flags.SetDelay(500ms);
  flags.SetReply(200, Reply(R"("silent_nettry_switch_6828":"1")"));
  CCloudConfiguration cloud(CloudOptions(runtime));
  cloud.GetVCCloudConf(6828);  // no callback set
  cloud.Shutdown();
  EXPECT_EQ(runtime.SlentSwitch(), 1);
  // A throwing callback stays on the request thread.
  cloud.SetCallback([] { throw std::runtime_error("owner failed"); });
  // An exception that left the thread would end the whole test program, so getting past the next
  // Shutdown is the check. It also shows that the object takes a new request after an earlier
  // Shutdown.
  cloud.GetVCCloudConf(6828);
  cloud.Shutdown();
}

}  // namespace
