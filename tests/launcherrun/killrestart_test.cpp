// The launcher killed (SIGKILL) at pseudo-random points of the download, the
// verification and the extraction, and started again after each kill, until
// a run reaches the start button. The game folder must then hold exactly the
// package's tree, with no package or partial file left, and nothing may have
// been written outside it but the launcher's settings, records and log.
//
// The points come from a seeded generator; the seed is printed and
// LAUNCHERRUN_SEED=<n> replays it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/launcherrun/launcherrun_support.h"
#include "tests/support/net_util.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace {

enum class Phase { Download, Verification, Extraction };

const char* Name(Phase phase) {
  switch (phase) {
    case Phase::Download:
      return "download";
    case Phase::Verification:
      return "verification";
    default:
      return "extraction";
  }
}

// The pipeline's order of the status codes a run sends (the download's
// retries aside). Events travel on their own and may arrive swapped, so the
// run's last status is the furthest one along this order.
const std::vector<std::pair<int, const char*>> kStatusOrder = {
    {4, "download"},     {5, "download"},           {8, "download"},   {7, "download done"},
    {9, "verification"}, {10, "verification done"}, {2, "extraction"}, {11, "extraction done"}};

int LastStatus(const std::vector<int>& codes) {
  int last = 0;
  size_t furthest = 0;
  for (const int code : codes) {
    for (size_t i = 0; i < kStatusOrder.size(); ++i) {
      if (kStatusOrder[i].first == code && (last == 0 || i >= furthest)) {
        last = code;
        furthest = i;
      }
    }
  }
  return last;
}

std::string PhaseOfStatus(int status) {
  for (const auto& entry : kStatusOrder) {
    if (entry.first == status) return entry.second;
  }
  return status == 0 ? "start-up" : "status " + std::to_string(status);
}

// Every path under root (files and folders), relative to it.
std::set<std::string> Paths(const std::string& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    out.insert(fs::relative(it->path(), root, ec).string());
  return out;
}

uint32_t Seed() {
  const char* given = std::getenv("LAUNCHERRUN_SEED");
  if (given != nullptr && *given != '\0') return static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
  return std::random_device()();
}

TEST(KillAndRestart, RunsKilledInEveryPhaseEndOnTheStartButtonWithTheExactTree) {
  const launcherrun::BigPackage& big = launcherrun::SampleBigPackage();
  ASSERT_FALSE(big.md5.empty());
  const std::string folder = launcherrun::MakeLauncherFolder(VARNEL_PLAYER, "launcher_player");
  const std::string game = folder + "varnelmtolvane Game/";
  launcherrun::PublisherProcess publisher;
  ASSERT_TRUE(publisher.Start("fresh", folder + "deploy.conf", {}, big.root));
  ASSERT_TRUE(publisher.SetScenario(big.OverrideJson()));
  // About three seconds for the whole package.
  ASSERT_TRUE(publisher.SetScenario(R"({"cdn":[{"listener":"both","glob":"/game/*","throttle":)" +
                                    std::to_string(big.size / 3) + "}]}"));

  const std::string sandbox = testsupport::TempRoot();
  const std::set<std::string> before = Paths(sandbox);

  const uint32_t seed = Seed();
  std::printf("seed %u (LAUNCHERRUN_SEED=%u replays it)\n", seed, seed);
  std::mt19937 random(seed);
  auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  // A complete package never goes back to downloading: the kills come in that order.
  std::vector<Phase> targets(static_cast<size_t>(uniform(1, 2)), Phase::Download);
  targets.push_back(Phase::Verification);
  targets.insert(targets.end(), static_cast<size_t>(uniform(1, 2)), Phase::Extraction);

  std::set<std::string> hit;
  int run = 0;
  for (const Phase target : targets) {
    const size_t from = publisher.Events().size();
    const std::string output = folder + "run" + std::to_string(++run);
    auto player = launcherrun::StartHeadless(folder, "launcher_player", output);
    bool reached = false;
    int delayMs = 0;
    if (target == Phase::Download) {
      reached = testsupport::WaitUntil([&] { return player->Out().find(" press btn_") != std::string::npos; },
                                       std::chrono::seconds(60));
      delayMs = uniform(100, 1200);
    } else {
      reached = launcherrun::WaitForStatus(publisher, target == Phase::Verification ? 9 : 2, 60000, from);
      // Verifying takes a few hundred ms, extracting longer.
      delayMs = target == Phase::Verification ? uniform(0, 40) : uniform(0, 150);
    }
    ASSERT_TRUE(reached) << "run " << run << " never reached " << Name(target) << "\n" << player->Out();
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ASSERT_EQ(kill(player->pid(), SIGKILL), 0);
    player->Wait(30000);
    const std::vector<int> codes = launcherrun::StatusCodes(launcherrun::EventsFrom(publisher.Events(), from));
    const int status = LastStatus(codes);
    const std::string phase = PhaseOfStatus(status);
    hit.insert(phase);
    std::printf("kill %d: aimed at %s, %d ms in; last status %d: %s\n", run, Name(target), delayMs, status,
                phase.c_str());
  }

  // The last run goes to the start button and closes from there.
  const size_t from = publisher.Events().size();
  auto player = launcherrun::StartHeadless(folder, "launcher_player", folder + "last", {"--close-when-ready"});
  EXPECT_EQ(player->Wait(180000), 0) << player->Out() << player->Err();
  EXPECT_NE(player->Out().find(" ready\n"), std::string::npos) << player->Out();
  const std::vector<int> last = launcherrun::StatusCodes(launcherrun::EventsFrom(publisher.Events(), from));
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back(), 3);

  for (const char* phase : {"download", "verification", "extraction"}) {
    EXPECT_EQ(hit.count(phase), 1u) << "no kill fell in the " << phase << " (seed " << seed << ")";
  }

  // Exactly the package's tree, beside the version file of 1.0.0.
  std::vector<std::string> tree = launcherrun::DescribeTree(game);
  const auto versionFile = std::find_if(tree.begin(), tree.end(), [](const std::string& e) {
    return e.compare(0, 25, "varnelmtolvane_config.ini") == 0;
  });
  ASSERT_NE(versionFile, tree.end());
  tree.erase(versionFile);
  EXPECT_EQ(tree, big.tree);
  EXPECT_NE(testsupport::ReadFile(game + "varnelmtolvane_config.ini").find("1.0.0"), std::string::npos);

  // Outside the game folder only the launcher's own files are new: its log,
  // picture caches, settings and extraction records, registry, telemetry
  // store, instance lock.
  const std::string launcherFolder = fs::relative(folder, sandbox).string();
  const std::string home = fs::relative(testsupport::TempHome(), sandbox).string();
  const std::vector<std::string> allowed = {launcherFolder + "/varnelmtolvane Game",
                                            launcherFolder + "/LauncherLog",
                                            launcherFolder + "/run",
                                            launcherFolder + "/last",
                                            launcherFolder + "/img",
                                            home + "/Documents/varnelmtolvane",
                                            "config/varnel/registry",
                                            "runtime/GameClient_6828.lock"};
  for (const std::string& path : Paths(sandbox)) {
    if (before.count(path) != 0) continue;
    // Inside an allowed place, or a folder on the way to one.
    const bool ok = std::any_of(allowed.begin(), allowed.end(), [&](const std::string& place) {
      return path.compare(0, place.size(), place) == 0 || place.compare(0, path.size() + 1, path + "/") == 0;
    });
    EXPECT_TRUE(ok) << "written outside the game folder: " << path;
  }
}

}  // namespace
