// A second start against a first instance in this process: the window is
// restored or shown and raised; without a window or listener nothing
// happens; a runtime folder that is not private refuses with access denied;
// stale sockets are replaced; peers of another uid get no answer.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "gamelauncher/gamelauncher.h"
#include "platform/instancebridge.h"
#include "platform/runtimedir.h"
#include "tests/support/temp_home.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/window.h"

namespace {

// A second start looks for a window by class name and title, so this name and the title passed to
// Create must both match what the launcher asks for.
class FirstWindow : public DuiLib::CWindowWnd {
 public:
  const wchar_t* GetWindowClassName() const override { return L"CGameLauncherWnd"; }
};

// Everything a refused start does, with telemetry and curl recorded only.
class SecondStart : public LauncherSteps {
 public:
  std::vector<std::string> events;
  platform::BridgeOutcome outcome = platform::BridgeOutcome::NoWindow;
  bool reachedAdStep = false;

  void InstallCrashFilter() override {}
  void InitLog() override {}
  void PostEvent(bool, const std::wstring& eventId, const std::string&) override {
    // Copies each wide character into one char, which is enough for the plain ASCII event ids
    // compared here.
    events.emplace_back(eventId.begin(), eventId.end());
  }
  std::string Udid() override { return ""; }
  std::wstring Udid2() override { return L""; }
  bool CurlGlobalInit() override { return true; }
  void CurlGlobalCleanup() override {}
  // Runs the real step and keeps its result, since RunLauncher returns only an exit code.
  platform::BridgeOutcome RaiseExistingWindow() override {
    outcome = LauncherSteps::RaiseExistingWindow();
    return outcome;
  }
  // Marks that a start got past the instance lock. In a refused start it has to stay false.
  void ExecuteAdParam() override { reachedAdStep = true; }
  void ShutdownTelemetry() override {}
  int32_t CoInitialize() override { return -1; }  // stop right after the lock if it was taken
};

// m_first plays the running instance and SecondStart the later one, both in this process. The UI
// thread is claimed first because requests to the window are carried out there.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override { DuiLib::ClaimUiThread(); }
  // Also runs after tests that never took the lock or started the kit. The kit is ended first,
  // while the lock is still held.
  void TearDown() override {
    m_first.TermKit();
    m_first.ReleaseInstanceLock();
  }
  LauncherSteps m_first;
};

TEST_F(Bridge, SecondStartRestoresShowsAndRaisesTheFirstWindow) {
  ASSERT_EQ(m_first.AcquireInstanceLock(), 0);
  // This is what makes the first instance answer: the test that takes the lock but leaves this
  // call out finds no window.
  m_first.InitKit(nullptr);
  struct Row {
    const char* name;
    int state;
    platform::BridgeOutcome outcome;
  };
  const Row rows[] = {{"minimised", DuiLib::SW_MINIMIZE, platform::BridgeOutcome::Restored},
                      {"hidden", DuiLib::SW_HIDE, platform::BridgeOutcome::Shown},
                      {"shown", DuiLib::SW_SHOW, platform::BridgeOutcome::Shown}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has its own window and destroys it at the end, so the last part of the test really
    // has none to find.
    FirstWindow wnd;
    DuiLib::HWND hwnd = wnd.Create(nullptr, L"Sablethorn", 0, 0);
    DuiLib::ShowWindow(hwnd, row.state);
    SecondStart second;
    EXPECT_EQ(RunLauncher(second, nullptr), 0);
    EXPECT_EQ(second.outcome, row.outcome);
    EXPECT_FALSE(second.reachedAdStep);
    // Asserted rather than expected, because the next line reads index 1.
    ASSERT_EQ(second.events.size(), 2u);
    EXPECT_EQ(second.events[1], "launcher_mainInterface.start_launcher.error_already_exists");
    DuiLib::ProcessPendingMessages();  // the requests run on this (UI) thread
    EXPECT_TRUE(DuiLib::IsWindowVisible(hwnd));
    EXPECT_FALSE(DuiLib::IsIconic(hwnd));
    EXPECT_EQ(DuiLib::GetForegroundWindow(), hwnd);
    DuiLib::DestroyWindow(hwnd);
  }
  // Lock held and listening, but no such window.
  SecondStart second;
  testing::internal::CaptureStdout();
  RunLauncher(second, nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Cant find old Window"), std::string::npos);
  EXPECT_EQ(second.outcome, platform::BridgeOutcome::NoWindow);
}

TEST_F(Bridge, LockHeldWithoutListenerFindsNoWindow) {
  ASSERT_EQ(m_first.AcquireInstanceLock(), 0);
  SecondStart second;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunLauncher(second, nullptr), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("ERROR_ALREADY_EXISTS"), std::string::npos);
  EXPECT_NE(log.find("Cant find old Window"), std::string::npos);
  EXPECT_FALSE(second.reachedAdStep);
}

TEST_F(Bridge, RuntimeFolderThatIsNotPrivateDeniesAccess) {
  const uid_t uid = getuid();
  struct Row {
    const char* name;
    bool needsRoot;
  };
  for (const Row& row : {Row{"symlink", false}, Row{"0777", false}, Row{"foreign owner", true}}) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && uid != 0) continue;
    const std::string tmp = testsupport::MakeTempDir("tmp");
    const std::string folder = tmp + "/varnel-" + std::to_string(uid);
    if (std::string(row.name) == "symlink") {
      const std::string target = testsupport::MakeTempDir("target");
      // The target is private itself, so the link is the only thing left to refuse.
      chmod(target.c_str(), 0700);
      ASSERT_EQ(symlink(target.c_str(), folder.c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      // The mode is set with chmod because the umask would take bits away from one given to mkdir.
      if (std::string(row.name) == "0777")
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
      else
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    }
    // With an empty XDG_RUNTIME_DIR the folder is looked for under TMPDIR, as varnel- and the user
    // id, which is the name prepared above.
    setenv("XDG_RUNTIME_DIR", "", 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    SecondStart second;
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunLauncher(second, nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR_ACCESS_DENIED"), std::string::npos);
    ASSERT_EQ(second.events.size(), 2u);
    EXPECT_EQ(second.events[1], "launcher_mainInterface.start_launcher.error_access_denied");
    EXPECT_FALSE(second.reachedAdStep);
    unsetenv("TMPDIR");
  }
}

TEST_F(Bridge, StaleSocketIsReplacedAndForeignPeersGetNoAnswer) {
  // Has to be the path the first instance listens on, or the planted file would not be in its way.
  const std::string path = platform::BridgeSocketPath("GameClient_6828");
  ASSERT_FALSE(path.empty());
  {
    // A killed owner leaves its socket file behind.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path.c_str());
    // bind creates the file and close does not remove it. Binding the same path again fails until
    // the file is unlinked, so the new listener has to clear it first.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
  }
  ASSERT_EQ(m_first.AcquireInstanceLock(), 0);
  m_first.InitKit(nullptr);
  FirstWindow wnd;
  wnd.Create(nullptr, L"Sablethorn", DuiLib::WS_VISIBLE, 0);
  EXPECT_EQ(platform::RaiseExistingWindow(path, "CGameLauncherWnd", "Sablethorn"), platform::BridgeOutcome::Shown);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Let "nobody" reach the socket, so only the peer check stands in the way.
  std::vector<std::string> opened;
  // Walks up from the socket's folder and stops before the root. For /run/user/0/x.sock it visits
  // /run/user/0, /run/user and /run; the next step gives an empty string and ends the loop.
  for (std::string folder = path.substr(0, path.rfind('/')); folder.size() > 1;
       folder = folder.substr(0, folder.rfind('/'))) {
    struct stat mode {};
    // Only folders that others cannot pass through are changed, for example 0700 to 0711, and they
    // are noted so that they can be closed again below.
    if (stat(folder.c_str(), &mode) == 0 && (mode.st_mode & 0001) == 0) {
      ASSERT_EQ(chmod(folder.c_str(), (mode.st_mode & 0777) | 0711), 0);
      opened.push_back(folder);
    }
  }
  // Connecting to a Unix socket on Linux needs write permission on its file.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  // The child leaves through _exit on every path, so it never runs the test framework's own
  // ending. Each exit code names the step that failed, and 0 means no answer came.
  const pid_t child = fork();
  if (child == 0) {
    // The group has to change first: once the user id is no longer root, the process may not
    // change its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(11);
    const char request[] = "FIND CGameLauncherWnd\tSablethorn\n";
    // The final null is not sent; the newline ends the request. MSG_NOSIGNAL turns a closed
    // connection into an error code instead of a signal that would kill the child.
    if (send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL) < 0) {
      _exit(errno == EPIPE || errno == ECONNRESET ? 0 : 12);  // already closed on us
    }
    // Without a time limit, a listener that neither answers nor closes would block the child, and
    // waitpid with it. After five seconds read fails and the child reports 14.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char answer[64];
    const ssize_t got = read(fd, answer, sizeof(answer));
    if (got > 0) _exit(13);                                               // answered
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) _exit(14);  // left hanging
    _exit(0);                                                             // closed (or reset) unanswered
  }
  int status = 0;
  // The folders are closed only after the child has ended; earlier, it could be stopped by the
  // permissions instead of the peer check.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (const std::string& folder : opened) chmod(folder.c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  DuiLib::DestroyWindow(wnd);
}

}  // namespace
