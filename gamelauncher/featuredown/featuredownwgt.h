// CFeatureDownDlg: the reservation dialog: automatic pre-download, its folder,
// and start with the system. OK stores them, Cancel changes nothing.
#pragma once

#include <functional>
#include <map>

#include "gamelauncher/dialogresult.h"
#include "uikit/button.h"
#include "uikit/edit.h"
#include "uikit/windowimplbase.h"

class CGameLauncherWnd;

class CFeatureDownDlg : public DuiLib::WindowImplBase {
 public:
  explicit CFeatureDownDlg(CGameLauncherWnd* owner = nullptr) : m_owner(owner) {}
  const wchar_t* GetWindowClassName() const override { return L"CFeatureDownDlg"; }
  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam) override;
  ~CFeatureDownDlg() override = default;
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  std::wstring GetSkinFile() override { return L"XML_FEATURE_DOWN"; }

  // A DialogResult: kDialogNoChoice until a button ended it.
  int m_result = kDialogNoChoice;
  DuiLib::CButtonUI *btnCancel = nullptr, *btnOk = nullptr, *btnChoosePath = nullptr;
  DuiLib::CCheckBoxUI *cbEnabelAutoDown = nullptr, *cbEnabelAutoStart = nullptr;  // spelling kept as the skin names it
  DuiLib::CEditUI* edtAutoDownPath = nullptr;
  DuiLib::CControlUI* labAutoDownTip = nullptr;

 private:
  void InitControlFuncBind();
  void OnCancleBtn();  // spelling kept as given
  void OnOkBtn();
  void OnChoosePathBtn();

  CGameLauncherWnd* m_owner;
  std::map<DuiLib::CControlUI*, std::function<void()>> m_handlers;
};
