// The Launcher program under Xvfb: its window, a second start, closing it as a
// window manager would, and a crash while it runs.
#include <gtest/gtest.h>

#include <cairo.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "foundation/configfile.h"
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

using testsupport::Child;

// True when the child ended within timeoutMs (killed otherwise).
bool WaitChild(Child& child, int timeoutMs) {
  child.Wait(timeoutMs);
  return child.exited();
}

// The layout in the state the launcher shows first: checking, with the folder
// chooser (no game folder yet) and the start button disabled.
class SkinnedWnd : public DuiLib::WindowImplBase {
 public:
  const wchar_t* GetWindowClassName() const override { return L"KitSnapshot"; }
  std::wstring GetSkinFile() override { return L"XML_LAUNCHER"; }
  void InitWindow() override {
    DuiLib::CControlUI* start = m_pm.FindControl(L"btn_startgame");
    start->SetVisible(true);
    start->SetEnabled(false);
    m_pm.FindControl(L"lab_step")->SetVisible(false);
    m_pm.FindControl(L"choosepathHL")->SetVisible(true);
    m_pm.FindControl(L"game_path_edit")->SetText(L"/x/varnelmtolvane Game/");
    m_pm.FindControl(L"label_compremd5")->SetText(L"LAUNCHER_CHECKING_POLICY");
  }
};

class LauncherUnderXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_xvfb = new testsupport::XvfbServer();
    if (!s_xvfb->Start()) {
      delete s_xvfb;
      s_xvfb = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete s_xvfb;
    s_xvfb = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(s_xvfb, nullptr) << "Xvfb did not start";
    m_folder = testsupport::MakeTempDir("launcher") + "/";
    m_work = testsupport::MakeTempDir("work");
    ASSERT_TRUE(testsupport::WriteFile(m_folder + "Launcher", testsupport::ReadFile(VARNEL_LAUNCHER)));
    ASSERT_EQ(chmod((m_folder + "Launcher").c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::WriteFile(m_folder + "PcGameNimbrel32", testsupport::ReadFile(VARNEL_STUB_UPLOADER)));
    ASSERT_EQ(chmod((m_folder + "PcGameNimbrel32").c_str(), 0755), 0);
    // The libraries the launcher loads from its own folder.
    ASSERT_TRUE(testsupport::WriteFile(m_folder + "libdownloader.so", testsupport::ReadFile(VARNEL_DOWNLOADER_LIB)));
    ASSERT_TRUE(testsupport::WriteFile(m_folder + "7z.so", testsupport::ReadFile(VARNEL_SEVENZIP_LIB)));
    m_collector = std::make_unique<testsupport::MockCollector>("test-app-id", "test-topic-id");
    ASSERT_TRUE(m_collector->Start());
    const testsupport::TestPki& pki = testsupport::GetTestPki();
    ASSERT_TRUE(testsupport::WriteFile(m_folder + "deploy.conf",
                                       "[SERVICE]\ncollector_base_url=" + m_collector->BaseUrl() + VersionHosts() +
                                           "\n[SECRETS]\ncipher_key=TestCipherKey-16\n"
                                           "signing_value=0123456789abcdef0123456789abcdef\n"
                                           "[TELEMETRY]\napp_id=test-app-id\ntopic_id=test-topic-id\n"
                                           "[TLS]\nca_file=" +
                                           pki.caCert + "\n"));
  }

  void TearDown() override {
    m_children.clear();  // kills and reaps any still running
    if (m_collector) m_collector->Stop();
  }

  Child& StartLauncher() {
    Child::Options options;
    options.cwd = m_work;
    options.env = {{"DISPLAY", s_xvfb->Display()},
                   {"LANG", "zh_CN.UTF-8"},
                   {"ASAN_OPTIONS", "handle_segv=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0"}};
    options.unsetEnv = {"LC_ALL", "LC_MESSAGES"};
    Child& child = m_children.emplace_back();
    EXPECT_TRUE(child.Start({m_folder + "Launcher", "--ignored-argument"}, options));
    return child;
  }

  static testsupport::XvfbServer* s_xvfb;
  std::string m_folder;
  std::string m_work;
  std::unique_ptr<testsupport::MockCollector> m_collector;
  std::string VersionHosts() const {
    const std::string host = "127.0.0.1:" + std::to_string(m_versionHost.port());
    return "\napi_host_1=" + host + "\napi_host_2=" + host + "\napi_host_3=" + host;
  }
  // The version check hangs here, so the first screen stays up with no failure box.
  testsupport::SilentListener m_versionHost;
  std::deque<Child> m_children;  // references stay valid as children are added
};

testsupport::XvfbServer* LauncherUnderXvfb::s_xvfb = nullptr;

TEST_F(LauncherUnderXvfb, OpensOneCentredWindowAndClosesLikeAWindowManagerAsks) {
  Child& first = StartLauncher();
  const testsupport::XWindowInfo window = s_xvfb->WaitForWindow("CGameLauncherWnd", 20000);
  ASSERT_NE(window.id, 0u) << "no launcher window";
  EXPECT_EQ(window.title, "Sablethorn");
  EXPECT_EQ(window.width, 1280);
  EXPECT_EQ(window.height, 720);
  EXPECT_EQ(window.x, (1280 - window.width) / 2);
  EXPECT_EQ(window.y, (800 - window.height) / 2);

  // The same layout drawn off-screen by the kit, with the same language table.
  unsetenv("DISPLAY");
  DuiLib::ClaimUiThread();
  const std::string zip = testsupport::ReadFile(VARNEL_SKIN_ZIP);
  ASSERT_TRUE(DuiLib::CPaintManagerUI::SetResourceZip(zip.data(), static_cast<unsigned>(zip.size())));
  CSkinResourceManager* resources = GetSkinResourceManager();
  resources->ResetMaps();
  ASSERT_TRUE(resources->LoadResourceIndex(L"res.xml", nullptr));
  std::string table;
  ASSERT_TRUE(ReadSkinFile("lang/zh-Hans.js", table));
  ASSERT_TRUE(resources->LoadTextTableJson(table));
  SkinnedWnd kitWindow;
  const std::string kitPng = m_work + "/kit.png";
  ASSERT_TRUE(DuiLib::SnapshotPng(kitWindow.Create(nullptr, L"Sablethorn", 0, 0), kitPng));
  EXPECT_EQ(kitWindow.GetPaintManager().GetLastUnknownGlyphs(), 0);
  DuiLib::CPaintManagerUI::Term();
  resources->ResetMaps();

  // The screen shows what the kit drew (allowing for a frame still being painted).
  const std::string screenPng = std::string(VARNEL_ARTEFACT_DIR) + "/launcher-main.png";
  double difference = -1;
  for (int attempt = 0; attempt < 50; ++attempt) {
    ASSERT_TRUE(s_xvfb->Capture(window.id, screenPng));
    difference = testsupport::PngMeanDifference(screenPng, kitPng);
    if (difference >= 0 && difference < 2.0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(difference, 0);
  EXPECT_LT(difference, 2.0);

  // A second start raises the first window and ends.
  Child& second = StartLauncher();
  ASSERT_TRUE(WaitChild(second, 15000));
  EXPECT_TRUE(WIFEXITED(second.status()));
  EXPECT_EQ(WEXITSTATUS(second.status()), 0);
  int launcherWindows = 0;
  for (const auto& info : s_xvfb->Windows()) launcherWindows += info.className == "CGameLauncherWnd" ? 1 : 0;
  EXPECT_EQ(launcherWindows, 1);

  ASSERT_TRUE(s_xvfb->SendDeleteWindow(window.id));
  ASSERT_TRUE(WaitChild(first, 20000));
  EXPECT_TRUE(WIFEXITED(first.status()));
  EXPECT_EQ(WEXITSTATUS(first.status()), 0);
  std::string log;
  for (const std::string& name : testsupport::ListFolder(m_folder + "LauncherLog")) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
      log += testsupport::ReadFile(m_folder + "LauncherLog/" + name);
  }
  EXPECT_NE(log.find("Log End"), std::string::npos);
  EXPECT_NE(log.find("ERROR_ALREADY_EXISTS"), std::string::npos);
  EXPECT_NE(log.find("Find Window,Let it SW_SHOW"), std::string::npos);
  EXPECT_FALSE(testsupport::ReadFile(CConfigFile::SettingsFilePath()).empty());
  bool endEvent = false;
  for (const std::string& body : m_collector->DeliveredBodies())
    endEvent = endEvent || body.find("start_launcher.end") != std::string::npos;
  EXPECT_TRUE(endEvent) << log;
}

TEST_F(LauncherUnderXvfb, ASegmentationFaultLeavesOneDumpAndStartsTheUploader) {
  Child& launcher = StartLauncher();
  ASSERT_NE(s_xvfb->WaitForWindow("CGameLauncherWnd", 20000).id, 0u);
  ASSERT_EQ(kill(launcher.pid(), SIGSEGV), 0);
  ASSERT_TRUE(WaitChild(launcher, 20000));
  EXPECT_TRUE(WIFSIGNALED(launcher.status()));
  EXPECT_EQ(testsupport::ListFolder(m_folder + "LauncherLog/dump").size(), 1u);
  std::string record;
  for (int waited = 0; waited < 10000 && record.empty(); waited += 50) {
    record = testsupport::ReadFile(m_folder + "uploader_args.txt");
    if (record.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(record.compare(0, 12, "--dump_path\n"), 0) << record;
  EXPECT_NE(record.find("\n--oss_key\n"), std::string::npos);
  EXPECT_NE(record.find("\n--oss_type\n"), std::string::npos);
  bool dumpEvent = false;
  for (const std::string& body : m_collector->DeliveredBodies())
    dumpEvent = dumpEvent || body.find("generate_mini_dump") != std::string::npos;
  EXPECT_TRUE(dumpEvent);
}

}  // namespace
