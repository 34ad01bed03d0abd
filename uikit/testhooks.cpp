// Helpers for tests that drive windows without a display (see testhooks.h).
#include "uikit/testhooks.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/lifetime.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"
#include "uikit/windowimplbase.h"

namespace DuiLib {
namespace testhooks {
namespace {

// Lets a test act as the user: input goes in through SendMessage, and the press, move, wheel and
// typing helpers refuse a window that is gone or disabled. The pump functions then run whatever
// was posted, with timers on real time or on a FakeClock. Click finds its control by name and goes
// through the plain mouse helpers. One shared queue holds the actions for modal loops: WhenModal
// adds an entry and sets the hook, which takes out and runs the first entry of the window's class.
struct ModalAction {
  std::wstring className;
  std::function<void(HWND)> action;
};

std::deque<ModalAction>& Actions() {
  static auto& actions = platform::KeepUntilExit(std::make_unique<std::deque<ModalAction>>());
  return actions;
}

void RunModalActions(HWND hwnd) {
  const std::wstring className = GetWindowClass(hwnd);
  for (auto it = Actions().begin(); it != Actions().end(); ++it) {
    if (it->className != className) continue;
    // The entry leaves the queue before it runs, because the action may call WhenModal or open
    // another modal window, and a changed deque would invalidate the iterator. Two entries for one
    // class serve two modal loops, in the order added.
    std::function<void(HWND)> action = std::move(it->action);
    Actions().erase(it);
    action(hwnd);
    return;
  }
}

LRESULT Input(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return SendMessage(hwnd, msg, wParam, lParam); }

}  // namespace

bool PumpUntilIdle(int maxPasses) {
  // Handlers can post again, so an endless chain ends here with false.
  for (int i = 0; i < maxPasses; ++i) {
    ProcessPendingMessages();
    if (!HasQueuedMessages()) return true;
  }
  return false;
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ProcessPendingMessages();
    // Sleeps only when nothing is queued, so waiting for another thread does not spin.
    if (!done() && !HasQueuedMessages()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

FakeClock::FakeClock() {
  // The callback holds this object's address, hence the deleted copies and the reset in the
  // destructor.
  SetTimerClock([this] { return m_now; });
}

FakeClock::~FakeClock() { SetTimerClock(nullptr); }

void FakeClock::Advance(int64_t ms, int stepMs) {
  // Time moves in whole steps: 10 ms in steps of 3 moves the clock by 12. Pumping after each step
  // runs a timer near its own due time.
  for (int64_t moved = 0; moved < ms; moved += stepMs) {
    m_now += stepMs;
    ProcessPendingMessages();
  }
}

WindowImplBase* SkinnedWindow(HWND hwnd) {
  for (HWND candidate : FindWindowsByClass(nullptr)) {
    if (candidate != hwnd) continue;
    return dynamic_cast<WindowImplBase*>(detail::WindowObject(hwnd));
  }
  return nullptr;
}

CControlUI* FindControl(HWND hwnd, const std::wstring& name) {
  WindowImplBase* wnd = SkinnedWindow(hwnd);
  return wnd == nullptr ? nullptr : wnd->GetPaintManager().FindControl(name);
}

bool Click(HWND hwnd, const std::wstring& name) {
  CControlUI* control = FindControl(hwnd, name);
  if (control == nullptr || !IsWindowEnabled(hwnd)) return false;
  SkinnedWindow(hwnd)->GetPaintManager().UpdateLayout();
  const RECT pos = control->GetPos();
  const int x = (pos.left + pos.right) / 2, y = (pos.top + pos.bottom) / 2;
  MouseMove(hwnd, x, y);
  // The press may close or disable the window; MouseUp checks again and then gives false.
  return MouseDown(hwnd, x, y) && MouseUp(hwnd, x, y);
}

bool MouseDown(HWND hwnd, int x, int y) {
  if (!IsWindow(hwnd) || !IsWindowEnabled(hwnd)) return false;
  Input(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(x, y));
  return true;
}

bool MouseUp(HWND hwnd, int x, int y) {
  if (!IsWindow(hwnd) || !IsWindowEnabled(hwnd)) return false;
  Input(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  return true;
}

bool MouseMove(HWND hwnd, int x, int y) {
  if (!IsWindow(hwnd) || !IsWindowEnabled(hwnd)) return false;
  Input(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  return true;
}

bool DoubleClick(HWND hwnd, int x, int y) {
  if (!MouseDown(hwnd, x, y) || !MouseUp(hwnd, x, y)) return false;
  Input(hwnd, WM_LBUTTONDBLCLK, 0, MAKELPARAM(x, y));
  return MouseUp(hwnd, x, y);
}

bool Wheel(HWND hwnd, int x, int y, int delta, bool horizontal) {
  if (!IsWindow(hwnd) || !IsWindowEnabled(hwnd)) return false;
  // The turn sits in the high 16 bits: -120 becomes 0xFF880000, which GET_WHEEL_DELTA_WPARAM reads
  // back as -120.
  Input(hwnd, horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint32_t>(delta) << 16),
        MAKELPARAM(x, y));
  return true;
}

bool KeyDown(HWND hwnd, WPARAM vk) {
  if (!IsWindow(hwnd) || !IsWindowEnabled(hwnd)) return false;
  Input(hwnd, WM_KEYDOWN, vk, 0);
  return true;
}

bool TypeText(HWND hwnd, const std::wstring& text) {
  if (!IsWindow(hwnd) || !IsWindowEnabled(hwnd)) return false;
  for (wchar_t c : text) Input(hwnd, WM_CHAR, static_cast<WPARAM>(c), 0);
  return true;
}

void FocusLost(HWND hwnd) { Input(hwnd, WM_KILLFOCUS, 0, 0); }

void WhenModal(const std::wstring& className, std::function<void(HWND)> action) {
  Actions().push_back({className, std::move(action)});
  detail::SetModalHook(RunModalActions);
}

void ClearModalActions() { Actions().clear(); }

std::vector<HWND> WindowsOfClass(const std::wstring& className) { return FindWindowsByClass(className.c_str()); }

}  // namespace testhooks
}  // namespace DuiLib
