// Stand-ins for the system information the machine identifiers read:
// GetAdaptersInfo (network interfaces under <sysfs>/class/net), the WMI
// base-board and product classes (<sysfs>/class/dmi/id), CPUID, the kernel
// version (uname) and the GUID generator's randomness (getrandom).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Interface types as Windows numbers them.
constexpr uint32_t MIB_IF_TYPE_OTHER = 1;
constexpr uint32_t MIB_IF_TYPE_ETHERNET = 6;
constexpr uint32_t MIB_IF_TYPE_LOOPBACK = 24;
constexpr uint32_t IF_TYPE_IEEE80211 = 71;

struct AdapterInfo {
  std::string name;
  uint32_t type = MIB_IF_TYPE_OTHER;
  std::vector<uint8_t> address;  // addr_len bytes, at most 8 as Windows keeps
};

// The sysfs root, "/sys" unless a test points it at a fixture.
std::string SysfsRoot();
void SetSysfsRoot(const std::string& root);

// Interfaces backed by a device first, then virtual ones, each group in
// ifindex order, so bridges and veth pairs never come before the real card.
// Ethernet means ARPHRD_ETHER without a wireless/ or phy80211 entry.
// False when the interface list cannot be read.
bool GetAdaptersInfo(std::vector<AdapterInfo>& adapters);

// <sysfs>/class/dmi/id/<name> without trailing whitespace; "" when unreadable
// (board_serial and product_uuid are root-only on most systems).
std::string ReadDmiId(const std::string& name);

// EAX and EDX of CPUID leaf 1; false when the processor has no such leaf.
bool CpuIdLeaf1(uint32_t& eax, uint32_t& edx);

// uname's release text; false when uname fails.
bool KernelRelease(std::string& release);

// Fills the buffer from the kernel's random source; false on failure.
bool GetRandomBytes(void* buffer, size_t size);

}  // namespace platform
