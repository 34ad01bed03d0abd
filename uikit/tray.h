// Notification-area icon of a window. The desktop's tray reports clicks to the
// window as its callback message with WM_LBUTTONUP or WM_RBUTTONUP in lParam.
// The icon goes to the first tray the desktop offers: a StatusNotifierItem
// host (D-Bus session bus), else an XEmbed system tray; it registers again
// when one appears later. Without either (and headless) it is only recorded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uikit/uidefs.h"

namespace DuiLib {

class CTrayIcon {
 public:
  CTrayIcon();
  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // Adds the icon, or updates it when already shown (one icon per object).
  // UI thread. The picture is the skin's "img/icon_<iconId>.png".
  void CreateTrayIcon(HWND hwnd, int iconId, const std::wstring& tooltip, UINT message = WM_USER + 1);
  void DeleteTrayIcon();
  bool IsVisible() const { return m_shown; }
  HWND GetHWND() const { return m_hwnd; }
  UINT GetMessage() const { return m_message; }
  std::wstring GetToolTip() const { return m_tooltip; }
  // Whether a desktop tray shows one of this process's icons now (false:
  // recorded only, and "hide to tray" iconifies instead).
  static bool DesktopHasTray();
  // Icons shown now in this process.
  static int ShownCount();

  struct StatusItem;

 private:
  HWND m_hwnd = nullptr;
  UINT m_message = WM_USER + 1;
  std::wstring m_tooltip;
  int m_iconId = 0;
  int m_key = 0;
  bool m_shown = false;
  std::shared_ptr<StatusItem> m_item;
};

}  // namespace DuiLib
