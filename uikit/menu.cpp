// Pop-up menu windows.
#include "uikit/menu.h"

#include <algorithm>

#include "uikit/messageloop.h"
#include "uikit/window.h"

namespace DuiLib {

// Shows a menu in its own topmost window, sized to its items, and passes their notifications to
// the main window's manager. Init creates the window and finds the menu in its layout; Init and
// MoveTo both place it through ResizeMenu, which reads m_point and m_alignment, so these are set
// first. Hiding or losing the focus posts WM_CLOSE, and the destructor destroys a window that
// still exists.
CMenuWnd::~CMenuWnd() {
  if (IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
}

// The caller takes ownership of the control; other class names give null.
CControlUI* CMenuWnd::CreateControl(const wchar_t* className) {
  const std::wstring name = className != nullptr ? className : L"";
  if (name == L"Menu") return std::make_unique<CMenuUI>().release();
  if (name == L"MenuElement") return std::make_unique<CMenuElementUI>().release();
  return nullptr;
}

void CMenuWnd::Notify(TNotifyUI& msg) {
  if (m_mainManager != nullptr) m_mainManager->SendNotify(msg.pSender, msg.sType, msg.wParam, msg.lParam);
}

bool CMenuWnd::Init(const std::wstring& xml, POINT point, CPaintManagerUI* mainManager, int alignment, HWND parent) {
  m_xml = xml;
  m_point = point;
  m_mainManager = mainManager;
  m_alignment = alignment;
  m_parent = parent;
  // One pixel is enough for now, as ResizeMenu sets the real size before the window is shown.
  if (Create(parent, L"", 0, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, point.x, point.y, 1, 1) == nullptr) return false;
  m_root = dynamic_cast<CMenuUI*>(m_pm.GetRoot());
  if (m_root == nullptr) {
    // The layout's root may hold the menu deeper down.
    for (CControlUI* c : {m_pm.GetRoot()}) {
      // Searches the root's direct children and takes the first menu.
      if (auto* container = dynamic_cast<CContainerUI*>(c)) {
        for (int i = 0; i < container->GetCount() && m_root == nullptr; ++i) {
          m_root = dynamic_cast<CMenuUI*>(container->GetItemAt(i));
        }
      }
    }
  }
  ResizeMenu();
  DuiLib::ShowWindow(m_hWnd, SW_SHOW);
  return true;
}

void CMenuWnd::ResizeMenu() {
  if (!IsWindow(m_hWnd)) return;
  int width = 0, height = 0;
  if (m_root != nullptr) {
    for (int i = 0; i < m_root->GetCount(); ++i) {
      CControlUI* item = m_root->GetItemAt(i);
      if (!item->IsVisible()) continue;
      // The widest item sets the width and heights add up: 120x30 and 150x30 without padding give
      // 150x60.
      width = std::max(width, item->GetFixedWidth() + item->GetPadding().left + item->GetPadding().right);
      height += item->GetFixedHeight() + item->GetPadding().top + item->GetPadding().bottom;
    }
  }
  width = std::max(width, 1);
  height = std::max(height, 1);
  int x = m_point.x, y = m_point.y;
  // The point is the corner named by the flags: right-aligned at x 500, a width of 150 starts at
  // 350.
  if (m_alignment & eMenuAlignment_Right) x -= width;
  if (m_alignment & eMenuAlignment_Bottom) y -= height;
  MoveWindow(m_hWnd, x, y, width, height, true);
  m_pm.UpdateLayout();
}

void CMenuWnd::MoveTo(POINT point, int alignment) {
  m_point = point;
  m_alignment = alignment;
  ResizeMenu();
}

void CMenuWnd::Hide() {
  if (!IsWindow(m_hWnd)) return;
  DuiLib::ShowWindow(m_hWnd, SW_HIDE);
  // A hidden menu has no more use: it ends, as it would on losing the focus.
  PostMessage(m_hWnd, WM_CLOSE, 0, 0);
}

LRESULT CMenuWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_MOUSELEAVE && m_parent != nullptr) PostMessage(m_parent, WM_MENU_MOUSE_LEAVE, 0, 0);
  // Posted, so the focus change is handled before the window closes.
  if (msg == WM_KILLFOCUS && IsWindow(m_hWnd)) PostMessage(m_hWnd, WM_CLOSE, 0, 0);
  return WindowImplBase::HandleMessage(msg, wParam, lParam);
}

}  // namespace DuiLib
