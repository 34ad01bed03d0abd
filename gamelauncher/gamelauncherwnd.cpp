// Main window: construction, controls, forwarding, close sequence, private
// messages and timers.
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

const char* const kFunc = "CGameLauncherWnd::HandleCustomMessage";

std::unique_ptr<CGameLauncherWnd>& Instance() {
  static std::unique_ptr<CGameLauncherWnd> instance;
  return instance;
}

// The window the dialogs report through (the first one alive; tests make their own).
std::atomic<CGameLauncherWnd*> g_liveWindow{nullptr};

// The recorded background when it decodes. One that does not (a file an
// earlier run kept) is removed and forgotten, so no later start tries it.
std::wstring UsableBackground() {
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  const std::wstring path = runtime->BgImagePath();
  if (path.empty() || !IsFileReadable(path)) return L"";
  if (CPaintManagerUI::LoadDiskImage(path)) return path;
  VLOG(L"背景图无法解码，已删除：" + path);
  ForceDeleteFile(path);
  runtime->SetBgImagePath(L"");
  runtime->SaveConfig();
  return L"";
}

// Dot counters of timers 21 and 24: process-wide, never reset.
int g_dots21 = 0;
int g_dots24 = 0;

std::wstring SpeedText(double speed, bool repair) {
  const wchar_t* units[3] = {repair ? L"%.2lfMB/s" : L"%.2lfMb/s", repair ? L"%.2lfKB/s" : L"%.2lfKb/s",
                             repair ? L"%.2lfB/s" : L"%.2lfb/s"};
  if (speed > 1048576) return FormatWString(units[0], speed / 1048576);
  if (speed > 1024) return FormatWString(units[1], speed / 1024);
  return FormatWString(units[2], speed);
}

}  // namespace

CGameLauncherWnd* CGameLauncherWnd::GetInstance(LauncherWindowOptions options) {
  if (!Instance()) Instance() = std::make_unique<CGameLauncherWnd>(std::move(options));
  return Instance().get();
}

void CGameLauncherWnd::DestroyInstance() { Instance().reset(); }

CGameLauncherWnd::CGameLauncherWnd(LauncherWindowOptions options)
    : m_threads(options.pipelineThreads), m_options(std::move(options)) {
  CGameLauncherWnd* none = nullptr;
  g_liveWindow.compare_exchange_strong(none, this);
  for (const char* key : {"api_host_1", "api_host_2", "api_host_3"}) {
    m_apiHosts.push_back(Utf8ToUnicode(GetDeployValue("SERVICE", key)));
  }
}

CGameLauncherWnd::~CGameLauncherWnd() {
  StopWorkers();
  JoinWorkers();
  CGameCilentRuntime::GetInstance()->SaveConfig();
  if (m_options.backgroundServices) {
    CCloudConfiguration::GetInstance().SetCallback(nullptr);
    CCloudConfiguration::GetInstance().Shutdown();
  }
  if (IsWindow(m_hWnd)) RemoveProp(m_hWnd, L"CGameLauncherWnd");
  m_trayIcon.DeleteTrayIcon();
  CGameLauncherWnd* self = this;
  g_liveWindow.compare_exchange_strong(self, nullptr);
}

void CGameLauncherWnd::ReportEvent(const std::wstring& eventId, const std::wstring& page, const std::string& ext) {
  if (CGameLauncherWnd* wnd = g_liveWindow.load()) {
    wnd->PostEvent(eventId, ext, page);
    return;
  }
  CCountData::GetInstance().PostLogData_New(true, eventId, page, ext);
}

void CGameLauncherWnd::PostEvent(const std::wstring& eventId, const std::string& ext, const std::wstring& page) {
  if (m_options.eventSink) {
    m_options.eventSink(eventId, page, ext);
    return;
  }
  CCountData::GetInstance().PostLogData_New(true, eventId, page, ext);
}

int64_t CGameLauncherWnd::NowMs() const {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::wstring CGameLauncherWnd::Text(const wchar_t* key) const { return GetSkinResourceManager()->LookupText(key); }

std::wstring CGameLauncherWnd::InstalledVersion() const { return CGameCilentRuntime::GetInstance()->GameVersion(); }

void CGameLauncherWnd::OnFinalMessage(HWND hwnd) {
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
  handled = false;
  return 0;
}

void CGameLauncherWnd::InitWindow() {
  PostEvent(L"launcher_mainInterface.start_launcher.init_wnd", "");
  VLOG(L"初始化主窗口");
  SetProp(m_hWnd, L"CGameLauncherWnd", 1);
  if (cairo_surface_t* icon = CPaintManagerUI::GetImage(L"img/icon_130.png")) {
    GetBackend().SetIcon(m_hWnd, icon);
    cairo_surface_destroy(icon);
  }
  CenterWindow();

  auto find = [this](const wchar_t* name) { return m_pm.FindControl(name); };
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
      m_controlsMissing = true;
      return;
    }
  }
  webPayBtn->SetVisible(false);
  mobiletips->SetVisible(false);
  btn_cannotdown->SetEnabled(false);
  repair_detail->SetVisible(false);
  root = find(L"root");

  const std::wstring background = root != nullptr ? UsableBackground() : L"";
  if (!background.empty()) {
    root->SetAttribute(L"bkimage", MakeImageAttribute(background));
    VLOG(L"设置背景图: " + background);
  } else {
    VLOG(L"设置默认背景图");
  }
  InvalidateWindow(m_hWnd);
  SetWindowStyle(m_hWnd, GetWindowStyle(m_hWnd) & ~WS_THICKFRAME);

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
  if (runtime->StartAfterGame().empty()) runtime->SetStartAfterGame(L"true");
  CompactJsonObject show;
  show.AddString("launcher_version", product::kLauncherVersion);
  show.AddInt("cost", NowMs() - m_startMs);
  PostEvent(L"launcher_mainInterface.show_launcher.show", show.Text());
  StartCloudConfiguration();
}

void CGameLauncherWnd::OnCloudConfigReady() { RunNetTryConfiguration(); }

void CGameLauncherWnd::StartCloudConfiguration() {
  if (!m_options.backgroundServices) return;
  CCloudConfiguration& cloud = CCloudConfiguration::GetInstance();
  cloud.SetCallback([this] { OnCloudConfigReady(); });
  cloud.GetVCCloudConf(6828);
}

LRESULT CGameLauncherWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCLBUTTONDBLCLK) return 0;
  if (msg == WM_CLOSE) {
    ClosePass();
    if (!m_mayClose) return 0;
  }
  return WindowImplBase::HandleMessage(msg, wParam, lParam);
}

void CGameLauncherWnd::StopWorkers() {
  // The token first: a worker that sees one of the flags below finds it set.
  // Blocking requests and waits of the workers end on it; the game watches
  // end on its descriptor and leave the games running.
  m_threads.RequestStop();
  m_stopFlag = 1;
  m_md5.m_stopDownload = true;
  m_downloader.Stop();
  StopRepairDownloader();
}

void CGameLauncherWnd::JoinWorkers() { m_threads.JoinAll(); }

void CGameLauncherWnd::ClosePass() {
  StopNetTry();
  StopWorkers();
  m_threads.EndActivity(PipelineThreads::kCheck);
  // The workers touch the controls: they end before the window goes.
  JoinWorkers();
  m_closing = true;
  for (HWND dialog : {m_settingDlg, m_launcherUpdateDlg, m_errorDlg}) {
    if (dialog != nullptr && IsWindow(dialog)) {
      m_mayClose = false;
      PostMessage(dialog, WM_CLOSE, 0, 0);
    }
  }
}

void CGameLauncherWnd::OnDownloadPercent(int percent) {
  if (m_stopFlag.load() == 0) PostMessage(m_hWnd, WM_DOWNLOAD_PERCENT, static_cast<WPARAM>(percent), 0);
}

bool CGameLauncherWnd::IsDownloadStopped() { return m_stopFlag.load() != 0; }

void CGameLauncherWnd::SetTaskbarProgressState(int state) {
  if (m_taskbarList) m_taskbarList->SetProgressState(m_hWnd, state);
}

void CGameLauncherWnd::SetTaskbarProgressValue(uint64_t completed, uint64_t /*total*/) {
  if (m_taskbarList) m_taskbarList->SetProgressValue(m_hWnd, completed, 100);
}

void CGameLauncherWnd::BringForward() {
  if (IsIconic(m_hWnd))
    SendMessage(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  else
    DuiLib::ShowWindow(m_hWnd, SW_SHOW);
  SetForegroundWindow(m_hWnd);
}

void CGameLauncherWnd::SetStepVersionText(const std::wstring& noneKey) {
  const std::wstring installed = InstalledVersion();
  const std::wstring text =
      FormatText(L"LUANCHER_UPDATE_VERSION",
                 {installed.empty() ? Text(noneKey.c_str()) : installed, Utf8ToUnicode(m_serverGameInfo.gameVersion)});
  lab_step->SetText(text);
}

LRESULT CGameLauncherWnd::HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = false;
  if (m_controlsMissing) return 0;
  if (msg == WM_TIMER) {
    OnTimer(msg, wParam, lParam, handled);
  } else if (msg == WM_TRAY_ICON) {
    if (lParam == WM_LBUTTONUP) {
      DuiLib::ShowWindow(m_hWnd, SW_SHOW);
      if (IsIconic(m_hWnd)) SendMessage(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
      SetForegroundWindow(m_hWnd);
    } else if (lParam == WM_RBUTTONUP) {
      POINT point;
      GetCursorPos(point);
      ShowTrayMenu(point.x, point.y);
    }
    return 0;
  } else if (msg >= WM_USER + 104 && msg <= WM_USER + 139) {
    switch (msg) {
      case WM_LAUNCHER_UPDATE_FOUND:
        ShowLauncherUpdateDlg();
        break;
      case WM_LOCAL_PACKAGE_MD5_DONE:
        GetFilesMd52();
        break;
      case WM_PACKAGE_SIZE_READY:
        OfferFullPackage();
        break;
      case WM_DOWNLOAD_PERCENT: {
        const int percent = static_cast<int>(wParam);
        label_perent->SetText(FormatWString(L"%d%%", percent));
        down_progress->SetValue(percent);
        SetTaskbarProgressValue(static_cast<uint64_t>(percent), 100);
        label_speed->SetText(SpeedText(m_downloader.GetSpeed(), false));
        label_time->SetText(m_downloader.GetRemainingTimeText());
        break;
      }
      case WM_UNCOMPRESS_PERCENT: {
        // A late message after the run was reset has nothing to divide by.
        if (m_packageCount <= 0) break;
        const int64_t overall =
            std::min<int64_t>((static_cast<int64_t>(wParam) + int64_t{m_extractedCount} * 100) / m_packageCount, 100);
        // The library reports many times per percent; a pass that changes
        // nothing shown must not repaint the window (it competes with the
        // extraction for the CPU).
        const std::wstring text = FormatText(L"UNCOMPRESS_ING", {static_cast<int>(overall)});
        if (uncompress_progress->GetValue() != overall) uncompress_progress->SetValue(static_cast<int>(overall));
        if (label_uncompress->GetText() != text) label_uncompress->SetText(text);
        break;
      }
      case WM_UNCOMPRESS_DONE:
        UncompressSuccess();
        break;
      case WM_UNCOMPRESS_FAILED: {
        const double needed = m_uncompressSize / 1048576;
        double freeMiB = 0;
        const std::wstring folder = CGameCilentRuntime::GetInstance()->GameSavePath();
        // Free space of the folder or of its nearest existing parent; unknown
        // space gives the general text.
        std::wstring probe = folder;
        while (!probe.empty() && !IsDirectoryExist(probe)) {
          const size_t slash = probe.find_last_of(L'/', probe.size() > 1 ? probe.size() - 2 : 0);
          probe = slash == std::wstring::npos ? L"" : probe.substr(0, slash + 1);
        }
        const bool freeKnown = !probe.empty() && GetDiskFreeSpaceGB(probe, freeMiB) >= 0;
        if (freeKnown && needed > freeMiB) {
          ShowErrorDialog(Text(L"HINT_INSTALL"), FormatText(L"GAME_INSTALL_FILE_FAILED_EXCEPTION", {needed}), true,
                          false, false);
        } else {
          ShowErrorDialog(Text(L"HINT"), Text(L"GAME_INSTALL_FILE_EXCEPTION"), true, false, false);
        }
        break;
      }
      case WM_PACKAGE_DOWNLOADED:
        DownloadSuccess();
        break;
      case WM_PACKAGE_MD5_READY:
        CompareAllFileMd5();
        break;
      case WM_PACKAGE_DOWNLOAD_FAILED:
        OnCancleDownloadBtnClick();
        btn_continuedownload->SetEnabled(true);
        m_allowUpdate = 1;
        m_threads.EndActivity(PipelineThreads::kPackage);
        ShowErrorDialog(Text(L"COMMON_DOWNLOAD_ERROR"), m_downloadErrorText, false, false, false);
        SetTaskbarProgressState(TBPF_ERROR);
        break;
      case WM_VERSION_CHECK_FAILED:
        ShowErrorDialog(L"", FormatText(L"CANT_SEND_HTTP_CONNECT", {static_cast<int>(lParam)}), false, true, false);
        break;
      case WM_RUN_VERSION_CHECK:
      case WM_RECHECK_AFTER_GAME:
        InitGameConfig();
        break;
      case WM_TRAY_COMMAND:
        if (wParam == 1) {
          VLOGF(kFunc, L"点击托盘退出按钮");
          PostMessage(m_hWnd, WM_CLOSE, 1, 0);
        } else if (wParam == 2) {
          VLOGF(kFunc, L"点击托盘显示主窗口按钮");
          DuiLib::ShowWindow(m_hWnd, SW_SHOW);
          if (IsIconic(m_hWnd)) {
            SendMessage(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
            SetForegroundWindow(m_hWnd);
          }
        }
        break;
      case WM_START_REPAIR:
        OnRepairGame();
        break;
      case WM_REPAIR_SCAN_PROGRESS:
        if (lParam > 0) {
          uncompress_progress->SetValue(
              static_cast<int>(std::min<int64_t>(static_cast<int64_t>(wParam) * 100 / lParam, 100)));
          label_repair_game->SetText(FormatWString(L"%ls %d / %d ", m_repairScanText.c_str(), static_cast<int>(wParam),
                                                   static_cast<int>(lParam)));
        }
        break;
      case WM_REPAIR_SCAN_DONE:
        OnDownloadRepairFiles();
        break;
      case WM_REPAIR_PROGRESS_TEXT: {
        auto* text = reinterpret_cast<std::wstring*>(wParam);
        if (text != nullptr) label_repair_size->SetText(*text);
        delete text;
        break;
      }
      case WM_REPAIR_PERCENT:
        label_perent->SetText(FormatWString(L"%d%%", static_cast<int>(wParam)));
        down_progress->SetValue(static_cast<int>(wParam));
        SetTaskbarProgressValue(wParam, 100);
        break;
      case WM_REPAIR_SPEED: {
        if (lParam < 0) return 0;
        label_speed->SetText(SpeedText(static_cast<double>(wParam), true));
        const int64_t seconds = lParam;
        const int64_t hours = seconds / 3600;
        if (hours <= 24) {
          label_time->SetText(FormatWString(L"%02d:%02d:%02d", static_cast<int>(hours),
                                            static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60)));
        } else {
          label_time->SetText(Text(L"TIME_OVER_ONEDAY"));
        }
        break;
      }
      case WM_REPAIR_RESULT:
        m_repairDownloadActive = false;
        m_threads.EndActivity(PipelineThreads::kRepair);
        if (lParam != 0) {
          ResetProgressUi(false);
          ShowErrorDialog(Text(L"ASSET_REPAIR"), Text(L"ASSET_REPAIR_DOWNLOAD_FAILD"), false, true, true);
        } else {
          CompactJsonObject view;
          view.AddInt("type", 1);
          view.AddInt("cost", NowMs() - m_startMs);
          PostEvent(L"repaire_game_files.windows.view", view.Text(), L"repaire_game_files");
          ShowErrorDialog(Text(L"ASSET_REPAIR"), Text(L"ASSET_REPAIR_DONE"), false, false, false);
          CompactJsonObject done;
          done.AddInt("type", 1);
          done.AddInt("cost", NowMs() - m_startMs);
          PostEvent(L"repaire_game_files.complete.click", done.Text(), L"repaire_game_files");
          ResetProgressUi(true);
          VLOGF(kFunc, L"显示开始游戏按钮");
        }
        break;
      case WM_REPAIR_ITEM_FAILED:
        m_repairDownloadActive = false;
        m_threads.EndActivity(PipelineThreads::kRepair);
        ResetProgressUi(false);
        ShowErrorDialog(Text(L"ASSET_REPAIR"), Text(L"ASSET_REPAIR_DOWNLOAD_FAILD"), false, true, true);
        break;
      case WM_REPAIR_ITEM_DONE:
        ++m_repairDoneCount;
        label_repair_num->SetText(
            FormatWString(L"%d / %d ", m_repairDoneCount, static_cast<int>(m_repairFiles.size())));
        if (m_repairDoneCount == static_cast<int32_t>(m_repairFiles.size())) {
          down_progress->SetValue(100);
          SetTaskbarProgressValue(100, 100);
        }
        break;
      case WM_REPAIR_CONFIG_FAILED:
        label_repair_game->SetVisible(false);
        uncompress_progress->SetValue(0);
        uncompress_progress->SetVisible(false);
        m_allowUpdate = 1;
        m_threads.EndActivity(PipelineThreads::kRepair);
        ShowOnlyButton(btn_startgame);
        ShowErrorDialog(Text(L"ASSET_REPAIR"), Text(L"ASSET_REPAIR_CONFIG_FAILD"), false, true, true);
        break;
      case WM_SHOW_MOBILE_GUIDE:
        if (const DownloadAppInfo app = GetDownloadApp(); app.enable) {
          CompactJsonObject ext;
          ext.AddString("id", app.id);
          ext.AddString("url", app.href);
          ext.AddInt("cost", NowMs() - m_startMs);
          PostEvent(L"launcher_resourceNew.mobileGame_downloadGuide.show", ext.Text(), L"launcher_resourceNew");
        }
        mobiletips->SetVisible(false);
        break;
      case WM_PAY_IMAGE_READY: {
        const WebPayInfo pay = GetWebPay();
        const std::wstring path = Utf8ToUnicode(pay.localPath);
        if (!path.empty() && IsFileReadable(path)) {
          const std::wstring image = MakeImageAttribute(path);
          webPayBtn->SetAttribute(L"normalimage", image);
          webPayBtn->SetAttribute(L"hotimage", image);
          webPayBtn->SetAttribute(L"pushedimage", image);
          webPayBtn->SetVisible(true);
          CompactJsonObject ext;
          ext.AddString("id", pay.id);
          ext.AddString("url", pay.href);
          ext.AddString("img_url", pay.imgUrl);
          ext.AddInt("cost", NowMs() - m_startMs);
          PostEvent(L"launcher_resourceNew.webpay.show", ext.Text(), L"launcher_resourceNew");
        }
        break;
      }
      case WM_AUTO_UPDATE: {
        VLOGF(kFunc, L"触发自动点击开始更新按钮");
        CompactJsonObject ext;
        ext.AddString("game_version", UnicodeToUtf8(InstalledVersion()));
        ext.AddString("game_updateVersion", m_serverGameInfo.gameVersion);
        ext.AddInt("cost", NowMs() - m_startMs);
        ext.AddString("type", "auto");
        PostEvent(L"launcher_mainInterface.game_update.click", ext.Text());
        m_allowUpdate = 0;
        StartUpdateDownload();
        break;
      }
      case WM_SHOW_UPDATE_POPUP: {
        CompactJsonObject ext;
        ext.AddInt("cost", NowMs() - m_startMs);
        PostEvent(L"launcher_mainInterface.game_update_dlg.show", ext.Text());
        ShowGameUpdatePopup();
        break;
      }
      case WM_AUTO_EXECUTE: {
        CControlUI* button = m_autoExecuteBtn.load();
        if (button != nullptr && CanAutoExecuteStart() && button->IsShown()) {
          VLOGF(kFunc, L"即将自动触发按钮，按钮：" + button->GetName());
          m_autoClick = true;
          // A hidden or disabled button refuses: the flag must not outlive it.
          if (!button->Activate()) m_autoClick = false;
        }
        m_autoExecuteBtn.exchange(nullptr);
        break;
      }
      case WM_SHOW_RESERVATION:
        choosepathHL->SetVisible(false);
        if (InstalledVersion().empty()) {
          ShowOnlyButton(btn_featuredown);
          SetFeatureDownBtnText(CGameCilentRuntime::GetInstance()->ReserveGameSwitch() == 1 ? Text(L"RESERVERED_GAME")
                                                                                            : Text(L"RESERVER_GAME"));
        }
        break;
      case WM_AUTO_DOWNLOAD:
        OnAutoDownload();
        break;
      default:
        break;
    }
  } else {
    // Not ours: forwarded below.
  }
  handled = ForwardToPanels(msg, wParam, lParam);
  return 0;
}

LRESULT CGameLauncherWnd::OnTimer(UINT, WPARAM wParam, LPARAM, bool& handled) {
  handled = false;
  switch (wParam) {
    case kBannerTimer:
      AdvanceBanner();
      break;
    case kCheckingDotsTimer:
    case kMd5DotsTimer: {
      int& counter = wParam == kCheckingDotsTimer ? g_dots21 : g_dots24;
      static const wchar_t* const kDots[3] = {L"...", L".", L".."};
      label_compremd5->SetText(CheckingText() + kDots[counter % 3]);
      ++counter;
      break;
    }
    case kBackgroundTimer:
      KillTimer(m_hWnd, kBackgroundTimer);
      if (root != nullptr) {
        root->SetAttribute(L"bkimage", MakeImageAttribute(CGameCilentRuntime::GetInstance()->BgImagePath()));
      }
      InvalidateWindow(m_hWnd);
      VLOGF("CGameLauncherWnd::OnTimer", L"设置背景图");
      break;
    case kLocalCheckTimer:
      KillTimer(m_hWnd, kLocalCheckTimer);
      KillTimer(m_hWnd, kCheckingDotsTimer);
      SetTimer(m_hWnd, kMd5DotsTimer, GetTimings().checkingDotsMs);
      SetCheckingText(Text(L"COMPARE_MD5"));
      CompareGameVersion();
      break;
    case kDownloadDetailTimer: {
      const double speed = m_downloader.GetSpeed();
      if (speed > -0.0000001 && speed < 0.000001) break;
      CompactJsonObject ext;
      ext.AddString("game_version", UnicodeToUtf8(InstalledVersion()));
      ext.AddString("install_speed", FormatString("%.2lfKb/s", speed / 1024));
      ext.AddString("install_rate", UnicodeToUtf8(label_perent->GetText()));
      ext.AddString("time_remain", FormatString("%.0lf", m_downloader.GetRemainingSeconds()));
      ext.AddInt("cost", NowMs() - m_startMs);
      PostEvent(L"launcher_mainInterface.gameDownload_detail.api", ext.Text());
      break;
    }
    default:
      break;
  }
  return 0;
}

void CGameLauncherWnd::WriteInstallRegistry(const std::wstring& folder) {
  CRegistry registry;
  const std::wstring key = product::kRegistryKeyW;
  const std::wstring exe = folder + Utf8ToUnicode(m_serverGameInfo.gameExe);
  const std::pair<const wchar_t*, std::wstring> values[2] = {{L"GameInstallPath", folder}, {L"GameEXEPath", exe}};
  for (const auto& value : values) {
    if (registry.WriteString(key, value.first, value.second) == 0) continue;
    CompactJsonObject ext;
    ext.AddString("path", UnicodeToUtf8(key));
    ext.AddString("key_value", UnicodeToUtf8(std::wstring(value.first) + L" : " + value.second));
    PostEvent(L"launcher_mainInterface.write_regedit.failed", ext.Text());
  }
}

void CGameLauncherWnd::OnAutoDownload() {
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
  btn_download->Activate();
  runtime->SetEnableAutoDown(0);
  runtime->SetReserveGameSwitch(0);
  runtime->SaveFeatureDownConfig();
}
