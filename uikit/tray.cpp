#include "uikit/tray.h"

#include <atomic>

namespace DuiLib {
namespace {
std::atomic<int>& Shown() {
  static std::atomic<int> shown{0};
  return shown;
}
}  // namespace

CTrayIcon::~CTrayIcon() { DeleteTrayIcon(); }

void CTrayIcon::CreateTrayIcon(HWND hwnd, int iconId, const std::wstring& tooltip, UINT message) {
  m_hwnd = hwnd;
  m_iconId = iconId;
  m_tooltip = tooltip;
  m_message = message;
  if (!m_shown) ++Shown();
  m_shown = true;
}

void CTrayIcon::DeleteTrayIcon() {
  if (m_shown) --Shown();
  m_shown = false;
}

bool CTrayIcon::DesktopHasTray() { return false; }

int CTrayIcon::ShownCount() { return Shown().load(); }

}  // namespace DuiLib
