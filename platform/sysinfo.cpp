// Network interfaces and DMI from sysfs, CPUID, uname and getrandom.
#include "platform/sysinfo.h"

#include <cpuid.h>
#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {
namespace {

// Reads machine facts from sysfs text files, CPUID, uname and the kernel's random source. The
// sysfs readers build paths from one root string, copied out under a mutex, so a new root affects
// later lookups only. Interfaces are read one by one, given a type and a trimmed address, then
// sorted, so the result does not depend on the folder's listing order.
std::mutex g_rootMutex;
std::string g_sysfsRoot = "/sys";

constexpr unsigned kArphrdEther = 1;
constexpr unsigned kArphrdLoopback = 772;
constexpr size_t kMaxAddressLength = 8;

bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  text = buffer.str();
  // sysfs values usually end in a newline, which would fail ReadNumber's end-of-text test.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return true;
}

bool ReadNumber(const std::string& path, long& number) {
  std::string text;
  if (!ReadText(path, text) || text.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow through errno, so it is cleared first; the end test then refuses
  // trailing text such as "12x".
  errno = 0;
  number = strtol(text.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == 0;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symlink counts even when its target is gone.
  return lstat(path.c_str(), &st) == 0;
}

// "aa:bb:cc:dd:ee:ff" -> bytes; stops at the first malformed pair.
std::vector<uint8_t> ParseAddress(const std::string& text) {
  std::vector<uint8_t> bytes;
  size_t i = 0;
  // "00:1a" gives 0x00 at i = 0, steps over the colon and gives 0x1a at i = 3. The bytes read
  // before a malformed pair are kept.
  while (i + 2 <= text.size()) {
    const std::string pair = text.substr(i, 2);
    if (!isxdigit(static_cast<unsigned char>(pair[0])) || !isxdigit(static_cast<unsigned char>(pair[1]))) break;
    bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
    i += 2;
    if (i < text.size() && text[i] != ':') break;
    ++i;
  }
  return bytes;
}

struct Candidate {
  AdapterInfo info;
  bool hasDevice;
  long ifindex;
};

}  // namespace

std::string SysfsRoot() {
  std::lock_guard<std::mutex> lock(g_rootMutex);
  return g_sysfsRoot;
}

void SetSysfsRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_rootMutex);
  g_sysfsRoot = root;
}

bool GetAdaptersInfo(std::vector<AdapterInfo>& adapters) {
  adapters.clear();
  const std::string netFolder = SysfsRoot() + "/class/net";
  DIR* dir = opendir(netFolder.c_str());
  if (dir == nullptr) return false;
  std::vector<Candidate> found;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string base = netFolder + "/" + name;
    long type = 0;
    long ifindex = 0;
    std::string addressText;
    // Plain files such as bonding_masters can also stand in this folder; they lack these entries
    // and are skipped.
    if (!ReadNumber(base + "/type", type) || !ReadNumber(base + "/ifindex", ifindex) ||
        !ReadText(base + "/address", addressText)) {
      continue;  // not an interface we can describe
    }
    Candidate candidate{{name, MIB_IF_TYPE_OTHER, ParseAddress(addressText)}, Exists(base + "/device"), ifindex};
    long addressLength = 0;
    // addr_len can only shorten the address. The sign test must come before the cast, which would
    // turn a negative value into a huge one.
    if (ReadNumber(base + "/addr_len", addressLength) && addressLength >= 0 &&
        static_cast<size_t>(addressLength) < candidate.info.address.size()) {
      candidate.info.address.resize(static_cast<size_t>(addressLength));
    }
    if (candidate.info.address.size() > kMaxAddressLength) candidate.info.address.resize(kMaxAddressLength);
    if (type == kArphrdEther) {
      const bool wireless = Exists(base + "/wireless") || Exists(base + "/phy80211");
      candidate.info.type = wireless ? IF_TYPE_IEEE80211 : MIB_IF_TYPE_ETHERNET;
    } else if (type == kArphrdLoopback) {
      candidate.info.type = MIB_IF_TYPE_LOOPBACK;
    }
    found.push_back(std::move(candidate));
  }
  closedir(dir);
  // A card with a device and ifindex 3 sorts before a bridge without one and ifindex 2; the name
  // settles equal indexes.
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.hasDevice != b.hasDevice) return a.hasDevice;
    if (a.ifindex != b.ifindex) return a.ifindex < b.ifindex;
    return a.info.name < b.info.name;
  });
  for (auto& candidate : found) adapters.push_back(std::move(candidate.info));
  return true;
}

std::string ReadDmiId(const std::string& name) {
  std::string text;
  if (!ReadText(SysfsRoot() + "/class/dmi/id/" + name, text)) return "";
  return text;
}

bool CpuIdLeaf1(uint32_t& eax, uint32_t& edx) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  eax = a;
  edx = d;
  return true;
}

bool KernelRelease(std::string& release) {
  struct utsname names {};
  if (uname(&names) != 0) return false;
  release = names.release;
  return true;
}

bool GetRandomBytes(void* buffer, size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    // getrandom may return fewer bytes than asked, so the loop goes on from `done`. After a
    // failure the buffer may be partly filled; size 0 succeeds without a call.
    const ssize_t n = getrandom(bytes + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform
