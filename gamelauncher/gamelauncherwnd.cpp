// Main window: the parts start-up and shutdown rely on.
#include "gamelauncher/gamelauncherwnd.h"

#include "foundation/gamecilentruntime.h"
#include "uikit/messageloop.h"

namespace {
std::unique_ptr<CGameLauncherWnd>& Instance() {
  static std::unique_ptr<CGameLauncherWnd> instance;
  return instance;
}
}  // namespace

CGameLauncherWnd* CGameLauncherWnd::GetInstance() {
  if (!Instance()) Instance() = std::make_unique<CGameLauncherWnd>();
  return Instance().get();
}

void CGameLauncherWnd::DestroyInstance() { Instance().reset(); }

CGameLauncherWnd::~CGameLauncherWnd() { CGameCilentRuntime::GetInstance()->SaveConfig(); }

void CGameLauncherWnd::OnFinalMessage(DuiLib::HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  DuiLib::PostQuitMessage(0);
}
