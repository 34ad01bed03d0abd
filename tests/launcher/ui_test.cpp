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
#include "tests/launcher/launcher_xvfb.h"
#include "tests/support/listing.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_fixture.h"
#include "uikit/paintmanager.h"
#include "uikit/windowimplbase.h"

namespace {

using testsupport::Child;

// True when the child ended within timeoutMs (killed otherwise).
bool WaitChild(Child& child, int timeoutMs) {
  // Wait's own result is dropped because exited() is what separates an end in time from a kill at
  // the time-out. An end by signal has to count as exited too: the crash test asserts this before
  // it checks WIFSIGNALED.
  child.Wait(timeoutMs);
  return child.exited();
}

class LauncherUnderXvfb : public launchertest::LauncherOnXvfb<::testing::Test> {
 protected:
  void TearDown() override {
    // The children go before the base's clean-up, so no launcher is still running while that
    // happens.
    m_children.clear();  // kills and reaps any still running
    LauncherOnXvfb::TearDown();
  }

  Child& StartLauncher() {
    Child& child = m_children.emplace_back();
    // A failed start is only recorded here, since ASSERT_TRUE cannot be used in a function that
    // returns a value. The locale must agree with the "zh-Hans" skin of the first test, or the two
    // pictures would show different texts.
    EXPECT_TRUE(child.Start({m_folder + "Launcher", "--ignored-argument"}, LauncherOptions("zh_CN.UTF-8")));
    return child;
  }

  std::deque<Child> m_children;  // references stay valid as children are added
};

TEST_F(LauncherUnderXvfb, OpensOneCentredWindowAndClosesLikeAWindowManagerAsks) {
  // The layout drawn off-screen by the kit with the launcher's language table.
  const std::string kitPng = m_work + "/kit.png";
  {
    launchertest::OffscreenSkin skin("zh-Hans");
    ASSERT_TRUE(skin.loaded());
    launchertest::FirstScreenWnd kitWindow;
    ASSERT_TRUE(DuiLib::SnapshotPng(kitWindow.Create(nullptr, L"Sablethorn", 0, 0), kitPng));
    // Without this check, glyphs missing from both pictures could go unnoticed in the comparison
    // below.
    EXPECT_EQ(kitWindow.GetPaintManager().GetLastUnknownGlyphs(), 0);
  }

  Child& first = StartLauncher();
  const testsupport::XWindowInfo window = s_xvfb->WaitForWindow("CGameLauncherWnd", 20000);
  ASSERT_NE(window.id, 0u) << "no launcher window";
  EXPECT_EQ(window.title, "Sablethorn");
  EXPECT_EQ(window.width, 1280);
  EXPECT_EQ(window.height, 720);
  EXPECT_EQ(window.x, (1280 - window.width) / 2);
  // On the 1280x800 screen this gives x = 0 and y = (800 - 720) / 2 = 40.
  EXPECT_EQ(window.y, (800 - window.height) / 2);

  // The screen shows what the kit drew (allowing for a frame still being painted).
  const std::string screenPng = std::string(VARNEL_ARTEFACT_DIR) + "/launcher-main.png";
  const double difference = CaptureUntilItMatches(window.id, screenPng, kitPng);
  // A negative difference would slip under the upper limit, so it is ruled out first.
  EXPECT_GE(difference, 0);
  EXPECT_LT(difference, 2.0);

  // A second start raises the first window and ends.
  Child& second = StartLauncher();
  // The windows are counted only after the second start has ended, while the first launcher still
  // runs.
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
  // Read after both launchers have ended, since the last line of the shutdown is looked for along
  // with the lines about the second start.
  const std::string log = LauncherLog();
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
  // The launcher must still die by the signal after writing its dump, not turn the crash into a
  // normal exit.
  EXPECT_TRUE(WIFSIGNALED(launcher.status()));
  EXPECT_EQ(testsupport::ListFolder(m_folder + "LauncherLog/dump").size(), 1u);
  std::string record;
  // The uploader's record may appear after the launcher has ended, so it is polled every 50 ms, at
  // most 200 times (10 s).
  for (int waited = 0; waited < 10000 && record.empty(); waited += 50) {
    record = testsupport::ReadFile(m_folder + "uploader_args.txt");
    if (record.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The option and its newline are 12 characters, so the record must begin with that whole line;
  // an empty record fails here too.
  EXPECT_EQ(record.compare(0, 12, "--dump_path\n"), 0) << record;
  EXPECT_NE(record.find("\n--oss_key\n"), std::string::npos);
  EXPECT_NE(record.find("\n--oss_type\n"), std::string::npos);
  bool dumpEvent = false;
  for (const std::string& body : m_collector->DeliveredBodies())
    dumpEvent = dumpEvent || body.find("generate_mini_dump") != std::string::npos;
  EXPECT_TRUE(dumpEvent);
}

}  // namespace
