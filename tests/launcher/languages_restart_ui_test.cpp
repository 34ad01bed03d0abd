// The Launcher program switches its language under Xvfb: settings, the
// language combo, OK, "Restart Now" (all through the mouse with xdotool); the
// old process ends with 0 and the one it started holds the instance lock and
// shows the Chinese first screen (test-artefacts/dialogs/language-restart.png).
// The test is a child subreaper, so the restarted launcher becomes its child
// and is closed and reaped here.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "foundation/configfile.h"
#include "foundation/registry.h"
#include "gamelauncher/errormsgwnd.h"
#include "platform/instancelock.h"
#include "tests/launcher/launcher_xvfb.h"
#include "tests/support/child_process.h"
#include "tests/support/listing.h"
#include "tests/support/mock_collector.h"
#include "tests/support/net_util.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_pki.h"
#include "tests/support/xvfb_fixture.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/windowimplbase.h"

namespace {

struct Point {
  int x = 0, y = 0;
};

// A layout of the skin drawn by the kit off-screen (for control positions and
// the reference picture of the first screen).
class Layout : public DuiLib::WindowImplBase {
 public:
  explicit Layout(std::wstring skin, bool firstScreen = false) : m_skin(std::move(skin)), m_firstScreen(firstScreen) {}
  const wchar_t* GetWindowClassName() const override { return L"RestartLayout"; }
  std::wstring GetSkinFile() override { return m_skin; }
  void InitWindow() override {
    if (!m_firstScreen) return;
    // The state the launcher shows first (as the start-up screen test draws it).
    launchertest::ShowFirstScreen(m_pm);
  }
  Point Centre(const wchar_t* name) {
    m_pm.UpdateLayout();
    DuiLib::CControlUI* control = m_pm.FindControl(name);
    if (control == nullptr) return {};
    const DuiLib::RECT r = control->GetPos();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

 private:
  std::wstring m_skin;
  bool m_firstScreen;
};

// What the test measures in the skin before the launcher runs.
struct SkinFacts {
  Point settingsButton, languageCombo, settingsOk, restartNow;
  std::string zhPng, enPng;  // the first screen in Chinese and in English
};

// The children of this process that run program (the restarted launcher, once its parent ended).
pid_t ChildRunning(const std::string& program, pid_t except) {
  for (const std::string& name : testsupport::ListFolder("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == except) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || ppid != getpid() || state == 'Z') continue;
    char exe[4096] = {};
    const ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), exe, sizeof exe - 1);
    if (n > 0 && std::string(exe, static_cast<size_t>(n)) == program) return pid;
  }
  return -1;
}

// Waits for pid (a child) to end; its wait status, or -1 after the deadline.
int WaitPid(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return -1;
}

class LanguageRestart : public launchertest::LauncherOnXvfb<::testing::Test> {
 protected:
  void SetUp() override {
    LauncherOnXvfb::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  void TearDown() override {
    if (m_restarted > 0) {
      kill(m_restarted, SIGKILL);
      WaitPid(m_restarted, 10000);
    }
    m_launcher.reset();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    LauncherOnXvfb::TearDown();
  }

  // Control centres (window coordinates) and the reference pictures.
  void MeasureSkin(SkinFacts& facts) {
    unsetenv("DISPLAY");  // drawn headless
    DuiLib::ClaimUiThread();
    const std::string zip = testsupport::ReadFile(VARNEL_SKIN_ZIP);
    ASSERT_TRUE(DuiLib::CPaintManagerUI::SetResourceZip(zip.data(), static_cast<unsigned>(zip.size())));
    CSkinResourceManager* resources = GetSkinResourceManager();
    resources->ResetMaps();
    ASSERT_TRUE(resources->LoadResourceIndex(L"res.xml", nullptr));
    for (const char* code : {"en", "zh-Hans"}) {
      std::string table;
      ASSERT_TRUE(ReadSkinFile(std::string("lang/") + code + ".js", table));
      ASSERT_TRUE(resources->LoadTextTableJson(table));
      Layout first(L"XML_LAUNCHER", true);
      const std::string png = m_work + "/" + code + ".png";
      ASSERT_TRUE(DuiLib::SnapshotPng(first.Create(nullptr, L"Sablethorn", 0, 0), png));
      (std::string(code) == "en" ? facts.enPng : facts.zhPng) = png;
      facts.settingsButton = first.Centre(L"setbtn");
    }
    Layout settings(L"XML_SET");
    settings.Create(nullptr, L"Settings", 0, 0);
    facts.languageCombo = settings.Centre(L"langChageCombox");
    facts.settingsOk = settings.Centre(L"btnOk");
    // The prompt as the dialog asks it: no retry, restart mode.
    CErrorMsgWnd prompt;
    prompt.SetTexts(L"", L"CHANGE_LOCAL_LANG", false, true);
    prompt.Create(nullptr, L"DLG_POP_CONFIRM", 0, 0);
    prompt.GetPaintManager().UpdateLayout();
    ASSERT_NE(prompt.btnOk, nullptr);
    const DuiLib::RECT ok = prompt.btnOk->GetPos();
    facts.restartNow = {(ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2};
    DuiLib::CPaintManagerUI::Term();
    resources->ResetMaps();
  }

  // Moves the pointer to the window's point and clicks.
  void ClickAt(const testsupport::XWindowInfo& window, Point p) {
    testsupport::RunWithDisplay(s_xvfb->Display(), "xdotool mousemove --sync " + std::to_string(window.x + p.x) + " " +
                                                       std::to_string(window.y + p.y) + " click 1");
  }

  // Clicks until a window of the class shows (a freshly mapped window may
  // still be on its way to taking input).
  testsupport::XWindowInfo ClickUntilShown(const testsupport::XWindowInfo& window, Point p,
                                           const std::string& className) {
    testsupport::XWindowInfo shown;
    for (int attempt = 0; attempt < 10 && shown.id == 0; ++attempt) {
      ClickAt(window, p);
      shown = s_xvfb->WaitForWindow(className, 1000);
    }
    return shown;
  }

  std::unique_ptr<testsupport::Child> m_launcher;
  pid_t m_restarted = -1;
};

TEST_F(LanguageRestart, ChoosingChineseAndRestartNowStartsTheLauncherAgainInChinese) {
  SkinFacts facts;
  MeasureSkin(facts);
  ASSERT_FALSE(HasFatalFailure());

  m_launcher = std::make_unique<testsupport::Child>();
  testsupport::Child::Options options = LauncherOptions("en_US.UTF-8");
  options.outputPrefix = m_work + "/first";
  ASSERT_TRUE(m_launcher->Start({m_folder + "Launcher"}, options));
  const testsupport::XWindowInfo main = s_xvfb->WaitForWindow("CGameLauncherWnd", 20000);
  ASSERT_NE(main.id, 0u) << "no launcher window";

  // Settings, the combo, its second item ("简体中文"), OK.
  const testsupport::XWindowInfo settings = ClickUntilShown(main, facts.settingsButton, "CSettingWnd");
  ASSERT_NE(settings.id, 0u) << "no settings dialog";
  const testsupport::XWindowInfo drop = ClickUntilShown(settings, facts.languageCombo, "ComboWnd");
  ASSERT_NE(drop.id, 0u) << "the language list did not open";
  ClickAt(drop, {drop.width / 2, 1 + 32 + 16});
  ClickAt(settings, facts.settingsOk);
  const testsupport::XWindowInfo prompt = s_xvfb->WaitForWindow("CErrorMsgWnd", 10000);
  ASSERT_NE(prompt.id, 0u) << "no restart prompt: the language did not change";
  ClickAt(prompt, facts.restartNow);

  // The old process ends cleanly; the one it started is now this test's child.
  const int firstExit = m_launcher->Wait(30000);
  EXPECT_EQ(firstExit, 0) << m_launcher->Err();
  const std::string program = m_folder + "Launcher";
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return (m_restarted = ChildRunning(program, -1)) > 0; }, std::chrono::seconds(10)))
      << "no restarted launcher";
  const testsupport::XWindowInfo again = s_xvfb->WaitForWindow("CGameLauncherWnd", 20000);
  ASSERT_NE(again.id, 0u) << "the restarted launcher shows no window";
  platform::InstanceLock lock;
  EXPECT_EQ(lock.Acquire("GameClient_6828"), platform::InstanceLock::Result::AlreadyHeld);
  lock.Release();

  // Its first screen is the Chinese one (allowing for a frame still being painted).
  const std::string folder = std::string(VARNEL_ARTEFACT_DIR) + "/dialogs";
  mkdir(folder.c_str(), 0755);
  const std::string screenPng = folder + "/language-restart.png";
  const double zh = CaptureUntilItMatches(again.id, screenPng, facts.zhPng);
  EXPECT_GE(zh, 0);
  EXPECT_LT(zh, 2.0);
  EXPECT_GT(testsupport::PngMeanDifference(screenPng, facts.enPng), zh);
  // The choice is kept in the settings file and the registry.
  CConfigFile conf;
  ASSERT_TRUE(conf.LoadFile(CConfigFile::SettingsFilePath()));
  EXPECT_EQ(conf.GetValue("SETTING", "language"), "zh-Hans");
  std::wstring registered;
  uint32_t type = 0;
  CRegistry().ReadString(L"SOFTWARE\\varnelmtolvane", L"Language", registered, type);
  EXPECT_EQ(registered, L"zh-Hans");

  // Closed as a window manager asks, it ends with 0 too.
  ASSERT_TRUE(s_xvfb->SendDeleteWindow(again.id));
  const int status = WaitPid(m_restarted, 20000);
  ASSERT_NE(status, -1) << "the restarted launcher did not end";
  m_restarted = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
