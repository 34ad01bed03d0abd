// The home page on the main window: its panels (made by the builder callback,
// given the notifications, messages and mouse moves), the downloaded
// background, and the pay-centre button and mobile-game guide entry as they
// are shown and clicked.
#include "foundation/deployconfig.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "gamelauncher/annwnd.h"
#include "gamelauncher/bannerlayout.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/homepage.h"
#include "gamelauncher/homepictures.h"
#include "gamelauncher/toolbarwnd.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {

// The game's home page: the deployment's web host, else the build's placeholder text.
std::string FallbackLink() {
  const std::string host = GetDeployValue("SERVICE", "web_host");
  // The setting has to be a bare host name, since the scheme and the closing slash are added here.
  return host.empty() ? std::string("GAME_HOME_URL_VALUE") : "https://" + host + "/";
}

// Only web links are opened: OpenUrl would also open a folder by its path.
void OpenWebLink(const std::string& link, const char* func) {
  // A refused link is logged under the caller's name and dropped. The caller is not told, so its
  // click event is posted either way.
  if (!IsWebLink(link)) {
    VLOGF(func, L"链接不是网页地址，不打开: " + Utf8ToUnicode(link));
    return;
  }
  OpenUrl(Utf8ToUnicode(link));
}

}  // namespace

// Works on one copy of the pay data for both the link and the event. The event reports the link
// that was really used, so with an empty href it carries the fallback and not an empty string.
void CGameLauncherWnd::OnWebPayClick() {
  const WebPayInfo pay = GetWebPay();
  const std::string link = pay.href.empty() ? FallbackLink() : pay.href;
  OpenWebLink(link, "CGameLauncherWnd::OnWebPayClick");
  CompactJsonObject ext;
  ext.AddString("id", pay.id);
  ext.AddString("url", link);
  ext.AddString("img_url", pay.imgUrl);
  ext.AddInt("cost", NowMs() - m_startMs);
  PostEvent(L"launcher_resourceNew.webpay.click", ext.Text(), L"launcher_resourceNew");
}

// Same path as the pay button, fed from the download-app data: the entry's own link first, the
// home page when it has none.
void CGameLauncherWnd::OnMobileTipsClick() {
  const DownloadAppInfo app = GetDownloadApp();
  const std::string link = app.href.empty() ? FallbackLink() : app.href;
  OpenWebLink(link, "CGameLauncherWnd::OnMobileTipsClick");
  CompactJsonObject ext;
  ext.AddString("id", app.id);
  ext.AddString("url", link);
  ext.AddInt("cost", NowMs() - m_startMs);
  PostEvent(L"launcher_resourceNew.mobileGame_downloadGuide.click", ext.Text(), L"launcher_resourceNew");
}

// Matches the class name exactly, case included. A null name is treated as empty and, like an
// unknown one, gives nullptr, meaning that no control is made here.
DuiLib::CControlUI* CGameLauncherWnd::CreateHomeControl(const wchar_t* className) {
  const std::wstring name = className != nullptr ? className : L"";
  if (name == L"AnnLayout") {
    auto* panel = std::make_unique<CAnnWnd>(this).release();  // the builder takes ownership
    panel->SetVisible(false);
    // A borrowed pointer, kept so that messages can be forwarded to the panel. The builder owns
    // the control, so this class must not delete it.
    m_annWnd = panel;
    return panel;
  }
  if (name == L"ToolbarLayout") {
    auto* toolbar = std::make_unique<CToolbarWnd>(this).release();  // the builder takes ownership
    toolbar->SetVisible(false);
    m_toolbarWnd = toolbar;
    return toolbar;
  }
  if (name == L"BannerLayout") return std::make_unique<DuiLib::CBannerLayoutUI>().release();
  return nullptr;
}

// Either pointer can still be null, because CreateHomeControl sets it only once the builder asks
// for that panel. The other forwarding methods check for the same reason.
void CGameLauncherWnd::ForwardNotify(DuiLib::TNotifyUI& msg) {
  if (m_annWnd != nullptr) m_annWnd->Notify(msg);
  if (m_toolbarWnd != nullptr) m_toolbarWnd->Notify(msg);
}

// Both panels see each move, and what they write to handled is discarded, so neither can stop the
// move from going further.
void CGameLauncherWnd::ForwardMouseMove(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam) {
  bool handled = false;
  if (m_annWnd != nullptr) m_annWnd->OnMouseMove(msg, wParam, lParam, handled);
  if (m_toolbarWnd != nullptr) m_toolbarWnd->OnMouseMove(msg, wParam, lParam, handled);
}

// Offers the message to both panels, each with a fresh flag, and returns true only for a mouse
// wheel that the m_annWnd panel handled. The toolbar still receives that wheel message, but its
// own answer is ignored.
bool CGameLauncherWnd::ForwardToPanels(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam) {
  bool swallowed = false;
  if (m_annWnd != nullptr) {
    bool handled = false;
    m_annWnd->HandleCustomMessage(msg, wParam, lParam, handled);
    // A wheel message handled by the panel gives true; a WM_TIMER it marks as handled still gives
    // false, so the main window's own processing is not cut off.
    swallowed = handled && msg == DuiLib::WM_MOUSEWHEEL;
  }
  if (m_toolbarWnd != nullptr) {
    bool handled = false;
    m_toolbarWnd->HandleCustomMessage(msg, wParam, lParam, handled);
  }
  return swallowed;
}

void CGameLauncherWnd::AdvanceBanner() {
  if (m_annWnd != nullptr) m_annWnd->OnBannerTimer();
}

void CGameLauncherWnd::ShowMobileGuide() {
  if (const DownloadAppInfo app = GetDownloadApp(); app.enable) {
    CompactJsonObject ext;
    ext.AddString("id", app.id);
    ext.AddString("url", app.href);
    ext.AddInt("cost", NowMs() - m_startMs);
    PostEvent(L"launcher_resourceNew.mobileGame_downloadGuide.show", ext.Text(), L"launcher_resourceNew");
  }
  mobiletips->SetVisible(false);
}

void CGameLauncherWnd::ShowPayCentreButton() {
  const WebPayInfo pay = GetWebPay();
  const std::wstring path = Utf8ToUnicode(pay.localPath);
  // With no local path, or a file that cannot be read, the button keeps its present state and no
  // show event is posted.
  if (!path.empty() && IsFileReadable(path)) {
    const std::wstring image = MakeImageAttribute(path, kPayPictureFit);
    // One picture serves the normal, hover and pressed states, so the button does not lose its
    // image under the mouse.
    webPayBtn->SetAttribute(L"normalimage", image);
    webPayBtn->SetAttribute(L"hotimage", image);
    webPayBtn->SetAttribute(L"pushedimage", image);
    webPayBtn->SetVisible(true);
    CompactJsonObject ext;
    ext.AddString("id", pay.id);
    // This is the raw href, which may be empty; the click event reports the fallback link in that
    // case.
    ext.AddString("url", pay.href);
    ext.AddString("img_url", pay.imgUrl);
    ext.AddInt("cost", NowMs() - m_startMs);
    PostEvent(L"launcher_resourceNew.webpay.show", ext.Text(), L"launcher_resourceNew");
  }
}

void CGameLauncherWnd::ApplyDownloadedBackground() {
  // A window timer repeats until it is killed, so without this the background would be set again
  // on each tick.
  KillTimer(m_hWnd, kBackgroundTimer);
  if (root != nullptr) {
    root->SetAttribute(L"bkimage",
                       MakeImageAttribute(CGameCilentRuntime::GetInstance()->BgImagePath(), kBackgroundFit));
  }
  // Asks for a repaint so that the new image appears without waiting for some other change to the
  // window.
  InvalidateWindow(m_hWnd);
  VLOGF("CGameLauncherWnd::OnTimer", L"设置背景图");
}
