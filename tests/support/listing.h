// Listings tests look at: the names in a folder and this process's open
// descriptors. Header-only, so small probe programs use it without the kit.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

// The names in a folder, sorted, never "." or ".."; names starting with a dot
// only when includeHidden. Empty when the folder cannot be read.
inline std::vector<std::string> ListFolder(const std::string& folder, bool includeHidden = false) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || (!includeHidden && name[0] == '.')) continue;
      names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The descriptors open in this process, in the order /proc lists them (the
// listing's own left out).
inline std::vector<int> OpenFds() {
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) continue;
      fds.push_back(atoi(entry->d_name));
    }
    closedir(dir);
  }
  return fds;
}

}  // namespace testsupport
