// The settings dialog over the main window: what it shows from the settings,
// the Run value and the versions; navigation and scroll tracking; the speed
// field; OK, Cancel and close; the language switch; the network test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "foundation/configfile.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/errormsgwnd.h"
#include "gamelauncher/nettry/nettrywgt.h"
#include "gamelauncher/settingdlg.h"
#include "platform/folderpicker.h"
#include "platform/registry.h"
#include "tests/dialogs/dialog_nettry.h"
#include "tests/support/open_recorder.h"
#include "tests/windows/window_fixture.h"

using namespace DuiLib;

namespace {

// The per-user autostart key. SetRunValue() changes it directly, so a test can make the registry
// disagree with the auto-start text held by the runtime.
const wchar_t kUserRun[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Puts the launcher's Run value into a known state whatever the previous case left. DeleteValue
// goes unchecked because the value may be absent already. A failed ASSERT here returns from this
// helper only, so the calling test still goes on and ends as failed.
void SetRunValue(bool present) {
  CRegistry registry;
  if (present)
    ASSERT_EQ(registry.WriteString(kUserRun, L"varnelmtolvane", L"\"/x/Launcher\""), 0u);
  else
    registry.DeleteValue(kUserRun, L"varnelmtolvane");
}

// Tests prepare the runtime first, call Open() for the main window, then drive the dialog inside
// WithSettings(). What OK or Cancel did is checked afterwards in the runtime, the settings file
// and the recorded events, once the modal dialog is gone.
class SettingsTest : public WindowTest {
 protected:
  // The runtime is a singleton that outlives a single test, so the settings these tests change are
  // put back here. zh-Hans is entry 1 of the language list. A downloadable game keeps the
  // pre-download section out of the dialog; tests that need the section set this to false before
  // opening it.
  void SetUp() override {
    WindowTest::SetUp();
    CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
    runtime->SetAutoStart(L"");
    runtime->SetStartAfterGame(L"");
    runtime->SetSpeedLimit(L"");
    runtime->SetLanguageId(L"zh-Hans");
    runtime->SetEnableAutoDown(1);
    runtime->SetAutoDownPath("/games/auto/");
    runtime->SetGameDownloadable(true);
    netTry = std::make_unique<DialogNetTry>(false);
    // Folders and links go to a recording xdg-open, never to a real browser.
    m_openRecorder.Install();
  }
  void TearDown() override {
    netTry.reset();
    WindowTest::TearDown();
  }
  // What xdg-open was given, once `count` calls are there (5 s at most).
  std::multiset<std::string> Opened(size_t count) { return m_openRecorder.Opened(count); }
  testsupport::OpenRecorder m_openRecorder;
  std::unique_ptr<DialogNetTry> netTry;  // no targets unless a test makes one with a target
  // Opens the settings dialog from the main window; action runs while it is
  // open and must end it (or leave it to the test's close).
  void WithSettings(const std::function<void(CSettingWnd&)>& action) {
    // The hook has to be registered before the button is clicked, because the dialog then runs its
    // own modal loop and nothing else would act on it or end it.
    testhooks::WhenModal(L"CSettingWnd", [&](HWND dlg) {
      auto* settings = dynamic_cast<CSettingWnd*>(testhooks::SkinnedWindow(dlg));
      ASSERT_NE(settings, nullptr);
      // Brings positions and scroll ranges up to date before the action clicks controls or reads
      // offsets.
      settings->GetPaintManager().UpdateLayout();
      action(*settings);
      // An action that pressed OK or closed the window has already ended the dialog, so it is left
      // alone. In the other cases Cancel ends the modal loop. This also covers a failed ASSERT
      // inside the action, which returns from the action only and comes back here.
      if (IsWindow(dlg)) testhooks::Click(dlg, L"btnCancel");
    });
    testhooks::Click(wnd->GetHWND(), L"setbtn");
    // Handles what the closed dialog left in the queue, so callers can check events and window
    // states right after WithSettings().
    testhooks::PumpUntilIdle();
  }
  // The raw file text rather than parsed values, so that comparing two reads reveals any rewrite
  // that changed the content.
  std::string Conf() { return testsupport::ReadFile(CConfigFile::SettingsFilePath()); }
};

}  // namespace

TEST_F(SettingsTest, InitDataShowsTheSettingsAndCorrectsThemInMemoryOnly) {
  // The first members are the stored state, the later ones what the dialog must show and what the
  // runtime must hold afterwards. In "run value wins over false" the stored text is "false" but
  // the Run value exists: the box is checked and the runtime is corrected to "true". Close type
  // "1" selects minimising, and speed "0" means no limit, so the field shows no number.
  struct Case {
    const char* name;
    bool runValue;
    const wchar_t *autoStart, *afterGame, *closeType, *speed;
    const wchar_t *installed, *latest;
    int allowUpdate;
    // Expected.
    bool autoChecked, afterChecked, minimise;
    const wchar_t *closeAfter, *speedAfter, *speedShown;
    bool speedLimited, upgradeEnabled, repairEnabled;
  } cases[] = {
      {"run value wins over true", false, L"true", L"", L"", L"", L"", L"", 1, false, true, false, L"2", L"0", L"",
       false, true, true},
      {"run value wins over false", true, L"false", L"true", L"1", L"0", L"1.0", L"1.0", 1, true, true, true, L"1",
       L"0", L"", false, true, true},
      {"other texts", false, L"", L"false", L"0", L"250", L"1.0", L"1.1", 1, false, false, false, L"0", L"250", L"250",
       true, true, false},
      {"odd after-game, update not allowed", true, L"", L"x", L"", L"250", L"1.0", L"1.0", 0, true, false, false, L"2",
       L"250", L"250", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new main window. What the dialog takes from the runtime is set before
    // Open(); the update permission, launcher version and latest version belong to the window and
    // can be set only once it exists.
    Reset();
    CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
    SetRunValue(c.runValue);
    runtime->SetAutoStart(c.autoStart);
    runtime->SetStartAfterGame(c.afterGame);
    runtime->SetCloseType(c.closeType);
    runtime->SetSpeedLimit(c.speed);
    runtime->SetGameVersion(c.installed);
    runtime->SaveConfig();
    // Taken after SaveConfig(), so a later difference could come only from opening or cancelling
    // the dialog.
    const std::string before = Conf();
    Open();
    View(wnd).SetAllowUpdate(c.allowUpdate);
    View(wnd).SetLauncherVersion(L"1.6.0");
    View(wnd).EditGameInfo().gameVersion = UnicodeToUtf8(c.latest);
    WithSettings([&](CSettingWnd& s) {
      EXPECT_EQ(s.cbAutoStart->GetCheck(), c.autoChecked);
      // Only the text "false" clears this box: the row with "x" expects it checked, just like the
      // row with "true".
      EXPECT_EQ(s.showAfterGame->GetCheck(), c.afterChecked);
      EXPECT_EQ(s.cbMinimizeSys->IsSelected(), c.minimise);
      EXPECT_EQ(s.cbQuitLauncher->IsSelected(), !c.minimise);
      EXPECT_EQ(s.cbSpeedVal->IsSelected(), c.speedLimited);
      EXPECT_EQ(s.cbSpeedNon->IsSelected(), !c.speedLimited);
      EXPECT_EQ(s.edSpeedVal->GetText(), c.speedShown);
      // Both buttons depend on the update permission, and repair also needs matching versions.
      // Installed 1.0 with latest 1.1 leaves upgrade on and repair off; 1.0 with 1.0 but no
      // permission turns both off.
      EXPECT_EQ(s.btnUpgradeGame->IsEnabled(), c.upgradeEnabled);
      EXPECT_EQ(s.btnRepairGame->IsEnabled(), c.repairEnabled);
      EXPECT_EQ(s.launcher_version->GetText(), L"当前版本：1.6.0");
      EXPECT_EQ(s.game_version->GetText(),
                std::wstring(L"当前版本：") + (*c.installed ? c.installed : L"无") + L" 最新版本：" + c.latest);
      // No game-log folder here: its button is off.
      EXPECT_FALSE(s.btnOpenGameLogDir->IsEnabled());
      EXPECT_EQ(s.udidLab->GetText().rfind(L"UDID: ", 0), 0u);
      // The six characters of the prefix are followed by an id of 32 characters, 38 in all.
      EXPECT_EQ(s.udidLab->GetText().size(), 6u + 32u);
    });
    // Opening the dialog already corrects the runtime, and Cancel does not take that back. The
    // file comparison below shows that the correction stays in memory.
    EXPECT_EQ(runtime->AutoStart(), c.autoChecked ? L"true" : L"false");
    EXPECT_EQ(runtime->CloseType(), c.closeAfter);
    EXPECT_EQ(runtime->SpeedLimit(), c.speedAfter);
    // Cancel: nothing reached the file.
    EXPECT_EQ(Conf(), before);
    EXPECT_FALSE(IsWindow(View(wnd).SettingDlg()));
    EXPECT_FALSE(View(wnd).Controls().plugin_wnd->IsVisible());
  }
}

// Creates the dialog directly instead of using WithSettings(), because the return value of
// ShowModal() and NeedHandleConfig() are what count here: they tell the caller whether there is a
// configuration to apply.
TEST_F(SettingsTest, CancelAndCloseEndWithResultOneAndSaveNothing) {
  Open();
  CGameCilentRuntime::GetInstance()->SaveConfig();
  const std::string before = Conf();
  for (const wchar_t* button : {L"btnCancel", L"btnClose"}) {
    CSettingWnd settings;
    settings.SetData(L"1.6.0", L"", true, L"", L"", 0);
    settings.Create(wnd->GetHWND(), L"Settings", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
    testhooks::WhenModal(L"CSettingWnd", [&](HWND dlg) {
      testhooks::TypeText(dlg, L"x");
      testhooks::Click(dlg, button);
    });
    EXPECT_EQ(settings.ShowModal(), 1u) << button;
    EXPECT_FALSE(settings.NeedHandleConfig());
  }
  EXPECT_EQ(Conf(), before);
  // Default agreement pages on the deployment's web host.
  CSettingWnd settings;
  settings.SetData(L"1.6.0", L"", true, L"", L"https://p/", 0);
  // Only the scheme and the last six characters are compared, since the host depends on the
  // deployment. The privacy address handed to SetData comes back unchanged. No window is created,
  // so SetData alone must have filled both.
  EXPECT_EQ(settings.m_userAgreementUrl.rfind(L"https://", 0), 0u);
  EXPECT_EQ(settings.m_userAgreementUrl.substr(settings.m_userAgreementUrl.size() - 6), L"/terms");
  EXPECT_EQ(settings.m_privacyUrl, L"https://p/");
}

TEST_F(SettingsTest, SpeedFieldIsClampedWhenItLosesTheFocusAndAtOk) {
  // Twenty nines exceed the range of a 64-bit integer. The conversion must end at the upper limit
  // of 10240 and not wrap to some small or negative number.
  EXPECT_EQ(CSettingWnd::ClampSpeed(L"99999999999999999999"), 10240);
  struct {
    // The permitted range is 100 to 10240: "50" rises to 100 and "20000" falls to 10240. Text that
    // is not a plain number ends at the lower limit, so "12ab" becomes 100 too.
    const wchar_t *typed, *shown;
  } focusCases[] = {{L"50", L"100"},  {L"20000", L"10240"}, {L"", L""},
                    {L"abc", L"100"}, {L"12ab", L"100"},    {L"99999999999999999999", L"10240"}};
  Open();
  WithSettings([&](CSettingWnd& s) {
    for (const auto& c : focusCases) {
      // Without this the typed characters would join the clamped value left by the previous case.
      s.edSpeedVal->SetText(L"");
      // The click gives the field the focus that TypeText() needs. The assertion stops the run
      // here if the field cannot be clicked, since the text would not reach it.
      ASSERT_TRUE(testhooks::Click(s.GetHWND(), L"edSpeedVal"));
      testhooks::TypeText(s.GetHWND(), c.typed);
      testhooks::Click(s.GetHWND(), L"cbSpeedVal");  // the focus moves away
      EXPECT_EQ(s.edSpeedVal->GetText(), c.shown) << c.typed;
    }
  });
  struct {
    bool limited;
    const wchar_t *typed, *saved;
  } okCases[] = {{true, L"", L"0"}, {true, L"5", L"100"}, {true, L"99999", L"10240"}, {false, L"500", L"0"}};
  for (const auto& c : okCases) {
    WithSettings([&](CSettingWnd& s) {
      (c.limited ? s.cbSpeedVal : s.cbSpeedNon)->Selected(true, false);
      // The text is set without giving the field the focus, so no loss of focus clamps it and OK
      // must do so itself: "5" is saved as 100. With no limit chosen, "500" is ignored and 0 is
      // saved, although 500 lies in the range.
      s.edSpeedVal->SetText(c.typed);
      testhooks::Click(s.GetHWND(), L"btnOk");
    });
    EXPECT_EQ(CGameCilentRuntime::GetInstance()->SpeedLimit(), c.saved) << c.typed;
    // A separate CConfigFile is used so that the check covers the settings file as well as the
    // runtime's copy in memory.
    CConfigFile conf;
    EXPECT_EQ(conf.GetSpeedLimit(), UnicodeToUtf8(c.saved));
  }
}

TEST_F(SettingsTest, OkWritesEachKeyAndReportsTheChoiceExactly) {
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  // The reservation switch is on so that OK also reports the reservation, the last of the four
  // events checked below.
  runtime->SetReserveGameSwitch(1);
  runtime->SetGameDownloadable(false);  // reservation state: the pre-download section is there
  Open();
  WithSettings([&](CSettingWnd& s) {
    // The controls of the pre-download section are null when the section is absent, so this check
    // protects the uses of cbEnabelAutoDown and edtAutoDownPath further down.
    ASSERT_NE(s.elNotify, nullptr);
    s.cbAutoStart->SetCheck(true);
    s.showAfterGame->SetCheck(false);
    s.cbMinimizeSys->Selected(true, false);
    s.cbSpeedVal->Selected(true, false);
    s.edSpeedVal->SetText(L"300");
    s.cbEnabelAutoDown->SetCheck(true);
    s.edtAutoDownPath->SetText(L"/d/游戏/");
    // Drops what opening the dialog recorded, so that index 0 is the confirm click and the indexes
    // below hold.
    events.clear();
    testhooks::Click(s.GetHWND(), L"btnOk");
  });
  EXPECT_EQ(runtime->AutoStart(), L"true");
  EXPECT_EQ(runtime->StartAfterGame(), L"false");
  EXPECT_EQ(runtime->CloseType(), L"1");
  EXPECT_EQ(runtime->SpeedLimit(), L"300");
  EXPECT_EQ(runtime->EnableAutoDown(), 1);
  EXPECT_EQ(runtime->AutoDownPath(), "/d/游戏/");
  CConfigFile conf;
  EXPECT_EQ(conf.GetAutoStart(), "true");
  EXPECT_EQ(conf.GetStartAfterGame(), "false");
  EXPECT_EQ(conf.GetCloseType(), "1");
  EXPECT_EQ(conf.GetAutoDownPath(), "/d/游戏/");
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0].id, L"launcher_settingNew.setting_confirm.click");
  EXPECT_EQ(events[0].page, L"launcher_settingNew");
  std::string ext = events[0].ext;
  // The cost differs from run to run, so it is cut out before the exact comparison. The search for
  // the end starts one past the leading comma and finds the one after the value. Erasing up to
  // there turns "close_setting":1,"cost":12,"is_auto_run":1 into
  // "close_setting":1,"is_auto_run":1, which is still well-formed.
  const size_t cost = ext.find(",\"cost\":");
  ASSERT_NE(cost, std::string::npos);
  const size_t end = ext.find(',', cost + 1);
  ext.erase(cost, end - cost);
  EXPECT_EQ(ext,
            "{\"auto_down_path\":\"/d/游戏/\",\"auto_down_switch\":1,\"close_setting\":1,"
            "\"is_auto_run\":1,\"is_download_speedLimit\":true,\"is_quitGame_pop\":0,\"speedLimit_value\":300}");
  EXPECT_EQ(events[1].id, L"launcher_settingNew.auto_start_enable.api");
  EXPECT_EQ(events[2].id, L"launcher_settingNew.auto_download_enable.api");
  EXPECT_EQ(events[3].id, L"launcher_settingNew.reserved_success.api");
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(events[i].ext, "");
  // The main window took the OK as a changed configuration (its own logging seam until applied).
  EXPECT_FALSE(View(wnd).Controls().plugin_wnd->IsVisible());
}

TEST_F(SettingsTest, WithAGameThePreDownloadSectionIsGoneAndOkLeavesItsKeys) {
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  // Both values differ from those of SetUp(), so it shows if OK writes to keys whose controls are
  // not there.
  runtime->SetEnableAutoDown(0);
  runtime->SetAutoDownPath("/kept/");
  // Two states make the section disappear: a game that can be downloaded but is not installed, and
  // an installed version 1.0 with the download flag off.
  for (bool installed : {false, true}) {
    runtime->SetGameDownloadable(!installed);
    runtime->SetGameVersion(installed ? L"1.0" : L"");
    Reset();
    Open();
    events.clear();
    WithSettings([&](CSettingWnd& s) {
      // The section's controls are removed and their pointers are null, while its tab still exists
      // and is only hidden. Code that uses these pointers has to check them first.
      EXPECT_EQ(s.elNotify, nullptr);
      EXPECT_EQ(s.cbEnabelAutoDown, nullptr);
      EXPECT_FALSE(s.GetPaintManager().FindControl(L"selNotify")->IsVisible());
      // Without probe targets the network area is gone too; positions stay.
      EXPECT_EQ(s.NetTryAear->GetParent(), nullptr);
      testhooks::Click(s.GetHWND(), L"selVersion");
      // The version section starts at 450 + 140 = 590. Without the sections removed here the list
      // may be too short to scroll that far, and the position then stops at the end of the range.
      EXPECT_EQ(s.liSetting->GetScrollPos().cy, std::min(450 + 140, s.liSetting->GetScrollRange().cy));
      testhooks::Click(s.GetHWND(), L"btnOk");
    });
    EXPECT_EQ(runtime->EnableAutoDown(), 0);
    EXPECT_EQ(runtime->AutoDownPath(), "/kept/");
    const RecordedEvent* confirm = Find(L"launcher_settingNew.setting_confirm.click");
    // The confirm event still carries the auto-download keys, filled from the untouched settings,
    // but the separate event for switching it on must not be sent.
    ASSERT_NE(confirm, nullptr);
    EXPECT_NE(confirm->ext.find("\"auto_down_path\":\"/kept/\",\"auto_down_switch\":0"), std::string::npos);
    EXPECT_EQ(Count(L"launcher_settingNew.auto_download_enable.api"), 0);
  }
}

TEST_F(SettingsTest, TabsScrollTheListAndTheListScrollSelectsTheTab) {
  // With and without the network area and the pre-download section: each tab
  // click selects that tab and brings its section into view, and the end of
  // the list selects the last tab.
  for (bool netArea : {true, false}) {
    for (bool notify : {true, false}) {
      SCOPED_TRACE(std::string(netArea ? "network area, " : "no network area, ") +
                   (notify ? "with pre-download" : "without pre-download"));
      // The reset needs its own statement. Assigning straight away would construct the new object
      // first and destroy the old one after it, so the old one's unhooking would come last and
      // undo the new hook.
      netTry.reset();  // the old one unhooks itself first
      netTry = std::make_unique<DialogNetTry>(netArea);
      CGameCilentRuntime::GetInstance()->SetGameDownloadable(!notify);
      Reset();
      Open();
      WithSettings([&](CSettingWnd& s) {
        ASSERT_EQ(s.elNotify != nullptr, notify);
        ASSERT_EQ(s.NetTryAear->GetParent() != nullptr, netArea);
        // Joins the names of all selected tabs, so a comparison with one name also fails when two
        // tabs are selected at once or none is.
        auto selectedTab = [&s] {
          std::wstring selected;
          for (COptionUI* o : {s.selGeneral, s.selResource, s.selVersion, s.selNotify}) {
            if (o->IsSelected()) selected += o->GetName();
          }
          return selected;
        };
        const int range = s.liSetting->GetScrollRange().cy;
        // The offset of the last section: 905 with pre-download, otherwise 590. The range must
        // reach at least that far, or a click on the last tab could not bring its section to the
        // top.
        const int last = notify ? 905 : 590;
        EXPECT_GE(range, last);
        // General comes last on purpose. The list starts at 0, so clicking that tab first would
        // pass even if the click scrolled nothing.
        struct {
          const wchar_t* tab;
          int y;
          CControlUI* section;
        } tabs[] = {{L"selResource", 450, s.elResource},
                    {L"selVersion", 590, s.elVersion},
                    {L"selNotify", 905, s.elNotify},
                    {L"selGeneral", 0, s.elGeneral}};
        for (const auto& t : tabs) {
          if (t.section == nullptr) continue;
          testhooks::Click(s.GetHWND(), t.tab);
          s.GetPaintManager().UpdateLayout();
          EXPECT_EQ(s.liSetting->GetScrollPos().cy, t.y) << t.tab;
          EXPECT_EQ(selectedTab(), t.tab);
          // Its heading is in the list's view.
          const RECT view = s.liSetting->GetPos(), at = t.section->GetPos();
          EXPECT_GE(at.top, view.top) << t.tab;
          EXPECT_LE(at.top + 40, view.bottom) << t.tab;
        }
        // Scroll positions and the tab each selects (the band before the version section included).
        struct {
          int y;
          const wchar_t* selected;
        } track[] = {{0, L"selGeneral"},   {449, L"selGeneral"}, {450, L"selResource"}, {539, L"selResource"},
                     {540, L"selVersion"}, {589, L"selVersion"}, {854, L"selVersion"},  {855, L"selNotify"}};
        // The resource tab takes over exactly at its offset of 450, the two later ones 50 pixels
        // before theirs: 590 - 50 = 540 for version and 905 - 50 = 855 for pre-download. Hence 539
        // still selects resource and 854 still version.
        for (const auto& t : track) {
          // Positions past the end cannot be reached in the shorter layouts, so they would test
          // the clamped position instead.
          if (t.y > range) continue;
          s.liSetting->SetScrollPos({0, t.y});
          EXPECT_EQ(selectedTab(), t.selected) << t.y;
        }
        // The wheel down to the end, from the top.
        s.liSetting->SetScrollPos({0, 0});
        const RECT list = s.liSetting->GetPos();
        // The limit of 40 turns ends the loop even if the wheel stops moving the list; the check
        // after it then reports the failure.
        for (int i = 0; i < 40 && s.liSetting->GetScrollPos().cy < range; ++i)
          testhooks::Wheel(s.GetHWND(), list.left + 40, list.top + 40, -WHEEL_DELTA);
        EXPECT_EQ(s.liSetting->GetScrollPos().cy, range);
        EXPECT_EQ(selectedTab(), notify ? L"selNotify" : L"selVersion");

        // A wheel turn with the speed field focused: the focus leaves it first, clamping the value.
        s.liSetting->SetScrollPos({0, 0});
        // The list is back at 0, so the field is in view for the click. The 7 put there is below
        // the minimum and must become 100 when the wheel takes the focus away, and that same wheel
        // turn must still scroll the list.
        testhooks::Click(s.GetHWND(), L"edSpeedVal");
        s.edSpeedVal->SetText(L"7");
        testhooks::Wheel(s.GetHWND(), list.left + 40, list.top + 40, -WHEEL_DELTA);
        EXPECT_EQ(s.edSpeedVal->GetText(), L"100");
        EXPECT_NE(s.GetPaintManager().GetFocus(), s.edSpeedVal);
        EXPECT_GT(s.liSetting->GetScrollPos().cy, 0);
      });
    }
  }
}

TEST_F(SettingsTest, LanguageSwitchSavesWritesTheRegistryAndRestartsOnlyWhenAsked) {
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  // Reads the value anew on every call. The result code is not needed: when no value exists the
  // text stays empty, and the comparisons rely on that.
  auto registryLanguage = [] {
    CRegistry registry;
    std::wstring value;
    uint32_t type = 0;
    registry.ReadString(L"SOFTWARE\\varnelmtolvane", L"Language", value, type);
    return value;
  };
  // Uses mouse input on the drop window instead of SelectItem(). Rows are 32 pixels high below a
  // border of 1, and 10 more lands inside the row: index 2 gives y = 1 + 64 + 10 = 75, within the
  // row from 65 to 96.
  auto pick = [](CSettingWnd& s, int index) {
    ASSERT_TRUE(testhooks::Click(s.GetHWND(), L"langChageCombox"));
    const HWND drop = s.langChageCombox->GetDropWindow();
    ASSERT_NE(drop, nullptr);
    testhooks::MouseDown(drop, 20, 1 + 32 * index + 10);
    testhooks::MouseUp(drop, 20, 1 + 32 * index + 10);
  };
  // Same language: no prompt, no registry value.
  Open();
  WithSettings([&](CSettingWnd& s) {
    EXPECT_EQ(s.m_langIndex, 1);
    EXPECT_EQ(s.langChageCombox->GetShownText(), L"简体中文");
    testhooks::Click(s.GetHWND(), L"btnOk");
  });
  EXPECT_TRUE(testhooks::WindowsOfClass(L"CErrorMsgWnd").empty());
  EXPECT_EQ(registryLanguage(), L"");

  // Another one, then Cancel on the prompt: kept and written, no restart.
  bool prompted = false;
  // Registered before the settings dialog opens, since OK raises this prompt from inside that
  // dialog. The flag records that the prompt really came; otherwise the checks in here could be
  // skipped unnoticed.
  testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND box) {
    prompted = true;
    auto* b = static_cast<CErrorMsgWnd*>(testhooks::SkinnedWindow(box));
    EXPECT_EQ(b->lbMsg->GetText(), L"切换语言将在重启后生效，是否立即重启？");
    testhooks::Click(box, L"btnCancel");
  });
  WithSettings([&](CSettingWnd& s) {
    pick(s, 0);
    EXPECT_EQ(s.m_langIndex, 0);
    testhooks::Click(s.GetHWND(), L"btnOk");
    EXPECT_FALSE(s.m_restartRequested);
  });
  EXPECT_TRUE(prompted);
  EXPECT_EQ(runtime->LanguageId(), L"en");
  EXPECT_EQ(CConfigFile().GetLanguage(), "en");
  EXPECT_EQ(registryLanguage(), L"en");
  EXPECT_TRUE(IsWindow(wnd->GetHWND()));
  EXPECT_FALSE(View(wnd).RestartAfterClose());

  // A damaged registry file: the failure is reported and the switch goes on to the restart.
  ASSERT_TRUE(testsupport::WriteFile(platform::RegistryRootFile(platform::HKEY_CURRENT_USER), "{damaged"));
  testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND box) { testhooks::Click(box, L"btnOk"); });
  // Kept now because accepting the restart closes the main window, and the handle is needed
  // afterwards to show that it is gone.
  const HWND main = wnd->GetHWND();
  WithSettings([&](CSettingWnd& s) {
    pick(s, 2);
    testhooks::Click(s.GetHWND(), L"btnOk");
  });
  const RecordedEvent* failed = Find(L"launcher_settingNew.write_regedit.failed");
  ASSERT_NE(failed, nullptr);
  // The path appears with two backslashes in the event because its text is JSON, where a backslash
  // has to be escaped; the source doubles each of them once more.
  EXPECT_EQ(failed->ext, "{\"key_value\":\"Language : zh-Hant\",\"path\":\"SOFTWARE\\\\varnelmtolvane\"}");
  EXPECT_EQ(runtime->LanguageId(), L"zh-Hant");
  EXPECT_TRUE(View(wnd).RestartAfterClose());
  EXPECT_FALSE(IsWindow(main));
  EXPECT_TRUE(HasQueuedQuit());
  // Closing the main window left a quit message in the queue. It is removed so that it cannot end
  // a message loop started later.
  DropQueuedQuit();
}

TEST_F(SettingsTest, AStoredLanguageOutsideTheListIsKeptUnlessThePlayerPicksAnother) {
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  const wchar_t kKey[] = L"SOFTWARE\\varnelmtolvane";
  auto registryLanguage = [&] {
    std::wstring value;
    uint32_t type = 0;
    CRegistry().ReadString(kKey, L"Language", value, type);
    return value;
  };
  // The same unlisted language goes into the runtime, the settings file and the registry, so a
  // write to any of the three would be noticed.
  runtime->SetLanguageId(L"de");
  runtime->SaveConfig();
  ASSERT_EQ(CRegistry().WriteString(kKey, L"Language", L"de"), 0u);
  Open();
  int prompts = 0;
  // The counter is captured by reference and the button by value, because the action runs later,
  // after this lambda has returned, and the counter lives as long as the test.
  auto answer = [&](const wchar_t* button) {
    testhooks::WhenModal(L"CErrorMsgWnd", [&prompts, button](HWND box) {
      ++prompts;
      testhooks::Click(box, button);
    });
  };
  // Shown as the first entry, but OK is no choice: nothing asked, nothing written.
  answer(L"btnCancel");
  WithSettings([&](CSettingWnd& s) {
    EXPECT_EQ(s.m_langIndex, 0);
    EXPECT_EQ(s.langChageCombox->GetShownText(), L"English");
    testhooks::Click(s.GetHWND(), L"btnOk");
  });
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(runtime->LanguageId(), L"de");
  EXPECT_EQ(CConfigFile().GetLanguage(), "de");
  EXPECT_EQ(registryLanguage(), L"de");
  // A pick undone by Cancel leaves it too.
  WithSettings([&](CSettingWnd& s) {
    s.langChageCombox->SelectItem(2);
    testhooks::Click(s.GetHWND(), L"btnCancel");
  });
  EXPECT_EQ(runtime->LanguageId(), L"de");
  // The prompt never appeared, so its action is still waiting. It is removed before the next one
  // is registered, so that a later prompt meets just the action meant for it.
  testhooks::ClearModalActions();

  // The player's own pick of English is a change, kept for the next start when the restart is declined.
  answer(L"btnCancel");
  WithSettings([&](CSettingWnd& s) {
    // English is shown already, so the selection goes to another entry and back in order to count
    // as a pick. The loop further down covers clicking the shown entry directly.
    s.langChageCombox->SelectItem(1);
    s.langChageCombox->SelectItem(0);
    testhooks::Click(s.GetHWND(), L"btnOk");
    EXPECT_FALSE(s.m_restartRequested);
  });
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(runtime->LanguageId(), L"en");
  EXPECT_EQ(CConfigFile().GetLanguage(), "en");
  EXPECT_EQ(registryLanguage(), L"en");
  EXPECT_FALSE(View(wnd).RestartAfterClose());

  // The direct choice: the player opens the list and clicks "English", the
  // entry already shown. A change from a language outside the list, none from English.
  struct Choice {
    const wchar_t* stored;
    bool change;
  };
  for (const Choice& c : {Choice{L"de", true}, Choice{L"en", false}}) {
    SCOPED_TRACE(UnicodeToUtf8(c.stored));
    runtime->SetLanguageId(c.stored);
    runtime->SaveConfig();
    // With the value deleted, a write by OK is visible as "en", and if OK writes nothing the value
    // stays absent. That tells the two cases apart although both end with English in the runtime
    // and the file.
    CRegistry().DeleteValue(kKey, L"Language");
    prompts = 0;
    answer(L"btnCancel");
    WithSettings([&](CSettingWnd& s) {
      ASSERT_EQ(s.langChageCombox->GetShownText(), L"English");
      ASSERT_TRUE(testhooks::Click(s.GetHWND(), L"langChageCombox"));
      const HWND drop = s.langChageCombox->GetDropWindow();
      ASSERT_NE(drop, nullptr);
      testhooks::MouseDown(drop, 20, 1 + 10);
      testhooks::MouseUp(drop, 20, 1 + 10);
      // OK is clicked only after the list has closed, so that the pick is complete and the click
      // goes to the dialog.
      EXPECT_TRUE(testhooks::PumpUntil([&] { return !s.langChageCombox->IsDropOpen(); }));
      testhooks::Click(s.GetHWND(), L"btnOk");
    });
    EXPECT_EQ(prompts, c.change ? 1 : 0);
    EXPECT_EQ(runtime->LanguageId(), L"en");
    EXPECT_EQ(CConfigFile().GetLanguage(), "en");
    EXPECT_EQ(registryLanguage(), c.change ? L"en" : L"");
    testhooks::ClearModalActions();
  }
}

TEST_F(SettingsTest, NetworkTestAsksFirstAndRunsTheDiagnosisModally) {
  netTry.reset();  // the old one unhooks itself first
  netTry = std::make_unique<DialogNetTry>(true);
  Open();
  testhooks::WhenModal(L"CErrorMsgWnd", [](HWND box) { testhooks::Click(box, L"btnCancel"); });
  WithSettings([&](CSettingWnd& s) {
    testhooks::Click(s.GetHWND(), L"selResource");  // brings the network area into view
    EXPECT_TRUE(testhooks::Click(s.GetHWND(), L"Btn_NetTry"));
    EXPECT_TRUE(testhooks::WindowsOfClass(L"CNetTryWgt").empty());
  });
  EXPECT_EQ(Count(L"launcher_settingNew.NetTryBtn.click"), 1);
  const RecordedEvent* cancel = Find(L"launcher_nettry_pop.cancel.click");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->page, L"launcher_nettry_pop");
  EXPECT_EQ(Count(L"launcher_nettry_pop.nettry.click"), 0);

  // Confirmed: the diagnosis window runs modally over the settings and shows
  // its run; a close of the settings dialog closes it first.
  testhooks::WhenModal(L"CErrorMsgWnd", [](HWND box) { testhooks::Click(box, L"btnOk"); });
  // Filled in by the settings action below, before the diagnosis can open. The hook captures it by
  // reference and therefore sees the handle although it is registered earlier.
  HWND settingsHwnd = nullptr;
  std::wstring report;
  testhooks::WhenModal(L"CNetTryWgt", [&](HWND diag) {
    auto* s = dynamic_cast<CSettingWnd*>(testhooks::SkinnedWindow(settingsHwnd));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_netTryHwnd, diag);
    EXPECT_EQ(GetWindowOwner(diag), settingsHwnd);
    auto* window = dynamic_cast<CNetTryWgt*>(testhooks::SkinnedWindow(diag));
    ASSERT_NE(window, nullptr);
    // The copy button becoming visible serves as the sign that the run has finished. Messages are
    // pumped while waiting, for up to ten seconds, so the window can go on working.
    EXPECT_TRUE(testhooks::PumpUntil([&] { return window->m_btnCopy->IsVisible(); }, 10000));
    // Copied out now because the window is gone by the time the report is checked.
    report = window->m_output;
    // Posted instead of sent, so this action can return before the settings dialog starts closing
    // itself and the diagnosis window that the action is still using.
    PostMessage(settingsHwnd, WM_CLOSE, 1, 0);
  });
  WithSettings([&](CSettingWnd& s) {
    settingsHwnd = s.GetHWND();
    testhooks::Click(s.GetHWND(), L"selResource");
    testhooks::Click(s.GetHWND(), L"Btn_NetTry");
  });
  EXPECT_EQ(Count(L"launcher_nettry_pop.nettry.click"), 1);
  // The header, then the block of the one target (a listening loopback socket).
  EXPECT_NE(report.find(L"UDID2: \t"), std::wstring::npos) << report;
  EXPECT_NE(report.find(L"127.0.0.1"), std::wstring::npos) << report;
  EXPECT_TRUE(testhooks::WindowsOfClass(L"CNetTryWgt").empty());
  EXPECT_TRUE(testhooks::WindowsOfClass(L"CSettingWnd").empty());
  EXPECT_TRUE(IsWindow(wnd->GetHWND()));
}

TEST_F(SettingsTest, ClosingTheLauncherWithTheDiagnosisOpenEndsCleanly) {
  // The launcher closes while the diagnosis window is open over the settings.
  netTry.reset();  // the old one unhooks itself first
  netTry = std::make_unique<DialogNetTry>(true);
  Open();
  const HWND main = wnd->GetHWND();
  testhooks::WhenModal(L"CErrorMsgWnd", [](HWND box) { testhooks::Click(box, L"btnOk"); });
  // The main window is told to close while the settings dialog and the diagnosis are nested above
  // it, so both modal loops have to unwind before everything is gone.
  testhooks::WhenModal(L"CNetTryWgt", [&](HWND) { PostMessage(main, WM_CLOSE, 1, 0); });
  WithSettings([&](CSettingWnd& s) {
    testhooks::Click(s.GetHWND(), L"selResource");
    testhooks::Click(s.GetHWND(), L"Btn_NetTry");
  });
  testhooks::PumpUntilIdle();
  EXPECT_FALSE(IsWindow(main));
  EXPECT_TRUE(testhooks::WindowsOfClass(L"CNetTryWgt").empty());
  EXPECT_TRUE(testhooks::WindowsOfClass(L"CSettingWnd").empty());
  DropQueuedQuit();
}

TEST_F(SettingsTest, ClosingTheLauncherWithTheLanguagePromptOpenEndsCleanly) {
  Open();
  const HWND main = wnd->GetHWND();
  testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND) { PostMessage(main, WM_CLOSE, 1, 0); });
  WithSettings([&](CSettingWnd& s) {
    // Entry 0 differs from the zh-Hans of SetUp(), so OK has a change to ask about.
    s.langChageCombox->SelectItem(0);
    testhooks::Click(s.GetHWND(), L"btnOk");
  });
  testhooks::PumpUntilIdle();
  EXPECT_FALSE(IsWindow(main));
  EXPECT_TRUE(testhooks::WindowsOfClass(L"CErrorMsgWnd").empty());
  EXPECT_TRUE(testhooks::WindowsOfClass(L"CSettingWnd").empty());
  // A prompt that disappears with the launcher is not a yes: the language was changed, but no
  // restart may follow.
  EXPECT_FALSE(View(wnd).RestartAfterClose());
  DropQueuedQuit();
}

TEST_F(SettingsTest, FoldersAndAgreementsOpenThroughTheShellAndThePickerFillsThePath) {
  CGameCilentRuntime::GetInstance()->SetGameDownloadable(false);
  platform::ScriptedFolderPicker picker;
  platform::FolderPicker* previous = platform::SetFolderPicker(&picker);
  // The answers are used in order: the first click on the button gets the folder, the second a
  // cancel, which must leave the path as it was.
  picker.QueueChoice(L"/data/games/");
  picker.QueueCancel();
  // The space in the folder name shows that the path reaches xdg-open as one argument: the
  // recorded call must equal the whole path.
  const std::string game = testsupport::MakeTempDir("game folder") + "/";
  Open();
  WithSettings([&](CSettingWnd& s) {
    testhooks::Click(s.GetHWND(), L"selNotify");  // the section scrolls into view
    testhooks::Click(s.GetHWND(), L"btn_choosePath");
    // The dialog does not take the picked folder as it is but appends a folder for the game.
    EXPECT_EQ(s.edtAutoDownPath->GetText(), L"/data/games/varnelmtolvane Game/");
    testhooks::Click(s.GetHWND(), L"btn_choosePath");
    EXPECT_EQ(s.edtAutoDownPath->GetText(), L"/data/games/varnelmtolvane Game/");
    testhooks::Click(s.GetHWND(), L"selVersion");
    testhooks::Click(s.GetHWND(), L"btnPrivacyTerms");
    testhooks::Click(s.GetHWND(), L"selResource");
    testhooks::Click(s.GetHWND(), L"btnFindLocalGame");  // no game folder: only the event
    // Set while the dialog is open, so the button must look up the folder when it is clicked and
    // not when the dialog was created.
    CGameCilentRuntime::GetInstance()->SetGameSavePath(Utf8ToUnicode(game));
    testhooks::Click(s.GetHWND(), L"btnFindLocalGame");
  });
  EXPECT_EQ(Opened(2).count(game), 1u);  // after the privacy page
  // Put back before the assertions below, since they can leave the test early and the local picker
  // would then stay registered after its destruction.
  platform::SetFolderPicker(previous);
  ASSERT_EQ(picker.requests().size(), 2u);
  EXPECT_EQ(picker.requests()[0].initialFolder, L"/games/auto/");
  const RecordedEvent* agreement = Find(L"launcher_settingNew.agreement.click");
  ASSERT_NE(agreement, nullptr);
  EXPECT_EQ(agreement->ext.rfind("{\"agreement_type\":\"privacy\",\"cost\":", 0), 0u);
  // Both clicks count, also the one that had no folder to open.
  EXPECT_EQ(Count(L"launcher_settingNew.open_install_dir.click"), 2);
}
