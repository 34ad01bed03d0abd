// The one-time update question after the game (see gameupdatepopdlg.h).
#include "gamelauncher/gameupdatepopdlg.h"

#include "foundation/logger.h"
#include "gamelauncher/errormsgwnd.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "uikit/skinresourcemanager.h"

using namespace DuiLib;

// Asks the player whether to install a waiting game update and starts the download on a yes. The
// main window creates the dialog here, runs it modally and frees it when ShowGameUpdatePopup
// returns. Clicks reach the two answers through a map from control to handler, filled in
// InitWindow.
std::unique_ptr<CGameUpdatePopDlg> ShowGameUpdatePopDlg(CGameLauncherWnd* owner) {
  if (owner == nullptr) return nullptr;
  auto dlg = std::make_unique<CGameUpdatePopDlg>(owner);
  dlg->Create(owner->GetHWND(), GetSkinResourceManager()->LookupText(L"HINT").c_str(), WS_VISIBLE | WS_OVERLAPPEDWINDOW,
              WS_EX_WINDOWEDGE);
  if (dlg->GetHWND() == nullptr) return nullptr;
  return dlg;
}

LRESULT CGameUpdatePopDlg::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return DialogHandleMessage(*this, msg, wParam, lParam);
}

void CGameUpdatePopDlg::InitWindow() {
  VLOG(L"初始化下载器更新界面");
  btnCancel = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"btnCancel"));
  btnUpdate = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"btnUpdate"));
  m_tab = dynamic_cast<CTabLayoutUI*>(m_pm.FindControl(L"tabdlg"));
  if (m_tab != nullptr) m_tab->SelectItem(0);
  // The handlers capture this, which holds because the map is a member and goes with the dialog.
  if (btnCancel != nullptr) m_handlers[btnCancel] = [this] { OnCancleBtn(); };
  if (btnUpdate != nullptr) m_handlers[btnUpdate] = [this] { OnOkBtn(); };
  AddNotifyHandler(L"click", [this](TNotifyUI& msg) { OnClick(msg); });
  CenterWindow();
}

void CGameUpdatePopDlg::OnClick(TNotifyUI& msg) {
  // A click from a control without a handler is ignored; operator[] would insert an empty
  // function, and calling that throws.
  auto it = m_handlers.find(msg.pSender);
  if (it != m_handlers.end()) it->second();
}

void CGameUpdatePopDlg::OnOkBtn() {
  VLOG(L"更新弹窗确认更新");
  CGameLauncherWnd::ReportEvent(L"launcher_mainInterface.game_update_dlg.click", L"launcher_mainInterface", "null");
  if (m_owner != nullptr) {
    m_owner->m_allowUpdate = 0;
    m_owner->StartDownload(1);
  }
  Close(1);
}

void CGameUpdatePopDlg::OnCancleBtn() {
  VLOG(L"退出更新弹窗");
  CGameLauncherWnd::ReportEvent(L"launcher_mainInterface.game_update_dlg.cancel", L"launcher_mainInterface", "null");
  Close(1);
}

void CGameLauncherWnd::ShowGameUpdatePopup() {
  std::unique_ptr<CGameUpdatePopDlg> popup = ShowGameUpdatePopDlg(this);
  // Leaving before plugin_wnd is shown keeps it from staying visible when no dialog could be
  // created; otherwise it is visible just while the modal loop runs.
  if (!popup) return;
  plugin_wnd->SetVisible(true);
  popup->ShowModal();
  plugin_wnd->SetVisible(false);
}
