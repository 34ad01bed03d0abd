// A window whose content comes from a skin layout.
#pragma once

#include <string>

#include "uikit/dialogbuilder.h"
#include "uikit/paintmanager.h"
#include "uikit/window.h"

namespace DuiLib {

class WindowImplBase : public CWindowWnd, public IDialogBuilderCallback {
 public:
  // Layout id or skin path of the window.
  virtual std::wstring GetSkinFile() = 0;
  virtual std::wstring GetSkinFolder() { return L""; }
  // After the controls exist.
  virtual void InitWindow() {}
  CControlUI* CreateControl(const wchar_t* /*className*/) override { return nullptr; }

  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void Paint(cairo_t* cr, int width, int height) override;
  CPaintManagerUI& GetPaintManager() { return m_pm; }

 protected:
  // Builds the tree and takes the layout's size; -1 refuses the window.
  virtual LRESULT OnCreate();
  CPaintManagerUI m_pm;
};

}  // namespace DuiLib
