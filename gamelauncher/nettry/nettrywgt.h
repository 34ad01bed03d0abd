// CNetTryWgt: the diagnosis window. It starts a run when it opens, shows the
// report header and then each probe's block as the run delivers it, and once
// the run has ended offers a new run and a copy of the report.
//
// The run thread never touches the window: its callbacks hold the window
// handle, test it with IsWindow and post WM_APP + 1 (a heap text the handler
// frees) and WM_APP + 2; a run that outlives the window posts nothing, and a
// text whose window went before delivery is freed by the kit. Closing the
// window does not stop its run.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "uikit/button.h"
#include "uikit/edit.h"
#include "uikit/windowimplbase.h"

class CNetTryHelp;

constexpr DuiLib::UINT WM_NETTRY_TEXT = DuiLib::WM_APP + 1;      // lParam: std::wstring*, owned by the receiver
constexpr DuiLib::UINT WM_NETTRY_FINISHED = DuiLib::WM_APP + 2;  // the run has ended

class CNetTryWgt : public DuiLib::WindowImplBase {
 public:
  // The window's runs report to help (the process's object in the launcher).
  explicit CNetTryWgt(CNetTryHelp& help);
  ~CNetTryWgt() override;

  const wchar_t* GetWindowClassName() const override { return L"CNetTryWgt"; }
  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam) override;
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  std::wstring GetSkinFile() override { return L"XML_NETTRY_WGT"; }

  // Header at once, then a new run that feeds this window.
  void StartNetTry();
  void OnBtnCancelClick(DuiLib::TNotifyUI& msg);
  // "Cancle" is kept as given.
  void OnCancleBtn();
  void OnBtnMainClick(DuiLib::TNotifyUI& msg);
  void OnBtnCopyClick(DuiLib::TNotifyUI& msg);
  void CopyOutput();

  // The run's callbacks, bound to the window handle taken at registration.
  static void PostProbeText(DuiLib::HWND hwnd, const std::string& text);
  static void PostProbeFinished(DuiLib::HWND hwnd, const std::string& report);

  std::map<DuiLib::CControlUI*, std::function<void(DuiLib::TNotifyUI&)>> m_handlers;
  DuiLib::CButtonUI* m_btnCancel = nullptr;
  DuiLib::CButtonUI* m_btnCopy = nullptr;
  DuiLib::CButtonUI* m_btnMain = nullptr;
  DuiLib::CRichEditUI* m_textOutput = nullptr;
  std::wstring m_output;  // the report as shown when the last run ended: what the copy button copies

 private:
  CNetTryHelp& m_help;
};

// For the settings dialog's network test: a diagnosis window owned by owner,
// titled with the language text of NET_TRY_TEXT, run modally over it. While it
// runs *handle holds its window handle (for the owner's close), cleared after.
// Returns ShowModal's result (1 after the close button).
DuiLib::UINT RunNetTryWindowModal(DuiLib::HWND owner, DuiLib::HWND* handle, CNetTryHelp& help);
