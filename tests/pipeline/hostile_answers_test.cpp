// Version answers a hostile or broken service sends, through the whole
// window: numbers and nesting that once threw out of the check's thread,
// values of the wrong kind, and game programs named in odd ways.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/curlbase.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/common/answerlimits.h"
#include "platform/firewall.h"
#include "tests/foundation/stdout_capture.h"
#include "tests/pipeline/pipeline_files.h"
#include "tests/pipeline/pipeline_harness.h"
#include "tests/support/https_route_server.h"
#include "tests/support/sized_answer.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_pki.h"
#include "uikit/window.h"

namespace fs = std::filesystem;

namespace {

std::string Merge(const std::string& patch) { return R"({"preset":"fresh","version_merge":)" + patch + "}"; }

std::string GameExe(const std::string& jsonText) {
  return Merge(R"({"data":{"game_package":{"game_exe":)" + jsonText + "}}}");
}

class HostileAnswersTest : public pipelinetest::PipelineTest {
 protected:
  // Each answer in turn, in a window of its own: the retry box with 200, no
  // reservation and no download offered, and nothing asked of the CDN.
  void ExpectUnreadable(const std::vector<std::string>& scenarios) {
    AnswerBoxes(L"btnCancel");
    for (const std::string& scenario : scenarios) {
      SCOPED_TRACE(scenario.substr(0, 160));
      SetScenario(scenario);
      const size_t before = Boxes().size();
      Open();
      ASSERT_TRUE(WaitFor([&] { return Boxes().size() > before; }));
      EXPECT_NE(Boxes().back().text.find(L"(200)"), std::wstring::npos) << UnicodeToUtf8(Boxes().back().text);
      EXPECT_NE(VisibleButton(), L"btn_featuredown");
      EXPECT_NE(VisibleButton(), L"btn_download");
      CloseWindow();
      m_wnd.reset();
    }
    EXPECT_TRUE(Requests("cdn", "", "").empty());
    EXPECT_TRUE(Requests("mirror", "", "").empty());
  }
};

TEST_F(HostileAnswersTest, NumbersAndNestingThatThrewAreUnreadable) {
  StartPublisher();
  ExpectUnreadable({
      Merge(R"({"code":18446744073709551615})"),
      Merge(R"({"code":1e19})"),
      Merge(R"({"data":{"deep":)" + std::string(1001, '[') + std::string(1001, ']') + "}}"),
  });
  EXPECT_EQ(Count(L"launcher_init.ver_check.api"), 3);
}

TEST_F(HostileAnswersTest, ValuesOfTheWrongKindAreUnreadableNotAReservation) {
  StartPublisher();
  ExpectUnreadable({
      Merge(R"({"data":{"diff_packages":{"diff_version":"1.0.0"}}})"),
      Merge(R"({"data":[{"game_version":"1.0.0"}]})"),
      Merge(R"({"data":"1.0.0"})"),
  });
  for (const pipelinetest::Box& box : Boxes()) EXPECT_EQ(box.text.find(L"(0)"), std::wstring::npos);
  EXPECT_TRUE(CGameCilentRuntime::GetInstance()->GameVersion().empty());
}

// Announced sizes out of range: 2^63-512 and more once became 2^63 as a float
// and were converted back to int64 (undefined); a negative one reached the
// download totals. Each reads as 0 and the CDN's size is used.
TEST_F(HostileAnswersTest, AnnouncedSizesOutOfRangeReadAsUnknown) {
  StartPublisher();
  const int64_t realSize = Pub().manifest().packages.at(publisher::FullPackagePath("1.0.0")).size;
  for (const char* size : {"9223372036854775296", "9223372036854775807", "\"-123\"", "\" 123\"", "1e300"}) {
    SCOPED_TRACE(size);
    SetScenario(Merge(std::string(R"({"data":{"game_package":{"package_size":)") + size + "}}}"));
    const size_t before = Events().size();
    Open();
    ASSERT_TRUE(WaitForButton(L"btn_download", true));
    std::string announced;
    const std::vector<pipelinetest::Event> events = Events();
    for (size_t i = before; i < events.size(); ++i) {
      if (events[i].id == L"launcher_mainInterface.download_file.get_game_size") announced = events[i].ext;
    }
    EXPECT_NE(announced.find(" size:0\""), std::string::npos) << announced;
    EXPECT_EQ(static_cast<int64_t>(View(Wnd()).TotalBytes()), realSize);
    CloseWindow();
    m_wnd.reset();
  }
}

// An answer one byte over the limit, announced or chunked, is a failed
// request at every host (the retry box with the transfer's code); an
// unreadable answer of the limit's length reaches the log and the event only
// as an excerpt.
TEST_F(HostileAnswersTest, AnswerOverTheLimitIsAFailedRequestAndLogsKeepAnExcerpt) {
  StartPublisher();
  SetCurlCaFile(testsupport::GetTestPki().caCert);
  const std::string readable = R"({"code":0,"data":{"game_id":"6828"}})";
  struct Case {
    const char* name;
    uint64_t bytes;
    bool chunked;
    std::string head;
    int status;  // in the retry box
  };
  const Case cases[] = {
      {"announced, one byte over", answerlimit::kVersionAnswerBytes + 1, false, readable, CURLE_FILESIZE_EXCEEDED},
      {"chunked, one byte over", answerlimit::kVersionAnswerBytes + 1, true, readable, CURLE_FILESIZE_EXCEEDED},
      {"unreadable, at the limit", answerlimit::kVersionAnswerBytes, true, "not json", 200},
  };
  AnswerBoxes(L"btnCancel");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> asked{0};
    testsupport::HttpsRouteServer server;
    server.server().Post("/sdk/pc/config/pkgVerCheck", [&](const httplib::Request&, httplib::Response& response) {
      ++asked;
      testsupport::ServeSizedAnswer(response, c.bytes, c.chunked, c.head);
    });
    ASSERT_TRUE(server.Start());
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(server.port());
    const size_t boxes = Boxes().size();
    const size_t eventsBefore = Events().size();
    StdoutCapture log;
    Open([&](CGameLauncherWnd& wnd) { View(wnd).SetApiHosts({host, host, host}); });
    ASSERT_TRUE(WaitFor([&] { return Boxes().size() > boxes; }));
    // The unreadable answer's event follows its box.
    const int expectedChecks = c.status == 200 ? 1 : 3;
    auto checksSince = [&] {
      int n = 0;
      const std::vector<pipelinetest::Event> all = Events();
      for (size_t i = eventsBefore; i < all.size(); ++i) n += all[i].id == L"launcher_init.ver_check.api" ? 1 : 0;
      return n;
    };
    EXPECT_TRUE(WaitFor([&] { return checksSince() >= expectedChecks; }));
    const std::string logged = log.Take();
    if (c.status == 200) {
      EXPECT_NE(logged.find("...(" + std::to_string(c.bytes) + " bytes)"), std::string::npos);
    }
    EXPECT_NE(Boxes().back().text.find(L"(" + std::to_wstring(c.status) + L")"), std::wstring::npos)
        << UnicodeToUtf8(Boxes().back().text);
    EXPECT_EQ(asked.load(), expectedChecks);
    EXPECT_LT(testsupport::LongestLine(logged), 8192u);
    const std::vector<pipelinetest::Event> events = Events();
    int checks = 0;
    for (size_t i = eventsBefore; i < events.size(); ++i) {
      EXPECT_LT(events[i].ext.size(), 8192u) << UnicodeToUtf8(events[i].id);
      if (events[i].id != L"launcher_init.ver_check.api") continue;
      ++checks;
      EXPECT_NE(events[i].ext.find("\"httpcode\":" + std::to_string(c.status)), std::string::npos) << events[i].ext;
    }
    EXPECT_EQ(checks, expectedChecks);
    EXPECT_NE(VisibleButton(), L"btn_download");
    CloseWindow();
    m_wnd.reset();
  }
}

// ".\Sablethorn" names the program the package holds: the start click, the
// install registry and the firewall rule all use "Sablethorn".
TEST_F(HostileAnswersTest, BackslashedGameExeStartsTheGame) {
  const std::string marker = m_root + "/game.log";
  setenv("SABLETHORN_MARKER", marker.c_str(), 1);
  setenv("SABLETHORN_RUN_MS", "200", 1);
  StartPublisher(GameExe(R"(".\\Sablethorn")"));
  AnswerBoxes(L"btnOk");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  const std::wstring program = GameFolder() + L"Sablethorn";

  std::wstring stored;
  uint32_t type = 0;
  ASSERT_EQ(CRegistry().ReadString(L"SOFTWARE\\varnelmtolvane", L"GameEXEPath", stored, type), 0);
  EXPECT_EQ(stored, program);
  bool ruled = false;
  for (const pipelinetest::StoredRule& rule : pipelinetest::StoredRules()) {
    if (rule.name == "varnelmtolvane_Game") {
      EXPECT_EQ(rule.program, UnicodeToUtf8(program));
      ruled = true;
    }
  }
  EXPECT_TRUE(ruled);

  ASSERT_TRUE(Click(L"btn_startgame"));
  const pid_t pid = View(Wnd()).GamePid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(L"launcher_mainInterface.game_process_close.api") == 1; }, 15000));
  EXPECT_NE(testsupport::ReadFile(marker).find("argv[0]=" + UnicodeToUtf8(program) + "\n"), std::string::npos);
  EXPECT_TRUE(Boxes().empty());
  unsetenv("SABLETHORN_MARKER");
  unsetenv("SABLETHORN_RUN_MS");
}

// A program path that names the game folder or a folder in it: every check
// once forgot the installed game and offered the whole package again.
TEST_F(HostileAnswersTest, GameExeNamingAFolderIsAnAnswerErrorAndTheInstallStays) {
  StartPublisher();
  InstallEarlier("1.0.0");
  const std::wstring versionFile = CGameCilentRuntime::GameVersionIniPath(GameFolder());
  ExpectUnreadable(
      {GameExe(R"(".")"), GameExe(R"("./.")"), GameExe(R"(".\\")"), GameExe(R"("Engine")"), GameExe(R"("Data/.")")});
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->GameVersion(), L"1.0.0");
  EXPECT_TRUE(fs::exists(UnicodeToUtf8(versionFile)));
  EXPECT_EQ(Count(L"launcher_mainInterface.get_game_path.failed"), 0);
}

}  // namespace
