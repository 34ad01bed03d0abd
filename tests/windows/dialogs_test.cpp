// The message box on its own, and the screens of the main window in each
// state drawn into test-artefacts/main-window/ for a person to look at.
#include <cairo.h>

#include "gamelauncher/errormsgwnd.h"
#include "tests/windows/screen_walk.h"
#include "tests/windows/window_fixture.h"

using namespace DuiLib;

TEST_F(WindowTest, MessageBoxButtonsCaptionsAndResults) {
  HWND owner = Open();
  struct Case {
    const char* what;
    bool retry, restart;
    const wchar_t* press;  // null: closed from outside
    bool cancelShown;
    const wchar_t* okCaption;
    int result;
    bool retryChosen, restartChosen;
  };
  const Case cases[] = {
      {"retry, confirm", true, false, L"btnOk", true, L"RETRY", 1, true, false},
      {"retry, cancel", true, false, L"btnCancel", true, L"RETRY", 2, false, false},
      {"restart, confirm", false, true, L"btnOk", true, L"RESTART_NOW", 1, false, true},
      {"both", true, true, L"btnOk", true, L"RESTART_NOW", 1, true, true},
      {"neither, the one button", false, false, L"btnOk", false, L"OK", 1, false, false},
      {"neither, closed by the owner", false, false, nullptr, false, L"OK", -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CErrorMsgWnd box;
    box.SetTexts(L"title", L"text", c.retry, c.restart);
    box.Create(owner, L"Error", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
    EXPECT_EQ(box.btnCancel->IsVisible(), c.cancelShown);
    EXPECT_EQ(box.btnOk->GetText(), c.okCaption);
    EXPECT_EQ(box.btnCancel->GetText(), L"CANCEL");
    testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND self) {
      // A double click on the caption changes nothing.
      testhooks::DoubleClick(self, 300, 10);
      EXPECT_FALSE(IsIconic(self));
      // The hidden cancel button cannot end the box.
      if (!c.cancelShown) {
        EXPECT_FALSE(box.btnCancel->Activate());
      }
      if (c.press)
        testhooks::Click(self, c.press);
      else
        PostMessage(self, WM_CLOSE, 0, 0);
    });
    box.ShowModal();
    EXPECT_EQ(box.GetResult(), c.result);
    EXPECT_EQ(box.RetryChosen(), c.retryChosen);
    EXPECT_EQ(box.RestartChosen(), c.restartChosen);
  }
  // The question builder shows both buttons with the caller's captions, and needs a parent.
  EXPECT_EQ(ShowErrorMsgBox(nullptr, L"t", L"m", L"Y", L"N", false), nullptr);
  std::unique_ptr<CErrorMsgWnd> question(ShowErrorMsgBox(wnd.get(), L"t", L"m", L"Y", L"N", true));
  ASSERT_NE(question, nullptr);
  EXPECT_TRUE(question->btnCancel->IsVisible());
  EXPECT_EQ(question->btnOk->GetText(), L"Y");
  EXPECT_EQ(question->btnCancel->GetText(), L"N");
  RECT rect;
  GetWindowRect(question->GetHWND(), rect);
  EXPECT_EQ(rect.right - rect.left, 800);  // the inset skin
  DestroyWindow(question->GetHWND());
}

TEST_F(WindowTest, DeclinedReservationCancelChangesNothing) {
  Open();
  CGameCilentRuntime::GetInstance()->SetReserveGameSwitch(1);
  Post(WM_SHOW_RESERVATION);
  EXPECT_EQ(View(wnd).Controls().btn_featuredown->GetText(), L"已预约");
  // The question stands over the mask, as every dialog of the window does.
  bool masked = false;
  testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND box) {
    masked = View(wnd).Controls().plugin_wnd->IsVisible();
    testhooks::Click(box, L"btnCancel");
  });
  testhooks::Click(wnd->GetHWND(), L"btn_featuredown");
  EXPECT_TRUE(masked);
  EXPECT_FALSE(View(wnd).Controls().plugin_wnd->IsVisible());
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->ReserveGameSwitch(), 1);
  EXPECT_EQ(Count(L"launcher_mainInterface.reserved_cancel.click"), 0);
  testhooks::WhenModal(L"CErrorMsgWnd", [](HWND box) { testhooks::Click(box, L"btnOk"); });
  testhooks::Click(wnd->GetHWND(), L"btn_featuredown");
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->ReserveGameSwitch(), 0);
  EXPECT_EQ(View(wnd).Controls().btn_featuredown->GetText(), L"预约");
  EXPECT_EQ(Count(L"launcher_mainInterface.reserved_cancel.click"), 1);
  // A click on the cannot-download button does nothing.
  const size_t before = events.size();
  wnd->ShowOnlyButton(View(wnd).Controls().btn_cannotdown);
  testhooks::Click(wnd->GetHWND(), L"btn_cannotdown");
  EXPECT_EQ(events.size(), before);
}

namespace {

int Unknown(HWND hwnd) {
  auto* w = testhooks::SkinnedWindow(hwnd);
  return w ? w->GetPaintManager().GetLastUnknownGlyphs() : -1;
}

}  // namespace

// Each screen a player meets, saved as a picture (looked at by a person; the
// checks here are coarse: drawn, and every glyph known).
TEST_F(WindowTest, ScreensOfEveryStateAreDrawnWithKnownGlyphs) {
  const std::string dir = VARNEL_SCREEN_DIR;
  auto save = [&](HWND hwnd, const std::string& name) {
    const std::string path = dir + "/" + name + ".png";
    ASSERT_TRUE(SnapshotPng(hwnd, path));
    EXPECT_EQ(Unknown(hwnd), 0) << name;
  };
  WalkScreens(save);
}
