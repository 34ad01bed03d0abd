// A window whose content comes from a skin layout.
//
// Message order: the base handlers (mouse moves offered to OnMouseMove,
// unhandled), then HandleCustomMessage, then the controls (paint manager,
// with this window's key filter first), then the default processing.
#pragma once

#include <string>

#include "uikit/dialogbuilder.h"
#include "uikit/notify.h"
#include "uikit/paintmanager.h"
#include "uikit/window.h"

namespace DuiLib {

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
 public:
  WindowImplBase();
  // Layout id or skin path of the window.
  virtual std::wstring GetSkinFile() = 0;
  virtual std::wstring GetSkinFolder() { return L""; }
  // After the controls exist.
  virtual void InitWindow() {}
  // "click" notifications through the message map.
  virtual void OnClick(TNotifyUI& /*msg*/) {}
  CControlUI* CreateControl(const wchar_t* /*className*/) override { return nullptr; }
  // Dispatches through the message map.
  void Notify(TNotifyUI& msg) override { NotifyPump(msg); }
  // Enter and Escape are offered to ResponseDefaultKeyEvent first.
  LRESULT MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
  // True consumes the key: the default takes Escape, not Enter.
  virtual bool ResponseDefaultKeyEvent(WPARAM key) { return key == VK_ESCAPE; }
  virtual LRESULT HandleCustomMessage(UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, bool& handled) {
    handled = false;
    return 0;
  }
  virtual LRESULT OnMouseMove(UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, bool& handled) {
    handled = false;
    return 0;
  }

  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void Paint(cairo_t* cr, int width, int height) override;
  // The layout's <Window bktrans="true">.
  bool HasTransparentBackground() const override;
  CPaintManagerUI& GetPaintManager() { return m_pm; }

 protected:
  // Builds the tree and takes the layout's size; -1 refuses the window.
  virtual LRESULT OnCreate();
  CPaintManagerUI m_pm;
};

}  // namespace DuiLib
