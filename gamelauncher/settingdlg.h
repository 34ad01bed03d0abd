// CSettingWnd: the settings dialog (general, game files, version and
// pre-download sections in one scrolling list, with tab options that scroll it
// and follow it), its OK path with the language switch, and the
// start-with-the-system helpers the main window and the reservation dialog use.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "uikit/button.h"
#include "uikit/combo.h"
#include "uikit/edit.h"
#include "uikit/list.h"
#include "uikit/windowimplbase.h"

class CNetTryHelp;

class CSettingWnd : public DuiLib::WindowImplBase {
 public:
  // The diagnosis whose targets decide the network-test area and whose runs
  // the diagnosis window shows; null (the default) is the process's object.
  static void SetNetTryHelp(CNetTryHelp* help);

  CSettingWnd();
  ~CSettingWnd() override;

  const wchar_t* GetWindowClassName() const override { return L"CSettingWnd"; }
  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam) override;
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  std::wstring GetSkinFile() override { return L"XML_SET"; }
  DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT, DuiLib::WPARAM, DuiLib::LPARAM, bool& handled) override {
    handled = false;
    return 0;
  }
  virtual void OnKillFocus(DuiLib::TNotifyUI& msg);

  // Before the window is created. Empty agreement addresses become the web
  // site's "/terms" and "/policy" pages.
  void SetData(const std::wstring& launcherVersion, const std::wstring& latestGameVersion, bool updateAllowed,
               const std::wstring& userAgreementUrl, const std::wstring& privacyUrl, int64_t costBaseMs);
  // OK was pressed (the main window then applies the settings).
  bool NeedHandleConfig();

  // True when the current user's Run key holds the launcher's value.
  static bool IsAutoRun();
  // Writes (on) or deletes (off) the Run value under the current user and the
  // local machine, with the desktop autostart entry beside the first.
  static void SetAutoRun(bool on);

  // Controls (owned by the kit; null when the skin lacks them or their section was removed).
  DuiLib::CButtonUI *btnClose = nullptr, *btnCancel = nullptr, *btnOk = nullptr;
  DuiLib::CControlUI* udidLab = nullptr;
  DuiLib::CListUI* liSetting = nullptr;
  DuiLib::CControlUI *elGeneral = nullptr, *elResource = nullptr, *elVersion = nullptr, *elNotify = nullptr;
  DuiLib::COptionUI *selGeneral = nullptr, *selResource = nullptr, *selVersion = nullptr, *selNotify = nullptr;
  DuiLib::CCheckBoxUI *cbAutoStart = nullptr, *showAfterGame = nullptr;
  DuiLib::COptionUI *cbMinimizeSys = nullptr, *cbQuitLauncher = nullptr, *cbSpeedNon = nullptr, *cbSpeedVal = nullptr;
  DuiLib::CEditUI* edSpeedVal = nullptr;
  DuiLib::CControlUI *lbGameFolder = nullptr, *launcher_version = nullptr, *game_version = nullptr;
  std::wstring m_currentLauncherVersion;
  std::wstring m_latestGameVersion;
  DuiLib::CButtonUI *btnFindLocalGame = nullptr, *btnRepairGame = nullptr, *btnUpgradeGame = nullptr;
  DuiLib::CButtonUI *btnOpenLogDir = nullptr, *btnOpenGameLogDir = nullptr, *btnUserAgreement = nullptr;
  DuiLib::CButtonUI *btnPrivacyTerms = nullptr, *Btn_NetTry = nullptr;
  DuiLib::CComboUI* langChageCombox = nullptr;  // spelling kept as the skin names it
  DuiLib::CControlUI* NetTryAear = nullptr;     // spelling kept as the skin names it
  DuiLib::HWND m_netTryHwnd = nullptr;
  DuiLib::CCheckBoxUI* cbEnabelAutoDown = nullptr;  // spelling kept as the skin names it
  DuiLib::CEditUI* edtAutoDownPath = nullptr;
  DuiLib::CButtonUI* btn_choosePath = nullptr;
  bool m_configChanged = false;
  bool m_updateAllowed = false;
  bool m_updateRequested = false;
  bool m_repairRequested = false;
  std::wstring m_userAgreementUrl;
  std::wstring m_privacyUrl;
  std::wstring m_gameLogDir;
  int64_t m_costBaseMs = 0;
  int m_langIndex = 0;
  std::vector<std::pair<std::wstring, std::wstring>> m_languages;  // display name, code
  bool m_restartRequested = false;
  // The player chose an entry of langChageCombox (its preselection is no choice).
  bool m_langPicked = false;

  // Speed values: leading decimal digits (saturating), clamped to 100 ... 10240.
  static int ClampSpeed(const std::wstring& text);

 private:
  void FillLanguageCombo();
  // Adds room after the last section so the list scrolls as far as its tab's position.
  void PadListToLastSection();
  void InitData();
  void OnSelGeneral(DuiLib::TNotifyUI& msg);
  void OnSelResource(DuiLib::TNotifyUI& msg);
  void OnSelVersion(DuiLib::TNotifyUI& msg);
  void OnSelNotify(DuiLib::TNotifyUI& msg);
  void OnLangItemSelect(DuiLib::TNotifyUI& msg);
  void OnListScroll(DuiLib::TNotifyUI& msg);
  void ScrollListTo(int64_t y);
  void OnOkBtn();
  void ApplyLanguageChange();
  void SendApiEvents();
  void OpenGameInstallPath();
  void OpenLauncherLogPath();
  void OpenGameLogPath();
  void OnNetTry();
  void OnChooseAutoDownPath();
  std::string CostJson() const;
  int Height(DuiLib::CControlUI* section) const;
  // One root; returns the status of the set or delete (logged).
  static int32_t WriteRunKeyValue(platform::HKEY root, const std::wstring& keyPath, bool on,
                                  const std::wstring& launcherPath);
};
