// Main window: the dialogs it hosts over its mask (settings, self-update,
// reservation, message box) and the second close pass once one of them has ended.
#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/errormsgwnd.h"
#include "gamelauncher/featuredown/featuredownwgt.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/launcherupdatewnd.h"
#include "gamelauncher/settingdlg_host.h"
#include "gamelauncher/textformat.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"

using namespace DuiLib;

// Runs dialogs modally over the plugin_wnd mask, then acts on how they ended. While the settings,
// self-update or error dialog is up its handle sits in a member, which is reset afterwards so
// later code does not address a dead window. An update or error dialog first asks an open settings
// dialog to close. When m_closing is found set after one of these three ends, Close(1) runs again
// to carry on the close. Version checks and repairs are posted to the main window, so they start
// from its message queue and not inside the dialog's handler.
void CGameLauncherWnd::OnSettingBtn() {
  VLOG(L"展示设置弹框,允许更新状态：" + std::to_wstring(m_allowUpdate));
  plugin_wnd->SetVisible(true);
  const std::wstring exe = Utf8ToUnicode(m_serverGameInfo.gameExe);
  // An empty exe name must leave the path empty: the save folder alone would otherwise be looked
  // up as a process.
  const std::wstring program = exe.empty() ? L"" : CGameCilentRuntime::GetInstance()->GameSavePath() + exe;
  const bool gameRunning = !program.empty() && IsProcessRunning(program) != 0;
  SettingDialogOutcome outcome;
  // Update and repair are offered only while nothing else runs.
  const bool idle = m_threads.RunningActivity() == PipelineThreads::kIdle;
  RunSettingDialog(*this, m_allowUpdate != 0 && !gameRunning && idle, m_settingDlg, outcome);
  m_mayClose = true;
  m_settingDlg = nullptr;
  plugin_wnd->SetVisible(false);
  if (btn_featuredown->IsVisible() && InstalledVersion().empty()) PostMessage(m_hWnd, WM_SHOW_RESERVATION, 0, 0);
  VLOG(L"设置弹框已经关闭");
  // A restart comes first, and its flag is set before Close(1). Either closing branch drops the
  // changed settings handling and any update or repair request; if both of those were requested,
  // only the update is posted.
  if (outcome.restartRequested) {
    m_restartAfterClose = true;
    Close(1);
  } else if (m_closing) {
    Close(1);
  } else {
    if (outcome.configChanged) HandleSettingConfig();
    if (outcome.updateRequested)
      PostMessage(m_hWnd, WM_RUN_VERSION_CHECK, 0, 0);
    else if (outcome.repairRequested)
      PostMessage(m_hWnd, WM_START_REPAIR, 0, 0);
  }
}

void CGameLauncherWnd::ShowLauncherUpdateDlg() {
  if (m_settingDlg != nullptr && IsWindow(m_settingDlg)) {
    // WM_CLOSE is only posted, so the settings dialog still exists when the code goes on.
    // m_mayClose stays false here until a dialog's run ends and sets it back to true.
    m_mayClose = false;
    PostMessage(m_settingDlg, WM_CLOSE, 0, 0);
  }
  BringForward();
  const std::wstring versionText =
      FormatText(L"LUANCHER_UPDATE_VERSION", {m_launcherVersion, Utf8ToUnicode(m_serverGameInfo.launcherVersion)});
  CompactJsonObject ext;
  ext.AddString("launcher_version", UnicodeToUtf8(m_launcherVersion));
  ext.AddString("update_version", m_serverGameInfo.launcherVersion);
  ext.AddInt("cost", NowMs() - m_startMs);
  PostEvent(L"launcher_update.update_pop.show", ext.Text(), L"launcher_update");
  plugin_wnd->SetVisible(true);
  bool closeLauncher = false;
  {
    CLauncherUpdateWnd dialog(this, versionText, m_serverGameInfo.launcherUrls, m_serverGameInfo.launcherMd5,
                              m_startMs);
    dialog.Create(m_hWnd, Text(L"LAUNCHER_UPDATE").c_str(), WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
    // Stored before ShowModal, which returns only when the dialog has ended; the handle would be
    // of no use after that.
    m_launcherUpdateDlg = dialog.GetHWND();
    dialog.ShowModal();
    closeLauncher = dialog.CloseLauncher();
  }
  m_mayClose = true;
  m_launcherUpdateDlg = nullptr;
  plugin_wnd->SetVisible(false);
  if (m_closing || closeLauncher) Close(1);
}

void CGameLauncherWnd::ShowErrorDialog(std::wstring title, std::wstring message, bool exitAfter, bool retry,
                                       bool repair) {
  // Captures by reference and works out the cost on each call, so the retry event carries a later
  // time than the show event.
  auto event = [&] {
    CompactJsonObject ext;
    ext.AddString("title", UnicodeToUtf8(title));
    ext.AddString("value", UnicodeToUtf8(message));
    ext.AddRaw("bretry", retry ? "true" : "false");
    ext.AddInt("cost", NowMs() - m_startMs);
    return ext.Text();
  };
  PostEvent(L"launcher_mainInterface.download_error.show", event());
  if (m_settingDlg != nullptr && IsWindow(m_settingDlg)) {
    m_mayClose = false;
    PostMessage(m_settingDlg, WM_CLOSE, 0, 0);
  }
  BringForward();
  plugin_wnd->SetVisible(true);
  bool retryChosen = false;
  // A box can open over another one (a message handled inside the first box's
  // loop); the close pass must still find the one below once this one ends.
  const HWND below = m_errorDlg;
  {
    CErrorMsgWnd box;
    box.SetTexts(title, message, retry, false);
    box.Create(m_hWnd, Text(L"DLG_ERROR_POP").c_str(), WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
    m_errorDlg = box.GetHWND();
    box.ShowModal();
    retryChosen = box.RetryChosen();
  }
  m_mayClose = true;
  // If box B opens over box A, B ends by putting A's handle back and the mask stays up. When A
  // ends, nothing is below it, so the handle becomes null and the mask goes.
  m_errorDlg = below != nullptr && IsWindow(below) ? below : nullptr;
  if (m_errorDlg == nullptr) plugin_wnd->SetVisible(false);
  if (exitAfter) Close(1);
  // The return drops a retry choice, so no new check or repair is posted while the launcher is
  // closing.
  if (m_closing) {
    Close(1);
    return;
  }
  if (retryChosen) {
    PostMessage(m_hWnd, repair ? WM_START_REPAIR : WM_RUN_VERSION_CHECK, 0, 0);
    PostEvent(L"launcher_mainInterface.try_again.click", event());
  }
}

bool CGameLauncherWnd::RunReservationDialog() {
  CFeatureDownDlg dlg(this);
  dlg.Create(m_hWnd, Text(L"AUTO_DOWN_TIP_TITLE").c_str(), WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
  // If the window could not be created, the mask is never shown and the answer is whatever
  // m_result held after construction.
  if (dlg.GetHWND() != nullptr) {
    plugin_wnd->SetVisible(true);
    dlg.ShowModal();
    plugin_wnd->SetVisible(false);
  }
  return dlg.m_result == kDialogConfirm;
}
