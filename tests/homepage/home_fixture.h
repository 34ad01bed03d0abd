// A main window on the built skin, headless, whose home page talks to three
// launcher-information hosts (the publisher's module on test-PKI HTTPS
// servers on 127.0.0.1, each serving the pictures too), with telemetry and
// the window's custom messages recorded and a recording xdg-open on PATH.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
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
#include "gamelauncher/common/netsettings.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "tests/support/https_route_server.h"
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

struct HomeEvent {
  std::wstring id;
  std::wstring page;
  std::string ext;
};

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

class HomeTest : public ::testing::Test {
 protected:
  static constexpr const char* kSigningValue = "0123456789abcdef0123456789abcdef";

  void SetUp() override {
    // Each case is its own process under ctest; deploy.conf is read once.
    setenv("VARNEL_DEPLOY_CONF", VARNEL_HOME_FIXTURES "/home-deploy.conf", 1);
    DuiLib::ClaimUiThread();
    m_zip = testsupport::ReadFile(VARNEL_SKIN_ZIP);
    ASSERT_FALSE(m_zip.empty());
    ASSERT_TRUE(SetSkinZip(m_zip.data(), m_zip.size()));
    GetSkinResourceManager()->ResetMaps();
    ASSERT_TRUE(GetSkinResourceManager()->LoadResourceIndex(L"res.xml", nullptr));
    std::string table;
    ASSERT_TRUE(ReadSkinFile("lang/en.js", table));
    ASSERT_TRUE(GetSkinResourceManager()->LoadTextTableJson(table));
    CRegistry registry;
    ASSERT_EQ(registry.WriteString(L"SOFTWARE\\varnelmtolvane", L"Language", L"en"), 0u);
    const testsupport::TestPki& pki = testsupport::GetTestPki();
    SetNetSettings({pki.caCert, "app", "topic"});
    windowOptions.backgroundServices = false;
    windowOptions.pipelineThreads = false;
    windowOptions.newsTimestamp = 1700000000;
    windowOptions.eventSink = [this](const std::wstring& id, const std::wstring& page, const std::string& ext) {
      std::lock_guard<std::mutex> lock(m_eventLock);
      m_events.push_back({id, page, ext});
    };
    CGameCilentRuntime::GetInstance()->SetBgImagePath(L"");
    // The caches live beside the program; every case starts without them.
    m_exeDir = UnicodeToUtf8(GetExeDirectory());
    for (const char* folder : {"img/banner", "img/toolbars", "img/pay"}) {
      std::error_code ec;
      std::filesystem::remove_all(m_exeDir + folder, ec);
    }
    m_pictures = testsupport::MakeTempDir("pictures");
    InstallOpenRecorder();
  }

  void TearDown() override {
    wnd.reset();
    DuiLib::testhooks::ClearModalActions();
    DuiLib::SetInjectedCursorPos(nullptr);
    DuiLib::CPaintManagerUI::Term();
    GetSkinResourceManager()->ResetMaps();
    ClearSkinZip();
    m_servers.clear();
    m_hosts.clear();
    if (!m_oldPath.empty()) setenv("PATH", m_oldPath.c_str(), 1);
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
    wnd->m_startMs = 1;
    DuiLib::HWND hwnd =
        wnd->Create(nullptr, L"Sablethorn", DuiLib::WS_VISIBLE | DuiLib::WS_OVERLAPPEDWINDOW, DuiLib::WS_EX_WINDOWEDGE);
    wnd->ShowWindow(true, true);
    DuiLib::testhooks::PumpUntilIdle();
    wnd->GetPaintManager().AddMessageFilter(&recorder);
    wnd->m_downloaderKey = L"K1";
    wnd->m_apiHosts.clear();
    for (size_t i = 0; i < m_servers.size(); ++i) wnd->m_apiHosts.push_back(Host(static_cast<int>(i)));
    recorder.seen.clear();
    return hwnd;
  }

  int Count(const std::wstring& id) {
    std::lock_guard<std::mutex> lock(m_eventLock);
    int n = 0;
    for (const HomeEvent& e : m_events) n += e.id == id ? 1 : 0;
    return n;
  }
  HomeEvent Last(const std::wstring& id) {
    std::lock_guard<std::mutex> lock(m_eventLock);
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it) {
      if (it->id == id) return *it;
    }
    return {};
  }
  std::vector<std::string> Bodies(int host) {
    std::lock_guard<std::mutex> lock(m_eventLock);
    return m_bodies[host];
  }
  std::string Cache(const std::string& folder, const std::string& name) const {
    return m_exeDir + "img/" + folder + "/" + name;
  }

  // PATH leads to a recording xdg-open: each call writes its arguments to a file.
  void InstallOpenRecorder() {
    const std::string bin = testsupport::MakeTempDir("bin");
    m_opened = testsupport::MakeTempDir("opened");
    const std::string script = bin + "/xdg-open";
    // Written aside and renamed in: a reader never sees a created but still empty call file.
    ASSERT_TRUE(testsupport::WriteFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + bin + "/call.$$\" && mv \"" +
                                                   bin + "/call.$$\" \"" + m_opened + "/call.$$\"\n"));
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const char* path = getenv("PATH");
    m_oldPath = path ? path : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + m_oldPath).c_str(), 1);
  }
  // The links opened so far, once `count` are there (5 s at most).
  std::multiset<std::string> Opened(size_t count) {
    std::multiset<std::string> calls;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      calls.clear();
      for (const auto& entry : std::filesystem::directory_iterator(m_opened)) {
        calls.insert(testsupport::ReadFile(entry.path().string()));
      }
      if (calls.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return calls;
  }

  std::string m_zip;
  // What the windows are made with.
  LauncherWindowOptions windowOptions;
  std::unique_ptr<CGameLauncherWnd> wnd;
  MessageRecorder recorder;
  std::vector<std::unique_ptr<publisher::LauncherInfo>> m_hosts;
  std::vector<std::unique_ptr<testsupport::HttpsRouteServer>> m_servers;
  std::mutex m_eventLock;
  std::vector<HomeEvent> m_events;
  std::vector<HomeEvent>& events = m_events;
  std::map<int, std::vector<std::string>> m_bodies;
  std::string m_exeDir, m_pictures, m_opened, m_oldPath;
};
