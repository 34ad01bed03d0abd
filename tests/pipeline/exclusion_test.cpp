// One pipeline activity at a time: a repair asked for while a check runs (its
// version request, its local package MD5) is refused, a check asked for while
// a repair downloads is refused, and each road ends with the right files and
// only its own requests.
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "foundation/gamecilentruntime.h"
#include "foundation/utils.h"
#include "gamelauncher/settingdlg.h"
#include "tests/pipeline/pipeline_files.h"
#include "tests/pipeline/pipeline_harness.h"
#include "tests/support/temp_home.h"
#include "uikit/messageloop.h"
#include "uikit/testhooks.h"

namespace fs = std::filesystem;
using namespace DuiLib;

namespace {

const char kDiffName[] = "Sablethorn_1.0.0_1.1.0_diff.7z";
// The version file, and the repair list a repair leaves in the game folder.
const std::set<std::string> kNotInTree = {"varnelmtolvane_config.ini", "version_files.json"};

// The main window that asks for a repair just as the local package MD5 starts
// (the request is queued before anything that MD5 thread posts).
class RepairAtLocalMd5Wnd : public CGameLauncherWnd {
 public:
  using CGameLauncherWnd::CGameLauncherWnd;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    if (msg == WM_TIMER && wParam == 23 && armed) {
      armed = false;
      PostMessage(m_hWnd, WM_START_REPAIR, 0, 0);
    }
    return CGameLauncherWnd::HandleCustomMessage(msg, wParam, lParam, handled);
  }
  bool armed = false;
};

class ExclusionTest : public pipelinetest::PipelineTest {
 protected:
  std::unique_ptr<CGameLauncherWnd> MakeWindow() override {
    if (m_repairAtLocalMd5) return std::make_unique<RepairAtLocalMd5Wnd>(windowOptions);
    return PipelineTest::MakeWindow();
  }
  std::string Folder() const { return UnicodeToUtf8(GameFolder()); }
  void Overwrite(const std::string& relative, const std::string& bytes) {
    std::ofstream out(fs::u8path(Folder() + relative), std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << relative;
    out << bytes;
  }
  // Every request the publisher answered, in the order they began, as
  // "listener METHOD path status", the range appended when one was asked for.
  std::vector<std::string> Road() {
    std::vector<Json::Value> all = Requests("", "", "");
    std::stable_sort(all.begin(), all.end(), [](const Json::Value& a, const Json::Value& b) {
      return a["start_ms"].asInt64() < b["start_ms"].asInt64();
    });
    std::vector<std::string> out;
    for (const Json::Value& r : all) {
      std::string line = r["listener"].asString() + " " + r["method"].asString() + " " + r["path"].asString() + " " +
                         std::to_string(r["status"].asInt());
      if (!r["range"].asString().empty()) line += " " + r["range"].asString();
      out.push_back(line);
    }
    return out;
  }
  int Posts() { return static_cast<int>(Requests("", "POST", "/sdk/pc/config/pkgVerCheck").size()); }
  bool RepairAsked() { return !Requests("", "GET", "/repair/").empty() || !Requests("", "GET", "/files/").empty(); }

  bool m_repairAtLocalMd5 = false;
};

TEST_F(ExclusionTest, ARepairAskedForDuringTheVersionRequestIsRefused) {
  StartPublisher();
  InstallEarlier("1.0.0");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true));
  Overwrite("Data/config.txt", "changed");
  AnswerBoxes(L"btnOk");

  // The settings dialog's update check, its answer slow, and a repair asked
  // for meanwhile (as a retry box would).
  SetScenario(R"({"preset":"fresh","hosts":{"1":{"delay_ms":3000}}})");
  PostMessage(Hwnd(), WM_RUN_VERSION_CHECK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(L"launcher_mainInterface.start_launcher.init_game_config") == 2; }));
  PostMessage(Hwnd(), WM_START_REPAIR, 0, 0);
  // Nor does the settings dialog offer an update check or a repair meanwhile.
  bool upgradeOffered = true, repairOffered = true;
  testhooks::WhenModal(L"CSettingWnd", [&](HWND dialog) {
    auto* settings = static_cast<CSettingWnd*>(testhooks::SkinnedWindow(dialog));
    upgradeOffered = settings->btnUpgradeGame->IsEnabled();
    repairOffered = settings->btnRepairGame->IsEnabled();
    EXPECT_TRUE(testhooks::Click(dialog, L"btnCancel"));
  });
  ASSERT_TRUE(Click(L"setbtn"));
  EXPECT_FALSE(upgradeOffered);
  EXPECT_FALSE(repairOffered);
  ASSERT_TRUE(WaitFor([&] { return Statuses().size() == 2; }));
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true));
  WaitFor([] { return false; }, 300);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_FALSE(RepairAsked());
  EXPECT_EQ(Posts(), 2);
  EXPECT_EQ(Statuses(), (std::vector<int>{3, 3}));
  EXPECT_EQ(testsupport::ReadFile(Folder() + "Data/config.txt"), "changed");

  // Once the check has ended the repair runs.
  PostMessage(Hwnd(), WM_START_REPAIR, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }, 60000));
  EXPECT_EQ(Boxes()[0].text, Text(L"ASSET_REPAIR_DONE"));
  EXPECT_EQ(DiffTrees(VersionTree("1.0.0"), Folder(), kNotInTree), std::vector<std::string>{});
  const std::string cdn = "cdn GET ";
  EXPECT_EQ(Road(), (std::vector<std::string>{
                        "v1 POST /sdk/pc/config/pkgVerCheck 200", "v1 POST /sdk/pc/config/pkgVerCheck 200",
                        cdn + "/repair/1.0.0/version_files.json 200", "cdn HEAD /files/1.0.0/Data/config.txt 200",
                        cdn + "/files/1.0.0/Data/config.txt 200"}));
}

TEST_F(ExclusionTest, ARepairAskedForDuringTheLocalPackageMd5IsRefusedAndTheUpdateInstalls) {
  StartPublisher(R"({"preset":"diff-click"})");
  InstallEarlier("1.0.0");
  const std::string diff = testsupport::ReadFile(SampleRoot() + "/game/diff/" + kDiffName);
  ASSERT_GT(diff.size(), 65536u);
  const size_t partial = diff.size() / 2;
  ASSERT_TRUE(testsupport::WriteFile(Folder() + kDiffName, diff.substr(0, partial)));
  m_repairAtLocalMd5 = true;
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_updategame", true));
  Overwrite("Data/config.txt", "changed");
  AnswerBoxes(L"btnOk");

  // Checked again (the settings dialog's update check): the repair comes as
  // the package's MD5 starts.
  static_cast<RepairAtLocalMd5Wnd&>(Wnd()).armed = true;
  PostMessage(Hwnd(), WM_RUN_VERSION_CHECK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return Statuses().size() == 2; }));
  ASSERT_TRUE(WaitForButton(L"btn_updategame", true));
  WaitFor([] { return false; }, 300);
  EXPECT_FALSE(static_cast<RepairAtLocalMd5Wnd&>(Wnd()).armed);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_FALSE(RepairAsked());
  EXPECT_EQ(strcasecmp(View(Wnd()).LocalPackageMd5().c_str(), pipelinetest::Md5Of(diff.substr(0, partial)).c_str()), 0);

  // The update resumes the partial package and installs 1.1.0.
  ASSERT_TRUE(Click(L"btn_updategame"));
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(DiffTrees(VersionTree("1.1.0"), Folder(), kNotInTree), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(Folder() + kDiffName));
  const std::vector<std::string> road = Road();
  ASSERT_FALSE(road.empty());
  EXPECT_EQ(road.back(),
            "cdn GET /game/diff/" + std::string(kDiffName) + " 206 bytes=" + std::to_string(partial) + "-");
  EXPECT_EQ(Posts(), 2);
  EXPECT_FALSE(RepairAsked());
}

TEST_F(ExclusionTest, ACheckAskedForDuringARepairDownloadIsRefusedAndTheUpdateComesAfterIt) {
  StartPublisher();
  InstallEarlier("1.0.0");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true));
  Overwrite("Data/Paks/pak1.bin", "damaged");
  AnswerBoxes(L"btnOk");
  // The game moved on to 1.1.0 meanwhile; the repair's file comes slowly.
  SetScenario(R"({"preset":"diff-click","cdn":[{"glob":"/files/*","throttle":1048576}]})");

  PostMessage(Hwnd(), WM_START_REPAIR, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return View(Wnd()).RepairDownloadActive(); }));
  PostMessage(Hwnd(), WM_RUN_VERSION_CHECK, 0, 0);
  // A player presses the update button if it ever shows while the repair runs.
  bool updateSeen = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (VisibleButton() == L"btn_updategame" && View(Wnd()).Controls().btn_updategame->IsEnabled() && !updateSeen) {
          updateSeen = true;
          Click(L"btn_updategame");
        }
        return !Boxes().empty();
      },
      60000));
  EXPECT_FALSE(updateSeen);
  EXPECT_EQ(Boxes()[0].text, Text(L"ASSET_REPAIR_DONE"));
  WaitFor([] { return false; }, 300);
  EXPECT_EQ(VisibleButton(), L"btn_startgame");
  EXPECT_EQ(Posts(), 1);
  EXPECT_EQ(DiffTrees(VersionTree("1.0.0"), Folder(), kNotInTree), std::vector<std::string>{});

  // Checked again once the repair has ended: the update installs 1.1.0.
  SetScenario(R"({"preset":"diff-click"})");
  PostMessage(Hwnd(), WM_RUN_VERSION_CHECK, 0, 0);
  ASSERT_TRUE(WaitForButton(L"btn_updategame", true));
  ASSERT_TRUE(Click(L"btn_updategame"));
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  EXPECT_EQ(DiffTrees(VersionTree("1.1.0"), Folder(), kNotInTree), std::vector<std::string>{});
  EXPECT_EQ(Posts(), 2);
  std::vector<std::string> road = Road();
  // The repair's own file may come in slices: one line for them.
  road.erase(std::unique(road.begin(), road.end(),
                         [](const std::string& a, const std::string& b) {
                           return a.find("/files/1.0.0/Data/Paks/pak1.bin") != std::string::npos &&
                                  b.find("/files/1.0.0/Data/Paks/pak1.bin") != std::string::npos;
                         }),
             road.end());
  for (std::string& line : road) {
    if (line.find("/files/1.0.0/Data/Paks/pak1.bin") != std::string::npos) line = "pak1";
  }
  EXPECT_EQ(road, (std::vector<std::string>{"v1 POST /sdk/pc/config/pkgVerCheck 200",
                                            "cdn GET /repair/1.0.0/version_files.json 200", "pak1",
                                            "v1 POST /sdk/pc/config/pkgVerCheck 200",
                                            "cdn HEAD /game/diff/" + std::string(kDiffName) + " 200",  // its size
                                            "cdn HEAD /game/diff/" + std::string(kDiffName) + " 200",  // the probe
                                            "cdn GET /game/diff/" + std::string(kDiffName) + " 200"}));
}

}  // namespace
