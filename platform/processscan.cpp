#include "platform/processscan.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// readlink into a buffer that grows until the whole target fits.
std::string ReadLink(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

uint32_t FindProcess(const std::function<bool(const std::string& image)>& matches) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  uint32_t found = 0;
  while (const dirent* entry = readdir(proc)) {
    const char* name = entry->d_name;
    if (*name == '\0' || strspn(name, "0123456789") != strlen(name)) continue;
    std::string image = ReadLink(std::string("/proc/") + name + "/exe");
    if (image.empty()) continue;  // kernel threads, other users' processes
    const std::string deleted = " (deleted)";
    if (image.size() > deleted.size() && image.compare(image.size() - deleted.size(), deleted.size(), deleted) == 0) {
      image.resize(image.size() - deleted.size());
    }
    if (matches(image)) {
      found = static_cast<uint32_t>(strtoul(name, nullptr, 10));
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace platform
