// Notification-area icon of a window. The desktop's tray reports clicks to the
// window as its callback message with WM_LBUTTONUP or WM_RBUTTONUP in lParam;
// without a tray (and headless) the icon is only recorded.
#pragma once

#include <string>
#include <vector>

#include "uikit/uidefs.h"

namespace DuiLib {

class CTrayIcon {
 public:
  CTrayIcon() = default;
  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // Adds the icon, or updates it when already shown (one icon per object).
  void CreateTrayIcon(HWND hwnd, int iconId, const std::wstring& tooltip, UINT message = WM_USER + 1);
  void DeleteTrayIcon();
  bool IsVisible() const { return m_shown; }
  HWND GetHWND() const { return m_hwnd; }
  UINT GetMessage() const { return m_message; }
  std::wstring GetToolTip() const { return m_tooltip; }
  // Whether a desktop tray shows the icon (false: recorded only).
  static bool DesktopHasTray();
  // Icons shown now in this process.
  static int ShownCount();

 private:
  HWND m_hwnd = nullptr;
  UINT m_message = WM_USER + 1;
  std::wstring m_tooltip;
  int m_iconId = 0;
  bool m_shown = false;
};

}  // namespace DuiLib
