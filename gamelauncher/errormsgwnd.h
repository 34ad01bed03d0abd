// The launcher's message box: a heading, a message, a confirm button and an
// optional cancel button; the caller runs it modally and reads the outcome.
#pragma once

#include <string>

#include "gamelauncher/dialogresult.h"

#include "uikit/button.h"
#include "uikit/windowimplbase.h"

// Behaviour several dialogs share: a double click on the caption does nothing.
DuiLib::LRESULT DialogHandleMessage(DuiLib::WindowImplBase& wnd, DuiLib::UINT msg, DuiLib::WPARAM wParam,
                                    DuiLib::LPARAM lParam);

class CErrorMsgWnd : public DuiLib::WindowImplBase {
 public:
  const wchar_t* GetWindowClassName() const override { return L"CErrorMsgWnd"; }
  std::wstring GetSkinFile() override { return m_inset ? L"XML_MSG_BOX_INSET" : L"XML_MSG_BOX"; }
  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam) override;
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;

  void SetTexts(std::wstring title, std::wstring text, bool retry, bool restart);
  void SetInset(bool inset) { m_inset = inset; }
  // A DialogResult: kDialogNoChoice until a button ended the box.
  int GetResult() const { return m_result; }
  bool RetryChosen() const { return m_retryChosen; }
  bool RestartChosen() const { return m_restartChosen; }

  DuiLib::CButtonUI *btnCancel = nullptr, *btnOk = nullptr;
  DuiLib::CControlUI *lbTitle = nullptr, *lbMsg = nullptr;

 private:
  std::wstring m_title, m_text;
  bool m_retry = false, m_retryChosen = false;
  bool m_restart = false, m_restartChosen = false;
  bool m_inset = false;
  int m_result = kDialogNoChoice;
};

// A two-button question over parent with the caller's captions; null without
// a parent. The caller runs ShowModal, reads the result and deletes the box.
CErrorMsgWnd* ShowErrorMsgBox(DuiLib::CWindowWnd* parent, const std::wstring& title, const std::wstring& text,
                              const std::wstring& okText, const std::wstring& cancelText, bool inset);
