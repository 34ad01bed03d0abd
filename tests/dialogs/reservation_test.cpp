// The reservation dialog (first opening, OK per box, Cancel, folder choice)
// and the update pop-up after the game (Confirm starts the update, Cancel
// leaves the pipeline alone; the mask goes away after both).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "foundation/configfile.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/featuredown/featuredownwgt.h"
#include "gamelauncher/gameupdatepopdlg.h"
#include "gamelauncher/settingdlg.h"
#include "platform/autostart.h"
#include "platform/folderpicker.h"
#include "tests/windows/window_fixture.h"

using namespace DuiLib;

namespace {

// Drives two dialogs of the main window through real clicks and checks what they leave in the
// runtime, the settings file, the Run values and the recorded events. SetUp fixes the runtime's
// choices, opens the window and posts the message for the reservation. WithReservation then opens
// the dialog by its button and runs a test's action inside it, so checks on the dialog's controls
// sit in the action and checks on lasting effects come after it. The update pop-up is opened by a
// posted message instead, with its own modal hook.
class ReservationTest : public WindowTest {
 protected:
  // The runtime values are set before the window opens and the message is posted, so each test
  // starts from a first opening with auto-download on and nothing reserved.
  void SetUp() override {
    WindowTest::SetUp();
    CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
    runtime->SetFirstPopFeatureDonwDlg(1);
    runtime->SetEnableAutoDown(1);
    runtime->SetAutoDownPath("/games/auto/");
    runtime->SetReserveGameSwitch(0);
    Open();
    Post(WM_SHOW_RESERVATION);
  }
  // Presses the reservation button; action runs in the open dialog.
  void WithReservation(const std::function<void(CFeatureDownDlg&)>& action) {
    // The hook is set before the click, because the action has to run while the dialog is open.
    testhooks::WhenModal(L"CFeatureDownDlg", [&](HWND dlg) {
      auto* d = dynamic_cast<CFeatureDownDlg*>(testhooks::SkinnedWindow(dlg));
      ASSERT_NE(d, nullptr);
      action(*d);
      // A button click in the action may have closed the dialog already; otherwise it is destroyed
      // here so that the modal run can end.
      if (IsWindow(dlg)) DestroyWindow(dlg);
    });
    testhooks::Click(wnd->GetHWND(), L"btn_featuredown");
    testhooks::PumpUntilIdle();
  }
  // Looks for the desktop entry on disk, independently of the registry that IsAutoRun goes by.
  static bool EntryExists() {
    struct stat st {};
    return stat(platform::AutostartEntryPath("varnelmtolvane").c_str(), &st) == 0;
  }
};

}  // namespace

TEST_F(ReservationTest, FirstOpeningChecksAutoStartAndTheSecondFollowsTheRunValue) {
  // Auto-run is off, so a checked box on the first opening can only come from the first-opening
  // flag.
  CSettingWnd::SetAutoRun(false);
  // Saved first so that the file matches the runtime; the text read next is then a fair baseline
  // for "Cancel saves nothing".
  CGameCilentRuntime::GetInstance()->SaveConfig();
  const std::string before = testsupport::ReadFile(CConfigFile::SettingsFilePath());
  WithReservation([&](CFeatureDownDlg& d) {
    EXPECT_TRUE(d.cbEnabelAutoStart->GetCheck());
    EXPECT_TRUE(d.cbEnabelAutoDown->GetCheck());
    // Over the main window's mask, as every dialog of the window.
    EXPECT_TRUE(View(wnd).Controls().plugin_wnd->IsVisible());
    EXPECT_EQ(d.edtAutoDownPath->GetText(), L"/games/auto/");
    EXPECT_EQ(d.labAutoDownTip->GetText(), L"允许将 Sablethorn 自动下载到我的设备。");
    // Changed just before Cancel: EnableAutoDown must still be 1 afterwards, which shows the edit
    // was dropped.
    d.cbEnabelAutoDown->SetCheck(false);
    testhooks::Click(d.GetHWND(), L"btnCancel");
    EXPECT_EQ(d.m_result, 2);
  });
  EXPECT_FALSE(View(wnd).Controls().plugin_wnd->IsVisible());
  // Cancel: nothing saved, no Run value; only the first-opening flag went in memory.
  EXPECT_EQ(testsupport::ReadFile(CConfigFile::SettingsFilePath()), before);
  EXPECT_FALSE(CSettingWnd::IsAutoRun());
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->FirstPopFeatureDonwDlg(), 0);
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->EnableAutoDown(), 1);
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->ReserveGameSwitch(), 0);
  EXPECT_EQ(Count(L"launcher_mainInterface.game_featuredown_dlg.cancel"), 1);
  // The flag is now 0, so the box shows the real state, which is off.
  WithReservation([&](CFeatureDownDlg& d) {
    EXPECT_FALSE(d.cbEnabelAutoStart->GetCheck());
    testhooks::Click(d.GetHWND(), L"btnCancel");
  });
  CSettingWnd::SetAutoRun(true);
  WithReservation([&](CFeatureDownDlg& d) {
    EXPECT_TRUE(d.cbEnabelAutoStart->GetCheck());
    DestroyWindow(d.GetHWND());  // closed another way: result -1, not accepted
  });
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->ReserveGameSwitch(), 0);
}

TEST_F(ReservationTest, OkSavesTheChoicesAndReportsEachBox) {
  struct Case {
    bool autoDown, autoStart;
    // Both boxes give three events, as the reservation event is added to one for each box; a
    // single box gives one, none gives none.
    int events;  // auto-download, auto-start, reserved
  } cases[] = {{true, true, 3}, {true, false, 1}, {false, true, 1}, {false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.autoDown) + std::to_string(c.autoStart));
    // Every round begins with auto-run on, so an unchecked box has to remove it and not merely
    // leave it off.
    CSettingWnd::SetAutoRun(true);
    // The previous round's OK set this to 1; it is reset before the message is posted again.
    CGameCilentRuntime::GetInstance()->SetReserveGameSwitch(0);
    Post(WM_SHOW_RESERVATION);
    // Cleared after the post and before the dialog, so the counts below belong to this round
    // alone.
    events.clear();
    WithReservation([&](CFeatureDownDlg& d) {
      d.cbEnabelAutoDown->SetCheck(c.autoDown);
      d.cbEnabelAutoStart->SetCheck(c.autoStart);
      testhooks::Click(d.GetHWND(), L"btnOk");
      EXPECT_EQ(d.m_result, 1);
    });
    // A new CConfigFile is asked, not the runtime, so the check covers what was really saved.
    CConfigFile conf;
    EXPECT_EQ(conf.GetEnableAutoDown(), c.autoDown ? "1" : "0");
    EXPECT_EQ(conf.GetFirstPopFeatureDonwDlg(), "0");
    EXPECT_EQ(conf.GetReserveGameSwitch(), "1");  // the caller marks the reservation
    EXPECT_EQ(CSettingWnd::IsAutoRun(), c.autoStart);
    EXPECT_EQ(EntryExists(), c.autoStart);
    EXPECT_EQ(Count(L"launcher_settingNew.auto_download_enable.api"), c.autoDown ? 1 : 0);
    EXPECT_EQ(Count(L"launcher_settingNew.auto_start_enable.api"), c.autoStart ? 1 : 0);
    EXPECT_EQ(Count(L"launcher_settingNew.reserved_success.api"), c.autoDown && c.autoStart ? 1 : 0);
    if (c.events == 3) {
      EXPECT_EQ(events[2].id, L"launcher_settingNew.reserved_success.api");  // after the other two
    }
    // The click on the button counts once a round, whichever boxes were checked.
    EXPECT_EQ(Count(L"launcher_mainInterface.reserved_enable.click"), 1);
  }
}

TEST_F(ReservationTest, FolderChoiceFillsThePathAndACancelledPickerKeepsIt) {
  platform::ScriptedFolderPicker picker;
  // The picker is a local object, so the previous one is put back below, ahead of the ASSERT that
  // could leave the test early.
  platform::FolderPicker* previous = platform::SetFolderPicker(&picker);
  picker.QueueChoice(L"/mnt/big disk");
  picker.QueueCancel();
  WithReservation([&](CFeatureDownDlg& d) {
    testhooks::Click(d.GetHWND(), L"btnChoosePath");
    // The game's own folder is added to the choice: "/mnt/big disk" becomes "/mnt/big
    // disk/varnelmtolvane Game/".
    EXPECT_EQ(d.edtAutoDownPath->GetText(), L"/mnt/big disk/varnelmtolvane Game/");
    testhooks::Click(d.GetHWND(), L"btnChoosePath");
    EXPECT_EQ(d.edtAutoDownPath->GetText(), L"/mnt/big disk/varnelmtolvane Game/");
    testhooks::Click(d.GetHWND(), L"btnOk");
  });
  platform::SetFolderPicker(previous);
  EXPECT_EQ(CConfigFile().GetAutoDownPath(), "/mnt/big disk/varnelmtolvane Game/");
  ASSERT_EQ(picker.requests().size(), 2u);
  // The picker starts from the path shown in the dialog, here the one from SetUp.
  EXPECT_EQ(picker.requests()[0].initialFolder, L"/games/auto/");
}

TEST_F(ReservationTest, UpdatePopUpConfirmStartsTheUpdateAndCancelLeavesThePipeline) {
  CGameCilentRuntime::GetInstance()->SetGameSavePath(Utf8ToUnicode(testsupport::MakeTempDir("game") + "/"));
  View(wnd).SetDownloadQueue({"http://127.0.0.1:9/update.7z"});
  // Puts the window in the state of a waiting update: its button showing and AllowUpdate at 1.
  // Both are compared after each answer.
  wnd->ShowOnlyButton(View(wnd).Controls().btn_updategame);
  View(wnd).SetAllowUpdate(1);
  // The mask is up only while the dialog is open, so the hook notes it for the check afterwards.
  // If the hook never ran, this would stay false and the test would fail.
  bool masked = false;
  testhooks::WhenModal(L"CGameUpdatePopDlg", [&](HWND dlg) {
    masked = View(wnd).Controls().plugin_wnd->IsVisible();
    EXPECT_EQ(GetWindowOwner(dlg), wnd->GetHWND());
    EXPECT_EQ(GetWindowTitle(dlg), L"提示");
    testhooks::Click(dlg, L"btnCancel");
  });
  Post(WM_SHOW_UPDATE_POPUP);
  EXPECT_TRUE(masked);
  EXPECT_FALSE(View(wnd).Controls().plugin_wnd->IsVisible());
  EXPECT_EQ(VisibleButton(), L"btn_updategame");
  // Still 1 after Cancel, so the update can be offered again.
  EXPECT_EQ(View(wnd).AllowUpdate(), 1);
  const RecordedEvent* cancel = Find(L"launcher_mainInterface.game_update_dlg.cancel");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->ext, "null");
  EXPECT_EQ(Count(L"launcher_mainInterface.game_update_dlg.show"), 1);

  // The second opening starts from the state Cancel left, which is why no setup is repeated.
  testhooks::WhenModal(L"CGameUpdatePopDlg", [&](HWND dlg) { testhooks::Click(dlg, L"btnUpdate"); });
  Post(WM_SHOW_UPDATE_POPUP);
  EXPECT_FALSE(View(wnd).Controls().plugin_wnd->IsVisible());
  // Confirm uses up the permission (1 to 0) and the update button gives way to the stop button.
  EXPECT_EQ(View(wnd).AllowUpdate(), 0);
  EXPECT_EQ(VisibleButton(), L"btn_stopupdate");
  const RecordedEvent* click = Find(L"launcher_mainInterface.game_update_dlg.click");
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(click->ext, "null");
  EXPECT_EQ(click->page, L"launcher_mainInterface");
  // Without an owner window no dialog is made and the result is null.
  EXPECT_EQ(ShowGameUpdatePopDlg(nullptr), nullptr);
}
