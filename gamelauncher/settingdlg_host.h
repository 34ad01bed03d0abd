// What the main window needs of the settings and self-update dialogs. Until
// those windows exist, each opens as an empty dialog and ends with no outcome.
#pragma once

#include <string>

#include "uikit/uidefs.h"

class CGameLauncherWnd;

struct SettingDialogOutcome {
  bool configChanged = false;
  bool updateRequested = false;
  bool repairRequested = false;
  bool restartRequested = false;
};

// Runs the settings dialog modally over wnd; dialog holds its handle while open.
void RunSettingDialog(CGameLauncherWnd& wnd, bool allowUpdate, DuiLib::HWND& dialog, SettingDialogOutcome& outcome);
// Runs the self-update dialog; closeLauncher tells the launcher to end.
void RunLauncherUpdateDialog(CGameLauncherWnd& wnd, const std::wstring& versionText, DuiLib::HWND& dialog,
                             bool& closeLauncher);
