// Machine identifiers over the platform's system information and the registry.
#include "foundation/machineid.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/registry.h"
#include "foundation/utils.h"
#include "platform/sysinfo.h"

namespace {

// Held for the whole of GetMacAddress, because the kept text is cleared and rebuilt digit by digit
// and another thread must not read it half done.
std::mutex g_macMutex;
std::wstring g_keptMacAddress;

// A new id that could not be stored is reused for the rest of the process, so
// one run reports one id; the next run tries to store one again.
std::mutex g_deviceIdMutex;
// Maps the registry key to its id, so two keys never share one; guarded by g_deviceIdMutex.
std::map<std::wstring, std::wstring> g_unstoredDeviceIds;

std::wstring DmiValue(const char* name) { return Utf8ToUnicode(platform::ReadDmiId(name)); }

}  // namespace

std::wstring GetMacAddress() {
  std::lock_guard<std::mutex> lock(g_macMutex);
  std::vector<platform::AdapterInfo> adapters;
  // A failed query answers with the address kept from an earlier call, or an empty text if there
  // was none.
  if (!platform::GetAdaptersInfo(adapters)) return g_keptMacAddress;
  for (const auto& adapter : adapters) {
    if (adapter.type != platform::MIB_IF_TYPE_ETHERNET) continue;
    // Cleared only once an Ethernet adapter is found, so a list without one leaves the earlier
    // answer in place.
    g_keptMacAddress.clear();
    for (const uint8_t byte : adapter.address) g_keptMacAddress += FormatWString(L"%02X", byte);
    // An all-zero address does not end the search: with 000000000000 followed by 0A1B2C3D4E5F the
    // second one is kept. The size test comes first, so an address shorter than six bytes is taken
    // as it is.
    if (g_keptMacAddress.size() < 12 || g_keptMacAddress.compare(0, 12, L"000000000000") != 0) break;
  }
  return g_keptMacAddress;
}

std::wstring GetBaseBoardSerial() { return DmiValue("board_serial"); }

std::wstring GetSystemProductUuid() {
  std::wstring uuid = DmiValue("product_uuid");
  for (auto& c : uuid) {
    // Changes ASCII letters only, so the result does not depend on the locale.
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return uuid;
}

std::wstring GetCpuIdString() {
  uint32_t eax = 0;
  uint32_t edx = 0;
  platform::CpuIdLeaf1(eax, edx);
  // EDX comes first although EAX is the first argument above: EDX 0x0FEBFBFF and EAX 0x000906EA
  // give "0FEBFBFF000906EA".
  return FormatWString(L"%08X%08X", edx, eax);
}

std::wstring SystemVersionFromRelease(const std::string& release) {
  int parts[4] = {0, 0, 0, 0};
  int count = 0;
  for (size_t i = 0; i < release.size() && count < 4;) {
    if (!isdigit(static_cast<unsigned char>(release[i]))) {
      ++i;
      continue;
    }
    long long number = 0;
    for (; i < release.size() && isdigit(static_cast<unsigned char>(release[i])); ++i) {
      // Clamping at each digit keeps the next multiplication by ten within long long, however long
      // the run is, and makes the later cast to int lossless.
      number = std::min<long long>(number * 10 + (release[i] - '0'), INT_MAX);
    }
    parts[count++] = static_cast<int>(number);
  }
  if (count == 0) return L"";
  return FormatWString(L"%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
}

std::wstring GetSystemVersion() {
  std::string release;
  if (!platform::KernelRelease(release)) return L"";
  return SystemVersionFromRelease(release);
}

std::string CreateGuidString() {
  uint8_t bytes[16] = {};
  if (!platform::GetRandomBytes(bytes, sizeof bytes)) return "";
  // The bytes are joined high byte first, so the text shows them in array order. The casts come
  // before the shifts because a promoted int could overflow at 24 bits.
  const uint32_t data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  const unsigned data2 = static_cast<unsigned>(bytes[4] << 8 | bytes[5]);
  // Version 4 in the high nibble of the third field, variant 10xx in the first byte of the fourth.
  const unsigned data3 = static_cast<unsigned>(((bytes[6] & 0x0F) | 0x40) << 8 | bytes[7]);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return FormatString("%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", data1, data2, data3, bytes[8], bytes[9],
                      bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
}

std::wstring GetDeviceId(const std::wstring& key) {
  CRegistry registry;
  std::wstring id;
  uint32_t type = 0;
  if (registry.ReadString(key, L"UDID2", id, type) == 0) return id;

  std::lock_guard<std::mutex> lock(g_deviceIdMutex);
  auto kept = g_unstoredDeviceIds.find(key);
  // An id kept from a failed store is tried again before a new one is made, so later calls for the
  // key repeat the same id.
  id = kept != g_unstoredDeviceIds.end() ? kept->second : Utf8ToUnicode(CreateGuidString());
  if (registry.WriteString(key, L"UDID2", id) == 0) {
    // Once stored, the registry answers the next call and the copy is no longer needed.
    g_unstoredDeviceIds.erase(key);
  } else {
    g_unstoredDeviceIds[key] = id;
  }
  return id;
}

void ResetMachineIdCaches() {
  {
    // The inner scope releases this lock before the next one is taken, so the two mutexes are
    // never held together.
    std::lock_guard<std::mutex> lock(g_macMutex);
    g_keptMacAddress.clear();
  }
  std::lock_guard<std::mutex> lock(g_deviceIdMutex);
  g_unstoredDeviceIds.clear();
}
