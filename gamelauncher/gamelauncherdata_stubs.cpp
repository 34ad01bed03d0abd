// Stand-ins for the steps of the worker half and of windows still to come:
// each logs that it was asked for. Each goes when its real step lands.
#include "foundation/logger.h"
#include "gamelauncher/errormsgwnd.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/settingdlg_host.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {

void Asked(const wchar_t* step) { VLOG(std::wstring(L"not available yet: ") + step); }

// An empty dialog that ends with no outcome.
class PlaceholderDlg : public WindowImplBase {
 public:
  explicit PlaceholderDlg(const wchar_t* cls) : m_class(cls) {}
  const wchar_t* GetWindowClassName() const override { return m_class; }
  std::wstring GetSkinFile() override {
    return LR"(<Window size="400,200"><VerticalLayout bkcolor="#FF1E2430"/></Window>)";
  }
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    return DialogHandleMessage(*this, msg, wParam, lParam);
  }
  void InitWindow() override { CenterWindow(); }

 private:
  const wchar_t* m_class;
};

void RunPlaceholder(CGameLauncherWnd& wnd, const wchar_t* cls, const wchar_t* title, HWND& handle) {
  PlaceholderDlg dlg(cls);
  dlg.Create(wnd.GetHWND(), title, WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
  handle = dlg.GetHWND();
  dlg.ShowModal();
}

}  // namespace

void RunSettingDialog(CGameLauncherWnd& wnd, bool /*allowUpdate*/, HWND& dialog, SettingDialogOutcome& /*outcome*/) {
  Asked(L"CSettingWnd");
  RunPlaceholder(wnd, L"CSettingWnd", L"SETTING", dialog);
}

bool CGameLauncherWnd::RunReservationDialog() {
  Asked(L"CFeatureDownDlg");
  HWND handle = nullptr;
  RunPlaceholder(*this, L"CFeatureDownDlg", L"AUTO_DOWN_TIP_TITLE", handle);
  return false;
}

void CGameLauncherWnd::ShowGameUpdatePopup() { Asked(L"CGameUpdatePopDlg"); }
void CGameLauncherWnd::InitArchiveClient() { Asked(L"Initialize"); }

void CGameLauncherWnd::InitGetHomePageThread(CGameLauncherWnd* wnd) {
  Asked(L"InitGetHomePageThread");
  // Until the version check exists, the home page is fetched after each asked-for check.
  if (BackgroundServicesEnabled()) wnd->StartNewsThread();
}
void CGameLauncherWnd::GetFileMD5Thread(CGameLauncherWnd*) { Asked(L"GetFileMD5Thread"); }
void CGameLauncherWnd::DownloadGameThread(CGameLauncherWnd*) { Asked(L"DownloadGameThread"); }
void CGameLauncherWnd::GetFilesMd52() { Asked(L"GetFilesMd52"); }
void CGameLauncherWnd::UncompressSuccess() { Asked(L"UncompressSuccess"); }
void CGameLauncherWnd::DownloadSuccess() { Asked(L"DownloadSuccess"); }
void CGameLauncherWnd::CompareAllFileMd5() { Asked(L"CompareAllFileMd5"); }
