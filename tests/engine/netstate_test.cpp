/*
 * Feeds hand-made interface lists to AnyInterfaceConnected and checks the answer row by row, with
 * no look at the machine's real network.
 */
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>

#include "platform/netstate.h"

namespace {

TEST(ConnectedState, OnlyUpRunningNonLoopbackInterfacesWithAnAddressCount) {
  const unsigned upRunning = IFF_UP | IFF_RUNNING;
  struct Row {
    const char* name;
    std::vector<platform::InterfaceEntry> entries;
    bool connected;
  };
  // Each non-empty false row breaks one condition: "down" keeps IFF_RUNNING but lacks IFF_UP, and
  // the AF_PACKET entry is up and running but has no IP address.
  const Row rows[] = {
      {"nothing", {}, false},
      {"loopback only", {{"lo", upRunning | IFF_LOOPBACK, AF_INET}}, false},
      {"ethernet with IPv4", {{"lo", upRunning | IFF_LOOPBACK, AF_INET}, {"eth0", upRunning, AF_INET}}, true},
      {"ethernet with IPv6 only", {{"eth0", upRunning, AF_INET6}}, true},
      {"link without address", {{"eth0", upRunning, AF_PACKET}}, false},
      {"up but not running", {{"eth0", IFF_UP, AF_INET}}, false},
      {"down", {{"eth0", IFF_RUNNING, AF_INET}}, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(platform::AnyInterfaceConnected(row.entries), row.connected) << row.name;
  }
}

}  // namespace
