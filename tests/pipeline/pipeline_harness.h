// The install pipeline as a player meets it: the real main window on the
// headless kit, the stand-in publisher in-process with a scenario, the game
// folder and the launcher's settings in the test's temporary tree.
//
//   class MyTest : public pipelinetest::PipelineTest {};
//   TEST_F(MyTest, Something) {
//     StartPublisher(R"({"preset":"fresh"})");
//     Open();                                   // the version check starts
//     ASSERT_TRUE(WaitForButton(L"btn_download", true));
//     ChooseFolderAndDownload();                // as a player picks a folder
//     ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 60000));
//   }
//
// ctest runs every case in a process of its own: deploy.conf is read once per
// process, so run one case per process when starting the binary by hand.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gamelauncher/gamelauncherwnd.h"
#include "platform/folderpicker.h"
#include "tests/support/gamelauncherwnd_view.h"
#include "tests/support/launcher_window_fixture.h"
#include "tools/publisher/publisher.h"
#include "uikit/uidefs.h"

namespace pipelinetest {

using Event = testsupport::RecordedEvent;

// A message box the window showed, as the player read it.
struct Box {
  std::wstring title, text;
  bool cancelShown = false;
};

class PipelineTest : public testsupport::LauncherWindowFixture<> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Closes the window through the close sequence, then deletes it.
  void DropWindow() override;

  // Starts the publisher (scenario JSON over the fresh preset), writes the
  // launcher's deploy.conf for it and points VARNEL_DEPLOY_CONF there.
  void StartPublisher(const std::string& scenarioJson = R"({"preset":"fresh"})",
                      const std::vector<int>& wrongHosts = {});
  void SetScenario(const std::string& json);
  publisher::Publisher& Pub() { return *m_publisher; }
  // The sample game's CDN root and one version's tree in it.
  std::string SampleRoot() const;
  std::string VersionTree(const std::string& version) const;

  // The folder the scripted picker answers; the game folder becomes
  // "<it>/varnelmtolvane Game/" once the download starts.
  std::string PickRoot() const { return m_pickRoot; }
  std::wstring GameFolder() const;
  // A game folder an earlier run left: the settings name it, it holds version's
  // tree and version file (installed "" leaves the folder empty).
  void InstallEarlier(const std::string& version);

  // Creates and shows the main window as start-up does; the version check starts.
  // before runs on the window object before it is created (members a test sets).
  void Open(const std::function<void(CGameLauncherWnd&)>& before = nullptr);
  // The window object Open creates; a case may hand in a subclass (made with windowOptions).
  virtual std::unique_ptr<CGameLauncherWnd> MakeWindow() { return std::make_unique<CGameLauncherWnd>(windowOptions); }
  // Closes it through the close sequence and waits until it is gone.
  void CloseWindow();
  CGameLauncherWnd& Wnd() { return *m_wnd; }
  DuiLib::HWND Hwnd() const;

  // Pumps the loop until done() (bounded); true when it became true.
  bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000);
  // The named action button is the one visible and has that enabled state.
  bool WaitForButton(const std::wstring& name, bool enabled, int timeoutMs = 30000);
  std::wstring VisibleButton() const;
  bool Click(const std::wstring& name);
  // btn_choosePath answered with PickRoot(), then btn_download.
  void ChooseFolderAndDownload();

  // Every following message box is answered with the button (L"btnOk",
  // L"btnCancel") or closed from outside (null), and recorded.
  void AnswerBoxes(const wchar_t* button);
  // Runs on each box before it is answered (UI thread, inside the box's loop).
  void OnBox(std::function<void(const Box&)> action) { m_onBox = std::move(action); }
  std::vector<Box> Boxes();
  // The language table's text (English in these tests).
  static std::wstring Text(const wchar_t* key);

  // The pipeline status codes of "launcher_mainInterface.0.show", in order.
  std::vector<int> Statuses();
  std::vector<std::string> StatusMessages();

  // The publisher's request log, filtered (empty filters match everything).
  std::vector<Json::Value> Requests(const std::string& listener, const std::string& method,
                                    const std::string& pathPart);

  // "only in a: x", "only in b: x", "differ: x" for two folders, except names in ignore.
  static std::vector<std::string> DiffTrees(const std::string& a, const std::string& b,
                                            const std::set<std::string>& ignore = {});

  std::unique_ptr<publisher::Publisher> m_publisher;
  std::unique_ptr<CGameLauncherWnd> m_wnd;
  platform::ScriptedFolderPicker m_picker;
  std::string m_root, m_pickRoot, m_deployConf;

 private:
  void ArmBoxAnswer();
  std::mutex m_lock;
  std::vector<Box> m_boxes;
  const wchar_t* m_boxButton = L"btnOk";
  bool m_answering = false;
  std::function<void(const Box&)> m_onBox;
};

}  // namespace pipelinetest
