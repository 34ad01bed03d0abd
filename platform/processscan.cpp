// The running processes through /proc (see processscan.h).
#include "platform/processscan.h"

#include "platform/files.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

// Scans /proc for entries with all-digit names, resolves the exe link of each and hands the path
// to the caller's matcher, stopping at the first one accepted. Zero also stands for a /proc that
// cannot be opened.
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
    // "/opt/a (deleted)" becomes "/opt/a"; the strict size test keeps the result from becoming
    // empty.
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
