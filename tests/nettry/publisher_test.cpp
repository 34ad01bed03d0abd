// The silent diagnosis against the stand-in publisher's network-check service
// and web pages, in-process: every kind of probe against what the publisher
// serves, reported at the collector.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gamelauncher/nettry/nettryhelper.h"
#include "tests/nettry/nettry_fixture.h"
#include "tests/support/https_route_server.h"
#include "tests/support/listing.h"
#include "tools/publisher/netcheck.h"

namespace {

using namespace std::chrono_literals;

// Adds nothing to NetTryTest; the subclass only gives the case a suite name of its own.
class NetTryPublisherTest : public NetTryTest {};

TEST_F(NetTryPublisherTest, SilentRunProbesEveryTargetThePublisherNames) {
  testsupport::HttpsRouteServer web;
  // Routes go on before Start, and this server starts before the options are filled because they
  // need its port.
  publisher::MountWebPages(web.server());
  ASSERT_TRUE(web.Start());
  publisher::NetcheckOptions options;
  options.passPhrase = kPassPhrase;
  options.webPort = web.port();
  options.closedUdpPort = testsupport::ClosedLoopbackPort();
  testsupport::HttpsRouteServer netcheck;
  publisher::MountNetcheck(netcheck.server(), options);
  ASSERT_TRUE(netcheck.Start());

  runtime->SetSlentSwitch(1);
  CNetTryHelp& h = MakeHelp();
  // The probes go on in threads after this call, so results are read only once WaitForThreads has
  // returned.
  h.ExecuteNetTryCfg(netcheck.Url("/netcheck/config/safe"), "6828");
  ASSERT_TRUE(h.WaitForThreads(60s));
  EXPECT_EQ(h.GetTargets().size(), 5u);
  // Comparing all 65536 bytes shows the download was written whole, not merely begun.
  EXPECT_EQ(testsupport::ReadFile(folder + "NetTryDownFormSilentdownload.bin"), std::string(64 * 1024, 'd'));
  for (const char* id : {"probe_network.setup_cfg.end", "probe_network.silent_nettry.begin", "http", "tcp", "udp",
                         "websocket", "download", "probe_network.net_try.done"}) {
    EXPECT_TRUE(WaitForEvent(id)) << id;
  }
  // Late events are let in first; otherwise the search for errors could pass too early.
  DrainEvents();
  // A failed probe reports under its kind plus this suffix, as in tcp_Error, so one search covers
  // every kind.
  for (const SeenEvent& e : Events()) EXPECT_EQ(e.id.find("_Error"), std::string::npos) << e.id << e.extensions;
  Json::Value ws;
  ASSERT_TRUE(Json::Reader().parse(EventsWithId("websocket")[0].extensions, ws));
  EXPECT_EQ(ws["status_code"].asInt(), 101);
}

}  // namespace
