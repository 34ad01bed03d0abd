// The UI-thread queue and timers: delivery order from many threads, payloads
// of dead windows, timers on an injected clock, handles never reused.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {

// Drives the kit's message queue and timers from both sides of the thread boundary. The tests
// create a RecordingWnd on the claimed UI thread, post messages or set timers from there or from
// workers, then pump with RunMessageLoop or ProcessPendingMessages and read what the window
// recorded. The recorder's containers have no lock, so they rely on messages being handled on the
// thread that pumps.
constexpr UINT kMsgCount = WM_USER + 1;
constexpr UINT kMsgStop = WM_USER + 2;

class RecordingWnd : public CWindowWnd {
 public:
  const wchar_t* GetWindowClassName() const override { return L"RecordingWnd"; }
  // wParam carries the sender's index and lParam its sequence number. Reaching the expected total
  // posts the quit whose code, 7, RunMessageLoop returns; with expected left at -1 the count never
  // matches and no quit is posted.
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == kMsgCount) {
      perThread[static_cast<int>(wParam)].push_back(static_cast<int>(lParam));
      ++received;
      if (received == expected) PostQuitMessage(7);
      return 0;
    }
    if (msg == WM_TIMER) {
      timerTicks.push_back(static_cast<int>(wParam));
      return 0;
    }
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
  }
  // Only counts and does not delete, so the object stays with its creator and can still be read
  // after its window is gone.
  void OnFinalMessage(HWND) override { finalMessages++; }

  std::map<int, std::vector<int>> perThread;
  int received = 0;
  int expected = -1;
  std::vector<int> timerTicks;
  int finalMessages = 0;
};

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override { ClaimUiThread(); }
  void TearDown() override {
    // The timer test's clock refers to a local of its test body, so it must not stay installed for
    // the next test.
    SetTimerClock(nullptr);
    CPaintManagerUI::Term();
  }
};

std::atomic<int> g_freed{0};
// Pairs with the new int behind each payload. The counter is atomic because a refused post from a
// worker is freed without waiting for the UI thread.
void CountFree(LPARAM payload) {
  delete reinterpret_cast<int*>(payload);
  ++g_freed;
}

}  // namespace

TEST_F(KitTest, PostsFromEightThreadsArriveCompleteAndInPerThreadOrder) {
  RecordingWnd wnd;
  ASSERT_NE(wnd.Create(nullptr, L"t", 0, 0), nullptr);
  constexpr int kThreads = 8, kPosts = 1000;
  // Set before the workers start: the 8000th message is what ends the loop below.
  wnd.expected = kThreads * kPosts;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wnd, t] {
      for (int i = 0; i < kPosts; ++i) EXPECT_TRUE(PostMessage(wnd.GetHWND(), kMsgCount, t, i));
    });
  }
  // Pumps while the workers are still posting, so their messages can interleave; the joins come
  // afterwards.
  EXPECT_EQ(RunMessageLoop(), 7);
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(wnd.perThread.size(), 8u);
  // Only the order within one sender is checked; how the eight mix is left open.
  for (const auto& entry : wnd.perThread) {
    ASSERT_EQ(entry.second.size(), static_cast<size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(entry.second[i], i) << "thread " << entry.first;
  }
}

TEST_F(KitTest, PayloadOfADestroyedWindowIsFreedByItsDeleter) {
  g_freed = 0;
  auto wnd = std::make_unique<RecordingWnd>();
  HWND hwnd = wnd->Create(nullptr, L"t", 0, 0);
  // Queued while alive, window gone before dispatch: freed on the UI thread.
  EXPECT_TRUE(PostMessage(hwnd, WM_USER + 9, 0, reinterpret_cast<LPARAM>(new int(1)), CountFree));
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(wnd->finalMessages, 1);
  ProcessPendingMessages();
  EXPECT_EQ(g_freed.load(), 1);
  // Posted after destruction: refused, freed at once.
  std::thread worker(
      [hwnd] { EXPECT_FALSE(PostMessage(hwnd, WM_USER + 9, 0, reinterpret_cast<LPARAM>(new int(2)), CountFree)); });
  // No pump follows before the check, so the second free has to come from the refused post itself.
  worker.join();
  EXPECT_EQ(g_freed.load(), 2);
}

TEST_F(KitTest, TimersFollowTheInjectedClock) {
  std::atomic<int64_t> now{1000};
  SetTimerClock([&now] { return now.load(); });
  RecordingWnd wnd;
  HWND hwnd = wnd.Create(nullptr, L"t", 0, 0);
  ASSERT_EQ(SetTimer(hwnd, 22, 100), 22u);
  // Set from a worker thread too.
  std::thread([hwnd] { SetTimer(hwnd, 23, 50); }).join();

  // Timer 23 was set at 1000 with a period of 50, so 1049 is just short of its first tick.
  now = 1049;
  ProcessPendingMessages();
  EXPECT_TRUE(wnd.timerTicks.empty());
  now = 1050;
  ProcessPendingMessages();
  EXPECT_EQ(wnd.timerTicks, (std::vector<int>{23}));
  now = 1100;
  ProcessPendingMessages();  // 22 due, 23 due again (50 after its last tick)
  // One tick from 1050, plus one each for 22 (1000 + 100) and 23 (1050 + 50); the order of the
  // last two is not checked.
  EXPECT_EQ(wnd.timerTicks.size(), 3u);

  wnd.timerTicks.clear();
  now = 1190;
  SetTimer(hwnd, 22, 100);  // re-set restarts the period: next at 1290
  // Timer 23 has been due since 1150 with no pump in between, so the kill must also prevent that
  // overdue tick.
  std::thread([hwnd] { KillTimer(hwnd, 23); }).join();
  now = 1289;
  ProcessPendingMessages();
  EXPECT_TRUE(wnd.timerTicks.empty());
  now = 1290;
  ProcessPendingMessages();
  EXPECT_EQ(wnd.timerTicks, (std::vector<int>{22}));
  EXPECT_FALSE(KillTimer(hwnd, 23));
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x1), 1, 10), 0u);
}

TEST_F(KitTest, HandlesAreNeverReusedAndCloseEndsInTheFinalMessage) {
  std::vector<HWND> seen;
  for (int i = 0; i < 50; ++i) {
    RecordingWnd wnd;
    HWND hwnd = wnd.Create(nullptr, L"t", WS_VISIBLE, 0);
    for (HWND old : seen) ASSERT_NE(old, hwnd);
    seen.push_back(hwnd);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // Sent rather than posted, so the close has run through to the final message on return and the
    // checks need no pump.
    SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(wnd.finalMessages, 1);
  }
}

TEST_F(KitTest, RequestsFromOtherThreadsRunOnTheUiThread) {
  RecordingWnd wnd;
  HWND hwnd = wnd.Create(nullptr, L"Sablethorn", WS_VISIBLE, 0);
  ShowWindow(hwnd, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(hwnd));
  EXPECT_EQ(FindWindowW(L"RecordingWnd", L"Sablethorn"), hwnd);
  EXPECT_EQ(FindWindowW(L"RecordingWnd", L"Other"), nullptr);
  std::thread([hwnd] {
    EXPECT_TRUE(PostMessage(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0));
    EXPECT_TRUE(SetForegroundWindow(hwnd));
  }).join();
  EXPECT_TRUE(IsIconic(hwnd));  // nothing happens until the UI thread runs
  ProcessPendingMessages();
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
}
