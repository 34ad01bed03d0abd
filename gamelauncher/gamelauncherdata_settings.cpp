// Worker half: the settings applied after the settings dialog was confirmed.
#include "downloader/tasks/multi_downloader.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/settingdlg.h"

// Pushes the confirmed speed limit to the package downloader and any repair downloader, then
// stores the auto-start choice. An empty limit text leaves both downloaders as they were.
void CGameLauncherWnd::HandleSettingConfig() {
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  const std::wstring setting = runtime->SpeedLimit();
  if (!setting.empty()) {
    const int64_t limit = SpeedLimitKBps(setting);
    VLOG(L"应用下载限速：" + std::to_wstring(limit));
    m_downloader.SetMaxSpeed(limit);
    // The repair downloader takes the limit times 1024: 500 becomes 512000.
    if (m_repairDownloader) m_repairDownloader->SetSpeedLimit(limit * 1024);
  }
  CSettingWnd::SetAutoRun(runtime->AutoStart() == L"true");
}
