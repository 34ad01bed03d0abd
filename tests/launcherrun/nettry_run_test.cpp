// The Launcher program and the network diagnosis at start: with the
// publisher's silent-diagnosis flag on, the launcher fetches the enciphered
// network-check configuration, probes every target it names without a window
// and reports each probe at the publisher's collector; with the flag off it
// only sets the targets up.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "foundation/configfile.h"
#include "tests/launcherrun/launcherrun_support.h"
#include "tests/support/temp_home.h"

namespace {

using launcherrun::PublisherProcess;

// The events of an id, in arrival order.
std::vector<Json::Value> WithId(const Json::Value& events, const std::string& id) {
  std::vector<Json::Value> out;
  for (const Json::Value& event : events) {
    if (event["event_id"].asString() == id) out.push_back(event);
  }
  return out;
}

TEST(NetTryRun, TheSilentSwitchRunsTheDiagnosisAtStartAndItsEventsReachTheCollector) {
  const std::string folder = launcherrun::MakeLauncherFolder(VARNEL_LAUNCHER, "Launcher");
  PublisherProcess publisher;
  ASSERT_TRUE(publisher.Start("fresh", folder + "deploy.conf"));
  ASSERT_TRUE(publisher.SetScenario("{\"silent_diagnosis\": true}"));

  auto launcher = launcherrun::StartHeadless(folder, "Launcher", folder + "run1");
  // Each event is sent on its own, so they may arrive in any order.
  for (const char* id : {"probe_network.net_try.done", "probe_network.setup_cfg.end", "probe_network.success.api",
                         "probe_network.success.parser", "probe_network.silent_nettry.begin",
                         "probe_network.net_try.start", "http", "tcp", "udp", "websocket", "download"}) {
    ASSERT_TRUE(launcherrun::WaitForEvent(publisher, id, 90000)) << id << "\n" << launcherrun::LauncherLog(folder);
  }
  const Json::Value events = publisher.Events();
  const std::vector<Json::Value> setup = WithId(events, "probe_network.setup_cfg.end");
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(setup[0]["extensions"]["work_count"].asString(), "5");
  for (const char* id : {"probe_network.success.api", "probe_network.success.parser",
                         "probe_network.silent_nettry.begin", "probe_network.net_try.start"}) {
    EXPECT_EQ(WithId(events, id).size(), 1u) << id;
  }
  // One probe of each kind, all reached; the report holds their five blocks.
  for (const char* kind : {"http", "tcp", "udp", "websocket", "download"}) {
    const std::vector<Json::Value> probe = WithId(events, kind);
    ASSERT_EQ(probe.size(), 1u) << kind;
    EXPECT_EQ(probe[0]["page_name"].asString(), "probe_network") << kind;
    EXPECT_TRUE(WithId(events, std::string(kind) + "_Error").empty()) << kind;
  }
  EXPECT_EQ(WithId(events, "websocket")[0]["extensions"]["status_code"].asInt(), 101);
  const std::string output = WithId(events, "probe_network.net_try.done")[0]["extensions"]["output"].asString();
  size_t blocks = 0;
  for (size_t at = output.find("Result: \t1"); at != std::string::npos; at = output.find("Result: \t1", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 5u) << output;
  // The silent download lies in NetTry/ beside the program; the plaintext is cached.
  EXPECT_EQ(testsupport::ReadFile(folder + "NetTry/NetTryDownFormSilentdownload.bin").size(), 64u * 1024);
  CConfigFile settings;
  ASSERT_TRUE(settings.LoadFile(CConfigFile::SettingsFilePath()));
  const Json::Value cached = launcherrun::ParseJson(settings.GetValue("NET_TRY", "NetTryData"));
  EXPECT_EQ(cached["configs"].size(), 5u);
  int configRequests = 0;
  const Json::Value log = publisher.Log();
  for (const Json::Value& r : log["requests"]) {
    configRequests += r["listener"].asString() == "netcheck" && r["path"].asString() == "/netcheck/config/safe" &&
                      r["method"].asString() == "POST" && r["status"].asInt() == 200;
  }
  EXPECT_EQ(configRequests, 1);
  ASSERT_EQ(kill(launcher->pid(), SIGTERM), 0);
  EXPECT_EQ(launcher->Wait(60000), 0) << launcher->Err();

  // Switched off: the targets are set up again, and no run follows (the exit
  // sends every event still queued before the process ends).
  ASSERT_TRUE(publisher.SetScenario("{\"silent_diagnosis\": false}"));
  const size_t seen = publisher.Events().size();
  launcher = launcherrun::StartHeadless(folder, "Launcher", folder + "run2");
  ASSERT_TRUE(launcherrun::WaitForEvent(publisher, "probe_network.setup_cfg.end", 90000, seen))
      << launcherrun::LauncherLog(folder);
  ASSERT_EQ(kill(launcher->pid(), SIGTERM), 0);
  EXPECT_EQ(launcher->Wait(60000), 0) << launcher->Err();
  const Json::Value later = launcherrun::EventsFrom(publisher.Events(), seen);
  EXPECT_TRUE(launcherrun::HasEvent(later, "launcher_mainInterface.start_launcher.end"));
  EXPECT_FALSE(launcherrun::HasEvent(later, "probe_network.silent_nettry.begin"));
  EXPECT_FALSE(launcherrun::HasEvent(later, "probe_network.net_try.start"));
}

}  // namespace
