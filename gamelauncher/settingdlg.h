// CSettingWnd: the settings dialog, and the start-with-the-system helpers the
// main window and the reservation dialog use too.
#pragma once

#include <string>

#include "platform/registry.h"

class CSettingWnd {
 public:
  // True when the current user's Run key holds the launcher's value.
  static bool IsAutoRun();
  // Writes (on) or deletes (off) the Run value under the current user and the
  // local machine, with the desktop autostart entry beside the first.
  static void SetAutoRun(bool on);

 private:
  // One root; returns the status of the set or delete (logged).
  static int32_t WriteRunKeyValue(platform::HKEY root, const std::wstring& keyPath, bool on,
                                  const std::wstring& launcherPath);
};
