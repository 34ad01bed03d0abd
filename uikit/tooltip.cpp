// The tooltip pop-up: a bordered box with one line of text.
#include "uikit/tooltip.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <mutex>

#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/textlayout.h"

namespace DuiLib {
namespace {

// Shows a control's tooltip after the pointer has rested on it. ToolTipMessage follows the
// pointer, keeps the control and point, and starts or stops the delay timer; ShowToolTip checks
// that state again, looks up the text and passes it to ShowToolTipAt, which sizes and places the
// pop-up. Hiding keeps the window, so the next tip reuses it.
constexpr int kFontSize = 12;
constexpr int kPadX = 6, kPadY = 4;
// Below the cursor's hot spot, clear of its arrow.
constexpr int kCursorHeight = 20;

}  // namespace

// Adds the padding on both sides: text of 50 by 15 pixels needs a window of 62 by 23. Paint starts
// the text at the same padding, so the two must change together.
SIZE CToolTipWnd::Measure(const std::wstring& text) {
  int width = 0, height = 0;
  CPaintManagerUI::MeasureText(text, kFontSize, false, width, height);
  return SIZE{width + 2 * kPadX, height + 2 * kPadY};
}

void CToolTipWnd::SetText(const std::wstring& text) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_text = text;
  }
  // Called after the lock is released, so the repaint request does not hold up a thread waiting
  // for the text.
  InvalidateWindow(m_hWnd);
}

std::wstring CToolTipWnd::GetText() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_text;
}

void CToolTipWnd::Paint(cairo_t* cr, int width, int height) {
  cairo_set_source_rgb(cr, 0x76 / 255.0, 0x76 / 255.0, 0x76 / 255.0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0xF9 / 255.0, 0xF9 / 255.0, 0xF9 / 255.0);
  // The inset fill leaves a border one pixel wide; the max keeps a window under two pixels from
  // giving a negative size.
  cairo_rectangle(cr, 1, 1, std::max(0, width - 2), std::max(0, height - 2));
  cairo_fill(cr);
  TextLayout layout(cr, GetText().c_str(), kFontSize, false);
  cairo_set_source_rgb(cr, 0x1E / 255.0, 0x1E / 255.0, 0x1E / 255.0);
  cairo_move_to(cr, kPadX, kPadY);
  pango_cairo_show_layout(cr, layout.get());
}

HWND ShowToolTipAt(HWND tip, HWND owner, const std::wstring& text, POINT cursor) {
  // The window object deletes itself on its final message, so a kept handle must pass IsWindow
  // before its object is used.
  CToolTipWnd* wnd = IsWindow(tip) ? dynamic_cast<CToolTipWnd*>(detail::WindowObject(tip)) : nullptr;
  if (wnd == nullptr) {
    wnd = new CToolTipWnd();
    // The 1 by 1 size is a placeholder until MoveWindow applies the measured one.
    if (wnd->Create(owner, L"ToolTip", 0, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, cursor.x, cursor.y, 1, 1) == nullptr) {
      delete wnd;
      return nullptr;
    }
  }
  wnd->SetText(text);
  const SIZE size = CToolTipWnd::Measure(text);
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  // On a screen 1920 wide, a tip of 100 at cursor 1900 moves left to 1820.
  int x = std::min(cursor.x, screenWidth - size.cx);
  int y = cursor.y + kCursorHeight;
  // No room below the cursor: above it.
  if (y + size.cy > screenHeight) y = cursor.y - size.cy - 2;
  // Clamped to zero last, so text wider than the screen still shows its beginning.
  x = std::max(0, x);
  y = std::max(0, y);
  MoveWindow(wnd->GetHWND(), x, y, size.cx, size.cy, true);
  // Shown without taking the focus: the owner keeps the keys and the pointer.
  ShowWindow(wnd->GetHWND(), SW_SHOW);
  return wnd->GetHWND();
}

}  // namespace DuiLib

// The paint manager's side: which control the pointer rests on, the delay,
// and when the pop-up goes.
namespace DuiLib {

HWND CPaintManagerUI::GetToolTipWindow() const {
  // m_tipWnd stays set while the pop-up is hidden; callers get it only while it is visible.
  return m_tipWnd != nullptr && IsWindowVisible(m_tipWnd) ? m_tipWnd : nullptr;
}

void CPaintManagerUI::ToolTipMessage(UINT msg, WPARAM /*wParam*/, LPARAM lParam) {
  switch (msg) {
    case WM_MOUSEMOVE: {
      m_tipPoint = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      CControlUI* control = FindControl(m_tipPoint);
      if (control != m_tipControl) {
        HideToolTip();
        m_tipControl = control;
        m_tipQuiet = false;
      }
      // The delay runs from the last move: the tip shows once the pointer rests.
      if (m_tipControl != nullptr && !m_tipQuiet && GetToolTipWindow() == nullptr &&
          !m_tipControl->GetToolTip().empty()) {
        DuiLib::SetTimer(m_hwnd, kToolTipTimerId, kToolTipDelayMs);
      } else if (GetToolTipWindow() == nullptr) {
        // Drops a delay that no longer has anything to show. With the tip already up neither
        // branch runs, so small moves over the control leave it in place.
        DuiLib::KillTimer(m_hwnd, kToolTipTimerId);
      }
      break;
    }
    case WM_MOUSELEAVE:
      HideToolTip();
      m_tipControl = nullptr;
      m_tipQuiet = false;
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
    case WM_KEYDOWN:
      HideToolTip();
      // Lasts until the pointer leaves or reaches another control, so a click or key does not
      // bring the same tip back at the next small move.
      m_tipQuiet = true;
      break;
    case WM_KILLFOCUS:
    case WM_DESTROY:
      HideToolTip();
      break;
    default:
      break;
  }
}

void CPaintManagerUI::ShowToolTip() {
  // Stopped first, so one delay leads to one attempt even when a check below returns.
  DuiLib::KillTimer(m_hwnd, kToolTipTimerId);
  if (m_tipControl == nullptr || m_tipQuiet || !IsUiThread() || !IsWindowVisible(m_hwnd) || !IsWindowEnabled(m_hwnd)) {
    return;
  }
  const std::wstring id = m_tipControl->GetToolTip();
  if (id.empty() || !m_tipControl->IsShown()) return;
  RECT window;
  if (!GetWindowRect(m_hwnd, window)) return;
  const std::wstring text = GetSkinResourceManager()->LookupText(id.c_str());
  // m_tipPoint is relative to the window: point 40,10 in a window at 300,200 gives 340,210 on the
  // screen.
  m_tipWnd = ShowToolTipAt(m_tipWnd, m_hwnd, text, POINT{window.left + m_tipPoint.x, window.top + m_tipPoint.y});
}

void CPaintManagerUI::HideToolTip() {
  if (m_hwnd != nullptr) DuiLib::KillTimer(m_hwnd, kToolTipTimerId);
  if (m_tipWnd != nullptr && IsUiThread() && IsWindowVisible(m_tipWnd)) ShowWindow(m_tipWnd, SW_HIDE);
}

}  // namespace DuiLib
