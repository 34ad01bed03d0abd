/*
 * Points HOME and the XDG folders at a fresh temporary root, once per process, so that readers use
 * files of their own. The root is deleted at normal exit; an abort skips that and leaves it
 * behind.
 */
#include <sys/stat.h>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/fuzz/fuzz_targets.h"

namespace fuzz {

namespace {
std::string g_root;
void RemoveRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}
}  // namespace

void UsePrivateHome() {
  static const bool done = [] {
    setlocale(LC_CTYPE, "C.UTF-8");
    const char* tmp = getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so g_root then holds the real path.
    g_root = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnel-fuzz-XXXXXX";
    if (mkdtemp(g_root.data()) == nullptr) std::abort();
    atexit(RemoveRoot);
    const char* names[][2] = {
        {"HOME", "/home"}, {"XDG_CONFIG_HOME", "/config"}, {"XDG_DATA_HOME", "/data"}, {"XDG_RUNTIME_DIR", "/run"}};
    for (auto& name : names) {
      const std::string path = g_root + name[1];
      mkdir(path.c_str(), 0700);
      setenv(name[0], path.c_str(), 1);
    }
    return true;
  }();
  (void)done;
}

}  // namespace fuzz
