// A main window on the built skin, headless, with its telemetry recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gamelauncher/gamelauncherwnd.h"
#include "tests/support/gamelauncherwnd_view.h"
#include "tests/support/launcher_window_fixture.h"
#include "uikit/backend.h"
#include "uikit/testhooks.h"
#include "uikit/window.h"

using testsupport::RecordedEvent;

class WindowTest : public testsupport::LauncherWindowFixture<> {
 protected:
  void SetUp() override {
    LauncherWindowFixture::SetUp();
    UseLanguage("zh-Hans");
  }
  void DropWindow() override { wnd.reset(); }
  // Creates and shows the window as start-up does.
  DuiLib::HWND Open() {
    wnd = std::make_unique<CGameLauncherWnd>(windowOptions);
    View(wnd).SetStartMs(1);
    DuiLib::HWND hwnd =
        wnd->Create(nullptr, L"Sablethorn", DuiLib::WS_VISIBLE | DuiLib::WS_OVERLAPPEDWINDOW, DuiLib::WS_EX_WINDOWEDGE);
    wnd->ShowWindow(true, true);
    DuiLib::testhooks::PumpUntilIdle();
    return hwnd;
  }
  // Drives the window through every screen a player meets, handing each
  // window to `save` with the screen's name (screen_walk.h).
  void WalkScreens(const std::function<void(DuiLib::HWND, const std::string&)>& save);
  // The first event with the id, in place (the UI thread's cases).
  const RecordedEvent* Find(const std::wstring& id) const {
    for (const RecordedEvent& e : events) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }
  // The one visible action button's name ("" for none, "many" for more).
  std::wstring VisibleButton() const {
    std::wstring found;
    const launcherwnd::Controls& c = View(wnd).Controls();
    for (DuiLib::CControlUI* b : {c.btn_download, c.btn_stopdownload, c.btn_continuedownload, c.btn_updategame,
                                  c.btn_stopupdate, c.btn_startgame, c.btn_cannotdown, c.btn_featuredown}) {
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

  std::unique_ptr<CGameLauncherWnd> wnd;
};
