// The Launcher program as a player starts it, on a suite-wide Xvfb: a copy in
// a fresh folder with its uploader, libraries and deploy.conf, a collector for
// its events and version hosts that accept and never answer (so the first
// screen stays up with no failure box until their three 5-s time-outs end:
// draw the kit's pictures before starting the launcher). Also draws that first screen
// off-screen with the kit, for comparing with what reached the display.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "gamelauncher/gamelauncher.h"
#include "tests/support/child_process.h"
#include "tests/support/launcher_window_fixture.h"
#include "tests/support/listing.h"
#include "tests/support/mock_collector.h"
#include "tests/support/net_util.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_deploy_conf.h"
#include "tests/support/xvfb_fixture.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/windowimplbase.h"

namespace launchertest {

// Puts the main layout in the state the launcher shows first: checking, with
// the folder chooser (no game folder yet) and the start button disabled.
inline void ShowFirstScreen(DuiLib::CPaintManagerUI& pm) {
  DuiLib::CControlUI* start = pm.FindControl(L"btn_startgame");
  start->SetVisible(true);
  start->SetEnabled(false);
  pm.FindControl(L"lab_step")->SetVisible(false);
  pm.FindControl(L"choosepathHL")->SetVisible(true);
  pm.FindControl(L"game_path_edit")->SetText(L"/x/varnelmtolvane Game/");
  pm.FindControl(L"label_compremd5")->SetText(L"LAUNCHER_CHECKING_POLICY");
}

// The layout in that first state.
class FirstScreenWnd : public DuiLib::WindowImplBase {
 public:
  const wchar_t* GetWindowClassName() const override { return L"KitSnapshot"; }
  std::wstring GetSkinFile() override { return L"XML_LAUNCHER"; }
  void InitWindow() override { ShowFirstScreen(m_pm); }
};

// The window fixtures' skin and one language's table, drawing off-screen
// (DISPLAY unset while it lives, restored after).
class OffscreenSkin {
 public:
  explicit OffscreenSkin(const std::string& languageCode) {
    const char* display = getenv("DISPLAY");
    m_display = display ? display : "";
    unsetenv("DISPLAY");
    m_loaded = m_skin.Load() && m_skin.UseLanguage(languageCode);
  }
  ~OffscreenSkin() {
    m_skin.Unload();
    if (!m_display.empty()) setenv("DISPLAY", m_display.c_str(), 1);
  }
  OffscreenSkin(const OffscreenSkin&) = delete;
  OffscreenSkin& operator=(const OffscreenSkin&) = delete;

  bool loaded() const { return m_loaded; }
  // The language file's text, as read.
  const std::string& table() const { return m_skin.table(); }

 private:
  std::string m_display;
  testsupport::LauncherSkin m_skin;
  bool m_loaded = false;
};

template <class Base>
class LauncherOnXvfb : public testsupport::WithSuiteXvfb<Base> {
 protected:
  void SetUp() override {
    ASSERT_NE(this->s_xvfb, nullptr) << "Xvfb did not start";
    m_folder = testsupport::MakeTempDir("launcher") + "/";
    m_work = testsupport::MakeTempDir("work");
    Copy(VARNEL_LAUNCHER, "Launcher", 0755);
    Copy(VARNEL_STUB_UPLOADER, "PcGameNimbrel32", 0755);
    // The libraries the launcher loads from its own folder.
    Copy(VARNEL_DOWNLOADER_LIB, "libdownloader.so", 0644);
    Copy(VARNEL_SEVENZIP_LIB, "7z.so", 0644);
    m_collector = std::make_unique<testsupport::MockCollector>("test-app-id", "test-topic-id");
    ASSERT_TRUE(m_collector->Start());
    const std::string host = "127.0.0.1:" + std::to_string(m_versionHost.port());
    ASSERT_TRUE(testsupport::WriteTestDeployConf(m_folder + "deploy.conf", m_collector->BaseUrl(), {host, host, host}));
  }

  void TearDown() override {
    if (m_collector) m_collector->Stop();
  }

  // How the launcher is started: on the suite's display, in the session
  // language lang, from the work folder.
  testsupport::Child::Options LauncherOptions(const std::string& lang) const {
    testsupport::Child::Options options;
    options.cwd = m_work;
    options.env = {{"DISPLAY", this->s_xvfb->Display()},
                   {"LANG", lang},
                   {"ASAN_OPTIONS", "handle_segv=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0"}};
    options.unsetEnv = {"LC_ALL", "LC_MESSAGES"};
    return options;
  }

  // Captures the X window into screenPng until it shows what the kit drew in
  // kitPng (a frame may still be painting), for up to 5 s; the last mean
  // difference (-1 when a picture could not be read).
  double CaptureUntilItMatches(unsigned long window, const std::string& screenPng, const std::string& kitPng) const {
    double difference = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (!this->s_xvfb->Capture(window, screenPng)) return -1;
      difference = testsupport::PngMeanDifference(screenPng, kitPng);
      if (difference >= 0 && difference < 2.0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return difference;
  }

  // Every log file of the copy, joined.
  std::string LauncherLog() const {
    std::string log;
    for (const std::string& name : testsupport::ListFolder(m_folder + "LauncherLog")) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
        log += testsupport::ReadFile(m_folder + "LauncherLog/" + name);
    }
    return log;
  }

  std::string m_folder;  // the copy's folder, with a trailing "/"
  std::string m_work;    // its working directory
  std::unique_ptr<testsupport::MockCollector> m_collector;
  testsupport::SilentListener m_versionHost;

 private:
  void Copy(const char* from, const std::string& name, mode_t mode) {
    ASSERT_TRUE(testsupport::WriteFile(m_folder + name, testsupport::ReadFile(from))) << name;
    ASSERT_EQ(chmod((m_folder + name).c_str(), mode), 0) << name;
  }
};

}  // namespace launchertest
