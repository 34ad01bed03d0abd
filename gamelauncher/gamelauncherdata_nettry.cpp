// The main window's two calls into the network diagnosis: the configuration
// thread after the cloud configuration, and the stop of every close pass.
#include "foundation/deployconfig.h"
#include "foundation/productids.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/nettry/nettryhelper.h"

void CGameLauncherWnd::RunNetTryConfiguration() {
  const std::string url = "https://" + GetDeployValue("SERVICE", "netcheck_host") + "/netcheck/config/safe";
  CNetTryHelp::GetInstance().ExecuteNetTryCfg(url, product::kGameId);
}

void CGameLauncherWnd::StopNetTry() { CNetTryHelp::GetInstance().Stop(); }
