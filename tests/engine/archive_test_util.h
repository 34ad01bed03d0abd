// Helpers shared by the archive client tests: shell commands, the 7z tool,
// fixtures written through our own update path, and file inspection.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_client.h"
#include "archive/path_helpers.h"
#include "foundation/utils.h"
#include "tests/support/temp_home.h"

namespace archivetest {

struct CommandResult {
  int status = -1;
  std::string output;  // stdout and stderr
};

inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  result.status = pclose(pipe);
  return result;
}

// Runs the 7z tool (same codec as 7z.so) in a UTF-8 locale; fails the test on a non-zero exit.
inline std::string SevenZip(const std::string& arguments) {
  CommandResult r = RunCommand("LC_ALL=C.UTF-8 7z " + arguments);
  EXPECT_EQ(r.status, 0) << "7z " << arguments << "\n" << r.output;
  return r.output;
}

// Item paths as `7z l -slt` shows them.
inline std::vector<std::string> ListArchive(const std::string& archivePath) {
  std::string out = SevenZip("l -slt -ba '" + archivePath + "'");
  std::vector<std::string> paths;
  size_t pos = 0;
  while ((pos = out.find("Path = ", pos)) != std::string::npos) {
    size_t end = out.find('\n', pos);
    paths.push_back(out.substr(pos + 7, end - pos - 7));
    pos = end;
  }
  return paths;
}

inline std::wstring W(const std::string& utf8) { return Utf8ToUnicode(utf8); }

inline bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode;
}

// Loads 7z.so into the white-box copy of the client (the exports' copy is separate).
inline void LoadLibraryForFixtures() { ASSERT_TRUE(archive::InitializeLibrary()); }

// An item of our own update path: name as stored, content from a file we write.
struct FixtureItem {
  std::string name;
  std::string content;
  uint32_t mode = S_IFREG | 0644;  // stored as 7-Zip's Unix extension
  bool folder = false;
};

// Writes an archive with exactly these names (7-Zip's command refuses most of them).
inline void WriteFixture(const std::string& archivePath, const std::vector<FixtureItem>& fixtureItems) {
  LoadLibraryForFixtures();
  std::string contentDir = testsupport::MakeTempDir("fixture-content");
  std::vector<archive::ArchiveItem> items;
  int n = 0;
  for (const FixtureItem& f : fixtureItems) {
    archive::ArchiveItem item;
    item.name = W(f.name);
    std::string contentPath = contentDir + "/" + std::to_string(n++);
    if (f.folder) {
      item.attributes = archive::kAttrDirectory | archive::kAttrUnixExtension | ((S_IFDIR | (f.mode & 07777)) << 16);
    } else {
      ASSERT_TRUE(testsupport::WriteFile(contentPath, f.content));
      item.attributes = archive::kAttrArchive | archive::kAttrUnixExtension | (f.mode << 16);
      item.size = f.content.size();
    }
    item.fullPath = W(contentPath);
    timespec now{1700000000, 0};
    item.lastWriteTime = archive::FileTimeFromTimespec(now);
    item.lastAccessTime = item.lastWriteTime;
    items.push_back(item);
  }
  ASSERT_EQ(archive::WriteArchiveItems(W(archivePath), items, nullptr, 0, nullptr), 7);
}

}  // namespace archivetest
