// Pause and continue of a package download, under the player's speed limit,
// on a mirror and of an update, and the download-detail event it reports
// meanwhile.
#include <json/json.h>

#include <algorithm>
#include <filesystem>

#include "foundation/gamecilentruntime.h"
#include "foundation/utils.h"
#include "tests/pipeline/pipeline_harness.h"

namespace fs = std::filesystem;

namespace {

class PauseTest : public pipelinetest::PipelineTest {
 protected:
  // Waits until the file has grown past 32 KiB (the transfer is under way).
  bool WaitForBytes(const std::string& path) {
    return WaitFor([&] {
      std::error_code ec;
      // On a missing file file_size returns the largest uintmax_t, which passes the size test, so
      // the error code has to be checked too. It is read second because the call on the left sets
      // it.
      return fs::file_size(path, ec) > 32768 && !ec;
    });
  }
  // The requests for a package file in the order they began, as
  // "listener METHOD status range".
  std::vector<std::string> Asked(const std::string& name) {
    std::vector<Json::Value> all = Requests("", "", name);
    // Requests that began in the same millisecond keep their order in the log, because the sort is
    // stable.
    std::stable_sort(all.begin(), all.end(), [](const Json::Value& a, const Json::Value& b) {
      return a["start_ms"].asInt64() < b["start_ms"].asInt64();
    });
    std::vector<std::string> out;
    for (const Json::Value& r : all) {
      // A request without a Range header leaves an empty last part, so its text ends in a space,
      // as in "cdn HEAD 404 ".
      out.push_back(r["listener"].asString() + " " + r["method"].asString() + " " +
                    std::to_string(r["status"].asInt()) + " " + r["range"].asString());
    }
    return out;
  }
};

TEST_F(PauseTest, ContinueWaitsForThePauseThenResumesWithARange) {
  StartPublisher();
  // The limit is in KiB per second. At 64 the 16 MiB package would take about 256 seconds, which
  // leaves ample time to pause it midway.
  CGameCilentRuntime::GetInstance()->SetSpeedLimit(L"64");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  const std::string package = UnicodeToUtf8(GameFolder()) + "Sablethorn_1.0.0_full.7z";
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    return fs::file_size(package, ec) > 32768 && !ec;
  }));
  EXPECT_EQ(View(Wnd()).Downloader().AppliedSpeedForTest(), 64 * 1024);

  ASSERT_TRUE(Click(L"btn_stopdownload"));
  // Until the thread has stopped, continue cannot start a second one.
  EXPECT_EQ(VisibleButton(), L"btn_continuedownload");
  EXPECT_FALSE(View(Wnd()).Controls().btn_continuedownload->IsEnabled());
  ASSERT_TRUE(WaitForButton(L"btn_continuedownload", true));
  // Read only after the button is enabled, when the transfer has stopped. Any earlier the file
  // might still grow, and the range expected below would be too low.
  const uintmax_t paused = fs::file_size(package);

  // An empty limit lifts the throttle for the rest of the package; the applied speed of 0 at the
  // end confirms that the continued transfer took it over.
  CGameCilentRuntime::GetInstance()->SetSpeedLimit(L"");
  ASSERT_TRUE(Click(L"btn_continuedownload"));
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  const auto gets = Requests("cdn", "GET", "Sablethorn_1.0.0_full.7z");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0]["range"].asString(), "");
  // The second GET starts at the paused size, so no byte is fetched twice and none is left out.
  EXPECT_EQ(gets[1]["range"].asString(), "bytes=" + std::to_string(paused) + "-");
  // The high-water mark of 1 shows that the two transfers of this path did not overlap. The key is
  // the listener and the path joined by a space.
  EXPECT_EQ(Pub().LogJson()["path_high_water"]["cdn /game/full/Sablethorn_1.0.0_full.7z"].asInt(), 1);
  EXPECT_EQ(View(Wnd()).Downloader().AppliedSpeedForTest(), 0);
}

TEST_F(PauseTest, APauseOnTheMirrorResumesThereAndTheMainUrlTakesItsPlaceAfterIt) {
  // The main URL answers 404, which sends the download to the mirror, and the throttle there keeps
  // it going long enough to be paused.
  StartPublisher(R"({"preset":"fresh","cdn":[{"listener":"cdn","glob":"/game/full/*","status":404},)"
                 R"({"listener":"mirror","glob":"/game/full/*","throttle":262144}]})");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  const std::string package = UnicodeToUtf8(GameFolder()) + "Sablethorn_1.0.0_full.7z";
  ASSERT_TRUE(WaitForBytes(package));
  ASSERT_TRUE(Click(L"btn_stopdownload"));
  ASSERT_TRUE(WaitForButton(L"btn_continuedownload", true));
  // Index 0 is the first mirror; after the continue below, -1 stands for the main URL.
  EXPECT_EQ(View(Wnd()).MirrorIndex(), 0);
  const std::string paused = "bytes=" + std::to_string(fs::file_size(package)) + "-";

  // The mirror fails now and the main URL is back: the continue asks the
  // mirror first, then the main URL in its place, each from the paused size.
  SetScenario(R"({"preset":"fresh","cdn":[{"listener":"mirror","glob":"/game/full/*","status":503}]})");
  ASSERT_TRUE(Click(L"btn_continuedownload"));
  EXPECT_EQ(VisibleButton(), L"btn_stopdownload");
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  EXPECT_EQ(View(Wnd()).MirrorIndex(), -1);
  // The size query and the first attempt found the main URL missing.
  EXPECT_EQ(
      Asked("Sablethorn_1.0.0_full.7z"),
      (std::vector<std::string>{"cdn HEAD 404 ", "mirror HEAD 200 ", "cdn HEAD 404 ", "mirror HEAD 200 ",
                                "mirror GET 200 ", "mirror HEAD 503 ", "cdn HEAD 200 ", "cdn GET 206 " + paused}));
  EXPECT_EQ(DiffTrees(VersionTree("1.0.0"), UnicodeToUtf8(GameFolder()), {"varnelmtolvane_config.ini"}),
            std::vector<std::string>{});
}

TEST_F(PauseTest, AnUpdatePausesOnItsOwnButtonAndResumesAsAnUpdate) {
  StartPublisher(R"({"preset":"diff-click","cdn":[{"glob":"/game/diff/*","throttle":262144}]})");
  // With 1.0.0 on disk the launcher offers the 1.0.0 to 1.1.0 diff package instead of the full
  // one.
  InstallEarlier("1.0.0");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_updategame", true));
  ASSERT_TRUE(Click(L"btn_updategame"));
  EXPECT_EQ(VisibleButton(), L"btn_stopupdate");
  const std::string name = "Sablethorn_1.0.0_1.1.0_diff.7z";
  const std::string package = UnicodeToUtf8(GameFolder()) + name;
  ASSERT_TRUE(WaitForBytes(package));
  ASSERT_TRUE(Click(L"btn_stopupdate"));
  EXPECT_EQ(VisibleButton(), L"btn_continuedownload");
  EXPECT_FALSE(View(Wnd()).Controls().btn_continuedownload->IsEnabled());
  ASSERT_TRUE(WaitForButton(L"btn_continuedownload", true));
  EXPECT_EQ(Count(L"launcher_mainInterface.update_suspend.click"), 1);
  // Both counters are checked because a pause can be reported as that of an install or of an
  // update, and this one must count as an update alone.
  EXPECT_EQ(Count(L"launcher_mainInterface.install_suspend.click"), 0);
  const std::string paused = "bytes=" + std::to_string(fs::file_size(package)) + "-";

  SetScenario(R"({"preset":"diff-click"})");
  ASSERT_TRUE(Click(L"btn_continuedownload"));
  // The stop button of an update, not of a download, comes back: the pause has not made the
  // launcher forget which kind of transfer it was.
  EXPECT_EQ(VisibleButton(), L"btn_stopupdate");
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  // One HEAD for the size query, then a HEAD and a GET for each of the two attempts, the second
  // GET starting at the paused size.
  EXPECT_EQ(Asked(name), (std::vector<std::string>{"cdn HEAD 200 ", "cdn HEAD 200 ", "cdn GET 200 ", "cdn HEAD 200 ",
                                                   "cdn GET 206 " + paused}));
  EXPECT_EQ(DiffTrees(VersionTree("1.1.0"), UnicodeToUtf8(GameFolder()), {"varnelmtolvane_config.ini"}),
            std::vector<std::string>{});
}

// At 1 MiB/s the 16 MiB package has seconds left to report, and the detail
// event carries them.
TEST_F(PauseTest, DownloadDetailEventCarriesTheSecondsLeft) {
  StartPublisher();
  CGameCilentRuntime::GetInstance()->SetSpeedLimit(L"1024");
  // Has to be set before Open(), which builds the window from these options. At 300 ms two events
  // arrive well within a transfer of about 16 seconds.
  windowOptions.timings.downloadDetailMs = 300;
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  const std::wstring detail = L"launcher_mainInterface.gameDownload_detail.api";
  ASSERT_TRUE(WaitFor([&] { return Count(detail) >= 2; }));
  // Pausing ends the transfer before the events are read and leaves nothing running when the test
  // ends.
  ASSERT_TRUE(Click(L"btn_stopdownload"));
  ASSERT_TRUE(WaitForButton(L"btn_continuedownload", true));
  // At 1 MiB per second the size in MiB is also the whole time in seconds. The upper bound doubles
  // it to allow for an uneven start: 16 MiB gives at most 32.
  const double packageMiB =
      static_cast<double>(Pub().manifest().packages.at("game/full/Sablethorn_1.0.0_full.7z").size) / 1048576;
  for (const auto& event : Events()) {
    if (event.id != detail) continue;
    Json::Value ext;
    ASSERT_TRUE(Json::Reader().parse(event.ext, ext)) << event.ext;
    SCOPED_TRACE(event.ext);
    // The event carries the seconds as a string; stod throws on text that is not a number, which
    // fails the test as well.
    const double seconds = std::stod(ext["time_remain"].asString());
    EXPECT_GE(seconds, 1.0);
    EXPECT_LE(seconds, packageMiB * 2);
  }
}

}  // namespace
