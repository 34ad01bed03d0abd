// Helpers for tests that drive windows without a display: pumping the loop,
// a fake clock for the timers, input through the normal message path and
// actions that run when a modal loop starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "uikit/uidefs.h"

namespace DuiLib {

class CControlUI;
class WindowImplBase;

namespace testhooks {

// Runs passes until nothing is queued (at most maxPasses); true when idle.
bool PumpUntilIdle(int maxPasses = 1000);
// Runs passes until done() or timeoutMs of real time passed.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// A clock for the timers that moves only when told.
class FakeClock {
 public:
  FakeClock();
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  // Moves time on and runs what became due, one step at a time.
  void Advance(int64_t ms, int stepMs = 1);
  int64_t Now() const { return m_now; }

 private:
  int64_t m_now = 1000000;
};

// The kit window object of a handle (null when gone or not skinned).
WindowImplBase* SkinnedWindow(HWND hwnd);
CControlUI* FindControl(HWND hwnd, const std::wstring& name);
// Press and release at the control's centre; false when the window or control
// is missing or the window does not take input (disabled).
bool Click(HWND hwnd, const std::wstring& name);
bool MouseDown(HWND hwnd, int x, int y);
bool MouseUp(HWND hwnd, int x, int y);
bool MouseMove(HWND hwnd, int x, int y);
bool DoubleClick(HWND hwnd, int x, int y);
// A wheel turn at the point (delta in WHEEL_DELTA units, positive = up or left).
bool Wheel(HWND hwnd, int x, int y, int delta, bool horizontal = false);
bool KeyDown(HWND hwnd, WPARAM vk);
bool TypeText(HWND hwnd, const std::wstring& text);
void FocusLost(HWND hwnd);

// The next modal loop of a window of the class runs the action once shown.
void WhenModal(const std::wstring& className, std::function<void(HWND)> action);
// Drops actions that never ran.
void ClearModalActions();
std::vector<HWND> WindowsOfClass(const std::wstring& className);

}  // namespace testhooks
}  // namespace DuiLib
