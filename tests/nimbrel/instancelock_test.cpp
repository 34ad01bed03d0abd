// The single-instance lock and the private runtime folder it lives in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/instancelock.h"
#include "platform/runtimedir.h"
#include "tests/support/temp_home.h"

namespace {

// Checks which folder is chosen for runtime files and that a lock file there keeps a second
// process out. The first test points XDG_RUNTIME_DIR and TMPDIR elsewhere for the whole process
// and sets them back at its end, as the second test looks for its lock file under XDG_RUNTIME_DIR.
// That variable must be set before either test runs.
TEST(RuntimeDirectory, PrivateXdgFolderElsePrivateFolderInTmp) {
  const std::string xdg = getenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(platform::GetRuntimeDirectory(), xdg);

  const char* oldTmp = getenv("TMPDIR");
  // Copied, since a later setenv may invalidate the string getenv returned.
  const std::string savedTmp = oldTmp != nullptr ? oldTmp : "";
  const std::string tmp = testsupport::MakeTempDir("tmp");
  setenv("TMPDIR", tmp.c_str(), 1);
  const std::string fallback = tmp + "/varnel-" + std::to_string(getuid());
  const std::string link = testsupport::TempRoot() + "/runtime-link";
  ASSERT_EQ(symlink(xdg.c_str(), link.c_str()), 0);
  const struct {
    const char* name;
    std::string xdg;
    mode_t mode;
  } rows[] = {
      {"symlink", link, 0700},
      {"open to others", testsupport::MakeTempDir("open"), 0777},
      {"relative", "runtime", 0700},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // chmod follows links, so in the symlink row the target keeps mode 0700 and the link itself is
    // the reason for refusal.
    chmod(row.xdg.c_str(), row.mode);
    setenv("XDG_RUNTIME_DIR", row.xdg.c_str(), 1);
    EXPECT_EQ(platform::GetRuntimeDirectory(), fallback);
  }
  struct stat info {};
  ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A fallback folder others could have planted is refused, not repaired.
  chmod(fallback.c_str(), 0755);
  EXPECT_EQ(platform::GetRuntimeDirectory(), "");
  // XDG_RUNTIME_DIR still holds the relative path of the last row, so both candidates are refused
  // and the lock has no folder to live in.
  platform::InstanceLock lock;
  EXPECT_EQ(lock.Acquire("PcGameNimbrel1"), platform::InstanceLock::Result::AccessDenied);
  if (oldTmp != nullptr) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstEnds) {
  platform::InstanceLock first;
  ASSERT_EQ(first.Acquire("PcGameNimbrel42"), platform::InstanceLock::Result::Acquired);
  struct stat info {};
  ASSERT_EQ(stat((std::string(getenv("XDG_RUNTIME_DIR")) + "/PcGameNimbrel42.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Another process sees it held; flock is per open file, so check from a child.
  auto childResult = [] {
    const pid_t pid = fork();
    if (pid == 0) {
      platform::InstanceLock other;
      // _exit ends the child without running the test program's exit handlers, and carries the
      // Result back as the exit status.
      _exit(static_cast<int>(other.Acquire("PcGameNimbrel42")));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return static_cast<platform::InstanceLock::Result>(WEXITSTATUS(status));
  };
  EXPECT_EQ(childResult(), platform::InstanceLock::Result::AlreadyHeld);
  first.Release();
  // The child's lock goes away with the child, so nothing stays held after this check.
  EXPECT_EQ(childResult(), platform::InstanceLock::Result::Acquired);

  // A name that would climb out of the runtime folder gets the same result as an unusable folder.
  platform::InstanceLock bad;
  EXPECT_EQ(bad.Acquire("../escape"), platform::InstanceLock::Result::AccessDenied);
}

}  // namespace
