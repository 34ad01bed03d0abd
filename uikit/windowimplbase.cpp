// Skinned window: WM_CREATE builds the layout; painting goes to the manager.
#include "uikit/windowimplbase.h"

#include <algorithm>

#include "uikit/backend.h"
#include "uikit/kitlog.h"
#include "uikit/messageloop.h"

namespace DuiLib {

// Joins a window to its layout manager. WM_CREATE loads the skin, attaches its root control and
// applies its size and corners before InitWindow runs. Later messages pass through the mouse-move
// and custom hooks, then the caption test, then the manager, and reach the default handling only
// if nobody took them. Painting goes straight to the manager.
WindowImplBase::WindowImplBase() {
  AddNotifyHandler(L"click", [this](TNotifyUI& msg) { OnClick(msg); });
}

LRESULT WindowImplBase::MessageHandler(UINT msg, WPARAM wParam, LPARAM /*lParam*/, bool& handled) {
  if (msg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
    // Without handled being set, Enter and Escape go on through the manager's normal processing.
    handled = ResponseDefaultKeyEvent(wParam);
  }
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) return OnCreate();
  bool handled = false;
  LRESULT result = 0;
  // The hooks run before the caption test, so a subclass can take a press before it starts a move.
  if (msg == WM_MOUSEMOVE) result = OnMouseMove(msg, wParam, lParam, handled);
  if (handled) return result;
  result = HandleCustomMessage(msg, wParam, lParam, handled);
  if (handled) return result;
  if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK) {
    // The caption band outside any control moves the window; its double click
    // is the non-client one.
    const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    const RECT caption = m_pm.GetCaptionRect();
    CControlUI* root = m_pm.GetRoot();
    RECT band{0, 0, 0, caption.top};
    // The window rectangle is in screen coordinates and the point in client ones, so only the
    // width is kept: a window from 100 to 500 with caption.top 30 gives the band 0,0,400,30.
    if (GetWindowRect(m_hWnd, band)) band = {0, 0, band.right - band.left, caption.top};
    if (caption.top > 0 && PtInRect(band, point) && (root == nullptr || root->FindControlAt(point) == nullptr)) {
      if (msg == WM_LBUTTONDBLCLK) return SendMessage(m_hWnd, WM_NCLBUTTONDBLCLK, 0, lParam);
      GetBackend().StartMove(m_hWnd, point);
      return 0;
    }
  }
  if (m_pm.MessageHandler(msg, wParam, lParam, result)) return result;
  return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

LRESULT WindowImplBase::OnCreate() {
  m_pm.Init(m_hWnd);
  m_pm.AddNotifier(this);
  m_pm.AddMessageFilter(this);
  CDialogBuilder builder;
  std::unique_ptr<CControlUI> root = builder.Create(GetSkinFile(), nullptr, this, &m_pm);
  if (!root) {
    // Without a skin the window still opens, empty.
    KITLOG(L"window without layout: " + GetSkinFile());
  } else {
    m_pm.AttachDialog(std::move(root));
  }
  // Create reads this size once WM_CREATE has returned.
  SetInitialSize(m_pm.GetInitWidth(), m_pm.GetInitHeight());
  const std::wstring round = m_pm.GetWindowAttribute(L"roundcorner");
  if (!round.empty()) {
    const RECT corner = ParseRect(round);
    // The first two numbers of the attribute are the corner's width and height; negative ones
    // become 0.
    SetWindowRoundCorner(m_hWnd, SIZE{std::max(0, corner.left), std::max(0, corner.top)});
  }
  if (m_pm.GetInitWidth() > 0 && m_pm.GetInitHeight() > 0) {
    // The layout's size is the window's from now on, so InitWindow can centre it.
    MoveWindow(m_hWnd, 0, 0, m_pm.GetInitWidth(), m_pm.GetInitHeight(), false);
  }
  InitWindow();
  return 0;
}

void WindowImplBase::Paint(cairo_t* cr, int width, int height) { m_pm.Paint(cr, width, height); }

bool WindowImplBase::HasTransparentBackground() const { return m_pm.HasTransparentBackground(); }

}  // namespace DuiLib
