// The toolbar at the home page's right edge: one icon button per toolbar
// item, each opening its link, and a pop-up menu of text links and a picture
// entry while the cursor rests on a button that has one. Built from the
// toolbar store on WM_TOOLBAR_DATA_READY; the main window forwards to it its
// notifications, custom messages and mouse moves. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gamelauncher/homepage.h"
#include "uikit/controls.h"
#include "uikit/menu.h"
#include "uikit/notify.h"

class CGameLauncherWnd;

class CToolbarWnd : public DuiLib::CContainerUI {
 public:
  // Loads "XML_TOOLBAR" with the owner's paint manager.
  explicit CToolbarWnd(CGameLauncherWnd* owner);
  ~CToolbarWnd() override;

  const wchar_t* GetClass() const override { return L"ToolbarWnd"; }
  void SetPos(const DuiLib::RECT& rect) override;

  bool InitWindow();
  DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam, bool& handled);
  virtual DuiLib::LRESULT OnMouseMove(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam, bool& handled);
  void Notify(DuiLib::TNotifyUI& msg);
  void AddMenuImageItem(ToolbarMenuInfo info, DuiLib::CControlUI* root);
  void AddMenuLinkItem(ToolbarMenuInfo info, DuiLib::CControlUI* root, int textWidth, int position);
  void CloseToolbarMenu();

  DuiLib::CMenuWnd* Menu() const { return m_menu.get(); }
  DuiLib::CControlUI* HoverButton() const { return m_hoverButton; }
  // Tests: the width of a menu text in the menu's font 16 (null: pango's).
  static void SetTextMeasurerForTest(std::function<int(const std::wstring&)> measure);

 private:
  void PostEvent(const std::wstring& id, const std::string& ext);

  DuiLib::CContainerUI* m_toolbar = nullptr;
  CGameLauncherWnd* m_owner = nullptr;
  std::shared_ptr<DuiLib::CMenuWnd> m_menu;
  DuiLib::CControlUI* m_hoverButton = nullptr;
  int64_t m_startMs = 0;
};
