// Taskbar progress of a window. Linux desktops offer no common taskbar
// progress, so the kit keeps what was asked per window (tests read it).
#pragma once

#include <cstdint>

#include "uikit/uidefs.h"

namespace DuiLib {

struct TaskbarProgress {
  int state = TBPF_NOPROGRESS;
  uint64_t completed = 0;
  uint64_t total = 0;
  int calls = 0;
};

class CTaskbarList {
 public:
  void SetProgressState(HWND hwnd, int state);
  void SetProgressValue(HWND hwnd, uint64_t completed, uint64_t total);
  // What the window last asked for (zeros for a window never seen).
  static TaskbarProgress Recorded(HWND hwnd);
  static void ClearRecords();
};

}  // namespace DuiLib
