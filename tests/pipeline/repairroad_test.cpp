// Repair as a player meets it: the game installed and updated through the
// pipeline, the repair list and file bases as the version check names them,
// the stand-in publisher's own lists (normal and hostile) and a list a test
// placed on its CDN.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/md5.h"
#include "foundation/utils.h"
#include "tests/pipeline/pipeline_files.h"
#include "tests/pipeline/pipeline_harness.h"
#include "tests/publisher/publisher_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/download_server.h"
#include "tests/support/temp_home.h"
#include "uikit/messageloop.h"

namespace fs = std::filesystem;
using namespace DuiLib;

namespace {

using pipelinetest::FilesOutsideTheGame;
using pipelinetest::Md5Of;
using pipelinetest::ModeOf;

class RepairRoadTest : public pipelinetest::PipelineTest {
 protected:
  void TearDown() override {
    PipelineTest::TearDown();
    if (!m_placed.empty()) fs::remove_all(m_placed);
  }

  std::string Folder() const { return UnicodeToUtf8(GameFolder()); }

  // The publisher's repair list of a version: file → MD5.
  std::map<std::string, std::string> Listed(const std::string& version) const {
    const Json::Value list =
        publishertest::ParseJson(testsupport::ReadFile(SampleRoot() + "/repair/" + version + "/version_files.json"));
    std::map<std::string, std::string> out;
    for (const Json::Value& e : list["version_files"]) out[e["file"].asString()] = e["md5"].asString();
    return out;
  }

  // Files of the game folder whose MD5 is not the listed one.
  std::vector<std::string> Differing(const std::string& version) const {
    std::vector<std::string> out;
    for (const auto& f : Listed(version)) {
      const std::string path = (fs::u8path(Folder()) / fs::u8path(f.first)).string();
      if (!fs::exists(path) || strcasecmp(Md5Of(testsupport::ReadFile(path)).c_str(), f.second.c_str()) != 0) {
        out.push_back(f.first);
      }
    }
    return out;
  }

  // Rewrites a file in place (its mode stays).
  void Overwrite(const std::string& relative, const std::string& bytes) {
    std::ofstream out(fs::u8path(Folder() + relative), std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << relative;
    out << bytes;
  }

  // Starts a repair as the settings dialog does and waits for the box with that text.
  bool Repair(const wchar_t* box, int timeoutMs = 60000) {
    const size_t seen = Boxes().size();
    PostMessage(Hwnd(), WM_START_REPAIR, 0, 0);
    return WaitFor(
        [&] {
          const std::vector<pipelinetest::Box> boxes = Boxes();
          for (size_t i = seen; i < boxes.size(); ++i) {
            if (boxes[i].text == Text(box)) return true;
          }
          return false;
        },
        timeoutMs);
  }

  std::vector<std::wstring> BoxTexts() {
    std::vector<std::wstring> out;
    for (const pipelinetest::Box& b : Boxes()) out.push_back(b.text);
    return out;
  }

  std::string m_placed;
};

TEST_F(RepairRoadTest, AfterInstallAndUpdateRepairsDamagedAndMissingFilesFromTheVersionsLists) {
  StartPublisher(R"({"preset":"fresh"})");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  // The main file base loses pak0; the update then comes by itself.
  SetScenario(R"({"preset":"diff-update","cdn":[{"listener":"cdn","glob":"/files/1.1.0/Data/Paks/pak0.bin",)"
              R"("status":404}]})");
  PostMessage(Hwnd(), WM_RUN_VERSION_CHECK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(L"launcher_mainInterface.game_update.click") == 1; }));
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  ASSERT_EQ(Differing("1.1.0"), std::vector<std::string>{});

  // The version check named the lists and file bases of the version it found.
  const ServerGameInfo& info = View(Wnd()).GameInfo();
  EXPECT_EQ(info.configUrl, Pub().baseUrl("cdn") + "/repair/1.1.0/version_files.json");
  EXPECT_EQ(info.configUrlBackup, Pub().baseUrl("mirror") + "/repair/1.1.0/version_files.json");
  EXPECT_EQ(info.gameFileUrl, Pub().baseUrl("cdn") + "/files/1.1.0");
  EXPECT_EQ(info.gameFileUrlBackup, Pub().baseUrl("mirror") + "/files/1.1.0");

  // One flipped byte, a damaged program, a deleted file; and a file the list does not name.
  {
    std::fstream pak(Folder() + "Data/Paks/pak0.bin", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(pak.good());
    pak.seekg(1000);
    const char byte = static_cast<char>(pak.get() ^ 0x5A);
    pak.seekp(1000);
    pak.put(byte);
  }
  Overwrite("Sablethorn", "#!/bin/sh\nexit 9\n");
  ASSERT_TRUE(fs::remove(fs::u8path(Folder() + "数据/地图 1.bin")));
  ASSERT_TRUE(testsupport::WriteFile(Folder() + "Saved/mine.sav", "player data"));
  EXPECT_EQ(Differing("1.1.0"), (std::vector<std::string>{"Data/Paks/pak0.bin", "Sablethorn", "数据/地图 1.bin"}));

  AnswerBoxes(L"btnOk");
  ASSERT_TRUE(Repair(L"ASSET_REPAIR_DONE"));
  WaitFor([] { return false; }, 200);
  EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Text(L"ASSET_REPAIR_DONE")});
  EXPECT_EQ(Differing("1.1.0"), std::vector<std::string>{});
  EXPECT_EQ(testsupport::ReadFile(Folder() + "Saved/mine.sav"), "player data");
  EXPECT_EQ(View(Wnd()).RepairFiles().size(), 3u);

  // The repaired program keeps its mode and runs as 1.1.0.
  EXPECT_EQ(ModeOf(Folder() + "Sablethorn"), 0755u);
  EXPECT_EQ(ModeOf(Folder() + "数据/地图 1.bin"), 0644u);
  testsupport::Child game;
  testsupport::Child::Options options;
  options.env = {{"SABLETHORN_RUN_MS", "0"}};
  options.outputPrefix = m_root + "/game";
  ASSERT_TRUE(game.Start({Folder() + "Sablethorn"}, options));
  EXPECT_EQ(game.Wait(10000), 0);
  EXPECT_NE(game.Out().find("Sablethorn 1.1.0 running"), std::string::npos) << game.Out();

  // pak0: 404 from the file base, then the mirror; the non-ASCII path went out percent-encoded.
  int missing = 0, mirrored = 0;
  for (const Json::Value& r : Requests("", "", "/files/1.1.0/Data/Paks/pak0.bin")) {
    missing += r["listener"] == "cdn" && r["status"] == 404;
    mirrored += r["listener"] == "mirror" && r["method"] == "GET" && r["status"].asInt() / 100 == 2;
  }
  EXPECT_GE(missing, 1);
  EXPECT_GE(mirrored, 1);
  const std::vector<Json::Value> map = Requests("cdn", "GET", "/files/1.1.0/数据/地图 1.bin");
  ASSERT_FALSE(map.empty());
  EXPECT_EQ(map[0]["raw_path"].asString(), "/files/1.1.0/%E6%95%B0%E6%8D%AE/%E5%9C%B0%E5%9B%BE%201.bin");
  // Only what differed was fetched.
  EXPECT_TRUE(Requests("", "GET", "/files/1.1.0/Data/config.txt").empty());
  EXPECT_TRUE(Requests("", "GET", "/files/1.1.0/Data/Paks/pak1.bin").empty());

  EXPECT_EQ(VisibleButton(), L"btn_startgame");
  EXPECT_TRUE(View(Wnd()).Controls().btn_startgame->IsEnabled());
  EXPECT_EQ(View(Wnd()).AllowUpdate(), 1);
  ASSERT_EQ(Count(L"repaire_game_files.windows.view"), 1);
  for (const pipelinetest::Event& e : Events()) {
    if (e.id == L"repaire_game_files.windows.view") {
      EXPECT_NE(e.ext.find("\"type\":1"), std::string::npos);
    }
  }
}

TEST_F(RepairRoadTest, TheListComesFromTheBackupAddressAndAfterAFailedListTheRetryRepairs) {
  StartPublisher(R"({"preset":"diff-update"})");
  InstallEarlier("1.1.0");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true));
  AnswerBoxes(L"btnOk");

  // The list's main address answers 404: the backup address serves it.
  SetScenario(R"({"cdn":[{"listener":"cdn","glob":"/repair/*","status":404}]})");
  Overwrite("Data/config.txt", "changed");
  ASSERT_TRUE(Repair(L"ASSET_REPAIR_DONE"));
  EXPECT_EQ(Differing("1.1.0"), std::vector<std::string>{});
  const std::vector<Json::Value> lists = Requests("", "GET", "/repair/1.1.0/version_files.json");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0]["listener"].asString() + " " + lists[0]["status"].asString(), "cdn 404");
  EXPECT_EQ(lists[1]["listener"].asString() + " " + lists[1]["status"].asString(), "mirror 200");

  // Both fail: the list box, whose retry repairs once the list is back.
  SetScenario(R"({"cdn":[{"listener":"both","glob":"/repair/*","status":503}]})");
  Overwrite("Data/config.txt", "changed again");
  OnBox([this](const pipelinetest::Box& box) {
    if (box.text == Text(L"ASSET_REPAIR_CONFIG_FAILD")) {
      EXPECT_TRUE(box.cancelShown);  // a retry is offered
      EXPECT_EQ(VisibleButton(), L"btn_startgame");
      EXPECT_EQ(View(Wnd()).AllowUpdate(), 1);
      SetScenario(R"({"cdn":[]})");
    }
  });
  ASSERT_TRUE(Repair(L"ASSET_REPAIR_DONE"));
  EXPECT_EQ(BoxTexts(), (std::vector<std::wstring>{Text(L"ASSET_REPAIR_DONE"), Text(L"ASSET_REPAIR_CONFIG_FAILD"),
                                                   Text(L"ASSET_REPAIR_DONE")}));
  EXPECT_EQ(Differing("1.1.0"), std::vector<std::string>{});
}

TEST_F(RepairRoadTest, TheHostileListWritesNothingOutsideTheGameFolderAndRepairsItsValidEntries) {
  StartPublisher(R"({"preset":"repair-hostile"})");
  InstallEarlier("1.0.0");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true));
  Overwrite("Data/config.txt", "changed");
  const std::map<std::string, std::string> before = FilesOutsideTheGame(Folder());
  const bool absBefore = fs::exists("/abs.txt");
  ASSERT_TRUE(fs::exists(SampleRoot() + "/repair-hostile/1.0.0/version_files.json"));

  AnswerBoxes(L"btnOk");
  ASSERT_TRUE(Repair(L"ASSET_REPAIR_DONE"));
  ASSERT_EQ(View(Wnd()).RepairFiles().size(), 1u);
  EXPECT_EQ(View(Wnd()).RepairFiles()[0].file, "Data/config.txt");
  EXPECT_EQ(testsupport::ReadFile(Folder() + "Data/config.txt"), "version=1.0.0\n");
  EXPECT_EQ(FilesOutsideTheGame(Folder()), before);
  EXPECT_EQ(fs::exists("/abs.txt"), absBefore);
  EXPECT_FALSE(fs::exists(PickRoot() + "/outside.txt"));
  // Of the files, only the one that differed was asked for.
  const std::vector<Json::Value> gets = Requests("", "GET", "/files/");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0]["path"].asString(), "/files/1.0.0/Data/config.txt");
}

TEST_F(RepairRoadTest, ACloseDuringTheScanOfAPlacedListOfManyFilesEndsItAndPostsNothing) {
  StartPublisher(R"({"preset":"fresh"})");
  InstallEarlier("1.0.0");
  // 2000 files of 32 KiB, listed in a list placed on the CDN.
  const std::string name = "placed-repair-" + std::to_string(getpid());
  m_placed = SampleRoot() + "/" + name;
  std::string json = "{\"game_version\":\"1.0.0\",\"version_files\":[";
  for (int i = 0; i < 2000; ++i) {
    const std::string file = "many/f" + std::to_string(i) + ".bin";
    const std::string bytes = testsupport::MakeTestBytes(32768, static_cast<uint32_t>(i + 1));
    ASSERT_TRUE(testsupport::WriteFile(Folder() + file, bytes));
    json += (i ? "," : "") + std::string("{\"file\":\"") + file + "\",\"md5\":\"" + Md5Of(bytes) +
            "\",\"size\":32768,\"timestamp\":1}";
  }
  ASSERT_TRUE(testsupport::WriteFile(m_placed + "/version_files.json", json + "]}"));
  SetScenario(R"({"repair_override":{"list":"/)" + name + R"(/version_files.json","files":"/)" + name + R"(/files"}})");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true));
  EXPECT_EQ(View(Wnd()).GameInfo().configUrl, Pub().baseUrl("cdn") + "/" + name + "/version_files.json");
  EXPECT_EQ(View(Wnd()).GameInfo().gameFileUrlBackup, Pub().baseUrl("mirror") + "/" + name + "/files");
  AnswerBoxes(L"btnOk");

  PostMessage(Hwnd(), WM_START_REPAIR, 0, 0);
  // Closed once the scan has counted its list (64 MiB take it far longer than this).
  ASSERT_TRUE(WaitFor(
      [&] { return View(Wnd()).Controls().label_repair_game->GetText().find(L" / 2000") != std::wstring::npos; }));
  CloseWindow();
  EXPECT_FALSE(View(Wnd()).Threads().Running(PipelineThreads::kRepairScan));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Count(L"repaire_game_files.windows.view"), 0);
  EXPECT_EQ(Requests("", "GET", "/" + name + "/version_files.json").size(), 1u);
  EXPECT_TRUE(Requests("", "GET", "/" + name + "/files").empty());
}

}  // namespace
