// The connected-state check over the network interfaces (see netstate.h).
#include "platform/netstate.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace platform {

// Judges connectivity from interface state alone, without sending any traffic.
// InternetGetConnectedState copies the getifaddrs list into entries, and the filter accepts the
// first that is up, running, not loopback and of an IPv4 or IPv6 family.
bool AnyInterfaceConnected(const std::vector<InterfaceEntry>& entries) {
  for (const auto& e : entries) {
    const bool up = (e.flags & IFF_UP) && (e.flags & IFF_RUNNING);
    const bool loopback = (e.flags & IFF_LOOPBACK) != 0;
    const bool hasAddress = e.family == AF_INET || e.family == AF_INET6;
    if (up && !loopback && hasAddress) return true;
  }
  return false;
}

bool InternetGetConnectedState() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  std::vector<InterfaceEntry> entries;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    InterfaceEntry e;
    e.name = it->ifa_name ? it->ifa_name : "";
    e.flags = it->ifa_flags;
    // The list has a node per address, and ifa_addr may be null.
    e.family = it->ifa_addr ? it->ifa_addr->sa_family : 0;
    entries.push_back(e);
  }
  freeifaddrs(list);
  return AnyInterfaceConnected(entries);
}

}  // namespace platform
