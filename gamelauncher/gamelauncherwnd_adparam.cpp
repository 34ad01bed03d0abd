// Main window: the advertising-parameter step, run once before the window exists.
#include "foundation/utils.h"
#include "gamelauncher/common/adparam.h"
#include "gamelauncher/common/countdata.h"
#include "gamelauncher/gamelauncherwnd.h"

void CGameLauncherWnd::ExecuteAdParam() { RunAdStartStep(Utf8ToUnicode(CCountData::GetInstance().Udid())); }
