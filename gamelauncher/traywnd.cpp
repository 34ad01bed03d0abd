#include "gamelauncher/traywnd.h"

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
  MoveWindow(hwnd, x, y - 60, 200, 60, false);
  SetWindowPos(hwnd, HWND_TOPMOST, x, y - 60, 200, 60, SWP_SHOWWINDOW);
}
