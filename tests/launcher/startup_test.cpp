// Start-up and shutdown through recording steps: the order, the events, the
// refusals, the COM failure, a missing skin, the language choice and restart.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/configfile.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/utils.h"
#include "foundation/versionrecord.h"
#include "gamelauncher/common/netsettings.h"
#include "gamelauncher/common/urldownloadercurl.h"
#include "gamelauncher/gamelauncher.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "platform/instancelock.h"
#include "platform/processstart.h"
#include "platform/resources.h"
#include "tests/support/gamelauncherwnd_view.h"
#include "tests/support/temp_home.h"
#include "uikit/messageloop.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/window.h"

// The window reads the running program's version, as the launcher's own.
VARNEL_EMBED_VERSION_RECORD(1, 6, 0, 0);

namespace {

// Runs the launcher's start-up and shutdown inside the test process and compares the recorded
// steps with the expected order. RecordingSteps notes step names, then either answers with a fixed
// value or calls the real LauncherSteps, so a window really opens and its message loop runs. Its
// public fields are set before RunLauncher to steer a run and read afterwards to judge it. The
// Startup fixture resets the skin resource, the language id and the locale, because they outlive a
// single run. The final test works across processes instead, replacing a program's file while it
// runs.
struct Event {
  bool async;
  std::string id;
  std::string ext;
};

// Short name of an event id: its last part but one plus the last ("begin_play").
std::string ShortName(const std::wstring& id) {
  const std::string text(id.begin(), id.end());
  // Keeps what follows the last dot: "launcher_mainInterface.start_launcher.begin_play" gives
  // "begin_play". Without a dot, rfind returns npos, and adding 1 wraps to 0, so the whole id is
  // kept.
  return text.substr(text.rfind('.', text.size()) + 1);
}

// Each test process publishes its language under its own name, never the
// running launcher's.
std::wstring LanguageBlockName() { return L"VARNEL_TEST_LANG_" + std::to_wstring(getpid()); }

// Reads the published language the way another process would, by name. The block starts with a
// 4-byte length and the text begins at offset 8, so "zh-Hans" has length 7 and fills bytes 8 to
// 14. The bracketed results cannot be mistaken for a language code.
std::string ReadLanguageBlock() {
  const std::string name = "/" + UnicodeToUtf8(LanguageBlockName());
  const int fd = shm_open(name.c_str(), O_RDONLY, 0);
  if (fd < 0) return "<none>";
  char block[256] = {};
  const ssize_t got = pread(fd, block, sizeof(block), 0);
  close(fd);
  int32_t length = 0;
  if (got < 8) return "<short>";
  memcpy(&length, block, 4);
  return std::string(block + 8, static_cast<size_t>(length));
}

class RecordingSteps : public LauncherSteps {
 public:
  // The name must be set before PublishLanguage runs, or the block would not be found under the
  // name ReadLanguageBlock opens.
  RecordingSteps() { SetLanguageMappingName(LanguageBlockName()); }
  std::vector<std::string> order;
  std::vector<Event> events;
  // Stands still except for the step RunMessageLoop adds, which makes measured times exact.
  int64_t clockMs = 1'000'000;
  int32_t coResult = 0;
  bool restartOnClose = false;
  bool netTryEnds = true;  // what StopNetTry answers
  std::string restartPath;
  std::string restartTarget;  // what is really started in place of restartPath
  platform::BridgeOutcome outcome = platform::BridgeOutcome::NoWindow;
  // Seen while the window was open.
  std::wstring shownTitleText;
  std::string languageBlock;
  DuiLib::RECT windowRect;
  std::wstring windowClass;

  void InstallCrashFilter() override { order.push_back("filter"); }
  void InitLog() override { order.push_back("log"); }
  bool AddFirewallRules(const std::wstring& name, const std::wstring& path, bool& present) override {
    order.push_back("firewall");
    return LauncherSteps::AddFirewallRules(name, path, present);
  }
  // Events are only stored, and their short names go into the same list as the steps, so the
  // expected order also fixes when each event is posted.
  void PostEvent(bool async, const std::wstring& eventId, const std::string& ext) override {
    order.push_back(ShortName(eventId));
    events.push_back({async, std::string(eventId.begin(), eventId.end()), ext});
  }
  // Recorded as "banner", the name the expected lists use for the moment this id is requested.
  // Udid2 and MediaClickId leave no entry in the order.
  std::string Udid() override {
    order.push_back("banner");
    return "udid";
  }
  std::wstring Udid2() override { return L"udid2"; }
  bool CurlGlobalInit() override {
    order.push_back("curl");
    return true;
  }
  void CurlGlobalCleanup() override { order.push_back("curl_cleanup"); }
  // Takes the real lock, so the restart test can check from another process that it has been
  // released.
  int AcquireInstanceLock() override {
    order.push_back("lock");
    return LauncherSteps::AcquireInstanceLock();
  }
  void ReleaseInstanceLock() override {
    order.push_back("unlock");
    LauncherSteps::ReleaseInstanceLock();
  }
  platform::BridgeOutcome RaiseExistingWindow() override {
    order.push_back("find_window");
    outcome = LauncherSteps::RaiseExistingWindow();
    return outcome;
  }
  void ExecuteAdParam() override { order.push_back("ad_step"); }
  std::string MediaClickId() override { return ""; }
  int64_t NowMs() override {
    order.push_back("clock");
    return clockMs;
  }
  int32_t CoInitialize() override {
    order.push_back("com");
    return coResult;
  }
  void CoUninitialize() override { order.push_back("com_uninit"); }
  void InitKit(DuiLib::HINSTANCE instance) override {
    order.push_back("kit");
    LauncherSteps::InitKit(instance);
  }
  void InitResource() override {
    order.push_back("resource");
    LauncherSteps::InitResource();
  }
  std::string GetCurrLanguageValue() override {
    order.push_back("language");
    return LauncherSteps::GetCurrLanguageValue();
  }
  SharedMemoryHandle PublishLanguage() override {
    order.push_back("mapping");
    return LauncherSteps::PublishLanguage();
  }
  CGameLauncherWnd* CreateMainWindow(int64_t startMs) override {
    order.push_back("window");
    return LauncherSteps::CreateMainWindow(startMs);
  }
  // Samples the window here because it is deleted before RunLauncher returns; the checks after the
  // run can only use these copies. The close request is queued before the real loop starts, and
  // without it the loop would have nothing to end it.
  int RunMessageLoop() override {
    order.push_back("loop");
    CGameLauncherWnd* wnd = CGameLauncherWnd::GetInstance();
    // The window must receive the start time read from the clock earlier, before the loop moves
    // that clock on.
    EXPECT_EQ(View(wnd).StartMs(), 1'000'000);
    windowClass = wnd->GetWindowClassName();
    DuiLib::GetWindowRect(*wnd, windowRect);
    if (auto* title = wnd->GetPaintManager().FindControl(L"btn_startgame")) shownTitleText = title->GetShownText();
    languageBlock = ReadLanguageBlock();
    // Set ahead of the close request, so the flag is already in place when the window handles it.
    View(wnd).SetRestartAfterClose(restartOnClose);
    // Pretends the window was open for 4321 ms: the clock goes from 1000000 to 1004321, and the
    // "end" event must report the difference as its cost.
    clockMs += 4321;
    // As a window manager would: the close box.
    DuiLib::PostMessage(*wnd, DuiLib::WM_SYSCOMMAND, DuiLib::SC_CLOSE, 0);
    return LauncherSteps::RunMessageLoop();
  }
  void DeleteMainWindow() override {
    order.push_back("delete_window");
    LauncherSteps::DeleteMainWindow();
  }
  void TermKit() override {
    order.push_back("kit_term");
    LauncherSteps::TermKit();
  }
  void StopCloudConfiguration() override { order.push_back("cloud_shutdown"); }
  // False means the network diagnosis has not finished, which decides whether curl_cleanup may
  // follow.
  bool StopNetTry() override {
    order.push_back("nettry_stop");
    return netTryEnds;
  }
  void ShutdownTelemetry() override { order.push_back("telemetry_shutdown"); }
  // Records the path the launcher asked for but can start another program in its place. With the
  // real path, a restart would launch this test program again.
  int StartProcess(const std::string& path) override {
    order.push_back("restart");
    restartPath = path;
    return LauncherSteps::StartProcess(restartTarget.empty() ? path : restartTarget);
  }
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept in a member so the bytes handed to SetResource by pointer stay alive until TearDown
    // clears the resources.
    m_zip = testsupport::ReadFile(VARNEL_SKIN_ZIP);
    ASSERT_FALSE(m_zip.empty());
    platform::SetResource("ZIPRES", 132, m_zip.data(), m_zip.size());
    GetSkinResourceManager()->ResetMaps();
    // A run stores its chosen language in this shared object, and a stored id wins over the
    // system's, so a leftover would make LANG below irrelevant.
    CGameCilentRuntime::GetInstance()->SetLanguageId(L"");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "zh_CN.UTF-8", 1);
  }
  void TearDown() override {
    platform::ClearResources();
    GetSkinResourceManager()->ResetMaps();
    CGameCilentRuntime::GetInstance()->SetLanguageId(L"");
  }
  std::string m_zip;
};

// Compares only the end of the id and returns the first match, so a short name such as "end" would
// also match an id ending in "send". The pointer refers into the vector and is valid only while
// that stays unchanged.
const Event* FindEvent(const std::vector<Event>& events, const std::string& shortName) {
  for (const Event& e : events) {
    if (e.id.size() >= shortName.size() &&
        e.id.compare(e.id.size() - shortName.size(), shortName.size(), shortName) == 0) {
      return &e;
    }
  }
  return nullptr;
}

// Reads the record out of the built launcher's file, not the one embedded in this test program.
TEST(LauncherProgram, CarriesItsVersion) {
  EXPECT_EQ(GetFileVersionString(Utf8ToUnicode(VARNEL_LAUNCHER)), L"1.6.0.0");
}

TEST_F(Startup, RunsEveryStepInOrderAndShutsDownWithCurlLast) {
  RecordingSteps steps;
  EXPECT_EQ(RunLauncher(steps, nullptr), 0);
  // The two "clock" entries are the start and end times. The lock is held until the window and kit
  // are gone, and libcurl is cleaned up only after the diagnosis has stopped.
  const std::vector<std::string> expected = {"filter",      "log",
                                             "firewall",    "begin_play",
                                             "banner",      "curl",
                                             "lock",        "ad_step",
                                             "clock",       "show",
                                             "com",         "kit",
                                             "resource",    "language",
                                             "mapping",     "window",
                                             "loop",        "delete_window",
                                             "kit_term",    "unlock",
                                             "com_uninit",  "cloud_shutdown",
                                             "nettry_stop", "clock",
                                             "end",         "telemetry_shutdown",
                                             "curl_cleanup"};
  EXPECT_EQ(steps.order, expected);

  const Event* begin = FindEvent(steps.events, "begin_play");
  ASSERT_NE(begin, nullptr);
  EXPECT_EQ(begin->id, "launcher_mainInterface.start_launcher.begin_play");
  Json::Value ext;
  ASSERT_TRUE(Json::Reader().parse(begin->ext, ext));
  // The exact count catches an added field that the checks by name would miss.
  EXPECT_EQ(ext.size(), 7u);
  EXPECT_EQ(ext["product_name"].asString(), "varnelmtolvane");
  EXPECT_EQ(ext["application_name"].asString(), "Sablethorn");
  EXPECT_EQ(ext["game_name"].asString(), "varnelmtolvane");
  EXPECT_EQ(ext["app_path"].asString(), platform::SelfExecutablePath());
  EXPECT_EQ(ext["rule_name"].asString(), "varnelmtolvane_Launcher");
  // Only the types are checked, because the real firewall step runs and its answers depend on the
  // machine.
  EXPECT_TRUE(ext["filewall_result"].isBool());
  EXPECT_TRUE(ext["filewall_has_added"].isBool());
  EXPECT_EQ(begin->ext.find('\n'), std::string::npos);

  const Event* show = FindEvent(steps.events, "show");
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(show->ext, R"({"launcher_version":"1.6.0","media_click_id":""})");
  // Exactly one event is synchronous, and it is "end", posted just before telemetry shuts down.
  int synchronous = 0;
  for (const Event& e : steps.events) synchronous += e.async ? 0 : 1;
  EXPECT_EQ(synchronous, 1);
  const Event* end = FindEvent(steps.events, "end");
  ASSERT_NE(end, nullptr);
  EXPECT_FALSE(end->async);
  EXPECT_EQ(end->ext, R"({"cost":4321})");  // counted from the start time taken after the advertising step

  EXPECT_EQ(steps.windowClass, L"CGameLauncherWnd");
  EXPECT_EQ(steps.windowRect.right - steps.windowRect.left, 1280);
  EXPECT_EQ(steps.shownTitleText, L"开始游戏");
  EXPECT_EQ(steps.languageBlock, "zh-Hans");
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->LanguageId(), L"zh-Hans");
  // Settings saved by the window's destructor.
  EXPECT_FALSE(testsupport::ReadFile(CConfigFile::SettingsFilePath()).empty());
}

TEST_F(Startup, NetworkTextsComeFromTheLanguageTable) {
  // The run is needed only for its side effect: the text table it loads stays in the shared
  // resource manager after the launcher has ended.
  RecordingSteps steps;
  EXPECT_EQ(RunLauncher(steps, nullptr), 0);
  // 25 hours at 100 bytes per second is 9000000 bytes. Dividing by the speed gives 90000 seconds,
  // more than the 86400 in a day, so the text names days.
  const double dayAndHour = 25 * 3600 * 100.0;
  EXPECT_EQ(UrlDownloaderCURL::FormatRemainingTime(dayAndHour, 100), L"超过1天");
  EXPECT_EQ(LookupNetText(L"DOWNLOAD_SERVER_ERROR"), L"下载服务器错误。(%d)");
  GetSkinResourceManager()->ResetMaps();  // no table: English
  EXPECT_EQ(UrlDownloaderCURL::FormatRemainingTime(dayAndHour, 100), L"Over 1d");
  EXPECT_EQ(LookupNetText(L"DOWNLOAD_SERVER_ERROR"), L"Download server error. (%d)");
}

TEST_F(Startup, DiagnosisStillRunningAtExitKeepsLibcurlInitialised) {
  RecordingSteps steps;
  steps.netTryEnds = false;
  EXPECT_EQ(RunLauncher(steps, nullptr), 0);
  // Guards the iterator arithmetic below, which would be invalid with fewer than four steps.
  ASSERT_GE(steps.order.size(), 4u);
  const std::vector<std::string> tail(steps.order.end() - 4, steps.order.end());
  // In a normal run curl_cleanup comes after telemetry_shutdown. It must be absent here, since a
  // diagnosis still running could be using libcurl when its global state is torn down.
  EXPECT_EQ(tail, (std::vector<std::string>{"nettry_stop", "clock", "end", "telemetry_shutdown"}));
}

TEST_F(Startup, ComFailureEndsAtOnceWithoutWindowOrMapping) {
  RecordingSteps steps;
  // The signed 32-bit form of 0x80004005; as with other COM results, a negative value means
  // failure.
  steps.coResult = -2147467259;  // E_FAIL
  EXPECT_EQ(RunLauncher(steps, nullptr), 0);
  // The list stops at the failure event: no kit, language block or window is made, and no later
  // shutdown step runs. The exit code is still 0.
  const std::vector<std::string> expected = {"filter", "log",  "firewall", "begin_play",
                                             "banner", "curl", "lock",     "ad_step",
                                             "clock",  "show", "com",      "coinitialize_failed"};
  EXPECT_EQ(steps.order, expected);
  EXPECT_EQ(DuiLib::FindWindowW(L"CGameLauncherWnd", nullptr), nullptr);
}

TEST_F(Startup, WithoutTheSkinResourceOrTheLanguageFileTheWindowStillOpens) {
  // Removes the skin that SetUp registered, so the first run has neither a layout nor language
  // files.
  platform::ClearResources();
  RecordingSteps steps;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunLauncher(steps, nullptr), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("获取语言失败: zh-Hans"), std::string::npos);
  EXPECT_NE(log.find("语言资源解析失败"), std::string::npos);
  ASSERT_NE(FindEvent(steps.events, "get_language_failed"), nullptr);
  // The window opened all the same; without a layout it has no labels to show.
  EXPECT_NE(std::find(steps.order.begin(), steps.order.end(), "window"), steps.order.end());

  // With the layout but no file for the language, a label shows the English text.
  GetSkinResourceManager()->ResetMaps();
  platform::SetResource("ZIPRES", 132, m_zip.data(), m_zip.size());
  // An id set beforehand wins over LANG, so the run looks for a language the skin does not have
  // although the system language would have been found.
  CGameCilentRuntime::GetInstance()->SetLanguageId(L"it");  // no Italian file in the skin
  RecordingSteps withLayout;
  EXPECT_EQ(RunLauncher(withLayout, nullptr), 0);
  EXPECT_NE(FindEvent(withLayout.events, "get_language_failed"), nullptr);
  EXPECT_EQ(withLayout.shownTitleText, L"Launch Game");
}

TEST_F(Startup, LanguageChoice) {
  struct Row {
    const char* lang;
    const wchar_t* code;
    const char* okText;
  };
  const Row rows[] = {{"zh_CN.UTF-8", L"zh-Hans", "确定"},
                      {"zh_TW.UTF-8", L"zh-Hant", "確定"},
                      {"en_GB.UTF-8", L"en", "Confirm"},
                      {"ja_JP.UTF-8", L"zh-Hant", "確定"},
                      {"C", L"en", "Confirm"}};
  // Called directly, as no RunLauncher does it here; the index it loads serves every row.
  InitResource();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lang);
    setenv("LANG", row.lang, 1);
    // The call below stores its choice, so without this reset each later row would keep the first
    // row's zh-Hans.
    CGameCilentRuntime::GetInstance()->SetLanguageId(L"");
    const std::string text = GetCurrLanguageValue();
    EXPECT_EQ(CGameCilentRuntime::GetInstance()->LanguageId(), row.code);
    Json::Value table;
    ASSERT_TRUE(Json::Reader().parse(text, table));
    EXPECT_EQ(table["OK"].asString(), row.okText);
    LauncherSteps steps;
    steps.SetLanguageMappingName(LanguageBlockName());
    // Held in a variable so the handle outlives the read below; as a discarded temporary it would
    // be destroyed before ReadLanguageBlock opens the name.
    SharedMemoryHandle block = steps.PublishLanguage();
    ASSERT_TRUE(block);
    EXPECT_EQ(ReadLanguageBlock(), std::string(row.code, row.code + wcslen(row.code)));
  }
  // A language set in the settings wins over the system's.
  setenv("LANG", "zh_CN.UTF-8", 1);
  CGameCilentRuntime::GetInstance()->SetLanguageId(L"en");
  Json::Value table;
  ASSERT_TRUE(Json::Reader().parse(GetCurrLanguageValue(), table));
  EXPECT_EQ(table["OK"].asString(), "Confirm");
  // TermKit, which ends the kit in a full run, is not reached here, so the test does it itself.
  DuiLib::CPaintManagerUI::Term();
}

TEST_F(Startup, RestartStartsTheOwnPathAfterTheLockIsFree) {
  const std::string out = testsupport::MakeTempDir("probe") + "/probe.txt";
  // The probe inherits this variable and writes its report to the named file. It has to be set
  // before the run, because the restart happens inside RunLauncher.
  setenv("RESTART_PROBE_OUT", out.c_str(), 1);
  RecordingSteps steps;
  steps.restartOnClose = true;
  steps.restartTarget = VARNEL_RESTART_PROBE;
  EXPECT_EQ(RunLauncher(steps, nullptr), 0);
  unsetenv("RESTART_PROBE_OUT");
  EXPECT_EQ(steps.restartPath, platform::SelfExecutablePath());
  EXPECT_EQ(steps.order.back(), "restart");
  std::string record;
  // The probe is a separate process that may still be starting when RunLauncher returns, so the
  // file is polled every 20 ms for up to about 10 seconds.
  for (int waited = 0; waited < 10000 && record.empty(); waited += 20) {
    record = testsupport::ReadFile(out);
    if (record.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The report is cut before "cwd=", as the working folder is not under test. The rest must show
  // no extra arguments, no descriptors beyond 0, 1 and 2, and a lock that is free.
  EXPECT_EQ(record.substr(0, record.find("cwd=")),
            std::string("argc=1\nargv0=") + VARNEL_RESTART_PROBE + "\nfds=0,1,2,\nlock=1\n");
}

// A self-update replaces the program file under the running launcher; the
// restart must start the new file at the original path.
TEST(Restart, AfterTheProgramFileWasReplacedStartsTheOriginalPath) {
  const std::string folder = testsupport::MakeTempDir("replaced");
  const std::string program = folder + "/Launcher";
  const std::string out = folder + "/probe.txt";
  const std::string bytes = testsupport::ReadFile(VARNEL_RESTART_PROBE);
  ASSERT_TRUE(testsupport::WriteFile(program, bytes));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  // One pipe feeds the child's standard input and the other carries its output back, so the parent
  // can hold the child still while it swaps the file.
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    // dup2 has already made the copies the child needs. Keeping its own write end of the input
    // pipe would stop it from ever seeing end of input.
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
    setenv("RESTART_PROBE_OUT", out.c_str(), 1);
    setenv("RESTART_PROBE_HOLD", "1", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and buffered output inherited
    // from the test process, and 121 makes this failure visible in the status check.
    _exit(121);
  }
  close(toChild[0]);
  // While the parent held this write end, fgets would wait forever if the child died without
  // printing.
  close(fromChild[1]);
  FILE* output = fdopen(fromChild[0], "r");
  ASSERT_NE(output, nullptr);
  char line[4096] = {};
  // Waiting for "ready" ensures the child is running from the old file before it is replaced.
  ASSERT_NE(fgets(line, sizeof line, output), nullptr);
  EXPECT_STREQ(line, "ready\n");

  // The update's way: a new file renamed over the old one.
  ASSERT_TRUE(testsupport::WriteFile(program + ".new", bytes));
  ASSERT_EQ(chmod((program + ".new").c_str(), 0755), 0);
  // The rename points the name at a new file while the child keeps running the old, now nameless
  // one. On Linux /proc/self/exe then reads with " (deleted)" appended, so a path looked up at
  // this point would not be startable.
  ASSERT_EQ(rename((program + ".new").c_str(), program.c_str()), 0);
  ASSERT_EQ(write(toChild[1], "go\n", 3), 3);
  close(toChild[1]);
  ASSERT_NE(fgets(line, sizeof line, output), nullptr);
  // The path the child reports after the swap must be the plain original, with nothing appended.
  EXPECT_EQ(std::string(line), program + "\n");
  fclose(output);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::string record;
  // The exit seen above is that of the first process; the report comes from the program it
  // started, which waitpid does not cover, so the file is polled again.
  for (int waited = 0; waited < 10000 && record.empty(); waited += 20) {
    record = testsupport::ReadFile(out);
    if (record.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // rfind with position 0 can match only at the start, which makes this a prefix test; the later
  // lines of the report are left open.
  EXPECT_EQ(record.rfind("argc=1\nargv0=" + program + "\n", 0), 0u) << record;
}

}  // namespace
