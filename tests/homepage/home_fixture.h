// A main window on the built skin, headless, whose home page talks to three
// launcher-information hosts (the publisher's module on test-PKI HTTPS
// servers on 127.0.0.1, each serving the pictures too), with telemetry and
// the window's custom messages recorded and a recording xdg-open on PATH.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/deployconfig.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/bannerlayout.h"
#include "gamelauncher/common/netsettings.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "tests/support/gamelauncherwnd_view.h"
#include "tests/support/https_route_server.h"
#include "tests/support/launcher_window_fixture.h"
#include "tests/support/open_recorder.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_pki.h"
#include "tools/publisher/launcherinfo.h"
#include "tools/publisher/pictures.h"
#include "tools/publisher/sign_check.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/testhooks.h"
#include "uikit/window.h"

using HomeEvent = testsupport::RecordedEvent;

// Records the custom messages that reach the window's controls.
class MessageRecorder : public DuiLib::IMessageFilterUI {
 public:
  DuiLib::LRESULT MessageHandler(DuiLib::UINT msg, DuiLib::WPARAM, DuiLib::LPARAM, bool& handled) override {
    handled = false;
    if (msg >= DuiLib::WM_USER && msg < DuiLib::WM_APP) seen.push_back(msg - DuiLib::WM_USER);
    return 0;
  }
  std::vector<DuiLib::UINT> seen;  // n of WM_USER + n
};

class HomeTest : public testsupport::LauncherWindowFixture<> {
 protected:
  static constexpr const char* kSigningValue = "0123456789abcdef0123456789abcdef";

  void SetUp() override {
    // Each case is its own process under ctest; deploy.conf is read once.
    setenv("VARNEL_DEPLOY_CONF", VARNEL_HOME_FIXTURES "/home-deploy.conf", 1);
    LauncherWindowFixture::SetUp();
    CRegistry registry;
    ASSERT_EQ(registry.WriteString(L"SOFTWARE\\varnelmtolvane", L"Language", L"en"), 0u);
    const testsupport::TestPki& pki = testsupport::GetTestPki();
    SetNetSettings({pki.caCert, "app", "topic"});
    windowOptions.newsTimestamp = 1700000000;
    // The caches live beside the program; every case starts without them.
    m_exeDir = UnicodeToUtf8(GetExeDirectory());
    for (const char* folder : {"img/banner", "img/toolbars", "img/pay"}) {
      std::error_code ec;
      std::filesystem::remove_all(m_exeDir + folder, ec);
    }
    m_pictures = testsupport::MakeTempDir("pictures");
    m_openRecorder.Install();
  }

  void DropWindow() override { wnd.reset(); }
  void TearDown() override {
    LauncherWindowFixture::TearDown();
    m_servers.clear();
    m_hosts.clear();
  }

  // Three hosts, each answering its default content until scripted.
  void StartHosts(int count = 3) {
    for (int i = 0; i < count; ++i) {
      publisher::LauncherInfoOptions options;
      options.signingValue = kSigningValue;
      options.pictureDir = m_pictures;
      options.webBaseUrl = "https://web.test";
      auto info = std::make_unique<publisher::LauncherInfo>(options);
      auto server = std::make_unique<testsupport::HttpsRouteServer>();
      info->Mount(server->server(), [this, i](const httplib::Request& request, httplib::Response&) {
        std::lock_guard<std::mutex> lock(m_eventLock);
        m_bodies[i].push_back(request.body);
        return false;
      });
      info->MountPictures(server->server());
      ASSERT_TRUE(server->Start());
      info->SetPictureBaseUrl(server->Url("/img"));
      m_hosts.push_back(std::move(info));
      m_servers.push_back(std::move(server));
    }
  }
  // Requests to a host held open: each is counted, then waits for release
  // (or the hold to run out) and is answered 500.
  struct HeldAnswers {
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    bool release = false;
  };
  // Host 0 becomes one whose every answer is held. The handler shares the
  // state, so a request still held when the test ends finds it alive.
  std::shared_ptr<HeldAnswers> HoldFirstHost(std::chrono::seconds hold) {
    auto held = std::make_shared<HeldAnswers>();
    m_servers[0].reset();
    m_hosts[0].reset();
    publisher::LauncherInfoOptions options;
    options.signingValue = kSigningValue;
    options.pictureDir = m_pictures;
    m_hosts[0] = std::make_unique<publisher::LauncherInfo>(options);
    m_servers[0] = std::make_unique<testsupport::HttpsRouteServer>();
    m_hosts[0]->Mount(m_servers[0]->server(), [held, hold](const httplib::Request&, httplib::Response& response) {
      std::unique_lock<std::mutex> guard(held->lock);
      ++held->arrived;
      held->changed.notify_all();
      held->changed.wait_for(guard, hold, [&] { return held->release; });
      response.status = 500;
      return true;
    });
    EXPECT_TRUE(m_servers[0]->Start());
    return held;
  }
  // True once the first held request has arrived (10 s at most).
  static bool FirstHeldArrived(HeldAnswers& held) {
    std::unique_lock<std::mutex> guard(held.lock);
    return held.changed.wait_for(guard, std::chrono::seconds(10), [&] { return held.arrived >= 1; });
  }
  std::wstring Host(int i) const { return L"127.0.0.1:" + std::to_wstring(m_servers[i]->port()); }
  std::string ImageBase(int i = 0) const { return m_servers[i]->Url("/img"); }

  // Draws a picture into the served folder; returns its MD5 (OpenSSL).
  std::string DrawServed(const std::string& relativePath, publisher::PictureKind kind = publisher::PictureKind::Banner,
                         int variant = 0) {
    const std::string path = m_pictures + "/" + relativePath;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(publisher::DrawPicture(kind, variant, relativePath, path));
    return publisher::Md5Hex(testsupport::ReadFile(path));
  }

  // answer.json with {{IMG}} = host 0's picture URL and {{MD5:path}} = the served file's MD5.
  std::string FixtureAnswer() {
    std::string text = testsupport::ReadFile(VARNEL_HOME_FIXTURES "/answer.json");
    for (size_t at = text.find("{{IMG}}"); at != std::string::npos; at = text.find("{{IMG}}"))
      text.replace(at, 7, ImageBase());
    for (size_t at = text.find("{{MD5:"); at != std::string::npos; at = text.find("{{MD5:")) {
      const size_t end = text.find("}}", at);
      const std::string rel = text.substr(at + 6, end - at - 6);
      text.replace(at, end + 2 - at, publisher::Md5Hex(testsupport::ReadFile(m_pictures + "/" + rel)));
    }
    return text;
  }

  // A given window (a subclass that watches its own handlers) or a plain one.
  DuiLib::HWND Open(std::unique_ptr<CGameLauncherWnd> window = nullptr) {
    wnd = window ? std::move(window) : std::make_unique<CGameLauncherWnd>(windowOptions);
    View(wnd).SetStartMs(1);
    DuiLib::HWND hwnd =
        wnd->Create(nullptr, L"Sablethorn", DuiLib::WS_VISIBLE | DuiLib::WS_OVERLAPPEDWINDOW, DuiLib::WS_EX_WINDOWEDGE);
    wnd->ShowWindow(true, true);
    DuiLib::testhooks::PumpUntilIdle();
    wnd->GetPaintManager().AddMessageFilter(&recorder);
    View(wnd).SetDownloaderKey(L"K1");
    std::vector<std::wstring> hosts;
    for (size_t i = 0; i < m_servers.size(); ++i) hosts.push_back(Host(static_cast<int>(i)));
    View(wnd).SetApiHosts(hosts);
    recorder.seen.clear();
    return hwnd;
  }

  // Opens the window and fetches the home page; true once the pay-centre
  // button shows and the background's name holds `background`.
  bool OpenHomeUntilShown(const wchar_t* background, int timeoutMs) {
    Open();
    wnd->GetNewsConfig();
    const launcherwnd::Controls& controls = View(wnd).Controls();
    return DuiLib::testhooks::PumpUntil(
        [&] {
          return controls.webPayBtn->IsVisible() && controls.root->GetBkImage().find(background) != std::wstring::npos;
        },
        timeoutMs);
  }
  DuiLib::CBannerLayoutUI* Banners() {
    return dynamic_cast<DuiLib::CBannerLayoutUI*>(wnd->GetPaintManager().FindControl(L"banner_switch"));
  }

  std::vector<std::string> Bodies(int host) {
    std::lock_guard<std::mutex> lock(m_eventLock);
    return m_bodies[host];
  }
  std::string Cache(const std::string& folder, const std::string& name) const {
    return m_exeDir + "img/" + folder + "/" + name;
  }

  // The links opened so far, once `count` are there (5 s at most).
  std::multiset<std::string> Opened(size_t count) { return m_openRecorder.Opened(count); }

  std::unique_ptr<CGameLauncherWnd> wnd;
  MessageRecorder recorder;
  std::vector<std::unique_ptr<publisher::LauncherInfo>> m_hosts;
  std::vector<std::unique_ptr<testsupport::HttpsRouteServer>> m_servers;
  std::map<int, std::vector<std::string>> m_bodies;
  std::string m_exeDir, m_pictures;
  testsupport::OpenRecorder m_openRecorder;
};
