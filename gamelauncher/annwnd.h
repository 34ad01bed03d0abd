// The announcement panel of the home page: the banner carousel with its page
// dots, the tabbed announcement lists and the "more" link. Built from the
// home-page store on WM_ANN_DATA_READY; the main window forwards to it its
// notifications, custom messages and mouse moves. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "uikit/controls.h"
#include "uikit/notify.h"

class CGameLauncherWnd;
namespace DuiLib {
class CBannerLayoutUI;
class CTabLayoutUI;
class CHorizontalLayoutUI;
}  // namespace DuiLib

class CAnnWnd : public DuiLib::CContainerUI {
 public:
  static constexpr unsigned kPressBit = 0x10;
  static constexpr unsigned kMovedBit = 0x80;

  // Loads "XML_ANN" with the owner's paint manager and builder callback.
  explicit CAnnWnd(CGameLauncherWnd* owner);
  ~CAnnWnd() override = default;

  const wchar_t* GetClass() const override { return L"AnnWnd"; }
  void SetPos(const DuiLib::RECT& rect) override;

  bool RefreshAnnData();
  bool InitBanner();
  bool InitAnnList();
  void RegControlNameToFunc(const std::wstring& name, std::function<void()> handler);
  void Notify(DuiLib::TNotifyUI& msg);
  DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam, bool& handled);
  virtual DuiLib::LRESULT OnMouseMove(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam, bool& handled);
  void StartBannerTimer();
  void StopBannerTimer();
  void SelectBanner(int index);
  void SelectBannerReverse(int index);
  void SelectAnnTab(int index, bool selectCaption);
  void OnMoreBtnClick();
  // Timer 100: the next page, only while pages exist.
  void OnBannerTimer();

  int BannerIndex() const { return m_bannerIndex; }
  int TabIndex() const { return m_tabIndex; }
  bool IsBannerTimerOn() const { return m_bannerTimerOn; }
  unsigned PressState() const { return m_pressState; }

 private:
  void FindControls();
  void ReportBannerShown(int page);
  void SendTabEvent(const std::string& userData);
  void PostEvent(const std::wstring& id, const std::string& ext, const wchar_t* page = L"launcher_settingNew");
  int64_t Cost() const;

  CGameLauncherWnd* m_owner = nullptr;
  DuiLib::CControlUI *m_leftBtn = nullptr, *m_rightBtn = nullptr, *m_bannerLayout = nullptr;
  DuiLib::CBannerLayoutUI* m_bannerSwitch = nullptr;
  DuiLib::CContainerUI* m_pageIndicatorLayout = nullptr;
  DuiLib::CControlUI* m_annTextLayout = nullptr;
  DuiLib::CControlUI *m_annTextLeftBtn = nullptr, *m_annTextRightBtn = nullptr, *m_moreBtn = nullptr;
  DuiLib::CTabLayoutUI* m_annTextSwitch = nullptr;
  DuiLib::CContainerUI* m_annTextCaptionLayout = nullptr;
  int m_bannerIndex = 0;
  int m_tabIndex = 0;
  bool m_bannerTimerOn = false;
  unsigned m_pressState = 0;
  DuiLib::POINT m_pressPoint;
  int64_t m_startMs = 0;
  std::vector<std::string> m_shownBannerIds;
  std::map<std::wstring, std::function<void()>> m_handlers;
};
