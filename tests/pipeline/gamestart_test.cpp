// Starting the game and watching it: the window steps aside while the game
// runs, comes back afterwards when the settings ask for it, and looks for an
// update once no game process is left; the settings applied after the
// settings dialog.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "downloader/tasks/multi_downloader.h"
#include "foundation/curlbase.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/settingdlg.h"
#include "platform/autostart.h"
#include "platform/processstart.h"
#include "tests/support/download_server.h"
#include "tests/support/test_pki.h"
#include "tests/windows/window_fixture.h"

using namespace DuiLib;
using namespace std::chrono_literals;

namespace {

// The main window with the private messages it handled counted (any thread may ask).
class CountingWnd : public CGameLauncherWnd {
 public:
  using CGameLauncherWnd::CGameLauncherWnd;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    // Counted before the base class acts on the message, so a count of 1 does not yet mean the
    // recheck is finished; cases pump until idle before checking its results.
    if (msg == WM_RECHECK_AFTER_GAME) ++rechecks;
    return CGameLauncherWnd::HandleCustomMessage(msg, wParam, lParam, handled);
  }
  std::atomic<int> rechecks{0};
};

// Signal 0 delivers nothing and only asks whether the pid exists; a child that has ended but was
// not waited for still counts as alive.
bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

// Fixture with a small game folder whose program is steered through environment variables. They
// are set in the test process, so a game started later inherits the values of that moment, and a
// case changes them before the click.
class GameStartTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    gameDir = testsupport::MakeTempDir("game") + "/";
    program = gameDir + "Sablethorn";
    ASSERT_TRUE(testsupport::WriteFile(program, testsupport::ReadFile(VARNEL_GAME_PROGRAM)));
    // Only the program's bytes were copied, so the execute permission has to be set here or the
    // game could not be started.
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::WriteFile(gameDir + "Data/config.txt", "version=1.0.0\n"));
    marker = testsupport::TempRoot() + "/game.log";
    setenv("SABLETHORN_MARKER", marker.c_str(), 1);
    setenv("SABLETHORN_RUN_MS", "1000", 1);
    setenv("SABLETHORN_EXIT", "3", 1);
    CGameCilentRuntime::GetInstance()->SetGameSavePath(Utf8ToUnicode(gameDir));
    CGameCilentRuntime::GetInstance()->SetGameVersion(L"1.0.0");
    CRegistry().WriteString(L"SOFTWARE\\varnelmtolvane", L"GameEXEPath", Utf8ToUnicode(program));
  }
  void TearDown() override {
    // Games a case left running are killed and then waited for, so none outlives its case or stays
    // behind as a zombie. Killing one that has already ended but was not waited for does no harm.
    for (pid_t pid : others) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (wnd && IsWindow(wnd->GetHWND())) DestroyWindow(wnd->GetHWND());
    testhooks::PumpUntilIdle();
    DropQueuedQuit();
    for (const char* name : {"SABLETHORN_MARKER", "SABLETHORN_RUN_MS", "SABLETHORN_EXIT"}) unsetenv(name);
    WindowTest::TearDown();
  }
  // Opens a window ready for a start click. The returned pointer is owned by wnd and dies with
  // that window, so a case that opens another must take the new pointer.
  CountingWnd* OpenCounting(const wchar_t* startAfterGame) {
    auto* w = new CountingWnd(windowOptions);
    wnd.reset(w);
    View(wnd).SetStartMs(1);
    wnd->Create(nullptr, L"Sablethorn", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
    wnd->ShowWindow(true, true);
    testhooks::PumpUntilIdle();
    // The window makes an empty setting "true" when it opens; the case sets its own.
    CGameCilentRuntime::GetInstance()->SetStartAfterGame(startAfterGame);
    View(wnd).EditGameInfo().gameExe = "Sablethorn";
    View(wnd).Controls().btn_startgame->SetEnabled(true);
    wnd->ShowOnlyButton(View(wnd).Controls().btn_startgame);
    // Set to 1 so that the 0 seen while the game runs can only come from the start click.
    View(wnd).SetAllowUpdate(1);
    return w;
  }
  // The watch thread reports too: read under the record's lock.
  const RecordedEvent* Event(const std::wstring& id) {
    std::lock_guard<std::mutex> lock(m_eventLock);
    return Find(id);
  }
  // Messages keep being handled during the wait. An event recorded earlier in the case satisfies
  // it at once, so events must be cleared before waiting for the same id in another window.
  bool WaitForEvent(const std::wstring& id) {
    return testhooks::PumpUntil([&] { return Event(id) != nullptr; }, 15000);
  }

  std::string gameDir, program, marker;
  // Processes TearDown has to end and reap; add a pid as soon as it is known.
  std::vector<pid_t> others;
};

}  // namespace

TEST_F(GameStartTest, TheGameRunsAloneAndTheLauncherComesBackAfterIt) {
  CountingWnd* w = OpenCounting(L"true");
  const HWND hwnd = wnd->GetHWND();
  testhooks::Click(hwnd, L"btn_startgame");
  // Read without pumping first: the game must already be started when the click returns.
  const pid_t pid = View(wnd).GamePid();
  ASSERT_GT(pid, 0);
  // Stepped aside: iconified (no desktop tray here), start disabled, no update meanwhile.
  EXPECT_TRUE(IsIconic(hwnd));
  EXPECT_FALSE(View(wnd).Controls().btn_startgame->IsEnabled());
  EXPECT_EQ(View(wnd).AllowUpdate(), 0);
  EXPECT_GE(View(wnd).GameProcess(), 0);

  ASSERT_TRUE(WaitForEvent(L"launcher_mainInterface.game_process_close.api"));
  // The close event alone is not enough, because the recheck reaches the window as a message of
  // its own and may come later.
  ASSERT_TRUE(testhooks::PumpUntil([&] { return w->rechecks.load() == 1; }, 5000));
  testhooks::PumpUntilIdle();
  // The game ran with its path alone, our folder and descriptors 0-2; it was reaped.
  const std::string log = testsupport::ReadFile(marker);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_NE(log.find("argv[0]=" + program + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("argv[1]"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("cwd=") + cwd + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("fds=0,1,2,3\n"), std::string::npos) << log;  // 3: the marker it is writing
  // With WNOHANG a running child would give 0 and an unreaped one its pid; -1 with ECHILD means
  // the launcher has already waited for it.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(View(wnd).GameProcess(), -1);

  const RecordedEvent* closed = Event(L"launcher_mainInterface.game_process_close.api");
  const size_t at = closed->ext.find("\"cost\":");
  ASSERT_NE(at, std::string::npos);
  // The 7 skips the characters of "cost": including quotes and colon, and stoll stops at the first
  // non-digit, so "cost":1042, reads as 1042. The game runs for 1000 ms, hence the lower bound.
  EXPECT_GE(std::stoll(closed->ext.substr(at + 7)), 1000);
  EXPECT_NE(closed->ext.find("\"click_id\":\"" + View(wnd).ClickId() + "\""), std::string::npos);
  EXPECT_NE(closed->ext.find("\"game_version\":\"1.0.0\""), std::string::npos);
  // Back: shown and restored; the recheck found no game left and remembered the pop-up.
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_EQ(View(wnd).AllowUpdate(), 1);
  EXPECT_TRUE(View(wnd).PendingUpdatePopup());
}

TEST_F(GameStartTest, WhenTheLauncherStaysAwayOrAnotherGameRunsNoCheckFollows) {
  // The setting is compared exactly with "true".
  for (const wchar_t* setting : {L"", L"True", L"false"}) {
    SCOPED_TRACE(UnicodeToUtf8(setting));
    CountingWnd* w = OpenCounting(setting);
    testhooks::Click(wnd->GetHWND(), L"btn_startgame");
    ASSERT_TRUE(WaitForEvent(L"launcher_mainInterface.game_process_close.api"));
    // The window stays iconified in these rounds, so the start button being enabled again is the
    // sign that the launcher has dealt with the game's end.
    ASSERT_TRUE(testhooks::PumpUntil([&] { return View(wnd).Controls().btn_startgame->IsEnabled(); }, 5000));
    testhooks::PumpUntilIdle();
    EXPECT_TRUE(IsIconic(wnd->GetHWND()));
    EXPECT_EQ(w->rechecks.load(), 0);
    EXPECT_FALSE(View(wnd).PendingUpdatePopup());
    DestroyWindow(wnd->GetHWND());
    testhooks::PumpUntilIdle();
    DropQueuedQuit();
    // Without this the next round's wait would find this round's close event and return before its
    // game had ended.
    events.clear();
    Reset();
  }

  // A second copy of the game, started by someone else, still runs.
  pid_t other = -1;
  // The long run time is only for the second copy, which takes it over when spawned; it is put
  // back to 1000 before the click so that the launcher's own game ends soon.
  setenv("SABLETHORN_RUN_MS", "60000", 1);
  ASSERT_EQ(platform::SpawnProcess(program, {program}, other), 0);
  others.push_back(other);
  setenv("SABLETHORN_RUN_MS", "1000", 1);
  CountingWnd* w = OpenCounting(L"true");
  testhooks::Click(wnd->GetHWND(), L"btn_startgame");
  ASSERT_TRUE(WaitForEvent(L"launcher_mainInterface.game_process_close.api"));
  ASSERT_TRUE(testhooks::PumpUntil([&] { return !IsIconic(wnd->GetHWND()); }, 5000));
  testhooks::PumpUntilIdle();
  EXPECT_EQ(w->rechecks.load(), 0);
  EXPECT_FALSE(View(wnd).PendingUpdatePopup());
  DestroyWindow(wnd->GetHWND());
  testhooks::PumpUntilIdle();
  DropQueuedQuit();
  events.clear();
  Reset();

  // No game path in the registry: the window comes back, nothing more.
  CRegistry().DeleteValue(L"SOFTWARE\\varnelmtolvane", L"GameEXEPath");
  // Ended so that the second copy no longer explains a missing recheck, which leaves the deleted
  // path as the reason. Its pid stays in others, and TearDown reaps it.
  kill(other, SIGKILL);
  w = OpenCounting(L"true");
  testhooks::Click(wnd->GetHWND(), L"btn_startgame");
  ASSERT_TRUE(WaitForEvent(L"launcher_mainInterface.game_process_close.api"));
  ASSERT_TRUE(testhooks::PumpUntil([&] { return !IsIconic(wnd->GetHWND()); }, 5000));
  testhooks::PumpUntilIdle();
  EXPECT_EQ(w->rechecks.load(), 0);
  EXPECT_TRUE(View(wnd).Controls().btn_startgame->IsEnabled());
}

TEST_F(GameStartTest, ClosingWhileTheGameRunsEndsTheWatchAndLeavesTheGame) {
  // Far longer than the 2 seconds allowed for closing below, so a close that waited for the game
  // would fail the case.
  setenv("SABLETHORN_RUN_MS", "30000", 1);
  OpenCounting(L"true");
  const HWND hwnd = wnd->GetHWND();
  testhooks::Click(hwnd, L"btn_startgame");
  const pid_t pid = View(wnd).GamePid();
  others.push_back(pid);
  const auto closing = std::chrono::steady_clock::now();
  PostMessage(hwnd, WM_CLOSE, 0, 0);
  testhooks::PumpUntilIdle();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 2s);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(View(wnd).Threads().Pooled(PipelineThreads::kGameWatch), 0u);
  EXPECT_EQ(View(wnd).GameProcess(), -1);
  EXPECT_TRUE(Alive(pid));
  // The game is still running, so ending the watch must not be reported as the game's end.
  EXPECT_EQ(Event(L"launcher_mainInterface.game_process_close.api"), nullptr);
}

TEST_F(GameStartTest, AppliedSettingsReachTheRunningDownloadsAndTheRunValues) {
  OpenCounting(L"true");
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  View(wnd).SetRepairDownloader(std::make_shared<CMultiDownloader>());

  // A throttled package transfer: the new limit reaches it while it runs.
  const testsupport::TestPki& pki = testsupport::GetTestPki();
  SetCurlCaFile(pki.caCert);
  testsupport::DownloadServer server;
  ASSERT_TRUE(server.UseTls(pki.serverCert, pki.serverKey));
  server.AddFile("pkg.bin", testsupport::MakeTestBytes(3 << 20, 2));
  // 3 MiB at 512 KiB/s takes about 6 seconds over one connection, and about 30 at the first limit
  // of 100 KiB/s, which leaves time to change the limit while the transfer runs.
  server.Configure([](auto& o) { o.throttleBytesPerSec = 512 * 1024; });
  ASSERT_TRUE(server.Start());
  const std::string target = testsupport::MakeTempDir("dl") + "/pkg.bin";
  // Download blocks until the transfer ends, so it gets its own thread while this one pumps
  // messages. The lambda uses locals by reference, so the thread must be joined before they go.
  std::thread transfer(
      [&] { View(wnd).Downloader().Download(Utf8ToUnicode(server.FileUrl("pkg.bin")), Utf8ToUnicode(target), 100); });
  ASSERT_TRUE(testhooks::PumpUntil([&] { return View(wnd).Downloader().AppliedSpeedForTest() == 100 * 1024; }, 10000));

  runtime->SetSpeedLimit(L"");
  runtime->SetAutoStart(L"false");
  wnd->HandleSettingConfig();
  // An empty setting means no limit, stored as 0.
  EXPECT_EQ(View(wnd).RepairDownloader()->SpeedLimit(), 0);

  runtime->SetSpeedLimit(L"2048");
  runtime->SetAutoStart(L"true");
  wnd->HandleSettingConfig();
  // The setting is in KiB: 2048 * 1024 = 2097152 bytes per second. The running transfer takes it
  // over on its own thread, so this is polled, while the repair downloader's stored limit can be
  // read directly.
  EXPECT_TRUE(testhooks::PumpUntil([&] { return View(wnd).Downloader().AppliedSpeedForTest() == 2048 * 1024; }, 10000));
  EXPECT_EQ(View(wnd).RepairDownloader()->SpeedLimit(), 2097152);
  // Stopped before the join, which would otherwise wait for the rest of the package. The server
  // and the process-wide CA file are only taken away once nothing uses them.
  View(wnd).Downloader().Stop();
  transfer.join();
  server.Stop();
  SetCurlCaFile("");

  // Auto start: both Run values and the desktop entry; anything but "true" removes them.
  const std::wstring quoted = L"\"" + GetExePath() + L"\"";
  auto runValue = [](platform::HKEY root, const wchar_t* key) {
    CRegistry registry;
    registry.SetRootKey(root);
    std::wstring value;
    uint32_t type = 0;
    return registry.ReadString(key, L"varnelmtolvane", value, type) == 0 ? value : L"<none>";
  };
  const wchar_t* userRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  const wchar_t* machineRun = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
  EXPECT_EQ(runValue(platform::HKEY_CURRENT_USER, userRun), quoted);
  EXPECT_EQ(runValue(platform::HKEY_LOCAL_MACHINE, machineRun), quoted);
  EXPECT_FALSE(testsupport::ReadFile(platform::AutostartEntryPath("varnelmtolvane")).empty());
  for (const wchar_t* other : {L"True", L"", L"yes"}) {
    // Switched on again in each round, so that the removal checked below is the work of this
    // round's value and not left over from the one before.
    runtime->SetAutoStart(L"true");
    wnd->HandleSettingConfig();
    runtime->SetAutoStart(other);
    wnd->HandleSettingConfig();
    EXPECT_EQ(runValue(platform::HKEY_CURRENT_USER, userRun), L"<none>");
    EXPECT_EQ(runValue(platform::HKEY_LOCAL_MACHINE, machineRun), L"<none>");
    EXPECT_EQ(testsupport::ReadFile(platform::AutostartEntryPath("varnelmtolvane")), "");
  }
}
