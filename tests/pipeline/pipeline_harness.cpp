/*
 * Drives a real launcher window against a local publisher and reads back what happened. A test
 * starts the publisher, may lay down an earlier install, and then opens the window, in that order,
 * because the window finds its servers and its saved game folder through what the first two steps
 * leave behind. Clicks and waits run on the test's thread and pump the message loop, while worker
 * threads change the buttons under the kit lock. Results come from the window's events, the
 * publisher's request log, the recorded error boxes and a comparison of folder trees.
 */
#include "tests/pipeline/pipeline_harness.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/curlbase.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/utils.h"
#include "foundation/versionrecord.h"
#include "gamelauncher/errormsgwnd.h"
#include "platform/files.h"
#include "tests/publisher/publisher_fixture.h"
#include "tests/support/temp_home.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/testhooks.h"
#include "uikit/window.h"

namespace fs = std::filesystem;
using namespace DuiLib;

// The launcher's own version, as every program running the window carries it.
VARNEL_EMBED_VERSION_RECORD(1, 6, 0, 0);

namespace pipelinetest {

// The base fixture goes first, and its options are then changed for this kind of test. The fake
// picker is registered for the whole process, so no real folder dialog opens; TearDown has to take
// it out again.
void PipelineTest::SetUp() {
  LauncherWindowFixture::SetUp();
  windowOptions.pipelineThreads = true;
  m_root = testsupport::MakeTempDir("pipeline");
  m_pickRoot = m_root + "/pick";
  fs::create_directories(m_pickRoot);
  platform::SetFolderPicker(&m_picker);
}

// Copes with a test that opened no window or has already closed it. The object is released last,
// since a live window still needs it to handle its messages.
void PipelineTest::DropWindow() {
  if (m_wnd && IsWindow(m_wnd->GetHWND())) CloseWindow();
  m_wnd.reset();
}

// The base fixture is taken down while the picker and the publisher are still in place. The picker
// and the CA file are settings of the whole process and are reset so that they do not leak into
// the next test.
void PipelineTest::TearDown() {
  LauncherWindowFixture::TearDown();
  platform::SetFolderPicker(nullptr);
  if (m_publisher) m_publisher->Stop();
  SetCurlCaFile("");
}

// A failed ASSERT here leaves just this function, not the calling test. The sample game is shared
// between tests, while the publisher's state lives below m_root and starts fresh for each one.
void PipelineTest::StartPublisher(const std::string& scenarioJson, const std::vector<int>& wrongHosts) {
  publisher::PublisherOptions options;
  options.wrongHosts = wrongHosts;
  options.root = publishertest::SharedSampleGame();
  options.stateDir = m_root + "/publisher";
  options.templatePath = VARNEL_DEPLOY_TEMPLATE;
  m_publisher = std::make_unique<publisher::Publisher>(options);
  std::string error;
  ASSERT_TRUE(m_publisher->Start(error)) << error;
  m_deployConf = m_root + "/deploy.conf";
  // Written after Start(), because it takes its targets from the running publisher.
  ASSERT_TRUE(publisher::WriteDeployConf(VARNEL_DEPLOY_TEMPLATE, m_deployConf, m_publisher->Targets(), error)) << error;
  // Read once per process, before anything asks for a deploy value.
  setenv("VARNEL_DEPLOY_CONF", m_deployConf.c_str(), 1);
  // Lets the launcher's curl code verify the certificate that the local publisher presents.
  SetCurlCaFile(m_publisher->caFile());
  SetScenario(scenarioJson);
}

// May be called again while the publisher runs; tests use this to break or repair a server between
// a pause and its continue.
void PipelineTest::SetScenario(const std::string& json) {
  std::string reason;
  ASSERT_TRUE(m_publisher->ApplyScenario(json, reason)) << reason;
}

std::string PipelineTest::SampleRoot() const { return publishertest::SharedSampleGame(); }
std::string PipelineTest::VersionTree(const std::string& version) const { return SampleRoot() + "/files/" + version; }

// Worked out anew from m_pickRoot on each call, so a test that changes the root moves the game
// folder with it. The closing slash is relied on by callers that append file names.
std::wstring PipelineTest::GameFolder() const { return Utf8ToUnicode(m_pickRoot + "/varnelmtolvane Game/"); }

// Stands in for an earlier run of the launcher and has to come before Open(). With an empty
// version the folder and its saved path exist but hold no game, as after a download that was never
// finished.
void PipelineTest::InstallEarlier(const std::string& version) {
  const std::string folder = UnicodeToUtf8(GameFolder());
  fs::create_directories(folder);
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  if (!version.empty()) {
    fs::copy(VersionTree(version), folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    runtime->WriteGameVersionIni(CGameCilentRuntime::GameVersionIniPath(GameFolder()), Utf8ToUnicode(version));
  }
  runtime->SetGameSavePath(GameFolder());
  runtime->SetGameVersion(Utf8ToUnicode(version));
  // Saved last, once both the path and the version are set.
  runtime->SaveConfig();
}

void PipelineTest::Open(const std::function<void(CGameLauncherWnd&)>& before) {
  m_wnd = MakeWindow();
  View(m_wnd).SetStartMs(1);
  // The hook runs when the object exists but its window does not, so a test can change settings
  // before creation starts to act on them.
  if (before) before(*m_wnd);
  m_wnd->Create(nullptr, L"Sablethorn", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
  m_wnd->ShowWindow(true, true);
}

void PipelineTest::CloseWindow() {
  // The handle is kept apart because the wait below asks about it after the window is gone. The
  // close is posted, not sent, so it takes effect only while WaitFor pumps messages.
  const HWND hwnd = m_wnd->GetHWND();
  PostMessage(hwnd, WM_CLOSE, 1, 0);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(hwnd); }, 30000)) << "the window did not close";
  testhooks::PumpUntilIdle();
}

HWND PipelineTest::Hwnd() const { return m_wnd->GetHWND(); }

bool PipelineTest::WaitFor(const std::function<bool()>& done, int timeoutMs) {
  return testhooks::PumpUntil(done, timeoutMs);
}

// Returns the name of the one main button that shows, an empty string when none does, and "many"
// when several do. Since "many" is no button's name, WaitForButton simply goes on waiting through
// such a state.
std::wstring PipelineTest::VisibleButton() const {
  // Worker threads switch the buttons under the kit lock: read under it too.
  std::lock_guard<std::recursive_mutex> kit(KitLock());
  std::wstring found;
  const launcherwnd::Controls& w = View(*m_wnd).Controls();
  // The casts give the list a single element type, without which the loop could not deduce one.
  for (CControlUI* b : {static_cast<CControlUI*>(w.btn_download), static_cast<CControlUI*>(w.btn_stopdownload),
                        static_cast<CControlUI*>(w.btn_continuedownload), static_cast<CControlUI*>(w.btn_updategame),
                        static_cast<CControlUI*>(w.btn_stopupdate), static_cast<CControlUI*>(w.btn_startgame),
                        static_cast<CControlUI*>(w.btn_cannotdown), static_cast<CControlUI*>(w.btn_featuredown)}) {
    if (!b->IsVisible()) continue;
    if (!found.empty()) return L"many";
    found = b->GetName();
  }
  return found;
}

bool PipelineTest::WaitForButton(const std::wstring& name, bool enabled, int timeoutMs) {
  const bool ok = WaitFor(
      [&] {
        // VisibleButton takes the same lock again, which works because it is recursive. Holding it
        // here as well makes the name and the enabled state belong to the same moment.
        std::lock_guard<std::recursive_mutex> kit(KitLock());
        if (VisibleButton() != name) return false;
        CControlUI* c = m_wnd->GetPaintManager().FindControl(name.c_str());
        return c != nullptr && c->IsEnabled() == enabled;
      },
      timeoutMs);
  // The state is read again after the timeout, so the message may show a button that changed just
  // after the last check. The failure is not fatal by itself; callers stop by asserting on the
  // result.
  if (!ok) {
    std::lock_guard<std::recursive_mutex> kit(KitLock());
    CControlUI* c = m_wnd->GetPaintManager().FindControl(name.c_str());
    ADD_FAILURE() << "waited for " << UnicodeToUtf8(name) << (enabled ? " enabled" : " disabled") << "; visible "
                  << UnicodeToUtf8(VisibleButton()) << (c != nullptr && c->IsEnabled() ? " (it enabled)" : "");
  }
  return ok;
}

bool PipelineTest::Click(const std::wstring& name) { return testhooks::Click(Hwnd(), name); }

void PipelineTest::ChooseFolderAndDownload() {
  // Queued before the click, because the click is what makes the launcher ask the picker.
  m_picker.QueueChoice(Utf8ToUnicode(m_pickRoot));
  ASSERT_TRUE(Click(L"btn_choosePath"));
  ASSERT_TRUE(Click(L"btn_download"));
}

// The first call arms the hook; later calls just swap the button to click. A null button closes
// the box through WM_CLOSE instead.
void PipelineTest::AnswerBoxes(const wchar_t* button) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_boxButton = button;
    if (m_answering) return;
    m_answering = true;
  }
  ArmBoxAnswer();
}

void PipelineTest::ArmBoxAnswer() {
  testhooks::WhenModal(L"CErrorMsgWnd", [this](HWND box) {
    auto* w = static_cast<CErrorMsgWnd*>(testhooks::SkinnedWindow(box));
    const wchar_t* button;
    const Box seen{w->lbTitle->GetText(), w->lbMsg->GetText(), w->btnCancel->IsVisible()};
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_boxes.push_back(seen);
      button = m_boxButton;
    }
    if (m_onBox) m_onBox(seen);
    // Armed again before this box is closed, so that a box opened as a result of the answer is
    // caught too. The lock is free by now: it is not recursive, and the callback above may itself
    // call Boxes() or AnswerBoxes().
    ArmBoxAnswer();
    if (button == nullptr)
      PostMessage(box, WM_CLOSE, 0, 0);
    else
      EXPECT_TRUE(testhooks::Click(box, button));
  });
}

// Hands out a copy, so a test can index the result while further boxes are being recorded.
std::vector<Box> PipelineTest::Boxes() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_boxes;
}

std::wstring PipelineTest::Text(const wchar_t* key) { return GetSkinResourceManager()->LookupText(key); }

std::vector<int> PipelineTest::Statuses() {
  std::vector<int> out;
  for (const Event& e : Events()) {
    if (e.id == L"launcher_mainInterface.0.show") out.push_back(publishertest::ParseJson(e.ext)["status"].asInt());
  }
  return out;
}

// Reads the same events in the same order as Statuses(), so equal positions in the two lists
// belong together.
std::vector<std::string> PipelineTest::StatusMessages() {
  std::vector<std::string> out;
  for (const Event& e : Events()) {
    if (e.id == L"launcher_mainInterface.0.show") {
      out.push_back(publishertest::ParseJson(e.ext)["status_msg"].asString());
    }
  }
  return out;
}

// An empty argument matches everything, and pathPart may occur anywhere in the path. The log is
// copied once, so requests that arrive later are not seen.
std::vector<Json::Value> PipelineTest::Requests(const std::string& listener, const std::string& method,
                                                const std::string& pathPart) {
  std::vector<Json::Value> out;
  const Json::Value log = m_publisher->LogJson();
  for (const Json::Value& r : log["requests"]) {
    if (!listener.empty() && r["listener"].asString() != listener) continue;
    if (!method.empty() && r["method"].asString() != method) continue;
    if (!pathPart.empty() && r["path"].asString().find(pathPart) == std::string::npos) continue;
    out.push_back(r);
  }
  return out;
}

// An empty result means equal trees: the same relative names, the same kinds and the same bytes.
// Permissions are not compared, so a test that cares about them checks them itself.
std::vector<std::string> PipelineTest::DiffTrees(const std::string& a, const std::string& b,
                                                 const std::set<std::string>& ignore) {
  std::vector<std::string> out;
  auto list = [&](const std::string& root) {
    std::set<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), root).string();
      // An ignored folder loses only its own entry; the files inside have longer relative names
      // and are still listed.
      if (ignore.count(rel) == 0) names.insert(rel);
    }
    return names;
  };
  const std::set<std::string> left = list(a), right = list(b);
  for (const std::string& n : left) {
    if (right.count(n) == 0) {
      out.push_back("only in " + a + ": " + n);
      continue;
    }
    const fs::path pa = fs::path(a) / n, pb = fs::path(b) / n;
    // Kinds are compared first, so bytes are read only when both sides are something other than a
    // folder.
    if (fs::is_directory(pa) != fs::is_directory(pb)) {
      out.push_back("differ: " + n);
    } else if (!fs::is_directory(pa) && testsupport::ReadFile(pa.string()) != testsupport::ReadFile(pb.string())) {
      out.push_back("differ: " + n);
    }
  }
  for (const std::string& n : right) {
    if (left.count(n) == 0) out.push_back("only in " + b + ": " + n);
  }
  return out;
}

}  // namespace pipelinetest
