// The Launcher program installs the game by itself from the stand-in
// publisher (the demo's reserved automatic download), followed through its
// status events, the publisher's request log and the files it leaves; a
// SIGTERM then ends it cleanly, also in the middle of an extraction.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "foundation/configfile.h"
#include "tests/launcherrun/launcherrun_support.h"
#include "tests/support/listing.h"
#include "tests/support/net_util.h"
#include "tests/support/status_order.h"
#include "tests/support/temp_home.h"

namespace {

using launcherrun::PublisherProcess;

const char kFullPackage[] = "/game/full/Sablethorn_1.0.0_full.7z";
const char kVersionFile[] = "varnelmtolvane_config.ini";

// The GETs of the log on a listener for a path.
std::vector<Json::Value> Gets(const Json::Value& log, const std::string& listener, const std::string& path) {
  std::vector<Json::Value> out;
  for (const Json::Value& r : log["requests"]) {
    if (r["listener"].asString() == listener && r["path"].asString() == path && r["method"].asString() == "GET")
      out.push_back(r);
  }
  return out;
}

// The tree's description without the version file the launcher writes.
std::vector<std::string> TreeWithoutVersionFile(const std::string& root) {
  std::vector<std::string> tree = launcherrun::DescribeTree(root);
  tree.erase(
      std::remove_if(tree.begin(), tree.end(),
                     [](const std::string& e) { return e.compare(0, sizeof(kVersionFile) - 1, kVersionFile) == 0; }),
      tree.end());
  return tree;
}

class InstallRun : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = launcherrun::MakeLauncherFolder(VARNEL_LAUNCHER, "Launcher");
    m_game = testsupport::MakeTempDir("games") + "/Sablethorn Game/";
    ASSERT_TRUE(launcherrun::WriteAutoDownloadSettings(m_game));
  }

  std::unique_ptr<testsupport::Child> Start() {
    return launcherrun::StartHeadless(m_folder, "Launcher", m_folder + "run" + std::to_string(++m_runs));
  }

  // SIGTERM; the launcher must end with exit code 0 after its shutdown.
  void Terminate(testsupport::Child& launcher) {
    ASSERT_EQ(kill(launcher.pid(), SIGTERM), 0);
    EXPECT_EQ(launcher.Wait(60000), 0) << "ended by signal " << launcher.termSignal() << "\n" << launcher.Err();
  }

  std::string m_folder, m_game;
  int m_runs = 0;
  PublisherProcess m_publisher;
};

TEST_F(InstallRun, AReservedFirstInstallRunsToTheStartButtonWithoutAClick) {
  ASSERT_TRUE(m_publisher.Start("fresh", m_folder + "deploy.conf"));
  auto launcher = Start();
  ASSERT_TRUE(launcherrun::WaitForStatus(m_publisher, 3, 120000)) << launcherrun::LauncherLog(m_folder);

  const Json::Value events = m_publisher.Events();
  // Workers and the UI thread report in turn and each event is sent on its
  // own, so neighbours may arrive swapped: the set, its first and its last.
  std::vector<int> codes = launcherrun::StatusCodes(events);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 4);
  EXPECT_EQ(codes.back(), 3);
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{2, 3, 4, 7, 9, 10, 11}));
  std::map<int, std::string> messages;
  for (const launcherrun::Status& s : launcherrun::Statuses(events)) messages[s.code] = s.message;
  EXPECT_EQ(messages[7], "download package completed: " + m_publisher.Url("cdn") + kFullPackage);
  EXPECT_EQ(messages[11], "uncompress package finished: " + m_game + "Sablethorn_1.0.0_full.7z");

  // One whole download from the main CDN, nothing from the mirror; one version request.
  const Json::Value log = m_publisher.Log();
  const std::vector<Json::Value> gets = Gets(log, "cdn", kFullPackage);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0]["range"].asString(), "");
  EXPECT_EQ(gets[0]["status"].asInt(), 200);
  EXPECT_TRUE(Gets(log, "mirror", kFullPackage).empty());
  int versionRequests = 0;
  for (const Json::Value& r : log["requests"]) versionRequests += r["path"].asString() == "/sdk/pc/config/pkgVerCheck";
  EXPECT_EQ(versionRequests, 1);

  // The game folder is the 1.0.0 tree plus the version file; the archive is gone.
  EXPECT_EQ(TreeWithoutVersionFile(m_game), launcherrun::DescribeTree(launcherrun::SampleGame() + "/files/1.0.0"));
  struct stat program {};
  ASSERT_EQ(stat((m_game + "Sablethorn").c_str(), &program), 0);
  EXPECT_EQ(program.st_mode & 07777, 0755u);
  EXPECT_NE(testsupport::ReadFile(m_game + kVersionFile).find("1.0.0"), std::string::npos);
  // The reservation turned into this install once.
  CConfigFile settings;
  ASSERT_TRUE(settings.LoadFile(CConfigFile::SettingsFilePath()));
  EXPECT_EQ(settings.GetValue("FEATURE_DOWN", "EnableAutoDown"), "0");
  EXPECT_EQ(settings.GetValue("FEATURE_DOWN", "ReserveGameSwitch"), "0");

  Terminate(*launcher);
  EXPECT_TRUE(launcherrun::HasEvent(m_publisher.Events(), "launcher_mainInterface.start_launcher.end"));
  EXPECT_NE(launcherrun::LauncherLog(m_folder).find("Log End"), std::string::npos);
}

TEST_F(InstallRun, SigtermDuringExtractionWaitsKeepsTheArchiveAndTheNextStartExtractsWithoutAGet) {
  const launcherrun::BigPackage& big = launcherrun::SampleBigPackage();
  ASSERT_FALSE(big.md5.empty());
  ASSERT_TRUE(m_publisher.Start("fresh", m_folder + "deploy.conf", {}, big.root));
  ASSERT_TRUE(m_publisher.SetScenario(big.OverrideJson()));
  const std::string archive = m_game + "Sablethorn_1.0.0_big.7z";
  auto launcher = Start();
  ASSERT_TRUE(launcherrun::WaitForStatus(m_publisher, 2, 120000)) << launcherrun::LauncherLog(m_folder);
  Terminate(*launcher);
  // Stopped, not failed: no status after the start of the extraction, and nothing installed.
  const std::vector<int> first = launcherrun::StatusCodes(m_publisher.Events());
  EXPECT_EQ(testsupport::InPipelineOrder(first), (std::vector<int>{4, 7, 9, 10, 2})) << ::testing::PrintToString(first);
  EXPECT_TRUE(testsupport::ReadFile(m_game + kVersionFile).empty());
  struct stat kept {};
  ASSERT_EQ(stat(archive.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_size, big.size);

  const size_t seen = m_publisher.Events().size();
  launcher = Start();
  ASSERT_TRUE(launcherrun::WaitForStatus(m_publisher, 3, 120000, seen)) << launcherrun::LauncherLog(m_folder);
  const std::vector<int> second = launcherrun::StatusCodes(launcherrun::EventsFrom(m_publisher.Events(), seen));
  EXPECT_EQ(testsupport::InPipelineOrder(second), (std::vector<int>{2, 11, 3}));
  EXPECT_EQ(Gets(m_publisher.Log(), "cdn", big.path).size(), 1u);
  EXPECT_EQ(TreeWithoutVersionFile(m_game), big.tree);
  Terminate(*launcher);
}

TEST_F(InstallRun, SigtermDuringAStalledVersionRequestEndsTheLauncherWithoutWaitingForIt) {
  ASSERT_TRUE(m_publisher.Start("fresh", m_folder + "deploy.conf"));
  // Every version host holds its answer: three 5-second time-outs if nothing stopped them.
  ASSERT_TRUE(m_publisher.SetScenario(R"({"hosts":{"1":{"stall":true},"2":{"stall":true},"3":{"stall":true}}})"));
  auto launcher = Start();
  ASSERT_TRUE(launcherrun::WaitForEvent(m_publisher, "launcher_mainInterface.show_launcher.show", 60000));
  const auto signalled = std::chrono::steady_clock::now();
  Terminate(*launcher);
  EXPECT_LT(testsupport::MsSince(signalled), 10000);
  EXPECT_TRUE(launcherrun::StatusCodes(m_publisher.Events()).empty());
}

}  // namespace
