// The message box on its own, and the screens of the main window in each
// state drawn into test-artefacts/main-window/ for a person to look at.
#include <cairo.h>

#include "gamelauncher/errormsgwnd.h"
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
  EXPECT_EQ(wnd->btn_featuredown->GetText(), L"已预约");
  testhooks::WhenModal(L"CErrorMsgWnd", [](HWND box) { testhooks::Click(box, L"btnCancel"); });
  testhooks::Click(wnd->GetHWND(), L"btn_featuredown");
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->ReserveGameSwitch(), 1);
  EXPECT_EQ(Count(L"launcher_mainInterface.reserved_cancel.click"), 0);
  testhooks::WhenModal(L"CErrorMsgWnd", [](HWND box) { testhooks::Click(box, L"btnOk"); });
  testhooks::Click(wnd->GetHWND(), L"btn_featuredown");
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->ReserveGameSwitch(), 0);
  EXPECT_EQ(wnd->btn_featuredown->GetText(), L"预约");
  EXPECT_EQ(Count(L"launcher_mainInterface.reserved_cancel.click"), 1);
  // A click on the cannot-download button does nothing.
  const size_t before = events.size();
  wnd->ShowOnlyButton(wnd->btn_cannotdown);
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
  for (const char* language : {"zh-Hans", "en", "zh-Hant"}) {
    SCOPED_TRACE(language);
    UseLanguage(language);
    const std::string suffix = std::string("-") + language;
    CGameCilentRuntime::GetInstance()->SetGameSavePath(L"");
    HWND hwnd = Open();
    save(hwnd, "checking" + suffix);
    wnd->label_compremd5->SetVisible(false);
    wnd->ShowOnlyButton(wnd->btn_download);
    wnd->btn_download->SetEnabled(true);
    save(hwnd, "first-install-chooser" + suffix);
    // Downloading.
    CGameCilentRuntime::GetInstance()->SetGameSavePath(L"/games/varnelmtolvane Game/");
    wnd->m_serverGameInfo.gameVersion = "1.2.0";
    wnd->m_downloadQueue = {"https://cdn.example/p.7z"};
    wnd->StartDownload(0);
    wnd->lab_step->SetVisible(true);
    wnd->choosepathHL->SetVisible(false);
    wnd->lab_step->SetText(L"");
    wnd->SetStepVersionTextForScreens();
    Post(WM_DOWNLOAD_PERCENT, 37);
    wnd->label_speed->SetText(L"3.42Mb/s");
    wnd->label_time->SetText(L"00:12:05");
    save(hwnd, "downloading" + suffix);
    if (std::string(language) != "zh-Hans") {
      Reset();
      continue;
    }
    wnd->OnCancleDownloadBtnClick();
    wnd->btn_continuedownload->SetEnabled(true);
    save(hwnd, "paused");
    // Download failed: the box over the mask (drawn separately, then both).
    testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND box) {
      save(hwnd, "download-failed-mask");
      save(box, "download-failed-box");
      testhooks::Click(box, L"btnOk");
    });
    wnd->m_downloadErrorText = L"下载失败，请检查网络后重试。(28)";
    Post(WM_PACKAGE_DOWNLOAD_FAILED);
    wnd->ShowOnlyButton(wnd->btn_updategame);
    save(hwnd, "update");
    wnd->ShowOnlyButton(wnd->btn_stopupdate);
    Post(WM_DOWNLOAD_PERCENT, 64);
    save(hwnd, "updating");
    wnd->ResetProgressUi();
    wnd->label_compremd5->SetVisible(true);
    wnd->label_compremd5->SetText(L"正在校验本地文件...");
    save(hwnd, "verifying");
    wnd->label_compremd5->SetVisible(false);
    wnd->label_uncompress->SetVisible(true);
    wnd->uncompress_progress->SetVisible(true);
    wnd->m_packageCount = 2;
    wnd->m_extractedCount = 1;
    Post(WM_UNCOMPRESS_PERCENT, 30);
    save(hwnd, "extracting");
    wnd->label_uncompress->SetVisible(false);
    wnd->label_repair_game->SetVisible(true);
    wnd->m_repairScanText = L"正在检查游戏资源";
    Post(WM_REPAIR_SCAN_PROGRESS, 120, 480);
    save(hwnd, "repair-scan");
    wnd->label_repair_game->SetVisible(false);
    wnd->uncompress_progress->SetVisible(false);
    wnd->repair_detail->SetVisible(true);
    wnd->m_repairFiles.resize(12);
    Post(WM_REPAIR_ITEM_DONE);
    Post(WM_REPAIR_PROGRESS_TEXT, reinterpret_cast<WPARAM>(new std::wstring(L"18.5MB / 240.0MB")));
    wnd->down_progress->SetVisible(true);
    for (CControlUI* c :
         {wnd->label_remind, wnd->label_speed_text, wnd->label_speed, wnd->label_time, wnd->label_perent})
      c->SetVisible(true);
    Post(WM_REPAIR_PERCENT, 8);
    Post(WM_REPAIR_SPEED, 2500000, 94);
    wnd->ShowOnlyButton(wnd->btn_stopdownload);
    save(hwnd, "repairing");
    wnd->ResetProgressUi();
    wnd->btn_startgame->SetEnabled(true);
    save(hwnd, "play");
    wnd->ShowOnlyButton(wnd->btn_cannotdown);
    save(hwnd, "cannot-download");
    CGameCilentRuntime::GetInstance()->SetReserveGameSwitch(0);
    Post(WM_SHOW_RESERVATION);
    save(hwnd, "pre-register");
    CGameCilentRuntime::GetInstance()->SetReserveGameSwitch(1);
    Post(WM_SHOW_RESERVATION);
    save(hwnd, "pre-registered");
    // Boxes.
    auto box = [&](const std::string& name, bool retry, bool restart, bool inset, const std::wstring& title,
                   const std::wstring& text) {
      CErrorMsgWnd b;
      b.SetInset(inset);
      b.SetTexts(title, text, retry, restart);
      b.Create(hwnd, L"Error", WS_VISIBLE, 0);
      save(b.GetHWND(), name);
      DestroyWindow(b.GetHWND());
    };
    box("retry-box", true, false, false, L"", L"无法连接服务器，请检查网络后重试。(502)");
    box("restart-box", false, true, false, L"语言已切换", L"需要重启启动器才能生效。");
    {
      std::unique_ptr<CErrorMsgWnd> q(
          ShowErrorMsgBox(wnd.get(), L"提示", L"确定取消预约吗？", L"确定", L"取消", false));
      save(q->GetHWND(), "question-box");
      DestroyWindow(q->GetHWND());
    }
    {
      std::unique_ptr<CErrorMsgWnd> q(ShowErrorMsgBox(wnd.get(), L"提示", L"确定取消预约吗？", L"确定", L"取消", true));
      save(q->GetHWND(), "inset-box");
      DestroyWindow(q->GetHWND());
    }
    POINT cursor{500, 400};
    SetInjectedCursorPos(&cursor);
    Post(WM_TRAY_ICON, 0, WM_RBUTTONUP);
    const std::vector<HWND> menus = testhooks::WindowsOfClass(L"CTrayWnd");
    ASSERT_EQ(menus.size(), 1u);
    testhooks::MouseMove(menus[0], 100, 15);
    save(menus[0], "tray-menu");
    testhooks::KeyDown(menus[0], VK_ESCAPE);
    testhooks::PumpUntilIdle();
    Reset();
  }
}
