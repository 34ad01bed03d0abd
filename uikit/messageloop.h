// The UI thread's message queue, timers and loop.
//
// One UI thread owns the windows: the thread that first creates a window or
// runs the loop. PostMessage, SetTimer and KillTimer work from any thread and
// never wait for the UI thread; everything they ask for runs on it.
#pragma once

#include <cstdint>
#include <functional>

#include "uikit/uidefs.h"

namespace DuiLib {

// Queues the message for the window. False when the window does not exist; the
// deleter (when given) then runs on lParam before returning. A window destroyed
// before the message is dispatched also gets its payload freed by the deleter,
// on the UI thread. A delivered payload belongs to the handler.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0, PayloadDeleter deleter = nullptr);
// Calls the window's handler directly; UI thread only. 0 for an unknown window
// or when called from another thread.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
// Ends the loop with the exit code once the messages queued before it have run.
void PostQuitMessage(int exitCode);

// WM_TIMER (wParam = id) every elapseMs on the UI thread. Setting a running
// timer again restarts its period. Returns id, or 0 for an unknown window.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs);
bool KillTimer(HWND hwnd, uintptr_t id);

// SIGTERM and SIGINT post WM_CLOSE to hwnd: the loop reads them from a
// signalfd beside the queue, in both backends and in nested loops. They reach
// it only while blocked in every thread (block them before any thread starts);
// unblocked they keep their default action. A signal that comes while no
// window is set stays pending until one is. Null clears the window.
void SetCloseOnSignal(HWND hwnd);
// Readies the process for SetCloseOnSignal: SIGTERM and SIGINT get their
// default action back (a shell starts background jobs with SIGINT ignored,
// and an ignored signal is never queued) and are blocked in the calling
// thread. Called first in main, before any thread starts, so that every
// thread inherits the block.
void BlockCloseSignals();

// Milliseconds of a monotonic clock for the timers; null restores the steady clock.
void SetTimerClock(std::function<int64_t()> nowMs);

// Runs until PostQuitMessage; returns its exit code.
int RunMessageLoop();
// Runs what is queued and every due timer, without waiting (tests, modal helpers).
void ProcessPendingMessages();
// Runs the loop until done() (true) or a quit arrives (false; the quit is
// queued again for the outer loop). UI thread.
bool RunNestedLoop(const std::function<bool()>& done);
// Queue state for tests and modal helpers.
bool HasQueuedMessages();
bool HasQueuedQuit(int* exitCode = nullptr);
void DropQueuedQuit();
bool HasTimer(HWND hwnd, uintptr_t id);
// The timers' clock now.
int64_t TimerClockNowMs();

// True on the UI thread (or before any thread has claimed it).
bool IsUiThread();
// Makes the calling thread the UI thread.
void ClaimUiThread();

// Drops queued messages (running their deleters) and timers; used by Term.
void ResetMessageQueue();

namespace detail {
// Wakes the loop (any thread), e.g. after a window was marked for repaint.
void WakeLoop();
void RemoveTimersOf(HWND hwnd);
}  // namespace detail

}  // namespace DuiLib
