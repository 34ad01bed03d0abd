// Main window: construction, controls, forwarding to the panels, the close
// sequence, and the small services its other files share (telemetry, texts,
// taskbar, the package downloader's callbacks).
#include "gamelauncher/gamelauncherwnd.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "foundation/configfile.h"
#include "foundation/deployconfig.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/productids.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/annwnd.h"
#include "gamelauncher/common/cloudconfiguration.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/common/countdata.h"
#include "gamelauncher/homepictures.h"
#include "gamelauncher/textformat.h"
#include "platform/lifetime.h"
#include "uikit/backend.h"
#include "uikit/kitlog.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {

// Owns the single main window and carries it from creation to closing. InitWindow binds the skin's
// controls, connects the package downloader's callbacks and starts the background decoding and the
// cloud configuration. Workers share the stop token and m_stopFlag with the window and pass
// progress back through posted messages or timers. On WM_CLOSE, ClosePass stops and joins them
// before the window may go, and the destructor repeats both steps for a window that ends another
// way. Events leave through PostEvent, which hands them to the options' sink when there is one.
std::unique_ptr<CGameLauncherWnd>& Instance() {
  static std::unique_ptr<CGameLauncherWnd> instance;
  return instance;
}

// The window the dialogs report through (the first one alive; tests make their own).
std::atomic<CGameLauncherWnd*> g_liveWindow{nullptr};

// The recorded background when it decodes, at the size the window draws it.
// One that does not (a file an earlier run kept) is removed and forgotten,
// so no later start tries it.
bool UsableBackground(const std::wstring& path) {
  // A file that cannot be read keeps its record; only one that can be read but not decoded is
  // deleted and forgotten.
  if (path.empty() || !IsFileReadable(path)) return false;
  if (CPaintManagerUI::LoadDiskImage(path, kBackgroundFit)) return true;
  VLOG(L"背景图无法解码，已删除：" + path);
  ForceDeleteFile(path);
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  // A background downloaded meanwhile stays recorded.
  if (runtime->BgImagePath() == path) {
    runtime->SetBgImagePath(L"");
    runtime->SaveConfig();
  }
  return false;
}

}  // namespace

CGameLauncherWnd* CGameLauncherWnd::GetInstance(LauncherWindowOptions options) {
  // The options count only for the call that creates the window; later calls get the existing one
  // and their options are dropped. After DestroyInstance the next call builds a new window.
  if (!Instance()) Instance() = std::make_unique<CGameLauncherWnd>(std::move(options));
  return Instance().get();
}

void CGameLauncherWnd::DestroyInstance() { Instance().reset(); }

// Members are initialised in the order they are declared, so m_threads has to be declared before
// m_options: it reads the parameter that m_options then moves from.
CGameLauncherWnd::CGameLauncherWnd(LauncherWindowOptions options)
    : m_threads(options.pipelineThreads), m_options(std::move(options)) {
  CGameLauncherWnd* none = nullptr;
  // The exchange succeeds only while no window is registered, so a second window does not take
  // over the reports of the first.
  g_liveWindow.compare_exchange_strong(none, this);
  // The order of the keys is the order in which the version check tries the hosts.
  for (const char* key : {"api_host_1", "api_host_2", "api_host_3"}) {
    m_apiHosts.push_back(Utf8ToUnicode(GetDeployValue("SERVICE", key)));
  }
}

CGameLauncherWnd::~CGameLauncherWnd() {
  // The workers hold a pointer to this object, so they are stopped and joined before anything else
  // is torn down.
  StopWorkers();
  JoinWorkers();
  CGameCilentRuntime::GetInstance()->SaveConfig();
  if (m_options.backgroundServices) {
    // The callback captures this window, so it is cleared before the service is shut down.
    CCloudConfiguration::GetInstance().SetCallback(nullptr);
    CCloudConfiguration::GetInstance().Shutdown();
  }
  if (IsWindow(m_hWnd)) RemoveProp(m_hWnd, L"CGameLauncherWnd");
  m_trayIcon.DeleteTrayIcon();
  CGameLauncherWnd* self = this;
  // Clears the registration only if it is this window's own. The exchange overwrites its first
  // argument on failure, hence the local copy.
  g_liveWindow.compare_exchange_strong(self, nullptr);
}

// For callers without a window pointer, such as the dialogs. Going through the live window lets
// its event sink see these events too; with no window they go straight to the counter.
void CGameLauncherWnd::ReportEvent(const std::wstring& eventId, const std::wstring& page, const std::string& ext) {
  if (CGameLauncherWnd* wnd = g_liveWindow.load()) {
    wnd->PostEvent(eventId, ext, page);
    return;
  }
  CCountData::GetInstance().PostLogData_New(true, eventId, page, ext);
}

void CGameLauncherWnd::PostEvent(const std::wstring& eventId, const std::string& ext, const std::wstring& page) {
  // The sink replaces the normal sending, so an event goes one way or the other, not both.
  if (m_options.eventSink) {
    m_options.eventSink(eventId, page, ext);
    return;
  }
  CCountData::GetInstance().PostLogData_New(true, eventId, page, ext);
}

int64_t CGameLauncherWnd::NowMs() const {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  // Wall clock time in whole milliseconds: 12 s and 345678901 ns give 12345. A clock change
  // between two calls shows up in the reported costs.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::wstring CGameLauncherWnd::Text(const wchar_t* key) const { return GetSkinResourceManager()->LookupText(key); }

std::wstring CGameLauncherWnd::InstalledVersion() const { return CGameCilentRuntime::GetInstance()->GameVersion(); }

void CGameLauncherWnd::OnFinalMessage(HWND hwnd) {
  // The base class finishes with the handle first; the quit message then ends the message loop,
  // and with it the program's main wait.
  WindowImplBase::OnFinalMessage(hwnd);
  PostQuitMessage(0);
}

CControlUI* CGameLauncherWnd::CreateControl(const wchar_t* className) { return CreateHomeControl(className); }

void CGameLauncherWnd::Notify(TNotifyUI& msg) {
  // The panels first: a click of theirs has done its work when the window hears it.
  ForwardNotify(msg);
  WindowImplBase::Notify(msg);
}

LRESULT CGameLauncherWnd::OnMouseMove(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  ForwardMouseMove(msg, wParam, lParam);
  // Left unhandled so that normal mouse processing still follows after the panels have seen the
  // move.
  handled = false;
  return 0;
}

void CGameLauncherWnd::InitWindow() {
  PostEvent(L"launcher_mainInterface.start_launcher.init_wnd", "");
  VLOG(L"初始化主窗口");
  SetProp(m_hWnd, L"CGameLauncherWnd", 1);
  // The surface returned here belongs to the caller, so it is released once the icon has been set.
  if (cairo_surface_t* icon = CPaintManagerUI::GetImage(L"img/icon_130.png")) {
    GetBackend().SetIcon(m_hWnd, icon);
    cairo_surface_destroy(icon);
  }
  CenterWindow();

  auto find = [this](const wchar_t* name) { return m_pm.FindControl(name); };
  // The cast gives null both for a missing control and for one of another class, so the check
  // below catches a skin that gets either wrong.
  auto button = [&](const wchar_t* name) { return dynamic_cast<CButtonUI*>(find(name)); };
  minbtn = button(L"minbtn");
  closebtn = button(L"closebtn");
  setbtn = button(L"setbtn");
  plugin_wnd = find(L"plugin_wnd");
  lab_step = find(L"lab_step");
  label_compremd5 = find(L"label_compremd5");
  label_uncompress = find(L"label_uncompress");
  label_repair_game = find(L"label_repair_game");
  label_repair_size = find(L"label_repair_size");
  label_repair_num = find(L"label_repair_num");
  label_speed = find(L"label_speed");
  label_speed_text = find(L"label_speed_text");
  label_time = find(L"label_time");
  label_perent = find(L"label_perent");
  label_remind = find(L"label_remind");
  btn_download = button(L"btn_download");
  btn_stopdownload = button(L"btn_stopdownload");
  btn_continuedownload = button(L"btn_continuedownload");
  btn_updategame = button(L"btn_updategame");
  btn_stopupdate = button(L"btn_stopupdate");
  btn_startgame = button(L"btn_startgame");
  btn_cannotdown = button(L"btn_cannotdown");
  btn_featuredown = button(L"btn_featuredown");
  down_progress = dynamic_cast<CProgressUI*>(find(L"down_progress"));
  uncompress_progress = dynamic_cast<CProgressUI*>(find(L"uncompress_progress"));
  game_path_edit = dynamic_cast<CEditUI*>(find(L"game_path_edit"));
  btn_choosePath = button(L"btn_choosePath");
  choosepathHL = find(L"choosepathHL");
  mobiletips = button(L"mobiletips");
  repair_detail = find(L"repair_detail");
  webPayBtn = button(L"webPayBtn");
  top_bar = find(L"top_bar");
  // The bar and its logo are optional: neither is in the list of needed controls, so code using
  // them has to allow for null.
  if (top_bar != nullptr) logo = top_bar->FindControl(L"logo");
  // A skin missing a control the window needs cannot run this window.
  for (CControlUI* needed : std::initializer_list<CControlUI*>{minbtn,
                                                               closebtn,
                                                               setbtn,
                                                               plugin_wnd,
                                                               lab_step,
                                                               label_compremd5,
                                                               label_uncompress,
                                                               label_repair_game,
                                                               label_repair_size,
                                                               label_repair_num,
                                                               label_speed,
                                                               label_speed_text,
                                                               label_time,
                                                               label_perent,
                                                               label_remind,
                                                               btn_download,
                                                               btn_stopdownload,
                                                               btn_continuedownload,
                                                               btn_updategame,
                                                               btn_stopupdate,
                                                               btn_startgame,
                                                               btn_cannotdown,
                                                               btn_featuredown,
                                                               down_progress,
                                                               uncompress_progress,
                                                               game_path_edit,
                                                               btn_choosePath,
                                                               choosepathHL,
                                                               mobiletips,
                                                               repair_detail,
                                                               webPayBtn}) {
    if (needed == nullptr) {
      // A skin without the window's controls opens an empty window that only closes.
      VLOG(L"主界面缺少控件");
      // Returning here skips the rest of the setup, including the downloader callbacks, the tray
      // icon and the cloud configuration. Code that runs later must not assume those exist when
      // this flag is set.
      m_controlsMissing = true;
      return;
    }
  }
  webPayBtn->SetVisible(false);
  mobiletips->SetVisible(false);
  btn_cannotdown->SetEnabled(false);
  repair_detail->SetVisible(false);
  root = find(L"root");

  // The recorded background is decoded on a worker: the window is created
  // and paints the default until timer 22 applies the picture.
  if (root != nullptr && !CGameCilentRuntime::GetInstance()->BgImagePath().empty()) {
    StartHomeThread(&CGameLauncherWnd::RecordedBackgroundThread);
  } else {
    VLOG(L"设置默认背景图");
  }
  InvalidateWindow(m_hWnd);
  // Without the sizing border the window cannot be resized by dragging its edges.
  SetWindowStyle(m_hWnd, GetWindowStyle(m_hWnd) & ~WS_THICKFRAME);

  // Both callbacks are bound to this window. The downloader asks the first whether to give up and
  // reports progress through the second, so the worker using them has to end before the window
  // does.
  m_downloader.SetCancelCallback(MakeMemberCallback(this, &CGameLauncherWnd::IsDownloadStopped));
  m_downloader.SetPercentCallback(MakeMemberCallback(this, &CGameLauncherWnd::OnDownloadPercent));
  InitArchiveClient();
  // Banner rotation (timer 100); the panel keeps it from running twice.
  if (m_annWnd != nullptr) m_annWnd->StartBannerTimer();

  GetDownloaderKey();
  InitGameConfig();
  m_trayIcon.CreateTrayIcon(m_hWnd, kTrayIconId, product::kProductNameW, WM_TRAY_ICON);
  m_taskbarList = std::make_unique<CTaskbarList>();
  VLOG(L"主界面初始化完成，显示主窗口");
  PostEvent(L"launcher_mainInterface.start_launcher.wnd_end", "");
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  // Empty means no choice has been stored yet and becomes "true"; a stored "false" is kept.
  if (runtime->StartAfterGame().empty()) runtime->SetStartAfterGame(L"true");
  CompactJsonObject show;
  show.AddString("launcher_version", product::kLauncherVersion);
  show.AddInt("cost", NowMs() - m_startMs);
  PostEvent(L"launcher_mainInterface.show_launcher.show", show.Text());
  StartCloudConfiguration();
}

// Only a picture that decodes starts the timer. On failure nothing is changed, and the default
// already on screen stays.
uint32_t CGameLauncherWnd::RecordedBackgroundThread(CGameLauncherWnd* wnd) {
  const std::wstring path = CGameCilentRuntime::GetInstance()->BgImagePath();
  if (!UsableBackground(path)) {
    VLOG(L"设置默认背景图");
    return 0;
  }
  VLOG(L"设置背景图: " + path);
  SetTimer(wnd->m_hWnd, kBackgroundTimer, 1);
  return 0;
}

void CGameLauncherWnd::OnCloudConfigReady() { RunNetTryConfiguration(); }

void CGameLauncherWnd::StartCloudConfiguration() {
  if (!m_options.backgroundServices) return;
  CCloudConfiguration& cloud = CCloudConfiguration::GetInstance();
  // The callback is set before the request, so an answer that comes quickly still finds it.
  cloud.SetCallback([this] { OnCloudConfigReady(); });
  cloud.GetVCCloudConf(product::kGameNumber);
}

LRESULT CGameLauncherWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // A double click on the title area is swallowed, so it does not maximise the window.
  if (msg == WM_NCLBUTTONDBLCLK) return 0;
  if (msg == WM_CLOSE) {
    ClosePass();
    // ClosePass clears m_mayClose when a dialog was still open. This WM_CLOSE then goes no
    // further, and the window outlives the dialog.
    if (!m_mayClose) return 0;
  }
  return WindowImplBase::HandleMessage(msg, wParam, lParam);
}

// Only signals and does not wait; JoinWorkers does the waiting. A normal close calls it from
// ClosePass and again from the destructor, so each step has to bear being repeated.
void CGameLauncherWnd::StopWorkers() {
  // The token first: a worker that sees one of the flags below finds it set.
  // Blocking requests and waits of the workers end on it; the game watches
  // end on its descriptor and leave the games running.
  m_threads.RequestStop();
  // Makes IsDownloadStopped answer true, which cancels the download, and makes OnDownloadPercent
  // drop further progress.
  m_stopFlag = 1;
  m_md5.m_stopDownload = true;
  m_downloader.Stop();
  StopRepairDownloader();
}

void CGameLauncherWnd::JoinWorkers() { m_threads.JoinAll(); }

// Stopping comes before joining, or the join would wait for work that nobody told to end. The join
// blocks the thread that handles messages, so a worker must not wait for that thread in turn.
void CGameLauncherWnd::ClosePass() {
  StopNetTry();
  StopWorkers();
  m_threads.EndActivity(PipelineThreads::kCheck);
  // The workers touch the controls: they end before the window goes.
  JoinWorkers();
  // Set before the dialogs are told to close, so code resuming after one of them, such as
  // CompareAllFileMd5, sees it and returns without touching the controls.
  m_closing = true;
  for (HWND dialog : {m_settingDlg, m_launcherUpdateDlg, m_errorDlg}) {
    if (dialog != nullptr && IsWindow(dialog)) {
      // One open dialog is enough to put off the close. The message is posted, so the dialog
      // handles it in its own loop after this pass has returned.
      m_mayClose = false;
      PostMessage(dialog, WM_CLOSE, 0, 0);
    }
  }
}

void CGameLauncherWnd::OnDownloadPercent(int percent) {
  // Posting hands the number to the window's thread. Once a stop is set no new progress is posted,
  // though a message already queued can still arrive.
  if (m_stopFlag.load() == 0) PostMessage(m_hWnd, WM_DOWNLOAD_PERCENT, static_cast<WPARAM>(percent), 0);
}

bool CGameLauncherWnd::IsDownloadStopped() { return m_stopFlag.load() != 0; }

void CGameLauncherWnd::SetTaskbarProgressState(int state) {
  if (m_taskbarList) m_taskbarList->SetProgressState(m_hWnd, state);
}

void CGameLauncherWnd::SetTaskbarProgressValue(uint64_t completed, uint64_t /*total*/) {
  // The value is a percentage measured against 100, so 42 fills 42 percent of the bar; a byte
  // count would not fit here.
  if (m_taskbarList) m_taskbarList->SetProgressValue(m_hWnd, completed, 100);
}

void CGameLauncherWnd::BringForward() {
  // A minimised window has to be restored, while a hidden one only needs showing.
  if (IsIconic(m_hWnd))
    SendMessage(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  else
    DuiLib::ShowWindow(m_hWnd, SW_SHOW);
  SetForegroundWindow(m_hWnd);
}

// noneKey names the skin text that stands in for the installed version when no game is installed.
// The second value comes from m_serverGameInfo, so the version answer has to be there first.
void CGameLauncherWnd::SetStepVersionText(const std::wstring& noneKey) {
  const std::wstring installed = InstalledVersion();
  const std::wstring text =
      FormatText(L"LUANCHER_UPDATE_VERSION",
                 {installed.empty() ? Text(noneKey.c_str()) : installed, Utf8ToUnicode(m_serverGameInfo.gameVersion)});
  lab_step->SetText(text);
}

void CGameLauncherWnd::WriteInstallRegistry(const std::wstring& folder) {
  CRegistry registry;
  const std::wstring key = product::kRegistryKeyW;
  // No separator is added between the two parts, so one of them has to bring it.
  const std::wstring exe = folder + Utf8ToUnicode(m_serverGameInfo.gameExe);
  const std::pair<const wchar_t*, std::wstring> values[2] = {{L"GameInstallPath", folder}, {L"GameEXEPath", exe}};
  for (const auto& value : values) {
    // Zero means the value was written. A failure is reported and the loop goes on, so one bad
    // value does not hold back the other.
    if (registry.WriteString(key, value.first, value.second) == 0) continue;
    CompactJsonObject ext;
    ext.AddString("path", UnicodeToUtf8(key));
    ext.AddString("key_value", UnicodeToUtf8(std::wstring(value.first) + L" : " + value.second));
    PostEvent(L"launcher_mainInterface.write_regedit.failed", ext.Text());
  }
}

void CGameLauncherWnd::OnAutoDownload() {
  // A hidden or disabled button means the download is not on offer now, so nothing is changed and
  // the reservation switches stay set.
  if (!btn_download->IsVisible() || !btn_download->IsEnabled()) return;
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  std::wstring folder = Utf8ToUnicode(runtime->AutoDownPath());
  runtime->SetGameSavePath(folder);
  {
    CConfigFile store;  // the settings file, saved when it goes
    store.SetValue("GAME", "gamesavepath", UnicodeToUtf8(folder));
  }
  WriteInstallRegistry(folder);
  choosepathHL->SetVisible(false);
  SetStepVersionText(L"NO_VERSION");
  lab_step->SetVisible(true);
  // Stands in for the user's click. The save folder is set first because package paths are built
  // from it.
  btn_download->Activate();
  // Both switches are cleared and saved after the start, so the automatic download is not asked
  // for again.
  runtime->SetEnableAutoDown(0);
  runtime->SetReserveGameSwitch(0);
  runtime->SaveFeatureDownConfig();
}
