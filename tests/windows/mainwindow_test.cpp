// The main window headless: the action-button states, the private messages,
// the timers, the close passes, the folder choice and the game start.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "foundation/utils.h"
#include "foundation/versionrecord.h"
#include "gamelauncher/errormsgwnd.h"
#include "gamelauncher/textformat.h"
#include "platform/folderpicker.h"
#include "tests/windows/window_fixture.h"

// The window reads the running program's version, as the launcher's own.
VARNEL_EMBED_VERSION_RECORD(1, 6, 0, 0);

using namespace DuiLib;

namespace {

// Ends the next message box with its confirm or cancel button, or closes it
// from outside; records what it said.
struct BoxAnswer {
  std::wstring title, text;
  bool okShown = false, cancelShown = false;
};
// Registers what to do with the next box, so call it before the code that opens one: the box runs
// its own loop and its opener does not return until it ends. A null button stands for a close from
// outside, and a null answer means nothing is recorded. The answer is filled through the pointer
// while the box is up, so it must live until then.
void AnswerNextBox(BoxAnswer* answer, const wchar_t* button) {
  testhooks::WhenModal(L"CErrorMsgWnd", [answer, button](HWND box) {
    auto* w = static_cast<CErrorMsgWnd*>(testhooks::SkinnedWindow(box));
    // The texts are copied before the button is pressed, while the controls of the box still
    // exist.
    if (answer != nullptr) {
      answer->title = w->lbTitle->GetText();
      answer->text = w->lbMsg->GetText();
      answer->okShown = w->btnOk->IsVisible();
      answer->cancelShown = w->btnCancel->IsVisible();
    }
    if (button == nullptr)
      PostMessage(box, WM_CLOSE, 0, 0);
    else
      EXPECT_TRUE(testhooks::Click(box, button));
  });
}

}  // namespace

// Walks one window through a chain of states. The steps depend on their order, since each one
// starts from the button and flags the one before it left behind, so a step inserted in the middle
// can change what the later ones see.
TEST_F(WindowTest, ActionButtonStatesFollowTheirTransitions) {
  Open();
  // Start: checking, the start button shown disabled.
  EXPECT_EQ(VisibleButton(), L"btn_startgame");
  EXPECT_FALSE(View(wnd).Controls().btn_startgame->IsEnabled());
  EXPECT_FALSE(View(wnd).Controls().btn_cannotdown->IsEnabled());

  struct Step {
    const char* what;
    std::function<void()> act;
    // An empty name means that no action button may be visible; the enabled value is then not
    // looked at.
    const wchar_t* visible;
    bool enabled;
  };
  const std::vector<Step> steps = {
      {"no game offered", [&] { wnd->ShowOnlyButton(View(wnd).Controls().btn_cannotdown); }, L"btn_cannotdown", false},
      {"reservation", [&] { Post(WM_SHOW_RESERVATION); }, L"btn_featuredown", true},
      {"download offered",
       [&] {
         View(wnd).Controls().btn_download->SetEnabled(true);
         wnd->ShowOnlyButton(View(wnd).Controls().btn_download);
       },
       L"btn_download", true},
      {"download starts",
       [&] {
         // The folder and a queue of one package are in place before the press, so the click goes
         // straight to the running state instead of depending on an earlier choice.
         CGameCilentRuntime::GetInstance()->SetGameSavePath(L"/tmp/g/");
         View(wnd).SetDownloadQueue({"https://cdn.example/p.7z"});
         testhooks::Click(wnd->GetHWND(), L"btn_download");
       },
       L"btn_stopdownload", true},
      {"pause: package branch waits for the thread", [&] { testhooks::Click(wnd->GetHWND(), L"btn_stopdownload"); },
       L"btn_continuedownload", false},
      {"download failed",
       [&] {
         // The answer is queued first because Post handles the message before it returns, and the
         // failure box opens inside that call.
         AnswerNextBox(nullptr, L"btnOk");
         Post(WM_PACKAGE_DOWNLOAD_FAILED);
       },
       L"btn_continuedownload", true},
      {"continue an update",
       [&] {
         // The update flag decides which stop button follows a continue: 1 gives btn_stopupdate
         // here, 0 gives btn_stopdownload in the first-install step below.
         View(wnd).SetIsUpdate(1);
         testhooks::Click(wnd->GetHWND(), L"btn_continuedownload");
       },
       L"btn_stopupdate", true},
      {"repair pause takes the repair branch",
       [&] {
         // With the repair flag on, a pause offers the continue button enabled at once. With it
         // off, as in the next step, the same handler leaves that button disabled.
         View(wnd).SetRepairDownloadActive(true);
         wnd->OnCancleDownloadBtnClick();
       },
       L"btn_continuedownload", true},
      {"after the repair a package pause waits again",
       [&] {
         View(wnd).SetRepairDownloadActive(false);
         wnd->OnCancleDownloadBtnClick();
       },
       L"btn_continuedownload", false},
      {"continue a first install",
       [&] {
         View(wnd).SetIsUpdate(0);
         // Called directly because the step before left the continue button disabled, so a click
         // could not press it.
         wnd->OnContinueDownloadBtnClick();
       },
       L"btn_stopdownload", true},
      {"reset after a failed repair", [&] { wnd->ResetProgressUi(false); }, L"btn_startgame", false},
      {"nothing", [&] { wnd->ShowOnlyButton(nullptr); }, L"", false},
      {"a check again", [&] { Post(WM_RUN_VERSION_CHECK); }, L"btn_startgame", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    // Runs whatever the step posted, so the buttons are read in their settled state and no message
    // spills into the next step.
    testhooks::PumpUntilIdle();
    EXPECT_EQ(VisibleButton(), step.visible);
    if (*step.visible) {
      EXPECT_EQ(testhooks::FindControl(wnd->GetHWND(), step.visible)->IsEnabled(), step.enabled);
    }
    // Repeated after each step: no transition may enable the cannot-download button, not even the
    // one that shows it.
    EXPECT_FALSE(View(wnd).Controls().btn_cannotdown->IsEnabled());
  }
}

// Checks the queue before pumping, to separate the two halves of the automatic press: whether
// showing the button posts the message, and whether the message, once handled, still finds a
// button it may press.
TEST_F(WindowTest, AutomaticDownloadIsPostedOncePerShowingAndActsOnlyOnAShownEnabledButton) {
  Open();
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  View(wnd).Controls().btn_download->SetEnabled(true);
  // Settings off: nothing posted.
  wnd->ShowOnlyButton(View(wnd).Controls().btn_download);
  EXPECT_FALSE(HasQueuedMessages());
  runtime->SetEnableAutoDown(1);
  runtime->SetReserveGameSwitch(1);
  // With the reservation switch on, a known game version holds the automatic download back.
  // Clearing the version below is the only change before the showing that does post.
  runtime->SetGameVersion(L"1.0");
  wnd->ShowOnlyButton(View(wnd).Controls().btn_download);
  EXPECT_FALSE(HasQueuedMessages());
  runtime->SetGameVersion(L"");
  // Hidden when the message arrives: nothing happens, settings stay.
  wnd->ShowOnlyButton(View(wnd).Controls().btn_download);
  EXPECT_TRUE(HasQueuedMessages());
  // Another button replaces the download button while the message is still queued, so the handler
  // meets a hidden button when the pump runs it.
  wnd->ShowOnlyButton(View(wnd).Controls().btn_updategame);
  testhooks::PumpUntilIdle();
  EXPECT_EQ(Count(L"launcher_mainInterface.game_install.click"), 0);
  EXPECT_EQ(runtime->ReserveGameSwitch(), 1);

  // The trailing slash belongs to the value: the save path is compared with this exact string
  // further down.
  const std::string folder = testsupport::MakeTempDir("auto") + "/";
  runtime->SetAutoDownPath(folder);
  View(wnd).SetDownloadQueue({"https://cdn.example/p.7z"});
  wnd->ShowOnlyButton(View(wnd).Controls().btn_download);
  testhooks::PumpUntilIdle();
  // Exactly one, although the button was shown four times in this test: two showings posted
  // nothing and the third was dropped because the button was hidden.
  EXPECT_EQ(Count(L"launcher_mainInterface.game_install.click"), 1);
  ASSERT_NE(Find(L"launcher_mainInterface.game_install.click"), nullptr);
  // Only the net-bar press counts as automatic.
  EXPECT_NE(Find(L"launcher_mainInterface.game_install.click")->ext.find("\"auto_download\":false"), std::string::npos);
  EXPECT_EQ(VisibleButton(), L"btn_stopdownload");
  EXPECT_EQ(runtime->GameSavePath(), Utf8ToUnicode(folder));
  // A press that goes through uses up both settings. The dropped one above left the reservation
  // switch at 1, so a later showing could still act on it.
  EXPECT_EQ(runtime->EnableAutoDown(), 0);
  EXPECT_EQ(runtime->ReserveGameSwitch(), 0);
  EXPECT_FALSE(View(wnd).Controls().choosepathHL->IsVisible());
}

TEST_F(WindowTest, ProgressMessagesGuardTheirDivisorsAndFormatTimesAndSpeeds) {
  Open();
  // Extraction: overall percent over the packages, capped; no packages: nothing.
  struct Extract {
    int count, done;
    WPARAM percent;
    int shown;
  };
  // The overall value is (finished packages * 100 + percent of the current one) / package count.
  // With 1 of 2 done and 50 percent, that is 150 / 2 = 75; with 300 percent it would be 200 and is
  // held at 100; a single package shows its own 40.
  for (const Extract& e : {Extract{2, 1, 50, 75}, Extract{2, 1, 300, 100}, Extract{1, 0, 40, 40}}) {
    View(wnd).SetPackageCount(e.count);
    View(wnd).SetExtractedCount(e.done);
    Post(WM_UNCOMPRESS_PERCENT, e.percent);
    EXPECT_EQ(View(wnd).Controls().uncompress_progress->GetValue(), e.shown);
  }
  EXPECT_EQ(View(wnd).Controls().label_uncompress->GetText(), L"正在解压：40%");
  // With a count of 0 there is nothing to divide by, so the bar must keep the 40 from the last
  // case above.
  View(wnd).SetPackageCount(0);
  Post(WM_UNCOMPRESS_PERCENT, 10);
  EXPECT_EQ(View(wnd).Controls().uncompress_progress->GetValue(), 40);
  // The first value is the amount done and the second the total. A total of 0 must not be divided
  // by, and 30 of 20 would be 150 percent, so the bar stops at 100.
  Post(WM_REPAIR_SCAN_PROGRESS, 5, 0);
  Post(WM_REPAIR_SCAN_PROGRESS, 30, 20);
  EXPECT_EQ(View(wnd).Controls().uncompress_progress->GetValue(), 100);

  // Repair time left.
  struct Left {
    LPARAM seconds;
    const wchar_t* shown;
  };
  // The switch to the "more than a day" text comes at 25 hours, not 24: 89999 seconds is 24 * 3600
  // + 3599 and still shows as 24:59:59, while 90000 does not. The hours may therefore read 24.
  for (const Left& l :
       {Left{89999, L"24:59:59"}, Left{86399, L"23:59:59"}, Left{90000, L"超过1天"}, Left{0, L"00:00:00"}}) {
    Post(WM_REPAIR_SPEED, 1024, l.seconds);
    EXPECT_EQ(View(wnd).Controls().label_time->GetText(), l.shown) << l.seconds;
  }
  // A marker text shows that a report with a time of -1 leaves the speed label alone, rather than
  // writing a value that happens to look the same.
  View(wnd).Controls().label_speed->SetText(L"kept");
  Post(WM_REPAIR_SPEED, 5000, -1);
  EXPECT_EQ(View(wnd).Controls().label_speed->GetText(), L"kept");
  struct Speed {
    WPARAM bytes;
    const wchar_t* shown;
  };
  // A unit is left only above 1024, not at it: 1024 bytes stay in B/s and 1025 become 1.00KB/s. In
  // the same way 1048576 is still 1024.00KB/s, and one byte more becomes 1.00MB/s.
  for (const Speed& s : {Speed{1024, L"1024.00B/s"}, Speed{1025, L"1.00KB/s"}, Speed{1048576, L"1024.00KB/s"},
                         Speed{1048577, L"1.00MB/s"}}) {
    Post(WM_REPAIR_SPEED, s.bytes, 10);
    EXPECT_EQ(View(wnd).Controls().label_speed->GetText(), s.shown);
  }
  // Download percent: label, bar and taskbar; nothing after a stop.
  Post(WM_DOWNLOAD_PERCENT, 42);
  EXPECT_EQ(View(wnd).Controls().label_perent->GetText(), L"42%");
  EXPECT_EQ(View(wnd).Controls().down_progress->GetValue(), 42);
  EXPECT_EQ(CTaskbarList::Recorded(wnd->GetHWND()).completed, 42u);
  View(wnd).SetStopFlag(1);
  // The callback is called directly, because the stop flag is checked before anything is posted:
  // with the flag set the queue stays empty, and with it cleared the same call leaves a message
  // behind.
  wnd->OnDownloadPercent(50);
  EXPECT_FALSE(HasQueuedMessages());
  View(wnd).SetStopFlag(0);
  wnd->OnDownloadPercent(50);
  EXPECT_TRUE(HasQueuedMessages());
  testhooks::PumpUntilIdle();
  // The download speed is written with a small b, unlike the B/s of the repair speed above, so the
  // two texts cannot share one format without changing what is shown.
  EXPECT_EQ(View(wnd).Controls().label_speed->GetText(), L"0.00b/s");
}

TEST_F(WindowTest, AutomaticPressClearsAHiddenButtonAndTrayShowDoesNotRaiseAShownWindow) {
  HWND hwnd = Open();
  // Sets the stored button by hand to one that is not visible. The message must forget it without
  // pressing it, or a later message could press a stale choice.
  View(wnd).SetAutoExecuteBtn(View(wnd).Controls().btn_download);  // hidden now
  Post(WM_AUTO_EXECUTE);
  EXPECT_EQ(View(wnd).AutoExecuteBtn(), nullptr);
  EXPECT_EQ(Count(L"launcher_mainInterface.game_install.click"), 0);
  EXPECT_FALSE(View(wnd).AutoClick());

  // Another window in front; "open" from the tray on a shown window leaves it there.
  class Other : public WindowImplBase {
   public:
    const wchar_t* GetWindowClassName() const override { return L"Other"; }
    std::wstring GetSkinFile() override { return L"<Window size=\"10,10\"><Control/></Window>"; }
  } other;
  HWND front = other.Create(nullptr, L"o", WS_VISIBLE, 0);
  SetForegroundWindow(front);
  // Command 2 is the menu's "open"; command 1 is its exit, used in a later test.
  Post(WM_TRAY_COMMAND, 2);
  EXPECT_EQ(GetForegroundWindow(), front);
  // From the icon: always to the front.
  Post(WM_TRAY_ICON, 0, WM_LBUTTONUP);
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  // Minimised: restored and raised.
  ShowWindow(hwnd, SW_MINIMIZE);
  // The other window is brought forward again after the minimising, so the last check can only
  // pass if the command itself raised the main window.
  SetForegroundWindow(front);
  Post(WM_TRAY_COMMAND, 2);
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
}

TEST_F(WindowTest, TimersAnimateDotsAcrossChecksAndRunTheirSteps) {
  // The fake clock is set up before the window opens, so the timers the window starts while
  // opening already run on it.
  testhooks::FakeClock clock;
  HWND hwnd = Open();
  const std::wstring base = View(wnd).CheckingText();
  EXPECT_EQ(View(wnd).Controls().label_compremd5->GetText(), base + L"..");
  // The counter is process-wide: in a fresh process the first tick shows three
  // dots; in any case the ticks cycle "...", ".", ".." and a new check goes on.
  const std::vector<std::wstring> cycle = {L"...", L".", L".."};
  // Moves the clock on by one step of the dots and returns their place in the cycle. Text that is
  // not in the cycle gives 3, one past the end, which the check after the first tick catches.
  auto tick = [&] {
    clock.Advance(300, 50);
    const std::wstring dots = View(wnd).Controls().label_compremd5->GetText().substr(base.size());
    return static_cast<int>(std::find(cycle.begin(), cycle.end(), dots) - cycle.begin());
  };
  int at = tick();
  ASSERT_LT(at, 3);
  for (int i = 0; i < 3; ++i) {
    const int next = tick();
    // After "..." (0) must come "." (1), then ".." (2), then "..." again. Starting from whatever
    // the first tick showed keeps the test independent of the tests run before it in the same
    // process.
    EXPECT_EQ(next, (at + 1) % 3);
    at = next;
  }
  Post(WM_RUN_VERSION_CHECK);
  EXPECT_EQ(tick(), (at + 1) % 3);

  // 23: stops 21, starts 24 with the verifying text.
  SetTimer(hwnd, 23, 1);
  clock.Advance(2);
  EXPECT_FALSE(HasTimer(hwnd, 21));
  EXPECT_FALSE(HasTimer(hwnd, 23));
  EXPECT_TRUE(HasTimer(hwnd, 24));
  EXPECT_EQ(View(wnd).CheckingText(), L"正在校验本地文件...");

  // 22: the downloaded background, once.
  const std::string picture = testsupport::MakeTempDir("bg'\"") + "/bg.png";
  // The folder name holds both kinds of quote. The path is stored inside the image description of
  // the root control, so it must survive being written there and parsed back.
  CGameCilentRuntime::GetInstance()->SetBgImagePath(Utf8ToUnicode(picture));
  SetTimer(hwnd, 22, 1);
  clock.Advance(2);
  EXPECT_FALSE(HasTimer(hwnd, 22));
  EXPECT_EQ(ParseImageSpec(View(wnd).Controls().root->GetBkImage()).file, Utf8ToUnicode(picture));

  // 25 at speed 0 and 100 without banners: nothing.
  const size_t before = events.size();
  SetTimer(hwnd, 25, 5000);
  SetTimer(hwnd, 100, 5000);
  // Carries both timers over their full period, so they do fire; the unchanged event count shows
  // that their handlers reported nothing.
  clock.Advance(5000, 500);
  EXPECT_EQ(events.size(), before);
  EXPECT_EQ(Count(L"launcher_mainInterface.gameDownload_detail.api"), 0);
}

TEST_F(WindowTest, CloseTypeDecidesBetweenQuittingAndTheTray) {
  struct Case {
    const wchar_t* closeType;
    bool quits;
  };
  // Only an empty type and exactly "2" quit. "22" is there to show that the whole text is
  // compared, not its start.
  for (const Case& c : {Case{L"", true}, Case{L"2", true}, Case{L"1", false}, Case{L"0", false}, Case{L"22", false}}) {
    SCOPED_TRACE(std::string(c.closeType, c.closeType + wcslen(c.closeType)));
    HWND hwnd = Open();
    CGameCilentRuntime::GetInstance()->SetCloseType(c.closeType);
    testhooks::Click(hwnd, L"closebtn");
    testhooks::PumpUntilIdle();
    // Starts at -1, so that a 0 afterwards can only come from the queued quit.
    int code = -1;
    EXPECT_EQ(HasQueuedQuit(&code), c.quits);
    EXPECT_EQ(IsWindow(hwnd), !c.quits);
    if (c.quits) {
      EXPECT_EQ(code, 0);
    } else {
      EXPECT_TRUE(IsIconic(hwnd));  // no desktop tray here: iconified
      EXPECT_EQ(CTrayIcon::ShownCount(), 1);
    }
    // The quit would otherwise stay in the queue of this thread and end the loop of the next
    // case's window.
    DropQueuedQuit();
    Reset();
  }
}

TEST_F(WindowTest, ClosingWithTheSettingsDialogOpenClosesItThenTheWindow) {
  HWND hwnd = Open();
  testhooks::WhenModal(L"CSettingWnd", [&](HWND dlg) {
    EXPECT_TRUE(View(wnd).Controls().plugin_wnd->IsVisible());
    EXPECT_EQ(View(wnd).SettingDlg(), dlg);
    // Posted from inside the dialog's own loop. The close reaches the main window while the click
    // handler that opened the dialog is still on the stack, so the dialog has to end and that
    // handler return before the window can go.
    PostMessage(hwnd, WM_CLOSE, 1, 0);  // e.g. the tray's exit
  });
  testhooks::Click(hwnd, L"setbtn");
  testhooks::PumpUntilIdle();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(HasQueuedQuit());
  DropQueuedQuit();
}

TEST_F(WindowTest, AnErrorBoxInsideTheSettingsLoopAndATrayExitEndBothWithoutRetry) {
  HWND hwnd = Open();
  // The settings loop handles this message, so the error box opens on top of it and two modal
  // loops are nested. The 502 travels as the second parameter and comes back in brackets at the
  // end of the text.
  testhooks::WhenModal(L"CSettingWnd", [&](HWND) { PostMessage(hwnd, WM_VERSION_CHECK_FAILED, 0, 502); });
  testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND box) {
    EXPECT_FALSE(View(wnd).MayClose());  // the settings dialog was asked to close first
    EXPECT_EQ(static_cast<CErrorMsgWnd*>(testhooks::SkinnedWindow(box))->lbMsg->GetText(),
              L"无法连接服务器，请检查网络后重试。(502)");
    PostMessage(hwnd, WM_TRAY_COMMAND, 1, 0);
  });
  testhooks::Click(hwnd, L"setbtn");
  testhooks::PumpUntilIdle();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(testhooks::WindowsOfClass(L"CErrorMsgWnd").empty());
  EXPECT_TRUE(testhooks::WindowsOfClass(L"CSettingWnd").empty());
  // A box ended by the closing window must not count as a confirmed retry, or a new check would be
  // started for a window that is going away.
  EXPECT_EQ(Count(L"launcher_mainInterface.try_again.click"), 0);
  DropQueuedQuit();
}

TEST_F(WindowTest, ClosingDuringExtractionWaitsForIt) {
  HWND hwnd = Open();
  // Atomic because the worker thread sets it and the test thread reads it.
  std::atomic<bool> ended{false};
  // Stands in for an extraction that ends only when it is told to cancel. If closing did not raise
  // the cancel flag, this thread would spin for ever. It uses locals of the test by reference, so
  // it must be over before the test returns.
  View(wnd).Threads().Start(PipelineThreads::kExtract, [&] {
    while (!wnd->CancelExtract()) std::this_thread::yield();
    ended = true;
  });
  PostMessage(hwnd, WM_CLOSE, 1, 0);
  testhooks::PumpUntilIdle();
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(IsWindow(hwnd));
  DropQueuedQuit();
}

// Each row opens a fresh window, hosts one error box in it and compares what is left: whether the
// window still exists, which message was posted and which events were sent.
TEST_F(WindowTest, ErrorBoxHostingAppliesTheOutcome) {
  struct Case {
    const char* what;
    bool exitAfter, retry, repair;
    const wchar_t* button;  // null: closed from outside
    bool mainClosed;
    UINT posted;  // 0: none
  };
  const Case cases[] = {
      {"exit, confirmed", true, false, false, L"btnOk", true, 0},
      {"exit, closed outside", true, false, false, nullptr, true, 0},
      {"retry, confirmed", false, true, false, L"btnOk", false, WM_RUN_VERSION_CHECK},
      {"retry, cancelled", false, true, false, L"btnCancel", false, 0},
      {"retry, closed outside", false, true, false, nullptr, false, 0},
      {"repair, confirmed", false, true, true, L"btnOk", false, WM_START_REPAIR},
      {"repair, closed outside", false, true, true, nullptr, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    HWND hwnd = Open();
    // Capture what the box posts before the loop runs it.
    std::vector<UINT> posted;
    class Spy : public IMessageFilterUI {
     public:
      explicit Spy(std::vector<UINT>& out) : m_out(out) {}
      // Sees messages ahead of the window. The repair message is marked handled, so no repair
      // really starts; the version check is recorded and let through.
      LRESULT MessageHandler(UINT msg, WPARAM, LPARAM, bool& handled) override {
        if (msg == WM_RUN_VERSION_CHECK || msg == WM_START_REPAIR) m_out.push_back(msg);
        handled = msg == WM_START_REPAIR;
        return 0;
      }
      std::vector<UINT>& m_out;
    } spy(posted);
    wnd->GetPaintManager().AddMessageFilter(&spy);
    BoxAnswer answer;
    AnswerNextBox(&answer, c.button);
    // Returns only after the queued answer has ended the box. The follow-up message is merely
    // posted by then, and the spy sees it when the pump runs.
    wnd->ShowErrorDialog(L"T", L"M", c.exitAfter, c.retry, c.repair);
    testhooks::PumpUntilIdle();
    EXPECT_EQ(!IsWindow(hwnd), c.mainClosed);
    // The cancel button goes with the retry flag alone; the repair rows have it too because they
    // also set retry.
    EXPECT_EQ(answer.cancelShown, c.retry);
    EXPECT_FALSE(View(wnd).Controls().plugin_wnd->IsVisible());
    EXPECT_EQ(View(wnd).ErrorDlg(), nullptr);
    // The retry event and the posted message go together: a confirmed exit box, a cancel and a
    // close from outside produce neither.
    EXPECT_EQ(Count(L"launcher_mainInterface.try_again.click"), c.posted != 0 ? 1 : 0);
    EXPECT_EQ(Count(L"launcher_mainInterface.download_error.show"), 1);
    EXPECT_EQ(posted, c.posted != 0 ? std::vector<UINT>{c.posted} : std::vector<UINT>{});
    DropQueuedQuit();
    // Lets go of the window while the spy, registered with its paint manager, is still in scope.
    Reset();
  }
}

TEST_F(WindowTest, FolderChoiceChecksSpaceBeforeCreatingTheFolder) {
  Open();
  const std::string base = testsupport::MakeTempDir("disk");
  double freeMiB = 0;
  // The result is used as MiB here, whatever the function's name suggests. The folder asked about
  // already exists, unlike the install folder below it.
  ASSERT_GE(GetDiskFreeSpaceGB(Utf8ToUnicode(base), freeMiB), 0);
  const std::string folder = base + "/sub/varnelmtolvane Game/";
  View(wnd).Controls().game_path_edit->SetText(Utf8ToUnicode(folder));
  View(wnd).EditGameInfo().gameVersion = "2.0";
  // One MiB more than is free: refused with one decimal, nothing created.
  const int64_t tooMuch = static_cast<int64_t>(freeMiB + 1) * 1048576 + 1048576;
  // The fraction is cut off before the last MiB is added, so the size stays above the free space:
  // 1000.5 free gives 1001 + 1 = 1002 MiB.
  View(wnd).EditGameInfo().packageUncompressSize = std::to_string(tooMuch);
  BoxAnswer answer;
  AnswerNextBox(&answer, L"btnOk");
  wnd->OnChoosePathOKBtnClick();
  EXPECT_EQ(answer.title, L"安装失败");
  EXPECT_NE(answer.text.find(FormatWString(L"%.1lf MB", tooMuch / 1048576.0)), std::wstring::npos) << answer.text;
  struct stat info {};
  // Not even the parent of the install folder may exist, which shows that the space check came
  // before any folder was made.
  EXPECT_NE(stat((base + "/sub").c_str(), &info), 0);
  EXPECT_TRUE(CGameCilentRuntime::GetInstance()->GameSavePath().empty());

  // Well within: accepted, created, stored; an installed copy of the server's version is ready to play.
  View(wnd).EditGameInfo().packageUncompressSize = "1048576";
  // The version in this file equals the 2.0 set as the server's above, so the choice ends at the
  // start button rather than at a download.
  ASSERT_TRUE(testsupport::WriteFile(folder + "varnelmtolvane_config.ini", "[GAME]\ngameversion=2.0\n"));
  wnd->OnChoosePathOKBtnClick();
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->GameSavePath(), Utf8ToUnicode(folder));
  EXPECT_EQ(VisibleButton(), L"btn_startgame");
  EXPECT_TRUE(View(wnd).Controls().btn_startgame->IsEnabled());

  // Not a number: the check is skipped.
  CGameCilentRuntime::GetInstance()->SetGameSavePath(L"");
  // The stored path was emptied just before, so finding it filled again proves that the folder was
  // accepted. No answer is queued, as no box is expected.
  View(wnd).EditGameInfo().packageUncompressSize = "12abc";
  wnd->OnChoosePathOKBtnClick();
  EXPECT_FALSE(CGameCilentRuntime::GetInstance()->GameSavePath().empty());
}

TEST_F(WindowTest, ChoosingTheRootGivesOneSeparator) {
  Open();
  platform::ScriptedFolderPicker picker;
  platform::FolderPicker* previous = platform::SetFolderPicker(&picker);
  // The root already ends in a separator, as does the next choice, so the game folder must be
  // added without doubling it.
  picker.QueueChoice(L"/");
  testhooks::Click(wnd->GetHWND(), L"btn_choosePath");
  EXPECT_EQ(View(wnd).Controls().game_path_edit->GetText(), L"/varnelmtolvane Game/");
  picker.QueueChoice(L"/data/games/");
  testhooks::Click(wnd->GetHWND(), L"btn_choosePath");
  EXPECT_EQ(View(wnd).Controls().game_path_edit->GetText(), L"/data/games/varnelmtolvane Game/");
  picker.QueueCancel();
  testhooks::Click(wnd->GetHWND(), L"btn_choosePath");
  EXPECT_EQ(View(wnd).Controls().game_path_edit->GetText(), L"/data/games/varnelmtolvane Game/");
  ASSERT_EQ(picker.requests().size(), 3u);
  // The second request starts from the text the first choice left in the edit, not from a fixed
  // folder.
  EXPECT_EQ(picker.requests()[1].initialFolder, L"/varnelmtolvane Game/");
  // The scripted picker is a local object, so the former one is put back before it goes out of
  // scope.
  platform::SetFolderPicker(previous);
}

TEST_F(WindowTest, GameStartRefusesMissingOrEscapingProgramsAndStartsTheRealOne) {
  HWND hwnd = Open();
  const std::string folder = testsupport::MakeTempDir("game") + "/";
  CGameCilentRuntime::GetInstance()->SetGameSavePath(Utf8ToUnicode(folder));
  View(wnd).Controls().btn_startgame->SetEnabled(true);
  wnd->ShowOnlyButton(View(wnd).Controls().btn_startgame);

  // Three ways to be refused: a name that is not in the game folder, one that climbs out of it,
  // and an absolute path. They all end in the same message, and no process is started.
  for (const wchar_t* program : {L"missing.exe", L"../escape", L"/bin/true"}) {
    SCOPED_TRACE(std::string(program, program + wcslen(program)));
    events.clear();
    BoxAnswer answer;
    AnswerNextBox(&answer, L"btnOk");
    wnd->OnStartGameBtnClick(program);
    EXPECT_EQ(answer.title, L"启动失败");
    EXPECT_NE(answer.text.find(L"未找到游戏启动文件"), std::wstring::npos);
    EXPECT_EQ(events.size(), 2u);  // the click, then the box's own show event
    EXPECT_NE(Find(L"launcher_mainInterface.game_start.click"), nullptr);
    EXPECT_EQ(Find(L"launcher_mainInterface.create_process.api"), nullptr);
    EXPECT_FALSE(View(wnd).GameStarted());
  }

  // The real program: the probe records its descriptors and folder.
  const std::string out = testsupport::MakeTempDir("probe") + "/out.txt";
  // The variable is set in this process for the started program to inherit; it tells the probe
  // where to write its record.
  setenv("RESTART_PROBE_OUT", out.c_str(), 1);
  ASSERT_TRUE(testsupport::WriteFile(folder + "game.bin", testsupport::ReadFile(VARNEL_RESTART_PROBE)));
  // The copy is written as plain data, so it needs the execute permission before it can be
  // started.
  ASSERT_EQ(chmod((folder + "game.bin").c_str(), 0755), 0);
  events.clear();
  wnd->OnStartGameBtnClick(L"game.bin");
  EXPECT_TRUE(View(wnd).GameStarted());
  EXPECT_TRUE(IsIconic(hwnd));
  EXPECT_FALSE(View(wnd).Controls().btn_startgame->IsEnabled());
  EXPECT_GE(View(wnd).GameProcess(), 0);
  // The game runs on its own after the start call returns, so the record is waited for, up to ten
  // seconds, while the window's messages keep being handled.
  ASSERT_TRUE(testhooks::PumpUntil([&] { return !testsupport::ReadFile(out).empty(); }, 10000));
  const std::string record = testsupport::ReadFile(out);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // The game gets the three standard descriptors and nothing else the launcher has open. The next
  // check shows that it runs in the launcher's current folder, not in its own.
  EXPECT_NE(record.find("fds=0,1,2,\n"), std::string::npos) << record;
  EXPECT_NE(record.find(std::string("cwd=") + cwd + "\n"), std::string::npos) << record;
  ASSERT_NE(Find(L"launcher_mainInterface.game_process_result.api"), nullptr);
  EXPECT_NE(Find(L"launcher_mainInterface.game_process_result.api")->ext.find("\"result\":true"), std::string::npos);
  unsetenv("RESTART_PROBE_OUT");

  // Two starts, two click ids; the pending pop-up is posted once.
  testhooks::WhenModal(L"CGameUpdatePopDlg", [](HWND popup) { testhooks::Click(popup, L"btnCancel"); });
  View(wnd).SetPendingUpdatePopup(true);
  // The first call posts the message and clears the flag; the second finds the flag cleared and
  // posts nothing. Hence the single show event below.
  wnd->PostPendingUpdatePop();
  wnd->PostPendingUpdatePop();
  EXPECT_FALSE(View(wnd).PendingUpdatePopup());
  testhooks::PumpUntilIdle();
  EXPECT_EQ(Count(L"launcher_mainInterface.game_update_dlg.show"), 1);
}

TEST_F(WindowTest, TrayMenuOpensAtTheCursorAndReportsOneChoice) {
  HWND hwnd = Open();
  POINT cursor{500, 400};
  SetInjectedCursorPos(&cursor);
  Post(WM_TRAY_ICON, 0, WM_RBUTTONUP);
  std::vector<HWND> menus = testhooks::WindowsOfClass(L"CTrayWnd");
  ASSERT_EQ(menus.size(), 1u);
  RECT rect;
  GetWindowRect(menus[0], rect);
  // The menu is 200 by 60 and stands with its bottom left corner at the cursor: 400 - 60 gives the
  // top of 340, and 500 + 200 the right edge of 700.
  EXPECT_EQ(rect.left, 500);
  EXPECT_EQ(rect.top, 340);
  EXPECT_EQ(rect.right, 700);
  EXPECT_EQ(rect.bottom, 400);
  EXPECT_TRUE(GetWindowExStyle(menus[0]) & WS_EX_TOOLWINDOW);
  // Each menu is closed before the next is opened, as the checks expect exactly one window of this
  // class.
  testhooks::KeyDown(menus[0], VK_ESCAPE);
  testhooks::PumpUntilIdle();

  // Near a screen edge (1280x800) the menu moves in just enough to stay whole.
  struct Edge {
    POINT cursor;
    POINT topLeft;
  };
  // At x = 1200 the menu would end at 1400, so its left side moves to 1280 - 200 = 1080. At y = 20
  // its top would be -40 and becomes 0. At y = 900 the top of 840 would put it below the screen,
  // so it becomes 800 - 60 = 740, and x = -5 becomes 0.
  for (const Edge& edge : {Edge{{1200, 790}, {1080, 730}}, Edge{{1279, 20}, {1080, 0}}, Edge{{-5, 900}, {0, 740}}}) {
    SetInjectedCursorPos(&edge.cursor);
    Post(WM_TRAY_ICON, 0, WM_RBUTTONUP);
    menus = testhooks::WindowsOfClass(L"CTrayWnd");
    ASSERT_EQ(menus.size(), 1u);
    GetWindowRect(menus[0], rect);
    EXPECT_EQ(rect.left, edge.topLeft.x) << edge.cursor.x << "," << edge.cursor.y;
    EXPECT_EQ(rect.top, edge.topLeft.y) << edge.cursor.x << "," << edge.cursor.y;
    EXPECT_EQ(rect.right - rect.left, 200);
    EXPECT_EQ(rect.bottom - rect.top, 60);
    testhooks::KeyDown(menus[0], VK_ESCAPE);
    testhooks::PumpUntilIdle();
  }
  SetInjectedCursorPos(&cursor);

  // Esc, then a focus loss: closed without a word to the main window.
  testhooks::KeyDown(menus[0], VK_ESCAPE);
  testhooks::PumpUntilIdle();
  EXPECT_TRUE(testhooks::WindowsOfClass(L"CTrayWnd").empty());
  Post(WM_TRAY_ICON, 0, WM_RBUTTONUP);
  menus = testhooks::WindowsOfClass(L"CTrayWnd");
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(GetWindowRoundCorner(menus[0]).cx, 2);
  EXPECT_EQ(GetWindowRoundCorner(menus[0]).cy, 2);
  EXPECT_EQ(GetWindowRoundCorner(hwnd).cx, 0);
  testhooks::FocusLost(menus[0]);
  testhooks::PumpUntilIdle();
  EXPECT_TRUE(testhooks::WindowsOfClass(L"CTrayWnd").empty());
  EXPECT_TRUE(IsWindow(hwnd));

  // Exit: one command, the launcher ends.
  Post(WM_TRAY_ICON, 0, WM_RBUTTONUP);
  menus = testhooks::WindowsOfClass(L"CTrayWnd");
  ASSERT_EQ(menus.size(), 1u);
  testhooks::Click(menus[0], L"menu_exit");
  // The second click comes before the loop has run, when the first choice has been made but not
  // yet acted on; it must not report another one.
  testhooks::Click(menus[0], L"menu_exit");
  testhooks::PumpUntilIdle();
  EXPECT_FALSE(IsWindow(hwnd));
  DropQueuedQuit();
}

// A format whose conversions do not fit the arguments in number and kind comes back unchanged,
// instead of being filled from values that are not there.
TEST(TextFormat, ConversionsMustMatchTheArguments) {
  struct Case {
    const wchar_t* format;
    // The lists live as long as the table because they are written directly in its initialiser. A
    // list assigned to this field later would point to values already gone.
    std::initializer_list<FormatArg> args;
    const wchar_t* shown;
  };
  // The last two conversions are turned down for their form, though one argument is given: a width
  // of 999, and a star, which would take its width from the arguments. The second row shows
  // rounding, 2.26 to 2.3.
  const Case cases[] = {
      {L"%s and %d", {L"a", 7}, L"a and 7"},
      {L"%0.1lf MB", {2.26}, L"2.3 MB"},
      {L"%d%%", {40}, L"40%"},
      {L"missing %d %s", {7}, L"missing %d %s"},
      {L"extra %d", {7, 8}, L"extra %d"},
      {L"kind %d", {L"text"}, L"kind %d"},
      {L"kind %s", {2.5}, L"kind %s"},
      {L"wide %999d", {1}, L"wide %999d"},
      {L"star %*d", {1}, L"star %*d"},
      {L"none", {}, L"none"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatChecked(L"K", c.format, c.args), c.shown) << c.format;
}
