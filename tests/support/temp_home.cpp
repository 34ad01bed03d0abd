/*
 * Gives each test its own directory tree through a GoogleTest listener and offers file helpers
 * that work inside it. The listener creates the tree and points the environment at it before a
 * test body runs, then deletes it afterwards. The current root and a folder counter are
 * process-wide globals without locking, shared by the listener and MakeTempDir.
 */
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace testsupport {
namespace {

std::string g_root;
int g_dirCounter = 0;

class TempHomeListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    std::string pattern = (fs::temp_directory_path() / "varnel-test-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so pattern then holds the real path. Aborting on
    // failure keeps tests from running against the user's own folders.
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    g_root = pattern;
    g_dirCounter = 0;
    const char* names[][2] = {{"HOME", "home"},
                              {"XDG_CONFIG_HOME", "config"},
                              {"XDG_DATA_HOME", "data"},
                              {"XDG_RUNTIME_DIR", "runtime"},
                              {"XDG_CACHE_HOME", "cache"},
                              {"XDG_STATE_HOME", "state"}};
    for (auto& n : names) {
      fs::path p = fs::path(g_root) / n[1];
      fs::create_directories(p);
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
      setenv(n[0], p.c_str(), 1);
    }
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (!g_root.empty()) {
      std::error_code ec;
      // Tests may leave read-only folders behind; open them up before removal.
      for (auto it = fs::recursive_directory_iterator(g_root, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        // Symlinks are skipped because changing permissions would follow them out of the tree. A
        // directory is visited before the iterator descends, so the added rights let the next
        // increment enter it.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
          fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
      }
      fs::remove_all(g_root, ec);
      g_root.clear();
    }
  }
};

}  // namespace

const std::string& TempRoot() { return g_root; }

std::string TempHome() { return g_root + "/home"; }

std::string MakeTempDir(const std::string& hint) {
  // The first MakeTempDir("sysfs") of a test gives <root>/sysfs-1. Outside a test the system temp
  // folder is used, and OnTestEnd does not remove that folder.
  fs::path p = fs::path(g_root.empty() ? fs::temp_directory_path().string() : g_root) /
               (hint + "-" + std::to_string(++g_dirCounter));
  fs::create_directories(p);
  return p.string();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// GoogleTest takes ownership of the listener.
void InstallTempHomeListener() { ::testing::UnitTest::GetInstance()->listeners().Append(new TempHomeListener); }

}  // namespace testsupport
