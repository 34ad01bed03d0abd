// Pause and continue of a package download, under the player's speed limit.
#include <filesystem>

#include "foundation/gamecilentruntime.h"
#include "foundation/utils.h"
#include "tests/pipeline/pipeline_harness.h"

namespace fs = std::filesystem;

namespace {

class PauseTest : public pipelinetest::PipelineTest {};

TEST_F(PauseTest, ContinueWaitsForThePauseThenResumesWithARange) {
  StartPublisher();
  CGameCilentRuntime::GetInstance()->SetSpeedLimit(L"64");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  const std::string package = UnicodeToUtf8(GameFolder()) + "Sablethorn_1.0.0_full.7z";
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    return fs::file_size(package, ec) > 32768 && !ec;
  }));
  EXPECT_EQ(Wnd().m_downloader.AppliedSpeedForTest(), 64 * 1024);

  ASSERT_TRUE(Click(L"btn_stopdownload"));
  // Until the thread has stopped, continue cannot start a second one.
  EXPECT_EQ(VisibleButton(), L"btn_continuedownload");
  EXPECT_FALSE(Wnd().btn_continuedownload->IsEnabled());
  ASSERT_TRUE(WaitForButton(L"btn_continuedownload", true));
  const uintmax_t paused = fs::file_size(package);

  CGameCilentRuntime::GetInstance()->SetSpeedLimit(L"");
  ASSERT_TRUE(Click(L"btn_continuedownload"));
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  const auto gets = Requests("cdn", "GET", "Sablethorn_1.0.0_full.7z");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0]["range"].asString(), "");
  EXPECT_EQ(gets[1]["range"].asString(), "bytes=" + std::to_string(paused) + "-");
  EXPECT_EQ(Pub().LogJson()["path_high_water"]["cdn /game/full/Sablethorn_1.0.0_full.7z"].asInt(), 1);
  EXPECT_EQ(Wnd().m_downloader.AppliedSpeedForTest(), 0);
}

}  // namespace
