// The tray icon's menu: open the main window or exit. It lives on its own and
// deletes itself when its window goes.
#pragma once

#include "uikit/button.h"
#include "uikit/windowimplbase.h"

class CTrayWnd : public DuiLib::WindowImplBase {
 public:
  explicit CTrayWnd(DuiLib::HWND owner) : m_owner(owner) {}
  const wchar_t* GetWindowClassName() const override { return L"CTrayWnd"; }
  std::wstring GetSkinFile() override { return L"XML_TRAY_WND"; }
  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam) override;
  void OnFinalMessage(DuiLib::HWND hwnd) override;
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  int GetCommand() const { return m_command; }

  DuiLib::CButtonUI *menu_open = nullptr, *menu_exit = nullptr;

 private:
  int m_command = 0;
  DuiLib::HWND m_owner;
};
