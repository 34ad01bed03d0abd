#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "foundation/utils.h"
#include "foundation/versionrecord.h"
#include "platform/files.h"
#include "platform/folderpicker.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const std::string& s) { return Utf8ToUnicode(s); }

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs the body in another current folder and comes back.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : m_old(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(m_old); }

 private:
  fs::path m_old;
};

TEST(ProgramPaths, ExePathAndItsFolder) {
  const std::wstring& path = GetExePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.substr(path.rfind(L'/') + 1), L"foundation_tests");
  const std::wstring& folder = GetExeDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), L'/');
  EXPECT_EQ(path.compare(0, folder.size(), folder), 0);
  EXPECT_TRUE(IsDirectoryExist(folder));
  EXPECT_EQ(&GetExePath(), &path);  // cached, same text every call
}

TEST(Documents, FollowsUserDirsAndCreatesPrivateSubFolders) {
  const std::string home = testsupport::TempHome();
  EXPECT_EQ(GetDocumentsFolder(), W(home + "/Documents"));

  const std::string config = std::string(getenv("XDG_CONFIG_HOME"));
  ASSERT_TRUE(testsupport::WriteFile(
      config + "/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs/\"\n"));
  EXPECT_EQ(GetDocumentsFolder(), W(home + "/Docs"));  // read again at every call

  const std::wstring sub = GetDocumentsSubFolder(L"/varnelmtolvane/DATA/");
  EXPECT_EQ(sub, W(home + "/Docs/varnelmtolvane/DATA/"));
  struct stat st;
  ASSERT_EQ(stat((home + "/Docs/varnelmtolvane/DATA").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string elsewhere = testsupport::MakeTempDir("absdocs");
  ASSERT_TRUE(testsupport::WriteFile(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + elsewhere + "\"\n"));
  EXPECT_EQ(GetDocumentsFolder(), W(elsewhere));

  // A relative value is not a folder: back to $HOME/Documents.
  ASSERT_TRUE(testsupport::WriteFile(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"Docs\"\n"));
  EXPECT_EQ(GetDocumentsFolder(), W(home + "/Documents"));

  // A file where Documents should be: the path still comes back, nothing is made.
  ASSERT_TRUE(testsupport::WriteFile(home + "/Documents", "x"));
  EXPECT_EQ(GetDocumentsSubFolder(L"/app/"), W(home + "/Documents/app/"));
  EXPECT_FALSE(IsDir(home + "/Documents/app"));
}

TEST(PathText, TrimTrailingPathSeparators) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"/", L"/"},   {L"//", L"/"},          {L"a//", L"a"},     {L"a\\", L"a"},  {L"", L""},
      {L"\\\\", L""}, {L"/a/b/\\/", L"/a/b"}, {L"/a/b", L"/a/b"}, {L"c:/", L"c:"}, {L"a\\b", L"a\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(UnicodeToUtf8(c.first));
    EXPECT_EQ(TrimTrailingPathSeparators(c.first), c.second);
  }
}

TEST(Folders, IsDirectoryExistAndFileTests) {
  const std::string dir = testsupport::MakeTempDir("d");
  const std::string file = dir + "/f.bin";
  ASSERT_TRUE(testsupport::WriteFile(file, std::string(1234, 'x')));
  EXPECT_FALSE(IsDirectoryExist(L""));
  EXPECT_TRUE(IsDirectoryExist(L"/"));
  EXPECT_TRUE(IsDirectoryExist(W(dir)));
  EXPECT_TRUE(IsDirectoryExist(W(dir + "/")));
  EXPECT_FALSE(IsDirectoryExist(W(file)));
  EXPECT_FALSE(IsDirectoryExist(W(dir + "/missing")));

  EXPECT_TRUE(IsFileReadable(W(file)));
  EXPECT_FALSE(IsFileReadable(W(dir)));
  EXPECT_FALSE(IsFileReadable(W(dir + "/missing")));
  EXPECT_EQ(GetFileSize64(W(file)), 1234.0);
  EXPECT_EQ(GetFileSize64(W(dir)), 0.0);
  EXPECT_EQ(GetFileSize64(W(dir + "/missing")), 0.0);
  const std::string named = dir + "/\xE4\xB8\xAD\xE6\x96\x87.txt";
  ASSERT_TRUE(testsupport::WriteFile(named, ""));
  EXPECT_TRUE(IsFileReadable(L"" + W(dir) + L"/\u4E2D\u6587.txt"));
}

TEST(Folders, CreateMultiLevelDirectory) {
  const std::string root = testsupport::MakeTempDir("mk");
  {
    InFolder here(root);
    // Relative, first part missing: nothing is made.
    EXPECT_FALSE(CreateMultiLevelDirectory(L"first/second"));
    EXPECT_FALSE(CreateMultiLevelDirectory(L"single"));
    EXPECT_TRUE(fs::is_empty(root));
    // Relative with an existing first part works below it.
    ASSERT_TRUE(IsDir(root) && fs::create_directory(root + "/have"));
    EXPECT_TRUE(CreateMultiLevelDirectory(L"have/x/y"));
    EXPECT_TRUE(IsDir(root + "/have/x/y"));
  }
  // One missing level: exactly one folder made.
  EXPECT_TRUE(CreateMultiLevelDirectory(W(root + "/one")));
  EXPECT_TRUE(IsDir(root + "/one"));
  EXPECT_TRUE(fs::is_empty(root + "/one"));
  // Deep, with a trailing separator, and again when it exists.
  EXPECT_TRUE(CreateMultiLevelDirectory(W(root + "/a/b/c/")));
  EXPECT_TRUE(IsDir(root + "/a/b/c"));
  EXPECT_TRUE(CreateMultiLevelDirectory(W(root + "/a/b/c")));
  // A file where a folder is expected (fails for root too).
  ASSERT_TRUE(testsupport::WriteFile(root + "/file", "x"));
  EXPECT_FALSE(CreateMultiLevelDirectory(W(root + "/file/sub/deeper")));
  EXPECT_FALSE(CreateMultiLevelDirectory(L""));
  // The upward walk of an absolute path stops at "/": the whole chain is made.
  EXPECT_TRUE(CreateMultiLevelDirectory(L"/"));
}

// The shared folder-tree function: each level it makes gets the caller's mode
// (less the umask); levels that exist keep theirs.
TEST(Folders, MakeFolderTreeGivesItsModeOnlyToTheLevelsItMakes) {
  const std::string root = testsupport::MakeTempDir("tree");
  ASSERT_EQ(chmod(root.c_str(), 0751), 0);
  const auto modeOf = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  };
  const mode_t oldMask = umask(022);
  EXPECT_TRUE(platform::MakeFolderTree(root + "/a/b", 0700));
  EXPECT_TRUE(platform::MakeFolderTree(root + "/a/c//d/", 0777));
  umask(oldMask);
  EXPECT_EQ(modeOf(root), 0751u);
  EXPECT_EQ(modeOf(root + "/a"), 0700u);
  EXPECT_EQ(modeOf(root + "/a/b"), 0700u);
  EXPECT_EQ(modeOf(root + "/a/c"), 0755u);
  EXPECT_EQ(modeOf(root + "/a/c/d"), 0755u);
  {
    InFolder here(root);
    EXPECT_TRUE(platform::MakeFolderTree("relative/x", 0700));
  }
  EXPECT_TRUE(IsDir(root + "/relative/x"));

  errno = 0;
  EXPECT_FALSE(platform::MakeFolderTree("", 0700));
  EXPECT_EQ(errno, ENOENT);
  ASSERT_TRUE(testsupport::WriteFile(root + "/file", "x"));
  errno = 0;
  EXPECT_FALSE(platform::MakeFolderTree(root + "/file/sub", 0700));
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(Folders, ConcurrentCreatorsOfOneTreeBothSucceed) {
  for (int round = 0; round < 20; ++round) {
    const std::string root = testsupport::MakeTempDir("race");
    const std::wstring deep = W(root + "/p/q/r/s/t/u");
    std::atomic<int> ready{0};
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        ++ready;
        while (ready.load() < 4) {
        }
        if (CreateMultiLevelDirectory(deep)) ++succeeded;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(succeeded.load(), 4) << "round " << round;
    EXPECT_TRUE(IsDir(root + "/p/q/r/s/t/u"));
  }
}

TEST(Files, ForceDeleteFileIsTrueOnlyWhenNothingIsLeft) {
  const std::string dir = testsupport::MakeTempDir("del");
  EXPECT_TRUE(ForceDeleteFile(W(dir + "/missing")));

  const std::string file = dir + "/file";
  ASSERT_TRUE(testsupport::WriteFile(file, "x"));
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_TRUE(ForceDeleteFile(W(file)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));

  // An unreadable file is still deleted, not reported deleted while present.
  ASSERT_TRUE(testsupport::WriteFile(file, "x"));
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  EXPECT_TRUE(ForceDeleteFile(W(file)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));

  const std::string dangling = dir + "/dangling";
  fs::create_symlink(dir + "/nowhere", dangling);
  EXPECT_TRUE(ForceDeleteFile(W(dangling)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));

  const std::string folder = dir + "/folder";
  fs::create_directory(folder);
  EXPECT_FALSE(ForceDeleteFile(W(folder)));
  EXPECT_TRUE(IsDir(folder));
}

TEST(Files, ForceDeleteFileInAFolderTheUserCannotWriteIsFalse) {
  // Runs in a child that gives up root, so the refusal is real in CI too.
  const std::string dir = testsupport::MakeTempDir("locked");
  const std::string file = dir + "/file";
  ASSERT_TRUE(testsupport::WriteFile(file, "x"));
  if (geteuid() == 0) {
    // The child needs to reach the folder: open the path down to it for others.
    // Only inside this test's own tree: never loosen folders above it.
    for (fs::path p = dir; p.string().size() >= testsupport::TempRoot().size(); p = p.parent_path()) {
      struct stat st;
      if (stat(p.c_str(), &st) == 0 && (st.st_mode & 0001) == 0) chmod(p.c_str(), (st.st_mode & 07777) | 0001);
    }
  }
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    _exit(ForceDeleteFile(W(file)) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(dir.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported deleted, 3: could not drop root";
  EXPECT_TRUE(fs::exists(file));
}

TEST(DiskSpace, FreeBytesBecomeMebibytesAndGibibytes) {
  double m = -7;
  EXPECT_FLOAT_EQ(DiskFreeBytesToGB(1536ull << 20, m), 1.5f);
  EXPECT_EQ(m, 1536.0);
  EXPECT_FLOAT_EQ(DiskFreeBytesToGB((1536ull << 20) + 1048575, m), 1.5f);
  EXPECT_EQ(m, 1536.0);  // whole MiB, rounded down
  EXPECT_FLOAT_EQ(DiskFreeBytesToGB(0, m), 0.0f);
  EXPECT_EQ(m, 0.0);
  EXPECT_FLOAT_EQ(DiskFreeBytesToGB(5ull << 40, m), 5120.0f);
  EXPECT_EQ(m, 5.0 * 1024 * 1024);

  double live = -7;
  const float gb = GetDiskFreeSpaceGB(W(testsupport::TempRoot()), live);
  EXPECT_GE(gb, 0.0f);
  EXPECT_GE(live, 0.0);
  EXPECT_NEAR(gb, live / 1024, 0.01);
  double untouched = -7;
  EXPECT_EQ(GetDiskFreeSpaceGB(W(testsupport::TempRoot() + "/missing/x"), untouched), -1.0f);
  EXPECT_EQ(untouched, -7);
}

std::string LittleEndian(const std::vector<uint32_t>& words) {
  std::string out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
  }
  return out;
}

TEST(FileVersion, ReadsTheEmbeddedRecord) {
  const std::string dir = testsupport::MakeTempDir("ver");
  const std::vector<uint32_t> record = {0xFEEF04BDu,
                                        0x00010000u,
                                        (2u << 16) | 12u,
                                        (345u << 16) | 6789u,
                                        (2u << 16) | 12u,
                                        (345u << 16) | 6789u,
                                        0x3Fu,
                                        0,
                                        0x40004u,
                                        1,
                                        0,
                                        0,
                                        0};
  struct Case {
    const char* name;
    std::string bytes;
    const wchar_t* expected;
  };
  std::vector<uint32_t> wrongStruct = record;
  wrongStruct[1] = 0x00020000u;
  const Case cases[] = {
      {"aligned after junk", std::string(4096, '\x90') + LittleEndian(record) + "tail", L"2.12.345.6789"},
      {"unaligned only", std::string(2, '\x90') + LittleEndian(record) + std::string(64, '\0'), L""},
      {"wrong structure version", LittleEndian(wrongStruct) + std::string(64, '\0'), L""},
      {"cut short", LittleEndian(record).substr(0, 40), L""},
      {"empty", "", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    ASSERT_TRUE(testsupport::WriteFile(path, c.bytes));
    EXPECT_EQ(GetFileVersionString(W(path)), c.expected);
  }
  EXPECT_EQ(GetFileVersionString(W(dir + "/missing")), L"");
  EXPECT_EQ(GetFileVersionString(W(dir)), L"");
}

TEST(FileVersion, ProgramCarriesItsEmbeddedVersion) {
  EXPECT_EQ(GetFileVersionString(W(VARNEL_VERSION_PROBE)), L"1.6.0.0");
}

TEST(FolderPicker, ShapesTheChosenPath) {
  platform::ScriptedFolderPicker picker;
  platform::FolderPicker* previous = platform::SetFolderPicker(&picker);
  struct Case {
    bool cancel;
    const wchar_t* chosen;
    const wchar_t* sub;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {true, L"", L"varnelmtolvane Game", L""},
      {false, L"", L"varnelmtolvane Game", L""},  // an item without a file-system path
      {false, L"/games", L"varnelmtolvane Game", L"/games/varnelmtolvane Game/"},
      {false, L"/games/", L"varnelmtolvane Game", L"/games/varnelmtolvane Game/"},
      {false, L"/games/", L"", L"/games"},
      {false, L"/games//", L"", L"/games/"},  // only one separator goes
      {false, L"/", L"", L"/"},
      {false, L"/", L"sub", L"/sub/"},
  };
  int owner = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(UnicodeToUtf8(c.chosen));
    if (c.cancel) {
      picker.QueueCancel();
    } else {
      picker.QueueChoice(c.chosen);
    }
    EXPECT_EQ(BrowseForFolder(&owner, L"SELECT_INSTALL_PATH", L"/start", c.sub), c.expected);
  }
  const auto requests = picker.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].owner, &owner);
  EXPECT_EQ(requests[0].title, L"SELECT_INSTALL_PATH");
  EXPECT_EQ(requests[0].initialFolder, L"/start");
  EXPECT_TRUE(requests[0].fileSystemOnly);

  platform::SetFolderPicker(nullptr);
  EXPECT_EQ(BrowseForFolder(nullptr, L"t", L"", L"sub"), L"");  // no dialog: a cancel
  platform::SetFolderPicker(previous);
}

}  // namespace
