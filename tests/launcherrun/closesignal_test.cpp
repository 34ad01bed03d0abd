// SIGTERM and SIGINT close the running launcher as its close button does, in
// both display backends, and the programs it starts do not inherit the
// blocked signals it uses to receive them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/processstart.h"
#include "tests/launcherrun/launcherrun_support.h"
#include "tests/support/child_process.h"
#include "tests/support/mock_collector.h"
#include "tests/support/net_util.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_deploy_conf.h"
#include "tests/support/xvfb_fixture.h"

namespace {

using testsupport::Child;

// Blocks SIGTERM and SIGINT in the calling thread for its lifetime.
class BlockCloseSignals {
 public:
  BlockCloseSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, &m_old);
  }
  ~BlockCloseSignals() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }

 private:
  sigset_t m_old;
};

// The "SigBlk" line of the started program, written into "<script>.out". grep
// replaces the shell and reads its own status: a shell reading its own while
// it waits for a child could see the mask it blocks all signals with there.
std::string WriteMaskScript() {
  const std::string script = testsupport::MakeTempDir("mask") + "/mask.sh";
  testsupport::WriteFile(script, "exec grep '^SigBlk' /proc/self/status > \"$0.out\"\n");
  return script;
}

TEST(StartedPrograms, BeginWithNoSignalBlocked) {
  BlockCloseSignals blocked;
  const std::string none = "SigBlk:\t0000000000000000\n";

  const std::string spawned = WriteMaskScript();
  pid_t pid = -1;
  ASSERT_EQ(platform::SpawnProcess("/bin/sh", {"/bin/sh", spawned}, pid), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(testsupport::ReadFile(spawned + ".out"), none);

  const std::string unwaited = WriteMaskScript();
  ASSERT_TRUE(platform::StartUnwaited("sh", unwaited));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !testsupport::ReadFile(unwaited + ".out").empty(); },
                                     std::chrono::seconds(10)));
  EXPECT_EQ(testsupport::ReadFile(unwaited + ".out"), none);
}

class LauncherCloseSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = launcherrun::MakeLauncherFolder(VARNEL_LAUNCHER, "Launcher");
    m_collector = std::make_unique<testsupport::MockCollector>("test-app-id", "test-topic-id");
    ASSERT_TRUE(m_collector->Start());
    // The version service hosts refuse connections: the check fails at once.
    std::vector<std::string> hosts;
    for (int i = 1; i <= 3; ++i) hosts.push_back("127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()));
    ASSERT_TRUE(testsupport::WriteTestDeployConf(m_folder + "deploy.conf", m_collector->BaseUrl(), hosts));
  }

  void TearDown() override {
    m_launcher.reset();
    if (m_collector) m_collector->Stop();
  }

  Child& StartLauncher(const std::string& display) {
    Child::Options options;
    options.cwd = testsupport::MakeTempDir("cwd");
    options.outputPrefix = options.cwd + "/launcher";
    options.env = {{"LANG", "en_US.UTF-8"},
                   {"ASAN_OPTIONS", "handle_segv=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0"}};
    options.unsetEnv = launcherrun::HeadlessUnsetEnv();
    if (!display.empty()) {
      options.unsetEnv.erase(std::remove(options.unsetEnv.begin(), options.unsetEnv.end(), "DISPLAY"),
                             options.unsetEnv.end());
      options.env["DISPLAY"] = display;
    }
    m_launcher = std::make_unique<Child>();
    EXPECT_TRUE(m_launcher->Start({m_folder + "Launcher"}, options));
    return *m_launcher;
  }

  int Delivered(const std::string& eventId) const {
    int count = 0;
    for (const std::string& body : m_collector->DeliveredBodies()) count += body.find(eventId) != std::string::npos;
    return count;
  }

  static int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  // Signals the launcher once its window is up (the n-th run in this
  // folder); it must then end with exit code 0 after its whole shutdown.
  void ExpectClosedBy(Child& launcher, int signalNumber, int run = 1) {
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return Delivered("show_launcher.show") == run; }, std::chrono::seconds(30)))
        << launcher.Err();
    ASSERT_EQ(kill(launcher.pid(), signalNumber), 0);
    EXPECT_EQ(launcher.Wait(30000), 0) << "signal " << signalNumber << ", ended by " << launcher.termSignal();
    const std::string log = launcherrun::LauncherLog(m_folder);
    EXPECT_EQ(Occurrences(log, "close requested by signal " + std::to_string(signalNumber)), 1) << log;
    EXPECT_EQ(Occurrences(log, "Log End"), run) << log;
    // The end event went out before the exit (the launcher waits for it).
    EXPECT_EQ(Delivered("start_launcher.end"), run);
  }

  std::string m_folder;
  std::unique_ptr<testsupport::MockCollector> m_collector;
  std::unique_ptr<Child> m_launcher;
};

TEST_F(LauncherCloseSignal, SigtermAndSigintEndTheHeadlessLauncherWithExitCodeZero) {
  int run = 0;
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    ExpectClosedBy(StartLauncher(""), signalNumber, ++run);
  }
}

TEST_F(LauncherCloseSignal, SigtermClosesAnOpenMessageBoxAndThenTheWindowOnADisplay) {
  testsupport::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
  Child& launcher = StartLauncher(xvfb.Display());
  // No version host answers: the connection-failure box with its retry opens.
  ASSERT_NE(xvfb.WaitForWindow("CErrorMsgWnd", 60000).id, 0u) << launcher.Err();
  ExpectClosedBy(launcher, SIGTERM);
  EXPECT_EQ(Delivered("get_home_page.failed"), 1) << "the box's retry ran";
  for (const auto& window : xvfb.Windows()) EXPECT_NE(window.className, "CErrorMsgWnd");
}

TEST_F(LauncherCloseSignal, SigtermEndsTheLauncherOnADisplay) {
  testsupport::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
  Child& launcher = StartLauncher(xvfb.Display());
  ASSERT_NE(xvfb.WaitForWindow("CGameLauncherWnd", 30000).id, 0u) << launcher.Err();
  ExpectClosedBy(launcher, SIGTERM);
  for (const auto& window : xvfb.Windows()) EXPECT_NE(window.className, "CGameLauncherWnd");
}

}  // namespace
