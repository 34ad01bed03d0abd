// Main window: what its notification-area icon and the tray menu's commands do to it.
#include "foundation/logger.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"

using namespace DuiLib;

// Turns clicks on the notification-area icon into showing the window or opening the tray menu at
// the cursor, and carries out the chosen menu command, 1 to close the window and 2 to show it.
void CGameLauncherWnd::OnTrayIcon(DuiLib::WPARAM /*wParam*/, DuiLib::LPARAM lParam) {
  if (lParam == WM_LBUTTONUP) {
    DuiLib::ShowWindow(m_hWnd, SW_SHOW);
    // A window can be shown yet still minimized, so SW_SHOW alone may leave it an icon; SC_RESTORE
    // brings it back.
    if (IsIconic(m_hWnd)) SendMessage(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    SetForegroundWindow(m_hWnd);
  } else if (lParam == WM_RBUTTONUP) {
    POINT point;
    GetCursorPos(point);
    ShowTrayMenu(point.x, point.y);
  }
}

void CGameLauncherWnd::OnTrayCommand(DuiLib::WPARAM wParam, DuiLib::LPARAM /*lParam*/) {
  if (wParam == 1) {
    VLOGF(kMessageLogName, L"点击托盘退出按钮");
    PostMessage(m_hWnd, WM_CLOSE, 1, 0);
  } else if (wParam == 2) {
    VLOGF(kMessageLogName, L"点击托盘显示主窗口按钮");
    DuiLib::ShowWindow(m_hWnd, SW_SHOW);
    if (IsIconic(m_hWnd)) {
      SendMessage(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
      SetForegroundWindow(m_hWnd);
    }
  }
}
