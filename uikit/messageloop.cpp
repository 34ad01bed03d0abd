// Queue: a deque under its own mutex plus an eventfd that wakes the poll loop,
// which also watches the display connection and, once asked, a signalfd for
// close requests. Timers live in a small table
// scanned each pass; the clock is injectable so tests need not sleep.
#include "uikit/messageloop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/lifetime.h"
#include "uikit/backend.h"
#include "uikit/kitlog.h"
#include "uikit/window.h"

namespace DuiLib {
namespace {

struct QueuedMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  PayloadDeleter deleter = nullptr;
  bool quit = false;
};

struct Timer {
  HWND hwnd;
  uintptr_t id;
  int64_t periodMs;
  int64_t dueMs;
};

struct LoopState {
  std::mutex mutex;
  std::deque<QueuedMessage> queue;
  std::vector<Timer> timers;
  std::function<int64_t()> clock;
  int wakeFd = -1;
  // Close requests: SIGTERM and SIGINT, read only while closeTarget is set.
  int signalFd = -1;
  HWND closeTarget = nullptr;
  std::atomic<bool> hasUiThread{false};
  std::thread::id uiThread;
};

LoopState& State() {
  // Workers may post during exit.
  static LoopState& state = []() -> LoopState& {
    auto made = std::make_unique<LoopState>();
    made->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return platform::KeepUntilExit(std::move(made));
  }();
  return state;
}

int64_t NowMs() {
  LoopState& s = State();
  std::function<int64_t()> clock;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    clock = s.clock;
  }
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void DrainWakeFd() {
  uint64_t value = 0;
  while (read(State().wakeFd, &value, sizeof(value)) > 0) {
  }
}

// Runs the timers that are due; each fires at most once per pass.
void RunDueTimers() {
  const int64_t now = NowMs();
  std::vector<Timer> due;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    for (Timer& t : State().timers) {
      if (t.dueMs <= now) {
        due.push_back(t);
        t.dueMs = now + t.periodMs;
      }
    }
  }
  for (const Timer& t : due) {
    // A timer killed by an earlier handler of this pass does not fire.
    bool alive = false;
    {
      std::lock_guard<std::mutex> lock(State().mutex);
      for (const Timer& x : State().timers) alive = alive || (x.hwnd == t.hwnd && x.id == t.id);
    }
    if (alive) detail::DispatchToWindow(t.hwnd, WM_TIMER, t.id, 0, nullptr);
  }
}

// Runs the messages queued when the pass began, one at a time from the shared
// queue, so a modal loop started by a handler sees the ones behind it. True
// (with the code) when a quit came; messages behind it stay queued.
bool RunQueued(int& exitCode) {
  size_t budget;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    budget = State().queue.size();
  }
  while (budget-- > 0) {
    QueuedMessage m;
    {
      std::lock_guard<std::mutex> lock(State().mutex);
      if (State().queue.empty()) return false;
      m = State().queue.front();
      State().queue.pop_front();
    }
    if (m.quit) {
      exitCode = static_cast<int>(m.wParam);
      return true;
    }
    detail::DispatchToWindow(m.hwnd, m.msg, m.wParam, m.lParam, m.deleter);
  }
  return false;
}

// The signalfd to poll, or -1 while no window takes close requests.
int CloseSignalFd() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().closeTarget != nullptr ? State().signalFd : -1;
}

// Turns each pending close signal into a WM_CLOSE of the set window.
void ReadCloseSignals() {
  if (CloseSignalFd() < 0) return;
  signalfd_siginfo info{};
  while (read(State().signalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
    HWND target;
    {
      std::lock_guard<std::mutex> lock(State().mutex);
      target = State().closeTarget;
    }
    KITLOG("close requested by signal " + std::to_string(info.ssi_signo));
    if (target != nullptr) PostMessage(target, WM_CLOSE, 0, 0);
  }
}

int NextTimeoutMs() {
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> lock(State().mutex);
  if (!State().queue.empty()) return 0;
  int64_t best = -1;
  for (const Timer& t : State().timers) {
    const int64_t wait = std::max<int64_t>(0, t.dueMs - now);
    if (best < 0 || wait < best) best = wait;
  }
  // An injected clock does not advance by itself: poll it regularly.
  if (State().clock && (best < 0 || best > 20)) best = 20;
  return static_cast<int>(std::min<int64_t>(best, 60000));
}

}  // namespace

namespace {
bool LoopPass(int& exitCode, bool wait);
}  // namespace

bool IsUiThread() {
  LoopState& s = State();
  return !s.hasUiThread.load() || s.uiThread == std::this_thread::get_id();
}

void ClaimUiThread() {
  LoopState& s = State();
  s.uiThread = std::this_thread::get_id();
  s.hasUiThread.store(true);
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter) {
  if (!detail::WindowExists(hwnd)) {
    if (deleter) deleter(lParam);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().queue.push_back({hwnd, msg, wParam, lParam, deleter, false});
  }
  detail::WakeLoop();
  return true;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!IsUiThread()) return 0;
  return detail::DispatchToWindow(hwnd, msg, wParam, lParam, nullptr);
}

void PostQuitMessage(int exitCode) {
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().queue.push_back({nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, nullptr, true});
  }
  detail::WakeLoop();
}

uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs) {
  if (!detail::WindowExists(hwnd)) return 0;
  const int64_t now = NowMs();
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    auto& timers = State().timers;
    auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == timers.end()) {
      timers.push_back({hwnd, id, elapseMs, now + elapseMs});
    } else {
      it->periodMs = elapseMs;
      it->dueMs = now + elapseMs;
    }
  }
  detail::WakeLoop();
  return id;
}

bool KillTimer(HWND hwnd, uintptr_t id) {
  std::lock_guard<std::mutex> lock(State().mutex);
  auto& timers = State().timers;
  auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers.end()) return false;
  timers.erase(it);
  return true;
}

void SetCloseOnSignal(HWND hwnd) {
  LoopState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (hwnd != nullptr && s.signalFd < 0) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    s.signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (s.signalFd < 0) KITLOG("signalfd failed: close signals keep their default action");
  }
  s.closeTarget = hwnd;
}

void BlockCloseSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : {SIGTERM, SIGINT}) {
    signal(number, SIG_DFL);
    sigaddset(&signals, number);
  }
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void SetTimerClock(std::function<int64_t()> nowMs) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().clock = std::move(nowMs);
}

void ProcessPendingMessages() {
  int exitCode = 0;
  if (LoopPass(exitCode, false)) {
    // Keep the quit for the loop that is waiting for it.
    PostQuitMessage(exitCode);
  }
}

bool HasQueuedMessages() {
  std::lock_guard<std::mutex> lock(State().mutex);
  for (const QueuedMessage& m : State().queue) {
    if (!m.quit) return true;
  }
  return false;
}

bool HasQueuedQuit(int* exitCode) {
  std::lock_guard<std::mutex> lock(State().mutex);
  for (const QueuedMessage& m : State().queue) {
    if (m.quit) {
      if (exitCode) *exitCode = static_cast<int>(m.wParam);
      return true;
    }
  }
  return false;
}

void DropQueuedQuit() {
  std::lock_guard<std::mutex> lock(State().mutex);
  auto& q = State().queue;
  q.erase(std::remove_if(q.begin(), q.end(), [](const QueuedMessage& m) { return m.quit; }), q.end());
}

int64_t TimerClockNowMs() { return NowMs(); }

bool HasTimer(HWND hwnd, uintptr_t id) {
  std::lock_guard<std::mutex> lock(State().mutex);
  for (const Timer& t : State().timers) {
    if (t.hwnd == hwnd && t.id == id) return true;
  }
  return false;
}

namespace {

// One wait-and-run pass; true when a quit was taken.
bool LoopPass(int& exitCode, bool wait) {
  Backend& backend = GetBackend();
  if (wait) {
    pollfd fds[3] = {{State().wakeFd, POLLIN, 0}};
    nfds_t count = 1;
    for (const int fd : {backend.ConnectionFd(), CloseSignalFd()}) {
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    const int timeout = backend.HasPendingEvents() ? 0 : NextTimeoutMs();
    poll(fds, count, timeout);
    DrainWakeFd();
  }
  ReadCloseSignals();
  backend.Pump();
  RunDueTimers();
  if (RunQueued(exitCode)) return true;
  detail::PaintDirtyWindows();
  return false;
}

}  // namespace

int RunMessageLoop() {
  ClaimUiThread();
  for (;;) {
    int exitCode = 0;
    if (LoopPass(exitCode, true)) return exitCode;
  }
}

bool RunNestedLoop(const std::function<bool()>& done) {
  while (!done()) {
    int exitCode = 0;
    if (LoopPass(exitCode, true)) {
      // The quit belongs to the outer loop.
      PostQuitMessage(exitCode);
      return false;
    }
  }
  return true;
}

void ResetMessageQueue() {
  std::deque<QueuedMessage> dropped;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    dropped.swap(State().queue);
    State().timers.clear();
  }
  for (const QueuedMessage& m : dropped) {
    if (m.deleter) m.deleter(m.lParam);
  }
}

namespace detail {

void WakeLoop() {
  const uint64_t one = 1;
  ssize_t written = write(State().wakeFd, &one, sizeof(one));
  (void)written;  // a full counter already means "wake up"
}

void RemoveTimersOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(State().mutex);
  auto& timers = State().timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
               timers.end());
}

}  // namespace detail
}  // namespace DuiLib
