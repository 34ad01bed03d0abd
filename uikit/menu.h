// Pop-up menus: a borderless tool window built from a layout whose "Menu"
// element holds the entries ("MenuElement" containers). Shown at a screen
// point with its top-left or bottom-left corner there; its notifications go
// to the main paint manager's notifiers. When the cursor leaves it, it posts
// WM_USER + 5 to its parent; hidden (or when it loses the focus) it closes
// itself. UI thread only.
#pragma once

#include <string>

#include "uikit/controls.h"
#include "uikit/windowimplbase.h"

namespace DuiLib {

constexpr UINT WM_MENU_MOUSE_LEAVE = WM_USER + 5;

enum MenuAlignment {
  eMenuAlignment_Left = 1,
  eMenuAlignment_Top = 2,
  eMenuAlignment_Right = 4,
  eMenuAlignment_Bottom = 8
};

class CMenuUI : public CVerticalLayoutUI {
 public:
  const wchar_t* GetClass() const override { return L"MenuUI"; }
};

class CMenuElementUI : public CVerticalLayoutUI {
 public:
  const wchar_t* GetClass() const override { return L"MenuElementUI"; }
};

class CMenuWnd : public WindowImplBase {
 public:
  CMenuWnd() = default;
  ~CMenuWnd() override;

  const wchar_t* GetWindowClassName() const override { return L"CMenuWnd"; }
  std::wstring GetSkinFile() override { return m_xml; }
  CControlUI* CreateControl(const wchar_t* className) override;
  void Notify(TNotifyUI& msg) override;
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // The window is the object's; nothing is freed when it ends.
  void OnFinalMessage(HWND) override {}

  // Builds the layout and shows the menu with its corner at the screen point.
  bool Init(const std::wstring& xml, POINT point, CPaintManagerUI* mainManager, int alignment, HWND parent);
  CMenuUI* GetMenuRoot() const { return m_root; }
  // Sizes the window to its entries and places it by the point and alignment.
  void ResizeMenu();
  void MoveTo(POINT point, int alignment);
  // Hides the menu; it then closes itself.
  void Hide();
  // Set while a click of an entry is being handled: no further work for it.
  bool m_bClosing = false;

 private:
  std::wstring m_xml;
  CPaintManagerUI* m_mainManager = nullptr;
  CMenuUI* m_root = nullptr;
  POINT m_point;
  int m_alignment = eMenuAlignment_Left | eMenuAlignment_Top;
  HWND m_parent = nullptr;
};

}  // namespace DuiLib
