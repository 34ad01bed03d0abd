// Pause and continue of a package download, under the player's speed limit,
// and the download-detail event it reports meanwhile.
#include <json/json.h>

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

// At 1 MiB/s the 16 MiB package has seconds left to report, and the detail
// event carries them.
TEST_F(PauseTest, DownloadDetailEventCarriesTheSecondsLeft) {
  StartPublisher();
  CGameCilentRuntime::GetInstance()->SetSpeedLimit(L"1024");
  CGameLauncherWnd::Timings timings;
  timings.downloadDetailMs = 300;
  CGameLauncherWnd::SetTimings(timings);
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  const std::wstring detail = L"launcher_mainInterface.gameDownload_detail.api";
  ASSERT_TRUE(WaitFor([&] { return Count(detail) >= 2; }));
  ASSERT_TRUE(Click(L"btn_stopdownload"));
  ASSERT_TRUE(WaitForButton(L"btn_continuedownload", true));
  const double packageMiB =
      static_cast<double>(Pub().manifest().packages.at("game/full/Sablethorn_1.0.0_full.7z").size) / 1048576;
  for (const auto& event : Events()) {
    if (event.id != detail) continue;
    Json::Value ext;
    ASSERT_TRUE(Json::Reader().parse(event.ext, ext)) << event.ext;
    SCOPED_TRACE(event.ext);
    const double seconds = std::stod(ext["time_remain"].asString());
    EXPECT_GE(seconds, 1.0);
    EXPECT_LE(seconds, packageMiB * 2);
  }
}

}  // namespace
