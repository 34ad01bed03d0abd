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

}  // namespace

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
