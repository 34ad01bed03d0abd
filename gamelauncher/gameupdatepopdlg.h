// CGameUpdatePopDlg: the one-time question after the game, when an update is
// waiting that does not start by itself. Confirm starts it as the update
// button does.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "uikit/button.h"
#include "uikit/tablayout.h"
#include "uikit/windowimplbase.h"

class CGameLauncherWnd;

class CGameUpdatePopDlg : public DuiLib::WindowImplBase {
 public:
  explicit CGameUpdatePopDlg(CGameLauncherWnd* owner) : m_owner(owner) {}
  const wchar_t* GetWindowClassName() const override { return L"CGameUpdatePopDlg"; }
  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam) override;
  ~CGameUpdatePopDlg() override = default;
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  std::wstring GetSkinFile() override { return L"XML_GAME_UPDATE_POP_DLG"; }

  DuiLib::CButtonUI *btnCancel = nullptr, *btnUpdate = nullptr;

 private:
  void OnOkBtn();
  void OnCancleBtn();  // spelling kept as given

  CGameLauncherWnd* m_owner;
  DuiLib::CTabLayoutUI* m_tab = nullptr;
  std::map<DuiLib::CControlUI*, std::function<void()>> m_handlers;
};

// Creates the pop-up as a window owned by the main window (empty without one).
std::unique_ptr<CGameUpdatePopDlg> ShowGameUpdatePopDlg(CGameLauncherWnd* owner);
