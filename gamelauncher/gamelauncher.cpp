// Start-up and shutdown of the launcher process.
#include "gamelauncher/gamelauncher.h"

#include <curl/curl.h>
#include <json/json.h>

#include <atomic>
#include <chrono>

#include "foundation/crashhandler.h"
#include "foundation/curlbase.h"
#include "foundation/firewall.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/languagechoice.h"
#include "foundation/logger.h"
#include "foundation/productids.h"
#include "gamelauncher/common/adparam.h"
#include "gamelauncher/common/cloudconfiguration.h"
#include "gamelauncher/common/countdata.h"
#include "gamelauncher/common/netsettings.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/launcherupdatewnd.h"
#include "gamelauncher/nettry/nettryhelper.h"
#include "platform/clock.h"
#include "platform/firewall.h"
#include "platform/instancelock.h"
#include "platform/jsonread.h"
#include "platform/processstart.h"
#include "platform/resources.h"
#include "uikit/folderpickerdlg.h"
#include "uikit/kitlog.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/window.h"

namespace {

// Runs the launcher process from entry to exit. RunLauncher fixes the order of the steps and
// LauncherSteps carries each one out, sharing the instance lock, the bridge to later instances and
// the window options through Impl. The lock decides whether this process goes on to build the
// window and run its loop, or raises the earlier instance's window and leaves. Shutdown removes
// the window and the kit first, then frees the lock, and stops background work and telemetry
// before libcurl is cleaned up. A requested restart comes after all of that.
constexpr char kInstanceName[] = "GameClient_" VARNEL_GAME_ID;
constexpr wchar_t kPage[] = L"launcher_mainInterface";

// Logs under the fixed function name wWinMain, although the lines come from RunLauncher.
#define STARTLOG(msg) VLOGF("wWinMain", (msg))

}  // namespace

struct LauncherSteps::Impl {
  platform::InstanceLock lock;
  platform::InstanceBridgeServer bridge;
  // Written by the bridge's find request and read by its command requests. It holds the latest
  // find's result, so a find without a match sets it back to null.
  std::atomic<DuiLib::HWND> foundWindow{nullptr};
  std::wstring languageMappingName = L"VARNEL_LAUNCHER_LANG_" VARNEL_GAME_ID;
  LauncherWindowOptions windowOptions;
};

LauncherSteps::LauncherSteps(LauncherWindowOptions windowOptions) : m_impl(std::make_unique<Impl>()) {
  m_impl->windowOptions = std::move(windowOptions);
}
LauncherSteps::~LauncherSteps() = default;

void LauncherSteps::InstallCrashFilter() {
  InstallCrashExceptionFilter();
  // The crash event is sent by this program started again in its crash-report mode.
  // Also the first call of SelfExecutablePath: the restart's path is fixed from here on.
  SetCrashReportProgram(platform::SelfExecutablePath());
}

// The :: is needed: without it the member would call itself. The crash handler's second stage
// follows because it depends on the log being set up.
void LauncherSteps::InitLog() {
  ::InitLog();
  PrepareCrashHandlerAfterLog();
}

bool LauncherSteps::AddFirewallRules(const std::wstring& ruleName, const std::wstring& path, bool& alreadyPresent) {
  return ::AddFirewallRules(ruleName, path, alreadyPresent);
}

// With an event sink set, the event goes there and telemetry is left alone: async is then unused
// and no trace id is handed to the crash reporter.
void LauncherSteps::PostEvent(bool async, const std::wstring& eventId, const std::string& ext) {
  if (m_impl->windowOptions.eventSink) {
    m_impl->windowOptions.eventSink(eventId, kPage, ext);
    return;
  }
  CCountData& telemetry = CCountData::GetInstance();
  // The first event made the reporter: a crash from now on reports under its trace id.
  static const bool traceIdHandedOver = (SetCrashReportTraceId(telemetry.TraceId()), true);
  (void)traceIdHandedOver;
  telemetry.PostLogData_New(async, eventId, kPage, ext);
}

std::string LauncherSteps::Udid() { return CCountData::GetInstance().Udid(); }
std::wstring LauncherSteps::Udid2() { return CCountData::GetInstance().Udid2(); }
bool LauncherSteps::CurlGlobalInit() { return EnsureCurlGlobalInit(); }
void LauncherSteps::CurlGlobalCleanup() { curl_global_cleanup(); }

int LauncherSteps::AcquireInstanceLock() {
  switch (m_impl->lock.Acquire(kInstanceName)) {
    case platform::InstanceLock::Result::Acquired:
      return kInstanceLockHeld;
    case platform::InstanceLock::Result::AlreadyHeld:
      return kErrorAlreadyExists;
    // Any result other than acquired or already held is treated as access denied, which makes
    // RunLauncher leave.
    default:
      return kErrorAccessDenied;
  }
}

void LauncherSteps::ReleaseInstanceLock() { m_impl->lock.Release(); }

// Asks the running instance over the socket whose path comes from the same kInstanceName its
// bridge listens on. The title must equal the one CreateMainWindow passes to Create, because the
// other side looks the window up by class and title.
platform::BridgeOutcome LauncherSteps::RaiseExistingWindow() {
  return platform::RaiseExistingWindow(platform::BridgeSocketPath(kInstanceName), "CGameLauncherWnd",
                                       UnicodeToUtf8(product::kProductNameW));
}

void LauncherSteps::ExecuteAdParam() { CGameLauncherWnd::ExecuteAdParam(); }
std::string LauncherSteps::MediaClickId() { return GetMediaClickId(); }
int64_t LauncherSteps::NowMs() { return platform::Clock::System().UtcMillis(); }
int32_t LauncherSteps::CoInitialize() { return platform::CoInitializeEx(nullptr, platform::COINIT_APARTMENTTHREADED); }
void LauncherSteps::CoUninitialize() { platform::CoUninitialize(); }

void LauncherSteps::InitKit(DuiLib::HINSTANCE instance) {
  DuiLib::CPaintManagerUI::SetInstance(instance);
  DuiLib::ClaimUiThread();
  DuiLib::InstallFolderPickerDialog();
  // Later instances find our window through the bridge; requests run on the UI thread.
  Impl* impl = m_impl.get();
  // The handlers keep a raw Impl pointer, so the bridge must stop while Impl is alive; TermKit
  // does that before the steps object goes away.
  platform::InstanceBridgeServer::Handlers handlers;
  handlers.find = [impl](const std::string& className, const std::string& title) -> std::string {
    DuiLib::HWND hwnd = DuiLib::FindWindowW(Utf8ToUnicode(className).c_str(), Utf8ToUnicode(title).c_str());
    impl->foundWindow.store(hwnd);
    if (hwnd == nullptr) return "NONE";
    // Tested before visibility because a minimised window still counts as visible and would be
    // answered as "shown".
    if (DuiLib::IsIconic(hwnd)) return "minimised";
    return DuiLib::IsWindowVisible(hwnd) ? "shown" : "hidden";
  };
  // Acts on the window the last find stored, so a find has to come first. Words other than these
  // three do nothing.
  handlers.command = [impl](const std::string& command) {
    DuiLib::HWND hwnd = impl->foundWindow.load();
    if (command == "RESTORE")
      DuiLib::PostMessage(hwnd, DuiLib::WM_SYSCOMMAND, DuiLib::SC_RESTORE, 0);
    else if (command == "SHOW")
      DuiLib::ShowWindow(hwnd, DuiLib::SW_SHOW);
    else if (command == "FOREGROUND")
      DuiLib::SetForegroundWindow(hwnd);
  };
  const std::string socketPath = platform::BridgeSocketPath(kInstanceName);
  // A failure to listen is only logged; start-up continues without the bridge.
  if (!m_impl->bridge.Start(socketPath, handlers)) VLOGA("cannot listen on " + socketPath);
}

void LauncherSteps::InitResource() { ::InitResource(); }
std::string LauncherSteps::GetCurrLanguageValue() { return ::GetCurrLanguageValue(); }
bool LauncherSteps::LoadTextTable(const std::string& text) {
  // The network layer's texts come from the same table (English while it is empty).
  SetNetTextLookup([](const std::wstring& id) { return GetSkinResourceManager()->LookupText(id.c_str()); });
  // Its result does not affect the return value, which tells only whether the chosen language's
  // own table was loaded.
  LoadFallbackTexts();
  return GetSkinResourceManager()->LoadTextTableJson(text);
}

// Must follow GetCurrLanguageValue, which fills in the language id when none was set. The caller
// holds the returned handle for as long as the mapping is needed.
SharedMemoryHandle LauncherSteps::PublishLanguage() {
  return WriteSharedMemoryString(CGameCilentRuntime::GetInstance()->LanguageId(), m_impl->languageMappingName);
}

// Has an effect only before PublishLanguage, which reads the name once.
void LauncherSteps::SetLanguageMappingName(const std::wstring& name) { m_impl->languageMappingName = name; }

CGameLauncherWnd* LauncherSteps::CreateMainWindow(int64_t startMs) {
  // This instance holds the lock: installers earlier runs downloaded are no one's now.
  CLauncherUpdateWnd::RemoveStaleUpdateFolders();
  CGameLauncherWnd* wnd = CGameLauncherWnd::GetInstance(m_impl->windowOptions);
  // Set before Create so that the start time is already in place for whatever creating the window
  // triggers.
  wnd->SetStartMs(startMs);
  wnd->Create(nullptr, product::kProductNameW, DuiLib::WS_VISIBLE | DuiLib::WS_OVERLAPPEDWINDOW,
              DuiLib::WS_EX_WINDOWEDGE, DuiLib::CW_USEDEFAULT, DuiLib::CW_USEDEFAULT, DuiLib::CW_USEDEFAULT,
              DuiLib::CW_USEDEFAULT, nullptr);
  wnd->CenterWindow();
  wnd->ShowWindow(true, true);
  // SIGTERM and SIGINT close the launcher as its close button does.
  DuiLib::SetCloseOnSignal(wnd->GetHWND());
  return wnd;
}

int LauncherSteps::RunMessageLoop() { return DuiLib::CPaintManagerUI::MessageLoop(); }
void LauncherSteps::DeleteMainWindow() {
  // Detached first, so a signal arriving during destruction is not directed at a window that is
  // going away.
  DuiLib::SetCloseOnSignal(nullptr);
  CGameLauncherWnd::DestroyInstance();
}

void LauncherSteps::TermKit() {
  // The bridge's handlers call the kit's window functions, so the bridge stops before the kit is
  // terminated.
  m_impl->bridge.Stop();
  DuiLib::CPaintManagerUI::Term();
}

void LauncherSteps::StopCloudConfiguration() { CCloudConfiguration::GetInstance().Shutdown(); }
// Asks the diagnosis threads to stop and waits up to three seconds. False means some had not ended
// by then, and RunLauncher then leaves libcurl initialised.
bool LauncherSteps::StopNetTry() {
  CNetTryHelp& nettry = CNetTryHelp::GetInstance();
  nettry.Stop();
  return nettry.WaitForThreads(std::chrono::seconds(3));
}
void LauncherSteps::ShutdownTelemetry() { CCountData::GetInstance().Shutdown(true); }

// The new process gets its own path as its sole argument, so this run's command line is not passed
// on. Returns 0 on success, otherwise an error code; the pid is not kept.
int LauncherSteps::StartProcess(const std::string& path) {
  pid_t pid = -1;
  return platform::SpawnProcess(path, {path}, pid);
}

// Every way out returns 0, so the exit code does not tell a refused start from a normal run; the
// posted events and the log do.
int RunLauncher(LauncherSteps& steps, DuiLib::HINSTANCE instance) {
  // 1-2: nothing runs before the crash filter; the first log line is InitLog's.
  steps.InstallCrashFilter();
  steps.InitLog();

  // 3: firewall.
  const std::wstring ruleName = FormatWString(L"%ls_Launcher", product::kAppIdW);
  bool firewallPresent = false;
  const bool firewallResult = steps.AddFirewallRules(ruleName, GetExePath(), firewallPresent);

  // 4: the first event.
  Json::Value begin(Json::objectValue);
  begin["product_name"] = UnicodeToUtf8(product::kAppIdW);
  begin["application_name"] = UnicodeToUtf8(product::kProductNameW);
  begin["game_name"] = UnicodeToUtf8(product::kAppIdW);
  begin["app_path"] = UnicodeToUtf8(GetExePath());
  begin["rule_name"] = UnicodeToUtf8(ruleName);
  begin["filewall_result"] = firewallResult;
  begin["filewall_has_added"] = firewallPresent;
  steps.PostEvent(true, L"launcher_mainInterface.start_launcher.begin_play", CompactJsonText(begin));

  // 5: banner.
  STARTLOG(std::wstring(L"打开游戏启动器") + L" 启动器版本： " + product::kLauncherVersionW + L" 游戏名称： " +
           product::kProductNameW + L" 项目名称： " + product::kAppIdW + L" 构建： " +
           Utf8ToUnicode(__DATE__ " " __TIME__) + L" UDID： " + Utf8ToUnicode(steps.Udid()) + L" UDID2： " +
           steps.Udid2());

  // 6: libcurl.
  if (steps.CurlGlobalInit()) {
    STARTLOG(L"curl全局初始化成功");
  } else {
    STARTLOG(L"curl全局初始化失败");
    steps.PostEvent(true, L"launcher_mainInterface.start_launcher.curl_init_failed", "");
  }

  // 7: single instance. Refusals let in-flight events finish before curl goes.
  const int lockError = steps.AcquireInstanceLock();
  if (lockError == kErrorAlreadyExists) {
    STARTLOG(L"ERROR_ALREADY_EXISTS");
    steps.PostEvent(true, L"launcher_mainInterface.start_launcher.error_already_exists", "");
    // The outcome only selects the log line; this process ends either way.
    if (steps.RaiseExistingWindow() != platform::BridgeOutcome::NoWindow) {
      STARTLOG(L"Find Window,Let it SW_SHOW");
    } else {
      STARTLOG(L"Cant find old Window");
    }
    steps.ReleaseInstanceLock();
    steps.ShutdownTelemetry();
    steps.CurlGlobalCleanup();
    return 0;
  }
  if (lockError == kErrorAccessDenied) {
    STARTLOG(L"ERROR_ACCESS_DENIED");
    steps.PostEvent(true, L"launcher_mainInterface.start_launcher.error_access_denied", "");
    steps.ShutdownTelemetry();
    steps.CurlGlobalCleanup();
    return 0;
  }

  // 8-10: advertising step, start time, "show".
  steps.ExecuteAdParam();
  // Taken after the lock and the advertising step, so the time spent on those is not part of the
  // "cost" reported at the end.
  const int64_t startMs = steps.NowMs();
  Json::Value show(Json::objectValue);
  show["launcher_version"] = UnicodeToUtf8(product::kLauncherVersionW);
  show["media_click_id"] = steps.MediaClickId();
  steps.PostEvent(true, L"launcher_mainInterface.start_launcher.show", CompactJsonText(show));

  // 11: COM; a failure ends the process at once.
  if (steps.CoInitialize() < 0) {
    STARTLOG(L"CoInitialize Failed");
    steps.PostEvent(true, L"launcher_mainInterface.start_launcher.coinitialize_failed", "");
    return 0;
  }

  // 12-15: kit, skin, language, language mapping.
  steps.InitKit(instance);
  steps.InitResource();
  // Comes after InitResource because the language file is found through the resource manager whose
  // index is loaded there. If the file cannot be read, the text is empty, but LoadTextTable still
  // runs and loads the English fallback.
  if (steps.LoadTextTable(steps.GetCurrLanguageValue())) {
    STARTLOG(L"语言资源解析成功");
  } else {
    STARTLOG(L"语言资源解析失败");
    steps.PostEvent(true, L"launcher_mainInterface.start_launcher.get_language_failed", "");
  }
  // Kept in a local so the mapping stays open throughout the message loop; it is reset once the
  // window is gone.
  SharedMemoryHandle languageMapping = steps.PublishLanguage();

  // 16-17: window and loop.
  STARTLOG(L"创建主界面");
  CGameLauncherWnd* wnd = steps.CreateMainWindow(startMs);
  steps.RunMessageLoop();

  // Shutdown.
  const bool restart = wnd != nullptr && wnd->RestartAfterClose();
  // The restart wish was read just above because wnd must not be used after this call.
  steps.DeleteMainWindow();
  languageMapping.reset();
  steps.TermKit();
  // Has to happen before the restart below: a new process finding the lock still held would take
  // the already-exists path and quit.
  steps.ReleaseInstanceLock();
  steps.CoUninitialize();
  steps.StopCloudConfiguration();
  const bool netTryEnded = steps.StopNetTry();
  Json::Value end(Json::objectValue);
  // Milliseconds from startMs to now: a start at 1000 and an end at 61000 give 60000.
  end["cost"] = static_cast<Json::Int64>(steps.NowMs() - startMs);
  // The only event here posted with async off; it has to precede the telemetry shutdown on the
  // next line.
  steps.PostEvent(false, L"launcher_mainInterface.start_launcher.end", CompactJsonText(end));
  steps.ShutdownTelemetry();
  if (netTryEnded) {
    steps.CurlGlobalCleanup();
  } else {
    // A diagnosis thread may still be inside libcurl: cleaning up under it is undefined.
    STARTLOG(L"网络拨测线程仍在运行，跳过curl全局清理");
  }

  if (restart) {
    STARTLOG(L"需要重启应用");
    const std::string path = platform::SelfExecutablePath();
    // A failed restart is only logged, as the launcher's own window is already gone.
    const int error = steps.StartProcess(path);
    if (error == 0) {
      STARTLOG(L"启动成功");
    } else {
      STARTLOG(FormatWString(L"启动失败，错误码:%d, %s", error, path.c_str()));
    }
  }
  STARTLOG(L"主界面退出");
  STARTLOG(L"**************************** Log End *********************************");
  return 0;
}

int wWinMain(DuiLib::HINSTANCE instance, DuiLib::HINSTANCE /*previous*/, wchar_t* /*commandLine*/,
             int /*showCommand*/) {
  LauncherSteps steps;
  return RunLauncher(steps, instance);
}

void InitLog() {
  // The kit's own lines join the launcher's log.
  DuiLib::SetKitLogHook([](const char* sourceFile, int line, const char* function, const std::string& message) {
    CLogger::GetInstance().Write(2, sourceFile, line, function, message);
  });
  const std::wstring folder = GetExeDirectory() + L"LauncherLog/";
  // The folder is created before the logger is pointed at it and file logging is switched on, so
  // that the start line below has somewhere to go.
  CreateMultiLevelDirectory(folder);
  SetLogFolder(UnicodeToAnsi(folder));
  SetFileLoggingWanted(1);
  VLOGF("InitLog", L"**************************** Log Start *********************************");
}

void InitResource() {
  VLOGF("InitResource", L"InitResource RELEASE UILIB_ZIPRESOURCE");
  DuiLib::CPaintManagerUI::SetResourceType(DuiLib::UILIB_ZIPRESOURCE);
  platform::ResourceBytes resource;
  // Without the resource, or with an empty one, the method returns before any archive is set and
  // the index stays unloaded.
  if (!platform::FindResource("ZIPRES", 132, resource) || resource.size == 0) return;
  DuiLib::CPaintManagerUI::SetResourceZip(resource.data, static_cast<unsigned>(resource.size));
  // Needs the archive set on the line above, since res.xml is read from it.
  GetSkinResourceManager()->LoadResourceIndex(L"res.xml", nullptr);
}

bool LoadFallbackTexts() {
  // Eight of the language files lack the reservation texts; those ids show
  // in English rather than as raw ids.
  CSkinResourceManager* resources = GetSkinResourceManager();
  size_t size = 0;
  std::unique_ptr<char[]> bytes;
  resources->LoadLanguageFile(resources->FindXmlPath(L"en"), nullptr, size, bytes);
  // The null test comes first, so the buffer is not touched when the file could not be loaded. The
  // exact size is passed, so the text need not end in a zero.
  if (!bytes || !resources->LoadFallbackTextTableJson(std::string(bytes.get(), size))) {
    VLOGF("LoadFallbackTexts", L"English texts not loaded: missing ids show as they are");
    return false;
  }
  return true;
}

// Returns the content of the language file, not a language id; an empty string means it could not
// be loaded.
std::string GetCurrLanguageValue() {
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  std::wstring lang = runtime->LanguageId();
  if (!lang.empty()) {
    VLOGF("GetCurrLanguageValue", L"设置的语言是: " + lang);
  } else {
    lang = GetSystemLanguage();
    VLOGF("GetCurrLanguageValue", L"获取系统语言: " + lang);
    // Stores the detected language so that PublishLanguage later shares the same id whose texts
    // are loaded here.
    runtime->SetLanguageId(lang);
  }
  CSkinResourceManager* resources = GetSkinResourceManager();
  size_t size = 0;
  std::unique_ptr<char[]> bytes;
  resources->LoadLanguageFile(resources->FindXmlPath(lang.c_str()), nullptr, size, bytes);
  if (!bytes) {
    VLOGF("GetCurrLanguageValue", L"获取语言失败: " + lang);
    return std::string();
  }
  VLOGF("GetCurrLanguageValue", L"获取语言成功" + lang);
  return std::string(bytes.get());
}
