// The player's road: install, play, come back, take the update the launcher
// finds after the game, play the new version; and a download limit changed
// in the settings while a package is on its way.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "foundation/gamecilentruntime.h"
#include "foundation/utils.h"
#include "platform/firewall.h"
#include "tests/pipeline/pipeline_files.h"
#include "tests/pipeline/pipeline_harness.h"
#include "tests/publisher/publisher_fixture.h"
#include "tests/support/temp_home.h"
#include "uikit/window.h"

namespace fs = std::filesystem;
using namespace DuiLib;

namespace {

using pipelinetest::StoredRule;
using pipelinetest::StoredRules;

// The main window with the messages of the road counted, and how the window
// stood when the recheck after the game arrived.
class RoadWnd : public CGameLauncherWnd {
 public:
  using CGameLauncherWnd::CGameLauncherWnd;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    if (msg == WM_RECHECK_AFTER_GAME) {
      backAtRecheck = IsWindowVisible(m_hWnd) && !IsIconic(m_hWnd);
      ++rechecks;
    }
    if (msg == WM_AUTO_UPDATE) ++autoUpdates;
    return CGameLauncherWnd::HandleCustomMessage(msg, wParam, lParam, handled);
  }
  std::atomic<int> rechecks{0}, autoUpdates{0};
  std::atomic<bool> backAtRecheck{false};
};

// Standard output into a file while it lives: the game inherits descriptor 1.
class StdoutToFile {
 public:
  explicit StdoutToFile(const std::string& path) {
    fflush(stdout);
    m_saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  ~StdoutToFile() {
    fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
  }

 private:
  int m_saved = -1;
};

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class RoadTest : public pipelinetest::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    marker = m_root + "/game.log";
    setenv("SABLETHORN_MARKER", marker.c_str(), 1);
    setenv("SABLETHORN_RUN_MS", "1000", 1);
    setenv("SABLETHORN_EXIT", "3", 1);
  }
  void TearDown() override {
    PipelineTest::TearDown();
    for (const char* name : {"SABLETHORN_MARKER", "SABLETHORN_RUN_MS", "SABLETHORN_EXIT"}) unsetenv(name);
  }
  std::unique_ptr<CGameLauncherWnd> MakeWindow() override { return std::make_unique<RoadWnd>(windowOptions); }
  RoadWnd& Road() { return static_cast<RoadWnd&>(Wnd()); }
  std::string Folder() const { return UnicodeToUtf8(GameFolder()); }
  std::string InstalledIni() {
    std::wstring version;
    CGameCilentRuntime::GetInstance()->ReadGameVersionIni(version,
                                                          CGameCilentRuntime::GameVersionIniPath(GameFolder()));
    return UnicodeToUtf8(version);
  }
  // The result objects of the n-th firewall event (from 1).
  Json::Value FirewallObjects(int n) {
    for (const pipelinetest::Event& e : Events()) {
      if (e.id == L"launcher.add_filewall.api" && --n == 0) return publishertest::ParseJson(e.ext);
    }
    return Json::Value();
  }
  std::string marker;
  // What the watch thread saw as it reported the end of the game.
  std::atomic<bool> enabledAtClose{false};
  std::atomic<int> allowUpdateAtClose{-1};
};

TEST_F(RoadTest, InstallPlayComeBackTakeTheUpdateAndPlayItAgain) {
  OnEvent([&](const pipelinetest::Event& e) {
    if (e.id != L"launcher_mainInterface.game_process_close.api") return;
    enabledAtClose = View(Wnd()).Controls().btn_startgame->IsEnabled();
    allowUpdateAtClose = View(Wnd()).AllowUpdate();
  });
  StartPublisher();
  Open();
  CGameCilentRuntime::GetInstance()->SetStartAfterGame(L"true");
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));

  // The first install let the game and the 64-bit SDK's three programs through.
  const std::string sdk = Folder() + "Engine/Binaries/VARNELPlatform64/";
  const std::vector<std::pair<std::string, std::string>> programs = {
      {"varnelmtolvane_Game", Folder() + "Sablethorn"},
      {"varnelmtolvane_SDK_OS", sdk + "Ostrevel.exe"},
      {"varnelmtolvane_SDK_WD", sdk + "wardsel.exe"},
      {"varnelmtolvane_SDK_NB", sdk + "PcGameNimbrel.exe"}};
  std::vector<StoredRule> rules;
  for (const auto& p : programs) {
    rules.push_back({p.first, p.second, platform::NET_FW_RULE_DIR_IN});
    rules.push_back({p.first + " Out", p.second, platform::NET_FW_RULE_DIR_OUT});
  }
  EXPECT_EQ(StoredRules(), rules);
  ASSERT_EQ(Count(L"launcher.add_filewall.api"), 1);
  const Json::Value first = FirewallObjects(1);
  ASSERT_EQ(first.size(), 4u);
  for (Json::ArrayIndex i = 0; i < 4; ++i) {
    EXPECT_EQ(first[i][i == 0 ? "exepath" : "exePath"].asString(), programs[i].second);
    EXPECT_TRUE(first[i]["result"].asBool()) << i;
    EXPECT_FALSE(first[i]["filewall_has_added"].asBool()) << i;
  }

  // The next check after the game finds a differential package that starts by itself.
  SetScenario(R"({"preset":"diff-update"})");
  const std::string out = m_root + "/game.out";
  {
    StdoutToFile capture(out);
    ASSERT_TRUE(Click(L"btn_startgame"));
    const pid_t pid = View(Wnd()).GamePid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(IsIconic(Hwnd()));
    EXPECT_FALSE(View(Wnd()).Controls().btn_startgame->IsEnabled());
    EXPECT_EQ(View(Wnd()).AllowUpdate(), 0);
    ASSERT_TRUE(WaitFor([&] { return Count(L"launcher_mainInterface.game_process_close.api") == 1; }, 15000));
    // Reaped before the event: no zombie left for anyone else to collect.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
  EXPECT_TRUE(enabledAtClose);
  EXPECT_EQ(allowUpdateAtClose, 1);
  for (const pipelinetest::Event& e : Events()) {
    if (e.id != L"launcher_mainInterface.game_process_close.api") continue;
    const Json::Value ext = publishertest::ParseJson(e.ext);
    EXPECT_GE(ext["cost"].asInt64(), 1000) << e.ext;
    EXPECT_EQ(ext["game_version"].asString(), "1.0.0");
    EXPECT_EQ(ext["click_id"].asString(), View(Wnd()).ClickId());
  }
  // Alone: its own path as the only argument, our folder, descriptors 0-2 (3 is the marker it writes).
  const std::string log = testsupport::ReadFile(marker);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_NE(log.find("argv[0]=" + Folder() + "Sablethorn\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("argv[1]"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("cwd=") + cwd + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("fds=0,1,2,3\n"), std::string::npos) << log;
  EXPECT_NE(testsupport::ReadFile(out).find("Sablethorn 1.0.0 running"), std::string::npos);

  // Back on screen before the recheck; the update installs without a click.
  ASSERT_TRUE(WaitFor([&] { return Road().rechecks.load() == 1; }, 5000));
  EXPECT_TRUE(Road().backAtRecheck);
  ASSERT_TRUE(WaitFor([&] { return Road().autoUpdates.load() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return Count(L"launcher.add_filewall.api") == 2; }, 120000));
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true));
  EXPECT_EQ(InstalledIni(), "1.1.0");
  EXPECT_EQ(Count(L"launcher_mainInterface.game_update.click"), 1);
  // The rules stood: found by program, switched on again, none added.
  EXPECT_EQ(StoredRules(), rules);
  const Json::Value second = FirewallObjects(2);
  ASSERT_EQ(second.size(), 4u);
  for (const Json::Value& object : second) {
    EXPECT_FALSE(object["result"].asBool());
    EXPECT_TRUE(object["filewall_has_added"].asBool());
  }

  {
    StdoutToFile capture(out);
    ASSERT_TRUE(Click(L"btn_startgame"));
    ASSERT_TRUE(WaitFor([&] { return Count(L"launcher_mainInterface.game_process_close.api") == 2; }, 15000));
  }
  EXPECT_EQ(Occurrences(testsupport::ReadFile(marker), "ppid="), 2) << "two starts";
  EXPECT_NE(testsupport::ReadFile(out).find("Sablethorn 1.1.0 running"), std::string::npos);
  // Nothing newer on the server: the second recheck ends on the start button.
  ASSERT_TRUE(WaitFor([&] { return Road().rechecks.load() == 2; }, 5000));
  EXPECT_TRUE(WaitForButton(L"btn_startgame", true));
  EXPECT_EQ(Road().autoUpdates.load(), 1);
}

TEST_F(RoadTest, ConfirmedSpeedLimitReachesThePackageTransferMidway) {
  const std::string package = "Sablethorn_1.0.0_full.7z";
  StartPublisher();
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  runtime->SetSpeedLimit(L"100");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  const std::string file = Folder() + package;
  ASSERT_TRUE(WaitFor([&] { return FileSize(file) > 150 * 1024; }, 20000));
  EXPECT_EQ(View(Wnd()).Downloader().AppliedSpeedForTest(), 100 * 1024);
  const int64_t before = FileSize(file);
  WaitFor([] { return false; }, 1000);
  EXPECT_LT(FileSize(file) - before, 1 << 20) << "100 KB/s let more than 1 MiB through in a second";

  runtime->SetSpeedLimit(L"2048");
  Wnd().HandleSettingConfig();
  EXPECT_TRUE(WaitFor([&] { return View(Wnd()).Downloader().AppliedSpeedForTest() == 2048 * 1024; }, 5000));
  // 4 MiB more would take 40 s at the old limit.
  const int64_t changed = FileSize(file);
  EXPECT_TRUE(WaitFor([&] { return FileSize(file) - changed >= 4 << 20; }, 15000))
      << "grew by " << FileSize(file) - changed;
  EXPECT_EQ(VisibleButton(), L"btn_stopdownload");
}

}  // namespace
