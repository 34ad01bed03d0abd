// The launcher's main window. For now only its start step is here.
#pragma once

class CGameLauncherWnd {
 public:
  // Removes the game's advertising registry values and composes the launcher
  // action report "start". Runs once on the main thread before the window exists.
  static void ExecuteAdParam();
};
