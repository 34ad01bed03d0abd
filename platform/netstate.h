// InternetGetConnectedState stand-in: the machine counts as connected when a
// non-loopback interface is up and running with an address.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct InterfaceEntry {
  std::string name;
  unsigned flags = 0;  // IFF_* bits
  int family = 0;      // AF_INET, AF_INET6, AF_PACKET, or 0 for no address
};

// The filter over a list of interface entries (pure, for tests).
bool AnyInterfaceConnected(const std::vector<InterfaceEntry>& entries);

// Reads the machine's interfaces (getifaddrs) and applies the filter.
bool InternetGetConnectedState();

}  // namespace platform
