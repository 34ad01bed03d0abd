// The diagnosis window (see nettrywgt.h).
#include "gamelauncher/nettry/nettrywgt.h"

#include <memory>

#include "foundation/logger.h"
#include "foundation/productids.h"
#include "foundation/utils.h"
#include "gamelauncher/nettry/nettryhelper.h"
#include "platform/netstate.h"
#include "uikit/clipboard.h"
#include "uikit/messageloop.h"
#include "uikit/skinresourcemanager.h"

using namespace DuiLib;

namespace {

// Shows a modal window that starts a diagnosis run as soon as it opens and lists each probe's
// result as it arrives. StartNetTry writes the report header and gives the helper two callbacks,
// which turn the run's output into window messages; HandleMessage then updates the controls. The
// callbacks hold the window handle and not the object, so a run may outlast the window. The end of
// a run enables the main button for another one and keeps the finished text for copying.
const wchar_t kPage[] = L"launcher_nettry_dlg";

// Must delete the same type that PostProbeText allocates.
void FreeTextPayload(LPARAM lParam) { delete reinterpret_cast<std::wstring*>(lParam); }

}  // namespace

CNetTryWgt::CNetTryWgt(CNetTryHelp& help) : m_help(help) {}

CNetTryWgt::~CNetTryWgt() = default;

LRESULT CNetTryWgt::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Swallowed so that a double click on the caption does not maximise or restore the window.
  if (msg == WM_NCLBUTTONDBLCLK) return 0;
  if (msg == WM_NETTRY_TEXT) {
    // Takes over the text released by PostProbeText and frees it even when there is no output
    // control.
    std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(lParam));
    if (text && m_textOutput != nullptr) m_textOutput->AppendText(*text);
  } else if (msg == WM_NETTRY_FINISHED && m_btnMain != nullptr && m_btnCopy != nullptr && m_textOutput != nullptr) {
    m_btnMain->SetText(L"NET_TRY_RE");
    m_btnMain->SetEnabled(true);
    m_btnCopy->SetVisible(true);
    // Taken from the control, so it holds the header and all blocks. During a repeated run it
    // keeps the previous complete text until this message comes again.
    m_output = m_textOutput->GetText();
  }
  return WindowImplBase::HandleMessage(msg, wParam, lParam);
}

void CNetTryWgt::InitWindow() {
  m_btnCancel = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"BtnCancel"));
  m_btnMain = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"BtnMain"));
  m_btnCopy = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"BtnCopy"));
  m_textOutput = dynamic_cast<CRichEditUI*>(m_pm.FindControl(L"TextOutPut"));
  // dynamic_cast gives null for a missing control and for one of another type. Returning before
  // any handler is registered leaves no null key in m_handlers.
  if (m_btnCancel == nullptr || m_btnMain == nullptr || m_btnCopy == nullptr || m_textOutput == nullptr) {
    // A skin without the window's controls: it can only be closed.
    VLOG(L"网络拨测窗口缺少控件");
    CenterWindow();
    return;
  }
  m_textOutput->SetEnabled(false);
  m_btnCopy->SetVisible(false);
  m_handlers[m_btnCancel] = [this](TNotifyUI& msg) { OnBtnCancelClick(msg); };
  m_handlers[m_btnMain] = [this](TNotifyUI& msg) { OnBtnMainClick(msg); };
  m_handlers[m_btnCopy] = [this](TNotifyUI& msg) { OnBtnCopyClick(msg); };
  CenterWindow();
  StartNetTry();
}

void CNetTryWgt::StartNetTry() {
  if (m_textOutput == nullptr || m_btnMain == nullptr) return;
  const std::string header = m_help.WriteReportHeader(platform::InternetGetConnectedState(), product::kLauncherVersion,
                                                      product::kGameId, product::kAppId);
  m_textOutput->SetText(L"");
  m_textOutput->SetText(Utf8ToUnicode(header) + L"\r\n");
  // Copied to a local so that the callbacks capture the handle by value and never touch this
  // object from the run's thread.
  const HWND hwnd = m_hWnd;
  m_help.StartWindowRun([hwnd](const std::string& text) { PostProbeText(hwnd, text); },
                        [hwnd](const std::string& report) { PostProbeFinished(hwnd, report); });
  // Setting the busy state after the start is in order: the finish message is posted, and this
  // thread handles it only once it is back in its message loop.
  m_btnMain->SetText(GetSkinResourceManager()->LookupText(L"NET_TRY_CHECKING") + L"...");
  m_btnMain->SetEnabled(false);
}

void CNetTryWgt::PostProbeText(HWND hwnd, const std::string& text) {
  if (!IsWindow(hwnd)) return;
  // The block already ends in a line break, so the added one leaves an empty line before the next
  // block.
  auto payload = std::make_unique<std::wstring>(Utf8ToUnicode(text + "\r\n"));
  // A failed post frees the text through the deleter.
  PostMessage(hwnd, WM_NETTRY_TEXT, 0, reinterpret_cast<LPARAM>(payload.release()), &FreeTextPayload);
}

void CNetTryWgt::PostProbeFinished(HWND hwnd, const std::string& /*report*/) {
  if (IsWindow(hwnd)) PostMessage(hwnd, WM_NETTRY_FINISHED, 0, 0);
}

void CNetTryWgt::OnClick(TNotifyUI& msg) {
  const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName() : L"";
  VLOG(L"退出网络拨测窗口点击了: " + name);
  auto handler = m_handlers.find(msg.pSender);
  // A click without a sender looks up null, which is never registered, so it is logged and
  // otherwise ignored.
  if (handler != m_handlers.end()) handler->second(msg);
}

void CNetTryWgt::OnBtnCancelClick(TNotifyUI& /*msg*/) {
  m_help.PostPageEvent(L"launcher_nettry_dlg.cancel.click", kPage, "");
  OnCancleBtn();
}

void CNetTryWgt::OnCancleBtn() {
  VLOG(L"退出网络拨测窗口");
  Close(1);
}

void CNetTryWgt::OnBtnMainClick(TNotifyUI& /*msg*/) {
  m_help.PostPageEvent(L"launcher_nettry_dlg.net_try.click", kPage, "");
  if (m_textOutput != nullptr) m_textOutput->SetText(L"");
  StartNetTry();
}

void CNetTryWgt::OnBtnCopyClick(TNotifyUI& /*msg*/) { CopyOutput(); }

void CNetTryWgt::CopyOutput() {
  m_help.PostPageEvent(L"launcher_nettry_dlg.copy.click", kPage, "");
  // Empty until the first run has finished.
  if (m_output.empty()) return;
  if (!SetClipboardText(m_output)) VLOG(L"网络拨测结果复制到剪贴板失败");
}

// Blocks until the window closes. The caller's handle is valid during ShowModal and is cleared
// before the window object is destroyed, so code that reads it meanwhile does not keep a stale
// handle.
UINT RunNetTryWindowModal(HWND owner, HWND* handle, CNetTryHelp& help) {
  auto window = std::make_unique<CNetTryWgt>(help);
  window->Create(owner, GetSkinResourceManager()->LookupText(L"NET_TRY_TEXT").c_str(), WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                 WS_EX_WINDOWEDGE);
  if (handle != nullptr) *handle = window->GetHWND();
  const UINT result = window->ShowModal();
  if (handle != nullptr) *handle = nullptr;
  return result;
}
