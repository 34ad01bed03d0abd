// The walk through every screen of the main window, its boxes and the tray
// menu (members set and messages posted as the pipeline would), shared by the
// headless pictures and the X11 captures.
#pragma once

#include "gamelauncher/errormsgwnd.h"
#include "tests/windows/window_fixture.h"

// Runs one window per language through a fixed series of states, handing it to the callback under
// a name for each. The states build on one another: a control shown for one screen stays until a
// later step hides it, so the steps can't be reordered freely. Messages go through Post, which
// pumps until idle, so a handler has finished before the next save. The other two languages stop
// after the downloading screen; zh-Hans goes on to the boxes and the tray menu.
inline void WindowTest::WalkScreens(const std::function<void(DuiLib::HWND, const std::string&)>& save) {
  using namespace DuiLib;
  for (const char* language : {"zh-Hans", "en", "zh-Hant"}) {
    // Adds the language to any assertion failure below, which would otherwise look the same for
    // all three rounds.
    SCOPED_TRACE(language);
    UseLanguage(language);
    const std::string suffix = std::string("-") + language;
    // The runtime object is a singleton that outlives the window, and the downloading step stores
    // a path in it. Clearing it before Open keeps one round's path out of the next.
    CGameCilentRuntime::GetInstance()->SetGameSavePath(L"");
    HWND hwnd = Open();
    save(hwnd, "checking" + suffix);
    View(wnd).Controls().label_compremd5->SetVisible(false);
    wnd->ShowOnlyButton(View(wnd).Controls().btn_download);
    View(wnd).Controls().btn_download->SetEnabled(true);
    save(hwnd, "first-install-chooser" + suffix);
    // Downloading.
    CGameCilentRuntime::GetInstance()->SetGameSavePath(L"/games/varnelmtolvane Game/");
    View(wnd).EditGameInfo().gameVersion = "1.2.0";
    View(wnd).SetDownloadQueue({"https://cdn.example/p.7z"});
    wnd->StartDownload(0);
    View(wnd).Controls().lab_step->SetVisible(true);
    View(wnd).Controls().choosepathHL->SetVisible(false);
    View(wnd).Controls().lab_step->SetText(L"");
    wnd->SetStepVersionTextForScreens();
    Post(WM_DOWNLOAD_PERCENT, 37);
    View(wnd).Controls().label_speed->SetText(L"3.42Mb/s");
    View(wnd).Controls().label_time->SetText(L"00:12:05");
    save(hwnd, "downloading" + suffix);
    // Names after this point have no suffix; they stay unique because a single language gets this
    // far.
    if (std::string(language) != "zh-Hans") {
      Reset();
      continue;
    }
    wnd->OnCancleDownloadBtnClick();
    View(wnd).Controls().btn_continuedownload->SetEnabled(true);
    save(hwnd, "paused");
    // Download failed: the box over the mask (drawn separately, then both).
    testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND box) {
      save(hwnd, "download-failed-mask");
      save(box, "download-failed-box");
      testhooks::Click(box, L"btnOk");
    });
    View(wnd).SetDownloadErrorText(L"下载失败，请检查网络后重试。(28)");
    Post(WM_PACKAGE_DOWNLOAD_FAILED);
    wnd->ShowOnlyButton(View(wnd).Controls().btn_updategame);
    save(hwnd, "update");
    wnd->ShowOnlyButton(View(wnd).Controls().btn_stopupdate);
    Post(WM_DOWNLOAD_PERCENT, 64);
    save(hwnd, "updating");
    wnd->ResetProgressUi(false);
    View(wnd).Controls().label_compremd5->SetVisible(true);
    View(wnd).Controls().label_compremd5->SetText(L"正在校验本地文件...");
    save(hwnd, "verifying");
    // The verifying label is hidden by hand before the extraction controls appear; left visible,
    // it would show up in the next picture too.
    View(wnd).Controls().label_compremd5->SetVisible(false);
    View(wnd).Controls().label_uncompress->SetVisible(true);
    View(wnd).Controls().uncompress_progress->SetVisible(true);
    // Both counts are set ahead of the post because the handler runs inside Post; set afterwards,
    // they would come too late for it.
    View(wnd).SetPackageCount(2);
    View(wnd).SetExtractedCount(1);
    Post(WM_UNCOMPRESS_PERCENT, 30);
    save(hwnd, "extracting");
    View(wnd).Controls().label_uncompress->SetVisible(false);
    View(wnd).Controls().label_repair_game->SetVisible(true);
    View(wnd).SetRepairScanText(L"正在检查游戏资源");
    Post(WM_REPAIR_SCAN_PROGRESS, 120, 480);
    save(hwnd, "repair-scan");
    View(wnd).Controls().label_repair_game->SetVisible(false);
    View(wnd).Controls().uncompress_progress->SetVisible(false);
    View(wnd).Controls().repair_detail->SetVisible(true);
    View(wnd).SetRepairFileCount(12);
    Post(WM_REPAIR_ITEM_DONE);
    // The text travels as a raw heap pointer inside WPARAM and is not deleted here, so it is still
    // valid when the message is handled.
    Post(WM_REPAIR_PROGRESS_TEXT, reinterpret_cast<WPARAM>(new std::wstring(L"18.5MB / 240.0MB")));
    View(wnd).Controls().down_progress->SetVisible(true);
    for (CControlUI* c :
         {View(wnd).Controls().label_remind, View(wnd).Controls().label_speed_text, View(wnd).Controls().label_speed,
          View(wnd).Controls().label_time, View(wnd).Controls().label_perent})
      c->SetVisible(true);
    Post(WM_REPAIR_PERCENT, 8);
    Post(WM_REPAIR_SPEED, 2500000, 94);
    wnd->ShowOnlyButton(View(wnd).Controls().btn_stopdownload);
    save(hwnd, "repairing");
    wnd->ResetProgressUi(false);
    View(wnd).Controls().btn_startgame->SetEnabled(true);
    save(hwnd, "play");
    wnd->ShowOnlyButton(View(wnd).Controls().btn_cannotdown);
    save(hwnd, "cannot-download");
    // The same message produces both reservation screens. The switch is what differs, 0 for the
    // first and 1 for the second, so it must be set before each post.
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
      // The pointer returned is owned here: the window is destroyed first, then the unique_ptr
      // deletes the object at the end of the block.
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
    // As with a shell tray icon callback, the mouse message arrives in lParam, so WM_RBUTTONUP
    // here stands for a right click on the icon.
    Post(WM_TRAY_ICON, 0, WM_RBUTTONUP);
    const std::vector<HWND> menus = testhooks::WindowsOfClass(L"CTrayWnd");
    // An ASSERT, because menus[0] is read next; on failure it leaves the function at once.
    ASSERT_EQ(menus.size(), 1u);
    testhooks::MouseMove(menus[0], 100, 15);
    save(menus[0], "tray-menu");
    testhooks::KeyDown(menus[0], VK_ESCAPE);
    testhooks::PumpUntilIdle();
    Reset();
  }
}
