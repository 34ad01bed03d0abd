// The launcher updating itself as a process: the version service offers
// launcher 1.7.0.0, the player accepts the dialog, the verified installer
// starts with "/S=update" in a session of its own and the launcher ends.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/sqlite_guard.h"
#include "foundation/utils.h"
#include "tests/launcherrun/launcherrun_support.h"
#include "tests/support/listing.h"
#include "tests/support/net_util.h"
#include "tests/support/temp_home.h"

namespace {

const char* const kDialogEvents[] = {"launcher_update.update_pop.show", "launcher_update.update_confirm.click",
                                     "launcher_update.update_succeed.show", "launcher_update.run_now.click"};

// Bodies waiting in the launcher's store of undelivered events.
std::string StoredBodies() {
  const std::string path = UnicodeToUtf8(GetDocumentsSubFolder(L"/varnelmtolvane/") + L"LOG/log.db");
  int rc = SQLITE_OK;
  sqlite::Database db = sqlite::Open(path.c_str(), SQLITE_OPEN_READONLY, rc);
  if (rc != SQLITE_OK) return "";
  sqlite::Statement rows = sqlite::Prepare(db.get(), "SELECT logvalue FROM FailedLog");
  std::string out;
  while (rows && sqlite3_step(rows.get()) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(rows.get(), 0);
    if (text != nullptr) out += reinterpret_cast<const char*>(text) + std::string("\n");
  }
  return out;
}

TEST(SelfUpdateRun, ThePlayerAcceptsTheUpdateTheInstallerStartsAndTheLauncherEnds) {
  const std::string folder = launcherrun::MakeLauncherFolder(VARNEL_PLAYER, "launcher_player");
  launcherrun::PublisherProcess publisher;
  ASSERT_TRUE(publisher.Start("self-update", folder + "deploy.conf"));
  const std::string marker = testsupport::TempRoot() + "/installer.log";
  setenv("SABLETHORN_INSTALLER_MARKER", marker.c_str(), 1);
  auto player = launcherrun::StartHeadless(folder, "launcher_player", folder + "run");
  const int exitCode = player->Wait(120000);
  unsetenv("SABLETHORN_INSTALLER_MARKER");
  EXPECT_EQ(exitCode, 0) << player->Out() << player->Err() << launcherrun::LauncherLog(folder);
  EXPECT_NE(player->Out().find(" launcher update | "), std::string::npos) << player->Out();
  // No game step ran: the offer came instead of the check.
  EXPECT_EQ(player->Out().find(" press btn_"), std::string::npos) << player->Out();

  // The installer runs on its own after the launcher has gone: its two lines.
  std::string lines;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        lines = testsupport::ReadFile(marker);
        return std::count(lines.begin(), lines.end(), '\n') >= 2;
      },
      std::chrono::seconds(10)));
  std::istringstream in(lines);
  std::string started, ids;
  std::getline(in, started);
  std::getline(in, ids);
  const std::string updateFolder = testsupport::TempRoot() + "/cache/varnel/update/";
  EXPECT_EQ(started.rfind(updateFolder, 0), 0u) << started;
  EXPECT_NE(started.find("/SablethornLauncherSetup_1.7.0.run /S=update"), std::string::npos) << started;
  // A session of its own: its session id is its own pid.
  const size_t pid = ids.find("pid="), sid = ids.find(" sid=");
  ASSERT_NE(pid, std::string::npos) << ids;
  ASSERT_NE(sid, std::string::npos) << ids;
  EXPECT_EQ(ids.substr(pid + 4, ids.find(' ', pid) - pid - 4), ids.substr(sid + 5)) << ids;

  // The installer came from the main address, once; nothing of the game was fetched.
  int installerGets = 0, gameGets = 0;
  const Json::Value requests = publisher.Log()["requests"];
  for (const Json::Value& r : requests) {
    if (r["method"].asString() != "GET") continue;
    installerGets += r["path"].asString() == "/launcher/SablethornLauncherSetup_1.7.0.run";
    gameGets += r["path"].asString().rfind("/game/", 0) == 0;
  }
  EXPECT_EQ(installerGets, 1);
  EXPECT_EQ(gameGets, 0);

  // The dialog's four events reached the collector or wait in the store.
  const Json::Value events = publisher.Events();
  const std::string stored = StoredBodies();
  for (const char* id : kDialogEvents) {
    EXPECT_TRUE(launcherrun::HasEvent(events, id) || stored.find(std::string("\"") + id + "\"") != std::string::npos)
        << id;
  }
  const std::string log = launcherrun::LauncherLog(folder);
  EXPECT_NE(log.find("SablethornLauncherSetup_1.7.0.run"), std::string::npos) << log;
  EXPECT_NE(log.find("Log End"), std::string::npos);
}

}  // namespace
