// The tray icon's menu (see traywnd.h).
#include "gamelauncher/traywnd.h"

#include <algorithm>

#include "gamelauncher/gamelauncherwnd.h"
#include "uikit/messageloop.h"

using namespace DuiLib;

LRESULT CTrayWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_KILLFOCUS || (msg == WM_KEYDOWN && wParam == VK_ESCAPE)) Close(1);
  if (msg == WM_NCLBUTTONDBLCLK) return 0;
  return WindowImplBase::HandleMessage(msg, wParam, lParam);
}

void CTrayWnd::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

void CTrayWnd::InitWindow() {
  menu_open = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"menu_open"));
  menu_exit = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"menu_exit"));
}

void CTrayWnd::OnClick(TNotifyUI& msg) {
  // One entry per menu: a second press before the close arrives does nothing.
  if (m_command != 0) return;
  if (msg.pSender == menu_exit && menu_exit != nullptr) {
    m_command = 1;
    PostMessage(m_owner, WM_TRAY_COMMAND, 1, 0);
    Close(2);
  } else if (msg.pSender == menu_open && menu_open != nullptr) {
    m_command = 2;
    PostMessage(m_owner, WM_TRAY_COMMAND, 2, 0);
    Close(1);
  }
}

void CGameLauncherWnd::ShowTrayMenu(int x, int y) {
  auto* menu = new CTrayWnd(m_hWnd);
  if (menu->Create(m_hWnd, L"托盘菜单", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_TOPMOST | WS_EX_TOOLWINDOW) ==
      nullptr) {
    delete menu;
    return;
  }
  const HWND hwnd = menu->GetHWND();
  DuiLib::ShowWindow(hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(hwnd);
  // Lower-left corner at the cursor, moved in as far as needed to stay whole
  // on the screen (a tray at the right or top edge).
  const int left = std::max(0, std::min(x, GetSystemMetrics(SM_CXSCREEN) - 200));
  const int top = std::max(0, std::min(y - 60, GetSystemMetrics(SM_CYSCREEN) - 60));
  MoveWindow(hwnd, left, top, 200, 60, false);
  SetWindowPos(hwnd, HWND_TOPMOST, left, top, 200, 60, SWP_SHOWWINDOW);
}
