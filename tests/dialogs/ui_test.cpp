// The dialogs on a private X server: real typing into the speed field and the
// wheel over the settings list (xdotool), the language combo's drop box, and
// the pictures a person looks at (test-artefacts/dialogs/).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "gamelauncher/errormsgwnd.h"
#include "gamelauncher/featuredown/featuredownwgt.h"
#include "gamelauncher/nettry/nettrywgt.h"
#include "gamelauncher/settingdlg.h"
#include "platform/utf8.h"
#include "tests/dialogs/dialog_nettry.h"
#include "tests/support/xvfb_fixture.h"
#include "tests/windows/window_fixture.h"
#include "uikit/backend.h"

using namespace DuiLib;

namespace {

// The count of unknown glyphs from the window's paint manager. A window that is not a
// WindowImplBase gives -1, so a comparison with 0 fails instead of passing without having looked
// at anything.
int Unknown(CWindowWnd& wnd) {
  auto* skinned = dynamic_cast<WindowImplBase*>(&wnd);
  return skinned ? skinned->GetPaintManager().GetLastUnknownGlyphs() : -1;
}

// Runs the window tests on an X server shared by the suite. Pictures and xdotool input go through
// that server, while the testhooks calls act on the kit windows inside the process; a test can mix
// both as long as it pumps messages in between.
class DialogScreenTest : public testsupport::WithSuiteXvfb<WindowTest> {
 protected:
  void SetUp() override {
    ASSERT_NE(s_xvfb, nullptr) << "Xvfb did not start";
    // Set before the base class sets up its windows, so that whatever connects to a display finds
    // this server.
    setenv("DISPLAY", s_xvfb->Display().c_str(), 1);
    WindowTest::SetUp();
    netTry = std::make_unique<DialogNetTry>(true);
    CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
    // Keeps the pre-download section in the dialog, so its tab and the reservation button can be
    // used by the tests.
    runtime->SetGameDownloadable(false);
    runtime->SetLanguageId(L"zh-Hans");
    runtime->SetAutoDownPath("/home/player/Games/varnelmtolvane Game/");
    runtime->SetGameSavePath(L"/home/player/Games/varnelmtolvane Game/");
    runtime->SetSpeedLimit(L"0");
  }
  void TearDown() override {
    // The hook goes first, then the windows, and DISPLAY last, because windows may still need the
    // server while they are torn down. Removing it keeps later tests in this process from using
    // this server.
    netTry.reset();
    WindowTest::TearDown();
    unsetenv("DISPLAY");
  }
  // The main window of an installed game 1.2.0, launcher 1.6.0, updates allowed.
  void OpenInstalled() {
    // The version and permission calls need the window, so Open() comes first; the values must be
    // there before a dialog is opened from it.
    Open();
    View(wnd).SetLauncherVersion(L"1.6.0");
    View(wnd).EditGameInfo().gameVersion = "1.2.0";
    View(wnd).SetAllowUpdate(1);
  }
  // Each message box: counted, saved as a picture (no raw text id), cancelled.
  void CountSaveAndCancelBoxes(const std::string& picture, int* count) {
    // The action runs after this method has returned, so the picture name is copied into it. The
    // counter is only pointed to and has to outlive the registered action.
    testhooks::WhenModal(L"CErrorMsgWnd", [this, picture, count](HWND box) {
      ++*count;
      Save(Shown("CErrorMsgWnd"), picture);
      EXPECT_EQ(Unknown(*testhooks::SkinnedWindow(box)), 0);
      testhooks::Click(box, L"btnCancel");
    });
  }
  // The X window of the kit window, once mapped and drawn.
  testsupport::XWindowInfo Shown(const std::string& className) {
    testsupport::XWindowInfo info;
    // The window is drawn by this same thread, so each round pumps messages before it looks for
    // the window. After 100 rounds without success the id stays 0, which Save() reports as a
    // failure.
    for (int i = 0; i < 100 && info.id == 0; ++i) {
      testhooks::PumpUntilIdle();
      info = s_xvfb->WaitForWindow(className, 50);
    }
    // Being mapped does not mean being painted. Five rounds of 20 ms give the drawing about 100 ms
    // to reach the server before a picture is taken.
    for (int i = 0; i < 5; ++i) {
      testhooks::PumpUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return info;
  }
  // A failed assertion leaves only this method. The test goes on, so the dialog is still closed
  // and its modal loop ends.
  void Save(const testsupport::XWindowInfo& info, const std::string& name) {
    ASSERT_NE(info.id, 0u) << name;
    ASSERT_TRUE(s_xvfb->Capture(info.id, std::string(VARNEL_SCREEN_DIR) + "/" + name));
  }
  // A screen area (pop-ups over a window are only whole on the screen).
  void SaveArea(int x, int y, int width, int height, const std::string& name) {
    // The area is written as width, height and offsets, for example 1280x720+10+20. The shell
    // prints "ok" only when import has succeeded, and that word in the output is how the result is
    // recognised.
    const std::string command = "import -window root -crop " + std::to_string(width) + "x" + std::to_string(height) +
                                "+" + std::to_string(x) + "+" + std::to_string(y) + " +repage '" + VARNEL_SCREEN_DIR +
                                "/" + name + "' >/dev/null 2>&1 && echo ok";
    EXPECT_NE(testsupport::RunWithDisplay(s_xvfb->Display(), command).find("ok"), std::string::npos) << name;
  }
  // xdotool is a separate process whose input comes back through the X server. The effect shows
  // only after messages are pumped, so callers wait with PumpUntil() instead of checking at once.
  void Xdotool(const std::string& arguments) { testsupport::RunWithDisplay(s_xvfb->Display(), "xdotool " + arguments); }
  std::unique_ptr<DialogNetTry> netTry;
};

}  // namespace

TEST_F(DialogScreenTest, SettingsTypingWheelComboAndLanguagePrompt) {
  OpenInstalled();
  // A headless backend would have no windows on the server, so neither the captures nor the
  // xdotool input below would have anything to work on.
  ASSERT_FALSE(GetBackend().IsHeadless());
  testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND box) {
    const testsupport::XWindowInfo info = Shown("CErrorMsgWnd");
    Save(info, "language-prompt.png");
    auto* b = static_cast<CErrorMsgWnd*>(testhooks::SkinnedWindow(box));
    EXPECT_EQ(Unknown(*b), 0);
    EXPECT_EQ(b->btnOk->GetText(), L"RESTART_NOW");
    testhooks::Click(box, L"btnCancel");
  });
  // This action drives the whole dialog. The prompt action above had to be registered earlier,
  // because the OK at the end of this one raises the prompt.
  testhooks::WhenModal(L"CSettingWnd", [&](HWND dlg) {
    auto* s = dynamic_cast<CSettingWnd*>(testhooks::SkinnedWindow(dlg));
    ASSERT_NE(s, nullptr);
    const testsupport::XWindowInfo info = Shown("CSettingWnd");
    Save(info, "settings-general.png");
    EXPECT_EQ(Unknown(*s), 0);

    // Real typing: choose the limit, click into the field, type, click away.
    auto at = [&](CControlUI* c, int dx = 0) {
      // Control positions are relative to the window, so the window's origin on the screen is
      // added to the centre: with info.x = 50, left 100 and right 200 the pointer goes to x = 200.
      const RECT r = c->GetPos();
      return std::to_string(info.x + (r.left + r.right) / 2 + dx) + " " +
             std::to_string(info.y + (r.top + r.bottom) / 2);
    };
    Xdotool("mousemove --sync " + at(s->cbSpeedVal) + " click 1");
    ASSERT_TRUE(testhooks::PumpUntil([&] { return s->cbSpeedVal->IsSelected(); }));
    Xdotool("mousemove --sync " + at(s->edSpeedVal) + " click 1");
    // Keys go to whatever has the focus, so typing starts only after the click has arrived and the
    // field has it.
    ASSERT_TRUE(testhooks::PumpUntil([&] { return s->GetPaintManager().GetFocus() == s->edSpeedVal; }));
    Xdotool("type --delay 20 50");
    ASSERT_TRUE(testhooks::PumpUntil([&] { return s->edSpeedVal->GetText() == L"50"; }));
    // The wheel over the list: the focus leaves the field first (clamped), the tabs follow.
    const RECT list = s->liSetting->GetPos();
    const std::string over = std::to_string(info.x + list.left + 100) + " " + std::to_string(info.y + list.top + 200);
    // X reports a wheel turn down as a click of button 5. The nine turns come 30 ms apart and must
    // bring the list to at least 450, where the resource section starts and General loses its
    // selection.
    Xdotool("mousemove --sync " + over + " click --repeat 9 --delay 30 5");
    ASSERT_TRUE(testhooks::PumpUntil([&] { return s->liSetting->GetScrollPos().cy >= 450; }));
    EXPECT_EQ(s->edSpeedVal->GetText(), L"100");
    EXPECT_FALSE(s->selGeneral->IsSelected());

    testhooks::Click(dlg, L"selVersion");
    EXPECT_TRUE(s->selVersion->IsSelected());
    Save(Shown("CSettingWnd"), "settings-version.png");
    EXPECT_EQ(Unknown(*s), 0);

    testhooks::Click(dlg, L"selGeneral");
    ASSERT_TRUE(testhooks::Click(dlg, L"langChageCombox"));
    ASSERT_TRUE(s->langChageCombox->IsDropOpen());
    const testsupport::XWindowInfo drop = Shown("ComboWnd");
    // When the drop box does not appear, the windows on the server are listed to help find the
    // reason. The dialog is then destroyed, since returning alone would leave its modal loop
    // running.
    if (drop.id == 0) {
      for (const auto& w : s_xvfb->Windows()) ADD_FAILURE() << w.className << " " << w.title;
      ADD_FAILURE() << "open: " << s->langChageCombox->IsDropOpen();
      DestroyWindow(dlg);
      return;
    }
    // Three entries of 32 pixels plus a border of 1 above and below make 98. A language added to
    // the list changes this number.
    EXPECT_EQ(drop.height, 3 * 32 + 2);
    SaveArea(info.x, info.y, info.width, info.height, "settings-language-open.png");
    EXPECT_EQ(s->langChageCombox->GetDropUnknownGlyphs(), 0);
    // English, then OK: the restart prompt (answered above).
    Xdotool("mousemove --sync " + std::to_string(drop.x + 30) + " " + std::to_string(drop.y + 16) + " click 1");
    // The click went 16 pixels below the top of the drop box, into the first row. The selection is
    // read only after the box has closed.
    ASSERT_TRUE(testhooks::PumpUntil([&] { return !s->langChageCombox->IsDropOpen(); }));
    EXPECT_EQ(s->m_langIndex, 0);
    testhooks::Click(dlg, L"btnOk");
  });
  testhooks::Click(wnd->GetHWND(), L"setbtn");
  testhooks::PumpUntilIdle();
  // Declining the restart does not undo the switch to English. The speed of 100 is the typed 50
  // after clamping.
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->LanguageId(), L"en");
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->SpeedLimit(), L"100");
}

TEST_F(DialogScreenTest, ReservationAndUpdatePopUp) {
  Open();
  Post(WM_SHOW_RESERVATION);
  // The action is registered before the click that opens the dialog. The update pop-up further
  // down needs no click: the posted message opens it, so its action must be waiting before Post().
  testhooks::WhenModal(L"CFeatureDownDlg", [&](HWND dlg) {
    Save(Shown("CFeatureDownDlg"), "reservation.png");
    EXPECT_EQ(Unknown(*testhooks::SkinnedWindow(dlg)), 0);
    testhooks::Click(dlg, L"btnCancel");
  });
  testhooks::Click(wnd->GetHWND(), L"btn_featuredown");
  testhooks::PumpUntilIdle();

  testhooks::WhenModal(L"CGameUpdatePopDlg", [&](HWND dlg) {
    Save(Shown("CGameUpdatePopDlg"), "update-popup.png");
    EXPECT_EQ(Unknown(*testhooks::SkinnedWindow(dlg)), 0);
    testhooks::Click(dlg, L"btnCancel");
  });
  Post(WM_SHOW_UPDATE_POPUP);
  EXPECT_FALSE(View(wnd).Controls().plugin_wnd->IsVisible());
}

// The reservation dialog and the message boxes in German and Japanese, beside
// the Chinese pictures: each dialog alone, and the reservation dialog over the
// main window's mask as the screen shows them together.
TEST_F(DialogScreenTest, ReservationAndMessageBoxesInGermanAndJapanese) {
  // One main window: each dialog reads its texts when it opens.
  Open();
  // One window serves both languages, so its place on the screen is read once and used for the
  // pictures of the masked area.
  const testsupport::XWindowInfo main = Shown("CGameLauncherWnd");
  ASSERT_NE(main.id, 0u);
  for (const char* language : {"de", "ja"}) {
    SCOPED_TRACE(language);
    const std::string lang = language;
    UseLanguage(language);
    CGameCilentRuntime::GetInstance()->SetLanguageId(platform::Utf8ToWide(lang));
    // The switch decides what the same button opens: with 0 the reservation dialog, with 1 the
    // question about cancelling the reservation. It is therefore set before the button is used in
    // each part.
    CGameCilentRuntime::GetInstance()->SetReserveGameSwitch(0);
    Post(WM_RUN_VERSION_CHECK);  // the window's own texts in this language
    Post(WM_SHOW_RESERVATION);
    // The checks inside an action do not run if its dialog never opens. This flag turns that
    // silence into a failure.
    bool seen = false;
    testhooks::WhenModal(L"CFeatureDownDlg", [&](HWND dlg) {
      seen = true;
      Save(Shown("CFeatureDownDlg"), "reservation-" + lang + ".png");
      EXPECT_EQ(Unknown(*testhooks::SkinnedWindow(dlg)), 0);
      EXPECT_TRUE(View(wnd).Controls().plugin_wnd->IsVisible());
      SaveArea(main.x, main.y, 1280, 720, "reservation-mask-" + lang + ".png");
      testhooks::Click(dlg, L"btnCancel");
    });
    testhooks::Click(wnd->GetHWND(), L"btn_featuredown");
    testhooks::PumpUntilIdle();
    EXPECT_TRUE(seen);

    // The cancel-reservation question (two captions from the caller).
    CGameCilentRuntime::GetInstance()->SetReserveGameSwitch(1);
    Post(WM_SHOW_RESERVATION);
    seen = false;
    testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND box) {
      seen = true;
      Save(Shown("CErrorMsgWnd"), "cancel-reservation-question-" + lang + ".png");
      EXPECT_EQ(Unknown(*testhooks::SkinnedWindow(box)), 0);
      SaveArea(main.x, main.y, 1280, 720, "cancel-reservation-question-mask-" + lang + ".png");
      testhooks::Click(box, L"btnCancel");
    });
    testhooks::Click(wnd->GetHWND(), L"btn_featuredown");
    testhooks::PumpUntilIdle();
    EXPECT_TRUE(seen);

    // The connection-failure box with its retry.
    seen = false;
    testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND box) {
      seen = true;
      Save(Shown("CErrorMsgWnd"), "retry-box-" + lang + ".png");
      EXPECT_EQ(Unknown(*testhooks::SkinnedWindow(box)), 0);
      testhooks::Click(box, L"btnCancel");
    });
    Post(WM_VERSION_CHECK_FAILED, 0, 502);
    EXPECT_TRUE(seen);
  }
}

TEST_F(DialogScreenTest, SettingsLanguagePromptAndUpdatePopUpInEnglishGermanAndJapanese) {
  // The pictures beside the Chinese ones: settings-<section>-<code>.png,
  // language-prompt-<code>.png, update-popup-<code>.png.
  for (const char* code : {"en", "de", "ja"}) {
    SCOPED_TRACE(code);
    const std::string suffix = std::string("-") + code + ".png";
    // The window is thrown away and the language set before opening again, because texts are read
    // when a window opens.
    Reset();
    UseLanguage(code);
    // Widens the code character by character, which is correct only for plain ASCII such as these
    // language codes.
    CGameCilentRuntime::GetInstance()->SetLanguageId(std::wstring(code, code + strlen(code)));
    OpenInstalled();
    int prompts = 0;
    CountSaveAndCancelBoxes("language-prompt" + suffix, &prompts);
    testhooks::WhenModal(L"CSettingWnd", [&](HWND dlg) {
      auto* s = dynamic_cast<CSettingWnd*>(testhooks::SkinnedWindow(dlg));
      ASSERT_NE(s, nullptr);
      Save(Shown("CSettingWnd"), "settings-general" + suffix);
      EXPECT_EQ(Unknown(*s), 0);
      // Pairs the tab to click with the word used in the file name: selResource with code "de"
      // gives settings-resource-de.png.
      const std::pair<const wchar_t*, const char*> sections[] = {
          {L"selResource", "resource"}, {L"selVersion", "version"}, {L"selNotify", "notify"}};
      for (const auto& [tab, section] : sections) {
        testhooks::Click(dlg, tab);
        Save(Shown("CSettingWnd"), "settings-" + std::string(section) + suffix);
        EXPECT_EQ(Unknown(*s), 0);
      }
      testhooks::Click(dlg, L"selGeneral");
      // Entry 1 is Simplified Chinese, which differs from all three languages of the loop, so OK
      // raises the prompt once in each round.
      s->langChageCombox->SelectItem(1);
      testhooks::Click(dlg, L"btnOk");
    });
    testhooks::Click(wnd->GetHWND(), L"setbtn");
    testhooks::PumpUntilIdle();
    EXPECT_EQ(prompts, 1);

    testhooks::WhenModal(L"CGameUpdatePopDlg", [&](HWND dlg) {
      Save(Shown("CGameUpdatePopDlg"), "update-popup" + suffix);
      EXPECT_EQ(Unknown(*testhooks::SkinnedWindow(dlg)), 0);
      testhooks::Click(dlg, L"btnCancel");
    });
    Post(WM_SHOW_UPDATE_POPUP);
  }
}

TEST_F(DialogScreenTest, TheSettingsListFollowsItsThumbDraggedWithTheMouse) {
  Open();
  testhooks::WhenModal(L"CSettingWnd", [&](HWND dlg) {
    auto* s = dynamic_cast<CSettingWnd*>(testhooks::SkinnedWindow(dlg));
    ASSERT_NE(s, nullptr);
    const testsupport::XWindowInfo info = Shown("CSettingWnd");
    ASSERT_NE(info.id, 0u);
    // The bar lies inside the list's right inset (8 px), 8 px wide; the thumb
    // starts at the top; its length is the view's share of the content.
    const RECT list = s->liSetting->GetPos();
    const int range = s->liSetting->GetScrollRange().cy;
    ASSERT_GT(range, 0);
    const int length = list.bottom - list.top;
    // The content is the view plus the scroll range. With a view of 400 and a range of 400 the
    // thumb is 400 * 400 / 800 = 200 long; very long content still leaves it 16.
    const int thumb = std::max(16, length * length / (length + range));
    // The bar covers 8 to 16 pixels from the right edge, so 12 is its middle. Starting 8 below the
    // top hits the thumb even at its smallest length of 16.
    const int x = info.x + list.right - 12, y = info.y + list.top + 8;
    // The pointer also moves 40 pixels sideways, off the bar, so the drag must continue there and
    // follow only the 60 pixels downwards.
    Xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1 mousemove --sync " +
            std::to_string(x + 40) + " " + std::to_string(y + 60) + " mouseup 1");
    // The thumb can travel the view's length less its own, which corresponds to the full range.
    // With the numbers above, 60 pixels give 60 * 400 / (400 - 200) = 120. The comparison is
    // exact, so the list has to round as this integer division does.
    const int expected = 60 * range / (length - thumb);
    ASSERT_TRUE(testhooks::PumpUntil([&] { return s->liSetting->GetScrollPos().cy == expected; }))
        << s->liSetting->GetScrollPos().cy << " for " << expected;
    // The tab follows the list, as it does for the wheel.
    EXPECT_EQ(s->selGeneral->IsSelected(), expected < 450);
    testhooks::Click(dlg, L"btnCancel");
  });
  testhooks::Click(wnd->GetHWND(), L"setbtn");
  testhooks::PumpUntilIdle();
}

TEST_F(DialogScreenTest, TheNetworkTestOpensTheDiagnosisWindowOverTheSettings) {
  Open();
  testhooks::WhenModal(L"CErrorMsgWnd", [](HWND box) { testhooks::Click(box, L"btnOk"); });
  testhooks::WhenModal(L"CNetTryWgt", [&](HWND diag) {
    auto* window = dynamic_cast<CNetTryWgt*>(testhooks::SkinnedWindow(diag));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(testhooks::PumpUntil([&] { return window->m_btnCopy->IsVisible(); }, 10000));
    // Its title holds the two lines of NET_TRY_TEXT, which the window lister
    // cannot read: the screen area where it is centred over the settings.
    const testsupport::XWindowInfo settings = Shown("CSettingWnd");
    // The root control gives the size of the window, and half of the difference from the settings
    // window gives its offset: 900 against 600 wide puts it 150 pixels in.
    const RECT r = window->GetPaintManager().GetRoot()->GetPos();
    SaveArea(settings.x + (settings.width - (r.right - r.left)) / 2,
             settings.y + (settings.height - (r.bottom - r.top)) / 2, r.right - r.left, r.bottom - r.top,
             "settings-nettry.png");
    EXPECT_EQ(Unknown(*window), 0);
    // Ends the inner modal loop so that the settings action below can go on and cancel its own
    // dialog.
    testhooks::Click(diag, L"BtnCancel");
  });
  testhooks::WhenModal(L"CSettingWnd", [&](HWND dlg) {
    testhooks::Click(dlg, L"selResource");
    testhooks::Click(dlg, L"Btn_NetTry");
    EXPECT_TRUE(testhooks::WindowsOfClass(L"CNetTryWgt").empty());
    testhooks::Click(dlg, L"btnCancel");
  });
  testhooks::Click(wnd->GetHWND(), L"setbtn");
  testhooks::PumpUntilIdle();
}

// A player whose stored language is German, which the list does not offer:
// "English" is shown, and clicking it in the opened list is the switch (the
// prompt, then English stored). Pictures settings-de-player-<code>.png, the
// open list settings-de-player-list-<code>.png, language-prompt-de-player-<code>.png.
TEST_F(DialogScreenTest, AGermanPlayerSwitchesToEnglishByClickingTheEntryShown) {
  for (const char* code : {"en", "de", "ja"}) {
    SCOPED_TRACE(code);
    const std::string suffix = std::string("-") + code + ".png";
    Reset();
    UseLanguage(code);
    CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
    // The stored language is German in all three rounds; only the language of the texts changes
    // with the code.
    runtime->SetLanguageId(L"de");
    runtime->SaveConfig();
    OpenInstalled();
    int prompts = 0;
    CountSaveAndCancelBoxes("language-prompt-de-player" + suffix, &prompts);
    testhooks::WhenModal(L"CSettingWnd", [&](HWND dlg) {
      auto* s = dynamic_cast<CSettingWnd*>(testhooks::SkinnedWindow(dlg));
      ASSERT_NE(s, nullptr);
      const testsupport::XWindowInfo info = Shown("CSettingWnd");
      Save(info, "settings-de-player" + suffix);
      EXPECT_EQ(Unknown(*s), 0);
      EXPECT_EQ(s->langChageCombox->GetShownText(), L"English");
      const RECT r = s->langChageCombox->GetPos();
      Xdotool("mousemove --sync " + std::to_string(info.x + (r.left + r.right) / 2) + " " +
              std::to_string(info.y + (r.top + r.bottom) / 2) + " click 1");
      // The click came from xdotool, so the open list has to be waited for before its window is
      // looked up on the server.
      ASSERT_TRUE(testhooks::PumpUntil([&] { return s->langChageCombox->IsDropOpen(); }));
      const testsupport::XWindowInfo drop = Shown("ComboWnd");
      ASSERT_NE(drop.id, 0u);
      SaveArea(info.x, info.y, info.width, info.height, "settings-de-player-list" + suffix);
      EXPECT_EQ(s->langChageCombox->GetDropUnknownGlyphs(), 0);
      // The first row, "English", the one already shown.
      Xdotool("mousemove --sync " + std::to_string(drop.x + 30) + " " + std::to_string(drop.y + 16) + " click 1");
      // The list must have closed before the index is read and OK is pressed. The index is 0 both
      // before and after the click, so the prompt counted below is the real proof that the click
      // was taken as a choice.
      ASSERT_TRUE(testhooks::PumpUntil([&] { return !s->langChageCombox->IsDropOpen(); }));
      EXPECT_EQ(s->m_langIndex, 0);
      testhooks::Click(dlg, L"btnOk");
    });
    testhooks::Click(wnd->GetHWND(), L"setbtn");
    testhooks::PumpUntilIdle();
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(runtime->LanguageId(), L"en");
    // Removes actions that did not run, so the next round starts with only its own.
    testhooks::ClearModalActions();
  }
}
