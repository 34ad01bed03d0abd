// Main window: the action button, the pipeline entry points, the install
// folder, the click dispatch, the game start with its automatic presses and
// the reservation button's state.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/machineid.h"
#include "foundation/productids.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/common/adparam.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/errormsgwnd.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/textformat.h"
#include "platform/folderpicker.h"
#include "platform/processstart.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {

// Hides the window to the tray; without a desktop tray it is iconified instead.
void HideToTray(HWND hwnd) { DuiLib::ShowWindow(hwnd, CTrayIcon::DesktopHasTray() ? SW_HIDE : SW_MINIMIZE); }

// Gives the bare JSON literal for AddRaw; passed through AddString, the flag would be sent as text
// instead of a boolean.
std::string Bool(bool value) { return value ? "true" : "false"; }
}  // namespace

// Changes visibility only. Whether the button can be pressed is left as it was, so callers that
// care call SetEnabled themselves. Null hides the whole set and skips the automatic download
// below.
void CGameLauncherWnd::ShowOnlyButton(CControlUI* button) {
  {
    // One switch under the kit lock, so no other thread sees two buttons or none between.
    std::lock_guard<std::recursive_mutex> kit(KitLock());
    // Every button sharing the action spot has to be in this list: one left out would stay on
    // screen beside the chosen one.
    for (CControlUI* each : {btn_download, btn_stopdownload, btn_continuedownload, btn_updategame, btn_stopupdate,
                             btn_startgame, btn_cannotdown, btn_featuredown}) {
      each->SetVisible(false);
    }
    if (button != nullptr) button->SetVisible(true);
  }
  if (button == nullptr) return;
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  // Offering the download button also starts it automatically, but only with automatic download
  // on, a reservation held and no version installed. The message is posted, not sent, so the
  // download begins from the message loop and not in the middle of the caller's work.
  if (button == btn_download && runtime->EnableAutoDown() == 1 && runtime->ReserveGameSwitch() == 1 &&
      InstalledVersion().empty()) {
    PostMessage(m_hWnd, WM_AUTO_DOWNLOAD, 0, 0);
  }
}

void CGameLauncherWnd::SetFeatureDownBtnText(const std::wstring& text) {
  if (btn_featuredown == nullptr) return;
  btn_featuredown->SetText(text);
  btn_featuredown->SetToolTip(text);
}

// The key is the hex MD5 of the machine's UUID followed directly by the registry value, in that
// order. It is cleared first, so a value that can't be read leaves an empty key and not the one
// from an earlier call.
void CGameLauncherWnd::GetDownloaderKey() {
  m_downloaderKey.clear();
  CRegistry registry;
  std::wstring value;
  uint32_t type = 0;
  if (registry.ReadString(product::kRegistryKeyW, L"downloader_key", value, type) == 0) {
    Md5 md5;
    md5.UpdateString(UnicodeToUtf8(GetSystemProductUuid() + value));
    m_downloaderKey = Utf8ToUnicode(md5.HexDigest());
  }
  VLOG(L"DownloaderKey:" + m_downloaderKey);
}

// Starts a version check: claims the check activity, wipes what the last check found, puts the
// window in its checking state and hands over to a worker. A refused claim returns before anything
// is touched, so the running work keeps its data.
void CGameLauncherWnd::InitGameConfig() {
  // One pipeline activity at a time: a check started over another check, a
  // package run or a repair would reset the members they work on.
  if (!m_threads.BeginActivity(PipelineThreads::kCheck)) {
    VLOG(m_threads.RunningActivity() == PipelineThreads::kCheck ? L"版本检查进行中，忽略"
                                                                : L"download or repair under way: check not started");
    return;
  }
  // The worker started at the end fills these again. Results kept from an earlier check would mix
  // with the new answer, for instance old mirrors with a new package URL.
  m_backgroundUrl.clear();
  m_serverGameInfo.Clear();
  m_packageUrl.clear();
  m_packageMd5.clear();
  m_localPackagePath.clear();
  m_localPackageMd5.clear();
  m_packageSize = m_uncompressSize = 0;
  m_mirrorUrls.clear();
  m_mirrorIndex = -1;
  m_isSdkDiff = false;
  m_downloadQueue.clear();
  m_downloadedList.clear();
  m_extractQueue.clear();
  m_packageRecords.clear();

  ShowOnlyButton(btn_startgame);
  // The start button stands in the action spot while the check runs, disabled so that the game
  // can't be launched before the outcome is known.
  btn_startgame->SetEnabled(false);
  down_progress->SetVisible(false);
  down_progress->SetValue(0);
  m_launcherVersion = GetFileVersionString(GetExePath());

  const std::wstring installed = InstalledVersion();
  // The second value is the latest version. It is NO_VERSION here because the server's answer was
  // cleared above.
  const std::wstring versionText = FormatText(
      L"LUANCHER_UPDATE_VERSION", {installed.empty() ? Text(L"NO_VERSION") : installed, Text(L"NO_VERSION")});
  CompactJsonObject init;
  init.AddString("version", UnicodeToUtf8(versionText));
  PostEvent(L"launcher_mainInterface.start_launcher.init_game_config", init.Text());
  VLOG(versionText);
  lab_step->SetText(versionText);

  label_remind->SetVisible(false);
  label_speed_text->SetVisible(false);
  label_speed->SetText(L"");
  label_time->SetText(L"");
  label_perent->SetText(L"");

  const std::wstring folder = CGameCilentRuntime::GetInstance()->GameSavePath();
  // Without a saved folder a default beside the launcher is only proposed in the edit field. It is
  // not stored until OnChoosePathOKBtnClick runs, which StartDownload calls while the saved path
  // is empty. The format puts no separator after the directory, so GetExeDirectory has to end in a
  // slash.
  if (folder.empty()) {
    const std::wstring defaultFolder = FormatWString(L"%ls%ls Game/", GetExeDirectory().c_str(), product::kAppIdW);
    game_path_edit->SetText(defaultFolder);
    lab_step->SetVisible(false);
    // The folder choice is kept off the screen when the launcher may press its buttons by itself.
    choosepathHL->SetVisible(!CanAutoExecuteStart());
    VLOG(L"游戏保存路径没确定，展示：" + defaultFolder);
    CompactJsonObject ext;
    ext.AddString("path", UnicodeToUtf8(defaultFolder));
    PostEvent(L"launcher_mainInterface.start_launcher.auto_game_path", ext.Text());
  } else {
    lab_step->SetVisible(true);
    choosepathHL->SetVisible(false);
    VLOG(L"游戏保存路径已经确认：" + folder);
    CompactJsonObject ext;
    ext.AddString("path", UnicodeToUtf8(folder));
    PostEvent(L"launcher_mainInterface.start_launcher.user_game_path", ext.Text());
  }

  label_compremd5->SetVisible(true);
  SetCheckingText(Text(L"LAUNCHER_CHECKING_POLICY"));
  // The text is read back through CheckingText, the locked accessor, because other threads can
  // change it. The two dots are the first frame until the timer takes over.
  label_compremd5->SetText(CheckingText() + L"..");
  SetTimer(m_hWnd, kCheckingDotsTimer, GetTimings().checkingDotsMs);
  // Started last: from here on the worker may write the members reset above, so no reset may move
  // below this line.
  StartWorker(PipelineThreads::kVersionCheck, &CGameLauncherWnd::InitGetHomePageThread);
}

void CGameLauncherWnd::CompareGameVersion() {
  VLOG(L"开始对比本地游戏文件");
  SetStepVersionText(L"COMMON_NONE");
  VLOG(lab_step->GetText());
  // The local files are hashed on a worker, which keeps the window responsive. The version line is
  // set first so that it doesn't depend on how fast the worker is.
  StartWorker(PipelineThreads::kLocalMd5, &CGameLauncherWnd::GetFileMD5Thread);
}

void CGameLauncherWnd::StartDownload(int isUpdate) {
  // No folder yet: the proposed one is confirmed first. That method stores the folder and, when it
  // holds no installed version, calls back with 0 and passes this test. An existing installation
  // there ends with the start or update button instead, so isUpdate is not carried over.
  if (CGameCilentRuntime::GetInstance()->GameSavePath().empty()) {
    OnChoosePathOKBtnClick();
    return;
  }
  // The head of the queue is only read, not removed. With an empty queue the URL of an earlier
  // call stays in use, and the error dialog below appears only when there is neither.
  if (!m_downloadQueue.empty()) m_currentUrl = Utf8ToUnicode(m_downloadQueue.front());
  if (!m_currentUrl.empty()) {
    // Claimed before any control changes, so a refused download leaves the screen as it was.
    if (!m_threads.BeginActivity(PipelineThreads::kPackage)) {
      VLOG(L"check or repair under way: download not started");
      return;
    }
    for (CControlUI* c : {label_remind, label_speed, label_speed_text, label_time, label_perent}) c->SetVisible(true);
    label_speed->SetText(L"0Kb/s");
    ShowOnlyButton(isUpdate != 0 ? btn_stopupdate : btn_stopdownload);
    // A pause leaves the flag at 1. It has to be back at 0 before the worker starts, or the new
    // download would begin with a stop request pending.
    m_stopFlag = 0;
    down_progress->SetVisible(true);
    StartWorker(PipelineThreads::kDownload, &CGameLauncherWnd::DownloadGameThread);
    return;
  }
  // The first flag makes this error end the launcher once the dialog closes; neither retry nor
  // repair is offered.
  ShowErrorDialog(Text(L"COMMON_DOWNLOAD_ERROR"), Text(L"TIP_DONWQUEUE_NOT_CONTENT"), true, false, false);
}

// Pauses whichever download is running, for both the stop-download and the stop-update button.
void CGameLauncherWnd::OnCancleDownloadBtnClick() {
  for (CControlUI* c : {label_remind, label_speed, label_speed_text, label_time, label_perent}) c->SetVisible(false);
  bool enableContinue;
  if (m_repairDownloadActive.load()) {
    PauseRepairDownloader();
    VLOG(L"下载暂停 不禁用继续下载");
    enableContinue = true;
  } else {
    VLOG(L"下载暂停 先禁用继续下载");
    // For a package download the pause is just a request through m_stopFlag, and its thread may
    // still be working when this returns. The continue button is therefore shown disabled, so that
    // a second download can't be asked for too early. A repair is paused directly and can continue
    // at once.
    enableContinue = false;
  }
  btn_continuedownload->SetEnabled(enableContinue);
  ShowOnlyButton(btn_continuedownload);
  m_stopFlag = 1;
}

void CGameLauncherWnd::OnContinueDownloadBtnClick() {
  for (CControlUI* c : {label_remind, label_speed, label_speed_text, label_time, label_perent}) c->SetVisible(true);
  label_speed->SetText(L"0Kb/s");
  label_time->SetText(L"--:--:--");
  // A paused repair goes on with its existing downloader, so no activity is claimed and no worker
  // is started here.
  if (m_repairDownloadActive.load()) {
    int64_t limit = 0;
    const std::wstring setting = CGameCilentRuntime::GetInstance()->SpeedLimit();
    if (!setting.empty()) {
      VLOG(L"处理设置限速：" + setting);
      // The setting is in KB/s and the downloader takes bytes: "512" gives 512 * 1024 = 524288.
      // The largest value SpeedLimitKBps returns, 2097151, gives 2147482624, which still fits a
      // signed 32-bit integer. An empty setting passes 0.
      limit = SpeedLimitKBps(setting) * 1024;
    }
    ResumeRepairDownloader(limit);
    ShowOnlyButton(btn_stopdownload);
    return;
  }
  // A paused package download is started anew on a worker, so it has to claim the activity again;
  // a check or repair may have begun in the meantime.
  if (!m_currentUrl.empty() && !m_threads.BeginActivity(PipelineThreads::kPackage)) {
    VLOG(L"check or repair under way: download not continued");
    return;
  }
  ShowOnlyButton(m_isUpdate == 1 ? btn_stopupdate : btn_stopdownload);
  if (!m_currentUrl.empty()) {
    m_stopFlag = 0;
    down_progress->SetVisible(true);
    StartWorker(PipelineThreads::kDownload, &CGameLauncherWnd::DownloadGameThread);
  }
}

// Brings the window back to its resting state after pipeline work. The caller decides through
// startEnabled whether the game may be started.
void CGameLauncherWnd::ResetProgressUi(bool startEnabled) {
  label_remind->SetVisible(false);
  label_speed_text->SetVisible(false);
  label_speed->SetText(L"");
  label_time->SetText(L"");
  label_perent->SetText(L"");
  down_progress->SetValue(0);
  // The casts are needed because a braced list in a range-for must have one element type, and the
  // two progress bars have a derived type.
  for (CControlUI* c : {static_cast<CControlUI*>(uncompress_progress), static_cast<CControlUI*>(down_progress),
                        label_uncompress, label_repair_game, repair_detail}) {
    c->SetVisible(false);
  }
  btn_startgame->SetEnabled(startEnabled);
  ShowOnlyButton(btn_startgame);
  // The counterpart of the click handlers, which set this to 0 when a download, an update or the
  // game starts.
  m_allowUpdate = 1;
  FlashWindow(m_hWnd, true);
  SetTaskbarProgressState(TBPF_NOPROGRESS);
}

// Install folder.

void CGameLauncherWnd::OnChoosePathBtnClick() {
  // Picking a folder only fills the edit field. Nothing is stored or created until
  // OnChoosePathOKBtnClick.
  const std::wstring current = game_path_edit->GetText();
  platform::FolderPickerRequest request;
  request.owner = m_hWnd;
  request.title = Text(L"SELECT_INSTALL_PATH");
  request.initialFolder = current;
  std::wstring chosen;
  // A cancelled or empty choice keeps the path already in the field.
  if (!platform::PickFolder(request, chosen) || chosen.empty()) return;
  while (chosen.size() > 1 && chosen.back() == L'/') chosen.pop_back();
  // The loop above stops at a single character, so the root arrives here as "/". Emptying it makes
  // the format below yield one leading slash instead of two; "/data/games/" becomes "/data/games"
  // and then gets the game's own subfolder.
  if (chosen == L"/") chosen.clear();
  const std::wstring folder = FormatWString(L"%ls/%ls Game/", chosen.c_str(), product::kAppIdW);
  game_path_edit->SetText(folder);
  VLOG(L"选择游戏安装路径：" + folder);
}

// Confirms the install folder: checks the space, creates and records the folder, then chooses
// between installing, starting and updating by the version found in it. Too little space returns
// before anything is created or saved.
void CGameLauncherWnd::OnChoosePathOKBtnClick() {
  const std::wstring folder = game_path_edit->GetText();
  // Free space of the folder, or of its nearest existing parent.
  std::wstring probe = folder;
  // The install folder usually doesn't exist yet, so the path is shortened until something does.
  // Searching from size - 2 skips a trailing slash: "/a/b/" becomes "/a/", then "/", which exists
  // and ends the loop. A relative name without a slash becomes empty, and the free space counts as
  // unknown.
  while (!probe.empty() && !IsDirectoryExist(probe)) {
    const size_t slash = probe.find_last_of(L'/', probe.size() > 1 ? probe.size() - 2 : 0);
    probe = slash == std::wstring::npos ? L"" : probe.substr(0, slash + 1);
  }
  double freeMiB = 0;
  const bool freeKnown = !probe.empty() && GetDiskFreeSpaceGB(probe, freeMiB) >= 0;
  const std::string& sizeText = m_serverGameInfo.packageUncompressSize;
  VLOG(L"安装所需空间：" + Utf8ToUnicode(sizeText));
  if (!sizeText.empty()) {
    char* end = nullptr;
    // strtoll sets errno on overflow but doesn't reset it on success, so an old ERANGE would make
    // a good number look out of range.
    errno = 0;
    const long long bytes = strtoll(sizeText.c_str(), &end, 10);
    // Rejects text without digits, trailing characters such as "12x", and values out of range. As
    // with unknown free space below, the check is then skipped and the installation goes on.
    if (end == sizeText.c_str() || *end != '\0' || errno == ERANGE) {
      VLOG(L"安装所需空间不是数字，跳过空间检查");
    } else if (!freeKnown) {
      VLOG(L"无法获取磁盘剩余空间，继续安装");
    } else {
      // Bytes to MiB, the unit of freeMiB: 5368709120 / 1048576 = 5120. Exactly as much free space
      // as required is enough.
      const double required = static_cast<double>(bytes) / 1048576.0;
      if (required > freeMiB) {
        const std::wstring message = FormatText(L"TIP_OUT_DISKSPACE", {required});
        ShowErrorDialog(Text(L"HINT_INSTALL"), message, false, false, false);
        VLOG(message);
        return;
      }
    }
  }
  CreateMultiLevelDirectory(folder);
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  // Has to be saved before StartDownload below, which comes straight back here while the saved
  // path is empty.
  runtime->SetGameSavePath(folder);
  WriteInstallRegistry(folder);
  std::wstring installed;
  // The chosen folder may already hold the game. Its own version file decides what happens next,
  // and replaces the version remembered for the previous folder.
  runtime->ReadGameVersionIni(installed, CGameCilentRuntime::GameVersionIniPath(folder));
  runtime->SetGameVersion(installed);
  runtime->SaveConfig();
  SetStepVersionText(L"NO_VERSION");
  lab_step->SetVisible(true);
  choosepathHL->SetVisible(false);
  if (installed.empty()) {
    StartDownload(0);
  } else if (installed == Utf8ToUnicode(m_serverGameInfo.gameVersion)) {
    btn_startgame->SetEnabled(true);
    ShowOnlyButton(btn_startgame);
  } else {
    ShowOnlyButton(btn_updategame);
  }
}

// Click dispatch.

std::string CGameLauncherWnd::VersionEventVersion() const {
  const std::wstring installed = InstalledVersion();
  // During a first installation there is no installed version, so the events carry the one being
  // downloaded.
  return installed.empty() ? m_serverGameInfo.gameVersion : UnicodeToUtf8(installed);
}

void CGameLauncherWnd::OnClick(TNotifyUI& msg) {
  // The branches below use the window's controls without null checks, so clicks are ignored when
  // the skin lacks one of them.
  if (m_controlsMissing) return;
  CControlUI* sender = msg.pSender;
  const char* func = "CGameLauncherWnd::OnClick";
  // Builds an event without sending it, so that the branch can post it before acting. The version
  // is reported with the progress bar's value and the milliseconds since the process started.
  auto rateEvent = [&](const wchar_t* id, const char* rateKey, const std::string& version) {
    CompactJsonObject ext;
    ext.AddString("game_version", version);
    ext.AddInt(rateKey, down_progress->GetValue());
    ext.AddInt("cost", NowMs() - m_startMs);
    return std::make_pair(std::wstring(id), ext);
  };
  if (sender == closebtn) {
    VLOGF(func, L"点击关闭按钮");
    const std::wstring closeType = CGameCilentRuntime::GetInstance()->CloseType();
    // No setting counts as "2", which closes the launcher; any other value keeps it running behind
    // the tray icon.
    if (closeType.empty() || closeType == L"2") {
      Close(1);
    } else {
      HideToTray(m_hWnd);
      m_trayIcon.CreateTrayIcon(m_hWnd, kTrayIconId, product::kProductNameW, WM_TRAY_ICON);
    }
  } else if (sender == minbtn) {
    VLOGF(func, L"点击最小化按钮");
    SendMessage(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (sender == setbtn) {
    VLOGF(func, L"点击设置按钮");
    OnSettingBtn();
  } else if (sender == btn_updategame) {
    VLOGF(func, L"点击开始更新按钮");
    CompactJsonObject ext;
    ext.AddString("game_version", UnicodeToUtf8(InstalledVersion()));
    ext.AddString("game_updateVersion", m_serverGameInfo.gameVersion);
    ext.AddInt("cost", NowMs() - m_startMs);
    ext.AddRaw("auto_update", Bool(m_autoClick));
    // OnAutoExecute sets the flag just before it presses the button. It is used up by this one
    // event, so that the next press by hand is reported as false.
    m_autoClick = false;
    PostEvent(L"launcher_mainInterface.game_update.click", ext.Text());
    // Cleared before the download starts, because the download thread writes this flag too and a
    // later store could overwrite its value.
    m_allowUpdate = 0;
    StartDownload(1);
  } else if (sender == btn_stopupdate) {
    VLOGF(func, L"点击停止更新按钮");
    CompactJsonObject ext;
    ext.AddString("game_version", UnicodeToUtf8(InstalledVersion()));
    ext.AddString("game_updateVersion", m_serverGameInfo.gameVersion);
    ext.AddInt("update_rate", down_progress->GetValue());
    ext.AddInt("cost", NowMs() - m_startMs);
    PostEvent(L"launcher_mainInterface.update_suspend.click", ext.Text());
    OnCancleDownloadBtnClick();
  } else if (sender == btn_download) {
    VLOGF(func, L"点击开始下载按钮");
    CompactJsonObject ext;
    ext.AddString("game_version", m_serverGameInfo.gameVersion);
    ext.AddRaw("auto_download", Bool(m_autoClick));
    m_autoClick = false;
    PostEvent(L"launcher_mainInterface.game_install.click", ext.Text());
    m_allowUpdate = 0;
    StartDownload(0);
  } else if (sender == btn_stopdownload) {
    VLOGF(func, L"点击停止下载按钮");
    auto event = rateEvent(L"launcher_mainInterface.install_suspend.click", "install_rate", VersionEventVersion());
    PostEvent(event.first, event.second.Text());
    OnCancleDownloadBtnClick();
  } else if (sender == btn_continuedownload) {
    VLOGF(func, L"点击继续下载按钮");
    auto event = rateEvent(L"launcher_mainInterface.install_continue.click", "install_rate", VersionEventVersion());
    PostEvent(event.first, event.second.Text());
    m_allowUpdate = 0;
    OnContinueDownloadBtnClick();
  } else if (sender == btn_startgame) {
    OnStartGameBtnClick(Utf8ToUnicode(m_serverGameInfo.gameExe));
  } else if (sender == btn_choosePath) {
    VLOGF(func, L"点击选择游戏安装路径按钮");
    OnChoosePathBtnClick();
  } else if (sender == mobiletips) {
    VLOGF(func, L"点击游戏获取提示");
    OnMobileTipsClick();
  } else if (sender == webPayBtn) {
    VLOGF(func, L"点击充值中心按钮");
    OnWebPayClick();
  } else if (sender == btn_featuredown) {
    OnFeatureDownClick();
  }
}

void CGameLauncherWnd::OnFeatureDownClick() {
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  // The button is a toggle: with a reservation held a click offers to cancel it, otherwise to make
  // one. Both ways save the switch, so the choice outlasts this run.
  if (runtime->ReserveGameSwitch() == 1) {
    std::unique_ptr<CErrorMsgWnd> box(
        ShowErrorMsgBox(this, Text(L"HINT"), Text(L"CANCEL_RESERVER_TIP"), Text(L"OK"), Text(L"CANCEL"), false));
    if (!box) return;
    // Visible only while the modal dialog is open. ShowModal blocks, so the line after it is what
    // hides the control again.
    plugin_wnd->SetVisible(true);
    box->ShowModal();
    plugin_wnd->SetVisible(false);
    // Closing the dialog in any other way keeps the reservation.
    if (box->GetResult() == kDialogConfirm) {
      PostEvent(L"launcher_mainInterface.reserved_cancel.click", "");
      runtime->SetReserveGameSwitch(0);
      SetFeatureDownBtnText(Text(L"RESERVER_GAME"));
      runtime->SaveFeatureDownConfig();
    }
    return;
  }
  if (RunReservationDialog()) {
    PostEvent(L"launcher_mainInterface.reserved_enable.click", "");
    runtime->SetReserveGameSwitch(1);
    runtime->SaveFeatureDownConfig();
    SetFeatureDownBtnText(Text(L"RESERVERED_GAME"));
  }
}

// Game start.

void CGameLauncherWnd::OnStartGameBtnClick(std::wstring program) {
  VLOG(L"点击开始游戏按钮");
  // One id per click, repeated in the click, create-process and result events so that they can be
  // matched. The later two measure their cost from m_clickMs, the click itself from the process
  // start.
  m_clickId = CreateGuidString();
  m_clickMs = NowMs();
  CompactJsonObject click;
  click.AddString("game_version", UnicodeToUtf8(InstalledVersion()));
  click.AddInt("cost", m_clickMs - m_startMs);
  click.AddString("click_id", m_clickId);
  click.AddRaw("auto_start", Bool(m_autoClick));
  m_autoClick = false;
  PostEvent(L"launcher_mainInterface.game_start.click", click.Text());

  const std::wstring folder = CGameCilentRuntime::GetInstance()->GameSavePath();
  const std::wstring path = folder + program;
  VLOG(L"游戏程序：" + path);
  // The program named by the server must stay inside the game folder.
  bool inside = !program.empty() && program[0] != L'/';
  // Walks the parts between slashes of either kind and refuses one that is exactly "..":
  // "bin/../../x" fails at its second part, while "a..b" passes because whole parts are compared.
  for (size_t start = 0; inside && start <= program.size();) {
    const size_t slash = program.find_first_of(L"/\\", start);
    const std::wstring part = program.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
    if (part == L"..") inside = false;
    if (slash == std::wstring::npos) break;
    start = slash + 1;
  }
  const std::string utf8 = UnicodeToUtf8(path);
  if (inside) {
    char resolvedFolder[PATH_MAX], resolvedPath[PATH_MAX];
    // The text check can't see symbolic links, so both paths are resolved and compared again. The
    // added slash matters: without it "/g/Game2/x" would count as inside "/g/Game". realpath also
    // fails when the file doesn't exist.
    inside = realpath(UnicodeToUtf8(folder).c_str(), resolvedFolder) != nullptr &&
             realpath(utf8.c_str(), resolvedPath) != nullptr &&
             std::string(resolvedPath).rfind(std::string(resolvedFolder) + "/", 0) == 0;
  }
  // A path outside the folder, a missing file and an unreadable one all end as -1 and show the
  // same not-found dialog.
  const int probe = inside ? open(utf8.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (probe < 0) {
    const std::wstring message = FormatText(L"TIP_STARTEXE_NOTFOUND", {path});
    VLOG(message);
    ShowErrorDialog(Text(L"TIPTITLE_START_ERROR"), message, false, false, false);
    return;
  }
  close(probe);

  CompactJsonObject api;
  api.AddInt("cost", NowMs() - m_clickMs);
  api.AddString("click_id", m_clickId);
  PostEvent(L"launcher_mainInterface.create_process.api", api.Text());
  pid_t pid = -1;
  const int error = platform::SpawnProcess(utf8, {utf8}, pid);
  // Set before the result is looked at, so a failed launch counts too: after the first attempt
  // CanAutoExecuteStart stays false and no button is pressed automatically again.
  m_gameStarted.exchange(true);
  CompactJsonObject result;
  result.AddInt("cost", NowMs() - m_clickMs);
  result.AddString("click_id", m_clickId);
  if (error != 0) {
    result.AddRaw("result", "false");
    PostEvent(L"launcher_mainInterface.game_process_result.api", result.Text());
    const std::wstring message = FormatText(L"START_ERROR_CODE", {error, path});
    VLOG(message);
    ShowErrorDialog(Text(L"TIPTITLE_START_ERROR"), message, false, false, false);
    return;
  }
  VLOG(L"游戏程序启动成功：" + path);
  result.AddRaw("result", "true");
  PostEvent(L"launcher_mainInterface.game_process_result.api", result.Text());
  HideToTray(m_hWnd);
  m_trayIcon.CreateTrayIcon(m_hWnd, kTrayIconId, product::kProductNameW, WM_TRAY_ICON);
  btn_startgame->SetEnabled(false);
  // A pidfd stays tied to this very process, whereas a pid can be reused after the game ends. On
  // failure syscall returns -1, which is also the value m_gameProcess uses for none.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  m_gameProcess = pidfd;
  m_gamePid = pid;
  m_allowUpdate = 0;
  // Comes after the three stores because the watch runs on its own thread and may write
  // m_allowUpdate; set later, the 0 could wipe out its value. The descriptor belongs to the watch
  // from here on and must not be closed in this method.
  StartGameWatch(pidfd, pid);
}

void CGameLauncherWnd::GameQuitCheckUpdate() {
  CRegistry registry;
  std::wstring exe;
  uint32_t type = 0;
  // Without the recorded program path other running copies can't be looked for, so no new check is
  // requested.
  if (registry.ReadString(product::kRegistryKeyW, L"GameEXEPath", exe, type) != 0) {
    CLogger::GetInstance().WriteW(1, __FILE__, __LINE__, __FUNCTION__, L"！！关闭游戏进程，但是读不到游戏进程路径！！");
    return;
  }
  // A second copy of the game still uses the files, so the check is left for later.
  if (IsProcessRunning(exe) != 0) {
    VLOG(L"游戏已经退出，但是还存在其他游戏进程");
    return;
  }
  VLOG(L"游戏已经退出，没有剩余游戏进程，执行自动更新检测");
  // Remembers that the coming check follows a game exit; PostPendingUpdatePop turns it into the
  // popup. Set before the message is posted so that its handler finds it.
  m_pendingUpdatePopup = true;
  btn_startgame->SetEnabled(false);
  PostMessage(m_hWnd, WM_RECHECK_AFTER_GAME, 0, 0);
}

void CGameLauncherWnd::PostPendingUpdatePop() {
  if (!m_pendingUpdatePopup) return;
  PostMessage(m_hWnd, WM_SHOW_UPDATE_POPUP, 0, 0);
  // One popup for each request: later calls do nothing until GameQuitCheckUpdate sets the flag
  // again.
  m_pendingUpdatePopup = false;
}

bool CGameLauncherWnd::CanAutoExecuteStart() {
  // Parameters given through SetAdExtParams take precedence over the process's own.
  const bool cafe = m_adExtParams ? m_adExtParams->IsInternetCafePackage() : IsInternetCafePackage();
  const bool started = m_gameStarted.load();
  VLOG(std::wstring(L"主界面获取是否能自动启动 是否网吧包:") + (cafe ? L"true" : L"false") + L" 是否启动过了游戏:" +
       (started ? L"true" : L"false"));
  return cafe && !started;
}

void CGameLauncherWnd::SetAutoExecuteBtn(CControlUI* button) {
  // The first button offered wins and stays until OnAutoExecute clears it, so later pipeline steps
  // can't replace it.
  if (m_autoExecuteBtn.load() != nullptr || button == nullptr || !CanAutoExecuteStart()) return;
  VLOG(L"设置自动执行按钮为：" + button->GetName());
  m_autoExecuteBtn.store(button);
}

void CGameLauncherWnd::OnAutoUpdate() {
  VLOGF(kMessageLogName, L"触发自动点击开始更新按钮");
  CompactJsonObject ext;
  ext.AddString("game_version", UnicodeToUtf8(InstalledVersion()));
  ext.AddString("game_updateVersion", m_serverGameInfo.gameVersion);
  ext.AddInt("cost", NowMs() - m_startMs);
  // This path reports the same event as a real click but doesn't pass through OnClick, so the type
  // field tells them apart and m_autoClick is not involved.
  ext.AddString("type", "auto");
  PostEvent(L"launcher_mainInterface.game_update.click", ext.Text());
  m_allowUpdate = 0;
  StartUpdateDownload();
}

void CGameLauncherWnd::OpenGameUpdatePopup() {
  CompactJsonObject ext;
  ext.AddInt("cost", NowMs() - m_startMs);
  PostEvent(L"launcher_mainInterface.game_update_dlg.show", ext.Text());
  ShowGameUpdatePopup();
}

void CGameLauncherWnd::OnAutoExecute() {
  CControlUI* button = m_autoExecuteBtn.load();
  // Checked again at the moment of pressing: since SetAutoExecuteBtn chose the button, the game
  // may have been started or the button replaced on screen.
  if (button != nullptr && CanAutoExecuteStart() && button->IsShown()) {
    VLOGF(kMessageLogName, L"即将自动触发按钮，按钮：" + button->GetName());
    // Has to be set before Activate, since the click handler reads it for its event.
    m_autoClick = true;
    // A hidden or disabled button refuses: the flag must not outlive it.
    if (!button->Activate()) m_autoClick = false;
  }
  // Cleared whether or not the press took place, so that a later step can choose a button again.
  m_autoExecuteBtn.exchange(nullptr);
}

void CGameLauncherWnd::ShowReservation() {
  choosepathHL->SetVisible(false);
  // Reserving makes sense only before the first installation; with a version installed the action
  // button stays as it is.
  if (InstalledVersion().empty()) {
    ShowOnlyButton(btn_featuredown);
    SetFeatureDownBtnText(CGameCilentRuntime::GetInstance()->ReserveGameSwitch() == 1 ? Text(L"RESERVERED_GAME")
                                                                                      : Text(L"RESERVER_GAME"));
  }
}
