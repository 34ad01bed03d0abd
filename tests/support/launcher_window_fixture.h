// The set-up every test of a launcher window shares: the built skin archive
// (VARNEL_SKIN_ZIP) handed to the headless kit, one language's table as
// start-up loads it, the main window's options (no background services, no
// pipeline threads unless a fixture turns them on) with its telemetry
// recorded, the runtime's settings a window reads emptied, and a tear-down
// that leaves no window, modal action, injected cursor or skin behind.
//
//   class MyTest : public testsupport::LauncherWindowFixture<> {};
//   TEST_F(MyTest, Something) {
//     CGameLauncherWnd wnd(windowOptions);   // recorded through events
//     ...
//   }
//
// A fixture that owns a window drops it in DropWindow (called first by
// TearDown and Reset). Header-only: a suite links what it calls.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/gamecilentruntime.h"
#include "gamelauncher/gamelauncher.h"
#include "gamelauncher/launcherwindowoptions.h"
#include "tests/support/temp_home.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/taskbar.h"
#include "uikit/testhooks.h"
#include "uikit/window.h"

namespace testsupport {

// One telemetry event of a window: (event id, page, extensions).
struct RecordedEvent {
  std::wstring id;
  std::wstring page;
  std::string ext;
};

// The kit holding the built skin and a language table (UI thread). Alone
// where no window object is wanted, as for drawing the layout off-screen.
class LauncherSkin {
 public:
  // Claims the UI thread and hands the skin archive with its index to the kit.
  bool Load() {
    DuiLib::ClaimUiThread();
    m_zip = ReadFile(VARNEL_SKIN_ZIP);
    return !m_zip.empty() && SetSkinZip(m_zip.data(), m_zip.size()) && LoadIndex();
  }
  // The language's table as start-up loads it (English for the ids it
  // lacks), with nothing left of the language before.
  bool UseLanguage(const std::string& code) {
    m_table.clear();
    return LoadIndex() && LoadFallbackTexts() && ReadSkinFile("lang/" + code + ".js", m_table) &&
           GetSkinResourceManager()->LoadTextTableJson(m_table);
  }
  // Drops the kit's windows and state, keeping the skin for the next window.
  bool Reset() {
    DuiLib::CPaintManagerUI::Term();
    return SetSkinZip(m_zip.data(), m_zip.size());
  }
  // Ends the kit (the skin with it) and empties the resource maps.
  void Unload() {
    DuiLib::CPaintManagerUI::Term();
    GetSkinResourceManager()->ResetMaps();
    ClearSkinZip();
  }
  // The language file's text, as read.
  const std::string& table() const { return m_table; }

 private:
  static bool LoadIndex() {
    GetSkinResourceManager()->ResetMaps();
    return GetSkinResourceManager()->LoadResourceIndex(L"res.xml", nullptr);
  }
  std::string m_zip;  // the kit reads from it while it lives, not a copy
  std::string m_table;
};

template <class Base = ::testing::Test>
class LauncherWindowFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    ASSERT_TRUE(m_skin.Load()) << VARNEL_SKIN_ZIP;
    UseLanguage("en");
    windowOptions.backgroundServices = false;
    windowOptions.pipelineThreads = false;
    windowOptions.eventSink = [this](const std::wstring& id, const std::wstring& page, const std::string& ext) {
      const RecordedEvent event{id, page, ext};
      {
        std::lock_guard<std::mutex> lock(m_eventLock);
        events.push_back(event);
      }
      if (m_onEvent) m_onEvent(event);
    };
    CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
    runtime->SetGameSavePath(L"");
    runtime->SetGameVersion(L"");
    runtime->SetCloseType(L"");
    runtime->SetSpeedLimit(L"");
    runtime->SetBgImagePath(L"");
    runtime->SetEnableAutoDown(0);
    runtime->SetReserveGameSwitch(0);
    DuiLib::CTaskbarList::ClearRecords();
  }

  void TearDown() override {
    DropWindow();
    DuiLib::testhooks::ClearModalActions();
    DuiLib::SetInjectedCursorPos(nullptr);
    m_skin.Unload();
    Base::TearDown();
  }

  // Closes and deletes the fixture's own window (before the kit ends).
  virtual void DropWindow() {}

  // The language's table as start-up loads it.
  void UseLanguage(const std::string& code) { ASSERT_TRUE(m_skin.UseLanguage(code)) << code; }
  // Drops the window and the kit's state, keeping the skin for the next window.
  void Reset() {
    DropWindow();
    ASSERT_TRUE(m_skin.Reset());
  }

  // Runs on each event as it is recorded, on the posting thread (set before the window).
  void OnEvent(std::function<void(const RecordedEvent&)> action) { m_onEvent = std::move(action); }
  // The telemetry so far, in order (any thread may have posted it).
  std::vector<RecordedEvent> Events() {
    std::lock_guard<std::mutex> lock(m_eventLock);
    return events;
  }
  int Count(const std::wstring& id) {
    int n = 0;
    for (const RecordedEvent& e : Events()) n += e.id == id ? 1 : 0;
    return n;
  }
  // The last event with the id (empty when none).
  RecordedEvent Last(const std::wstring& id) {
    const std::vector<RecordedEvent> all = Events();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->id == id) return *it;
    }
    return {};
  }

  // What the fixture's windows are made with.
  LauncherWindowOptions windowOptions;
  // Guards events while a window's threads may post.
  std::mutex m_eventLock;
  std::vector<RecordedEvent> events;

 private:
  LauncherSkin m_skin;
  std::function<void(const RecordedEvent&)> m_onEvent;
};

}  // namespace testsupport
