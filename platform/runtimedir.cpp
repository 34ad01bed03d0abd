// Runtime folder: XDG_RUNTIME_DIR, else a private folder in the temporary folder.
#include "platform/runtimedir.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace platform {

// Tests candidates in turn: the folder named by the environment if it passes the ownership and
// mode check, else one named after the uid, which takes the same check once it exists. lstat makes
// a symlink count as a link, so it fails the folder test.
bool IsPrivateFolder(const std::string& folder) {
  struct stat info {};
  if (folder.empty() || folder[0] != '/' || lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

std::string GetRuntimeDirectory() {
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && *xdg != '\0') {
    std::string folder(xdg);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (IsPrivateFolder(folder)) return folder;
  }
  const char* tmp = getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string folder = base + "/varnel-" + std::to_string(getuid());
  // An existing folder is no error yet: others can create names in a shared temporary folder, so
  // the check below decides.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  return IsPrivateFolder(folder) ? folder : "";
}

}  // namespace platform
