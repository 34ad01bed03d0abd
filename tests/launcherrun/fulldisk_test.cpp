// A package download that fills the disk of the game folder fails for good
// with the full-disk text after the main URL and the mirror, and the
// launcher still closes cleanly. Runs only on the 4 MiB disk that
// fulldisk_tmpfs.sh mounts (LAUNCHERRUN_SMALL_DISK).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/launcherrun/launcherrun_support.h"
#include "tests/support/net_util.h"
#include "tests/support/temp_home.h"

namespace {

TEST(FullDisk, ADownloadThatFillsTheDiskEndsWithTheFullDiskText) {
  const char* disk = std::getenv("LAUNCHERRUN_SMALL_DISK");
  if (disk == nullptr || *disk == '\0') GTEST_SKIP() << "runs on the small disk of fulldisk_tmpfs.sh only";
  const std::string folder = launcherrun::MakeLauncherFolder(VARNEL_LAUNCHER, "Launcher");
  const std::string game = std::string(disk) + "/Sablethorn Game/";
  ASSERT_TRUE(launcherrun::WriteAutoDownloadSettings(game));
  launcherrun::PublisherProcess publisher;
  ASSERT_TRUE(publisher.Start("fresh", folder + "deploy.conf"));
  auto launcher = launcherrun::StartHeadless(folder, "Launcher", folder + "run");

  const std::string failed = "download file failed :Not enough disk space to download.";
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        for (const launcherrun::Status& s : launcherrun::Statuses(publisher.Events())) {
          if (s.message == failed) return true;
        }
        return false;
      },
      std::chrono::seconds(120)))
      << launcherrun::LauncherLog(folder);
  // The main URL and the mirror, each stopped by the full disk, then the end
  // (sent one by one, so they may arrive in any order).
  const std::string package = "/game/full/Sablethorn_1.0.0_full.7z";
  std::vector<std::string> messages;
  for (const launcherrun::Status& s : launcherrun::Statuses(publisher.Events())) {
    if (s.code == 8) messages.push_back(s.message);
  }
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"download file failed :Not enough disk space to download.",
                                                "download package failed: " + publisher.Url("cdn") + package,
                                                "spare download file failed: " + publisher.Url("mirror") + package}));
  // What did arrive stays for a later resume.
  struct stat partial {};
  EXPECT_EQ(stat((game + "Sablethorn_1.0.0_full.7z").c_str(), &partial), 0);
  EXPECT_GT(partial.st_size, 0);

  // The box is open; SIGTERM closes it and the launcher.
  ASSERT_EQ(kill(launcher->pid(), SIGTERM), 0);
  EXPECT_EQ(launcher->Wait(60000), 0) << "ended by signal " << launcher->termSignal();
  EXPECT_NE(launcherrun::LauncherLog(folder).find("Log End"), std::string::npos);
}

}  // namespace
