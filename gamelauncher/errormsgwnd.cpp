// The launcher's message box (see errormsgwnd.h).
#include "gamelauncher/errormsgwnd.h"

#include "uikit/skinresourcemanager.h"

using namespace DuiLib;

// Shows a modal box whose texts and flags are stored first and copied into the controls once the
// window is created. SetTexts therefore has to run before Create, since InitWindow reads the
// stored values. A button press in OnClick records the outcome and ends the box, and the caller
// reads it from the object, which outlives the window. The message handling at the top is shared
// with the reservation dialog.
LRESULT DialogHandleMessage(WindowImplBase& wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCLBUTTONDBLCLK) return 0;
  // The qualified call bypasses virtual dispatch; a plain wnd.HandleMessage would re-enter the
  // override and recurse without end.
  return wnd.WindowImplBase::HandleMessage(msg, wParam, lParam);
}

LRESULT CErrorMsgWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return DialogHandleMessage(*this, msg, wParam, lParam);
}

void CErrorMsgWnd::SetTexts(std::wstring title, std::wstring text, bool retry, bool restart) {
  m_title = std::move(title);
  m_text = std::move(text);
  m_retry = retry;
  m_restart = restart;
}

void CErrorMsgWnd::InitWindow() {
  btnCancel = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"btnCancel"));
  btnOk = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"btnOk"));
  lbTitle = m_pm.FindControl(L"lbTitle");
  lbMsg = m_pm.FindControl(L"lbMsg");
  if (!btnCancel || !btnOk || !lbTitle || !lbMsg) return;
  lbTitle->SetText(m_title);
  lbMsg->SetText(m_text);
  if (m_retry) {
    btnCancel->SetVisible(true);
    btnCancel->SetText(L"CANCEL");
    btnOk->SetText(L"RETRY");
  } else {
    btnCancel->SetVisible(false);
  }
  // Runs after the retry branch and overrides it: with retry off and restart on, the cancel button
  // just hidden shows again, and with both on, RESTART_NOW replaces RETRY.
  if (m_restart) {
    btnCancel->SetVisible(true);
    btnOk->SetText(L"RESTART_NOW");
  }
  CenterWindow();
}

void CErrorMsgWnd::OnClick(TNotifyUI& msg) {
  if (msg.pSender == btnCancel && btnCancel != nullptr) {
    m_result = kDialogCancel;
    Close(kDialogCancel);
  } else if (msg.pSender == btnOk && btnOk != nullptr) {
    if (m_retry) m_retryChosen = true;
    if (m_restart) m_restartChosen = true;
    m_result = kDialogConfirm;
    Close(kDialogConfirm);
  }
}

CErrorMsgWnd* ShowErrorMsgBox(CWindowWnd* parent, const std::wstring& title, const std::wstring& text,
                              const std::wstring& okText, const std::wstring& cancelText, bool inset) {
  if (parent == nullptr) return nullptr;
  auto* box = new CErrorMsgWnd();
  box->SetInset(inset);
  box->SetTexts(title, text, true, false);
  box->Create(parent->GetHWND(), GetSkinResourceManager()->LookupText(L"DLG_ERROR_POP").c_str(),
              WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
  // Create has already run InitWindow, which wrote RETRY and CANCEL because retry is true here, so
  // the caller's captions must be set after it.
  if (box->btnOk) box->btnOk->SetText(okText);
  if (box->btnCancel) box->btnCancel->SetText(cancelText);
  return box;
}
