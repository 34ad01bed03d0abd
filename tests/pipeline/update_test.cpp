// Updates from an installed 1.0.0: the differential package that starts by
// itself, and the one that waits for the player's click.
#include <sys/stat.h>

#include <filesystem>

#include "foundation/gamecilentruntime.h"
#include "foundation/utils.h"
#include "tests/pipeline/pipeline_harness.h"
#include "tests/publisher/publisher_fixture.h"
#include "tests/support/status_order.h"

namespace fs = std::filesystem;

namespace {

// Drives the launcher against a local publisher and judges an update by the files on disk, the
// publisher's request log and the events and statuses sent. A case picks the publisher's scenario,
// lays down the old version, then opens the window, in that order, because opening sets off the
// check that reads both.
class UpdateTest : public pipelinetest::PipelineTest {
 protected:
  std::string Folder() const { return UnicodeToUtf8(GameFolder()); }
  std::vector<Json::Value> DiffGets() { return Requests("", "GET", "_diff.7z"); }
};

TEST_F(UpdateTest, SdkDiffUpdatesWithoutAClickAndLeavesUnchangedFilesAlone) {
  StartPublisher(R"({"preset":"diff-update"})");
  InstallEarlier("1.0.0");
  struct Kept {
    std::string path;
    ino_t inode;
    struct timespec mtime;
  };
  // The inode shows a file replaced by a new one under the same name, the nanosecond mtime one
  // rewritten in place; a comparison of contents would miss both.
  std::vector<Kept> kept;
  for (const char* unchanged : {"Sablethorn", "Data/Paks/pak1.bin"}) {
    struct stat st {};
    ASSERT_EQ(stat((Folder() + unchanged).c_str(), &st), 0) << unchanged;
    kept.push_back({unchanged, st.st_ino, st.st_mtim});
  }
  Open();
  // No button is clicked here, so this one event comes from the launcher starting the update
  // itself.
  ASSERT_TRUE(WaitFor([&] { return Count(L"launcher_mainInterface.game_update.click") == 1; }));
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));

  std::wstring installed;
  CGameCilentRuntime::GetInstance()->ReadGameVersionIni(installed,
                                                        CGameCilentRuntime::GameVersionIniPath(GameFolder()));
  EXPECT_EQ(installed, L"1.1.0");
  EXPECT_EQ(DiffTrees(VersionTree("1.1.0"), Folder(), {"varnelmtolvane_config.ini"}), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(Folder() + "Data/new.txt"));
  for (const Kept& k : kept) {
    struct stat st {};
    ASSERT_EQ(stat((Folder() + k.path).c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, k.inode) << k.path;
    EXPECT_EQ(st.st_mtim.tv_sec, k.mtime.tv_sec) << k.path;
    EXPECT_EQ(st.st_mtim.tv_nsec, k.mtime.tv_nsec) << k.path;
  }
  // The filter is a substring and matches both kinds of differential name, so the count proves a
  // single GET and the path below tells which package it was.
  const auto gets = DiffGets();
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_NE(gets[0]["path"].asString().find("_sdk_diff.7z"), std::string::npos);
  EXPECT_EQ(testsupport::InPipelineOrder(Statuses()), (std::vector<int>{6, 7, 9, 10, 2, 11, 3}));
}

TEST_F(UpdateTest, DiffThatWaitsForTheClickStartsNothing) {
  StartPublisher(R"({"preset":"diff-click"})");
  InstallEarlier("1.0.0");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_updategame", true));
  // Everything the check posted has run: still the update button, no download.
  WaitFor([] { return false; }, 300);
  EXPECT_EQ(VisibleButton(), L"btn_updategame");
  EXPECT_TRUE(DiffGets().empty());
  EXPECT_EQ(Count(L"launcher_mainInterface.game_update.click"), 0);
}

}  // namespace
