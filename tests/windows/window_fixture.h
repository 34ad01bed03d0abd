// A main window on the built skin, headless, with its telemetry recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/gamecilentruntime.h"
#include "gamelauncher/gamelauncher.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "tests/support/temp_home.h"
#include "uikit/backend.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/testhooks.h"
#include "uikit/window.h"

struct RecordedEvent {
  std::wstring id;
  std::wstring page;
  std::string ext;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DuiLib::ClaimUiThread();
    m_zip = testsupport::ReadFile(VARNEL_SKIN_ZIP);
    ASSERT_FALSE(m_zip.empty());
    ASSERT_TRUE(SetSkinZip(m_zip.data(), m_zip.size()));
    GetSkinResourceManager()->ResetMaps();
    ASSERT_TRUE(GetSkinResourceManager()->LoadResourceIndex(L"res.xml", nullptr));
    UseLanguage("zh-Hans");
    windowOptions.backgroundServices = false;
    windowOptions.pipelineThreads = false;
    windowOptions.eventSink = [this](const std::wstring& id, const std::wstring& page, const std::string& ext) {
      events.push_back({id, page, ext});
    };
    CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
    runtime->SetGameSavePath(L"");
    runtime->SetGameVersion(L"");
    runtime->SetCloseType(L"");
    runtime->SetEnableAutoDown(0);
    runtime->SetReserveGameSwitch(0);
    DuiLib::CTaskbarList::ClearRecords();
  }
  void TearDown() override {
    wnd.reset();
    DuiLib::testhooks::ClearModalActions();
    DuiLib::SetInjectedCursorPos(nullptr);
    DuiLib::CPaintManagerUI::Term();
    GetSkinResourceManager()->ResetMaps();
    ClearSkinZip();
  }
  // Drops the window and the kit's state, keeping the skin for the next window.
  void Reset() {
    wnd.reset();
    DuiLib::CPaintManagerUI::Term();
    ASSERT_TRUE(SetSkinZip(m_zip.data(), m_zip.size()));
  }
  // The language's table as start-up loads it (English for the ids it lacks),
  // with nothing left of the language before.
  void UseLanguage(const std::string& language) {
    std::string table;
    ASSERT_TRUE(ReadSkinFile("lang/" + language + ".js", table));
    CSkinResourceManager* resources = GetSkinResourceManager();
    resources->ResetMaps();
    ASSERT_TRUE(resources->LoadResourceIndex(L"res.xml", nullptr));
    ASSERT_TRUE(LoadFallbackTexts());
    ASSERT_TRUE(resources->LoadTextTableJson(table));
  }
  // Creates and shows the window as start-up does.
  DuiLib::HWND Open() {
    wnd = std::make_unique<CGameLauncherWnd>(windowOptions);
    wnd->m_startMs = 1;
    DuiLib::HWND hwnd =
        wnd->Create(nullptr, L"Sablethorn", DuiLib::WS_VISIBLE | DuiLib::WS_OVERLAPPEDWINDOW, DuiLib::WS_EX_WINDOWEDGE);
    wnd->ShowWindow(true, true);
    DuiLib::testhooks::PumpUntilIdle();
    return hwnd;
  }
  // Drives the window through every screen a player meets, handing each
  // window to `save` with the screen's name (screen_walk.h).
  void WalkScreens(const std::function<void(DuiLib::HWND, const std::string&)>& save);
  const RecordedEvent* Find(const std::wstring& id) const {
    for (const RecordedEvent& e : events) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }
  int Count(const std::wstring& id) const {
    int n = 0;
    for (const RecordedEvent& e : events) n += e.id == id ? 1 : 0;
    return n;
  }
  // The one visible action button's name ("" for none, "many" for more).
  std::wstring VisibleButton() const {
    std::wstring found;
    for (DuiLib::CControlUI* b :
         {wnd->btn_download, wnd->btn_stopdownload, wnd->btn_continuedownload, wnd->btn_updategame, wnd->btn_stopupdate,
          wnd->btn_startgame, wnd->btn_cannotdown, wnd->btn_featuredown}) {
      if (!b->IsVisible()) continue;
      if (!found.empty()) return L"many";
      found = b->GetName();
    }
    return found;
  }
  void Post(DuiLib::UINT msg, DuiLib::WPARAM wParam = 0, DuiLib::LPARAM lParam = 0) {
    DuiLib::PostMessage(wnd->GetHWND(), msg, wParam, lParam);
    DuiLib::testhooks::PumpUntilIdle();
  }

  std::string m_zip;
  // What the windows are made with.
  LauncherWindowOptions windowOptions;
  std::unique_ptr<CGameLauncherWnd> wnd;
  std::vector<RecordedEvent> events;
};
