/*
 * Pins down how CConfigFile parses, merges and saves ini files, by comparing whole section maps
 * and exact bytes on disk. A store's destructor saves recorded changes, so files are read back
 * after the inner block has closed, or after an explicit Save where the store must stay open.
 * Stores built without a path share the settings file, which is how the first merge test lets
 * several of them meet.
 */
#include "foundation/configfile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "foundation/utils.h"
#include "tests/foundation/stdout_capture.h"
#include "tests/support/temp_home.h"

namespace {

using Sections = std::map<std::string, CConfigFile::KeyMap>;

struct FileState {
  ino_t inode = 0;
  timespec mtime{};
  std::string bytes;
  mode_t mode = 0;
};

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    state.inode = info.st_ino;
    state.mtime = info.st_mtim;
    state.mode = info.st_mode & 07777;
  }
  state.bytes = testsupport::ReadFile(path);
  return state;
}

// Equal bytes alone would not prove that nothing was written. A replacement by rename gives a new
// inode, and a write in place moves the modification time, where two writes within one second
// differ in the nanoseconds.
void ExpectUnchanged(const FileState& before, const std::string& path) {
  const FileState after = StateOf(path);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
  EXPECT_EQ(after.bytes, before.bytes);
}

std::string NewIni(const std::string& bytes) {
  const std::string path = testsupport::MakeTempDir("ini") + "/test.ini";
  testsupport::WriteFile(path, bytes);
  return path;
}

TEST(ConfigFileRead, ParsesLinesByTheStoreRules) {
  struct Row {
    const char* name;
    std::string file;
    Sections expected;
  };
  const std::string g = "[GAME]\r\n";
  // The first equals sign after the key splits the line, so a==b gives key a with value =b. The
  // two-byte line a= vanishes, while ab= keeps an empty value. A header loses trailing blanks and
  // then its last byte, whatever that is: [GAME gives GAM, and [GAME] followed by 0xA0, which is
  // no blank, gives GAME] with the bracket kept.
  const Row rows[] = {
      {"value keeps later equals signs", g + "a=b=c\r\n", {{"GAME", {{"a", "b=c"}}}}},
      {"doubled equals after key belongs to value", g + "a==b\r\n", {{"GAME", {{"a", "=b"}}}}},
      {"leading equals skipped", g + "==k=v\r\n", {{"GAME", {{"k", "v"}}}}},
      {"line without equals is a key", g + "key\r\n", {{"GAME", {{"key", ""}}}}},
      {"missing value", g + "ab=\r\n", {{"GAME", {{"ab", ""}}}}},
      {"two-byte line skipped", g + "a=\r\n", {{"GAME", {}}}},
      {"blanks kept", g + " k = v \r\n", {{"GAME", {{" k ", " v "}}}}},
      {"double slash comment", g + "//x=1\r\n", {{"GAME", {}}}},
      {"single slash is a key", g + "/x=1\r\n", {{"GAME", {{"/x", "1"}}}}},
      {"semicolon is a key", g + ";x=1\r\n#y=2\r\n", {{"GAME", {{";x", "1"}, {"#y", "2"}}}}},
      {"blank-only line is a key", g + "   \r\n", {{"GAME", {{"   ", ""}}}}},
      {"only equals signs skipped", g + "====\r\n", {{"GAME", {}}}},
      {"value of one CR is empty", g + "k=\r\r\n", {{"GAME", {{"k", ""}}}}},
      {"LF-only lines and no final line end", "[G]\nk=v\nz=9", {{"G", {{"k", "v"}, {"z", "9"}}}}},
      {"last value wins", g + "k=1\r\nk=2\r\n", {{"GAME", {{"k", "2"}}}}},
      {"header with trailing blanks", "[GAME]  \t\r\nk=v\r\n", {{"GAME", {{"k", "v"}}}}},
      {"blanks inside brackets stay", "[ GAME ]\r\nk=v\r\n", {{" GAME ", {{"k", "v"}}}}},
      {"missing bracket drops the last byte", "[GAME\r\nk=v\r\n", {{"GAM", {{"k", "v"}}}}},
      {"repeated header replaces the section", "[A]\r\nx=1\r\n[A]\r\ny=2\r\n", {{"A", {{"y", "2"}}}}},
      {"byte-order mark skipped", "\xEF\xBB\xBF[GAME]\r\nk=v\r\n", {{"GAME", {{"k", "v"}}}}},
      {"header of only blanks skipped", "[GAME]\r\n[  \r\nk=v\r\n", {{"GAME", {{"k", "v"}}}}},
      {"key before first header dropped", "x=1\r\n[GAME]\r\nk=v\r\n", {{"GAME", {{"k", "v"}}}}},
      {"bytes from 0x80 are never blank",
       "[GAME]\xA0\r\n\xC3\xA9=\xE2\x82\xAC\r\n",
       {{"GAME]", {{"\xC3\xA9", "\xE2\x82\xAC"}}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CConfigFile store(Utf8ToUnicode(NewIni(row.file)));
    EXPECT_TRUE(store.IsLoaded());
    EXPECT_EQ(store.Sections(), row.expected);
  }
}

// Byte order puts DLC10 before DLC2, because '1' sorts below '2', and B before a. EMPTY gets no
// header since it holds no key, whereas looking up the absent product_id adds that key with an
// empty value, which the save then writes.
TEST(ConfigFileWrite, SortsBytewiseDropsEmptySectionsAndEndsLinesWithCrLf) {
  const std::string path = testsupport::MakeTempDir("ini") + "/v.ini";
  {
    CConfigFile store(Utf8ToUnicode(path));
    EXPECT_FALSE(store.IsLoaded());
    store.SetValue("GAME", "gameversion", "1.0");
    store.SetValue("DLC2", "version", "2");
    store.SetValue("DLC10", "version", "10");
    store.SetValue("DLC1", "version", "1");
    store.SetValue("COUNT", "DLCNUM", "3");
    store.SetValue("GAME", "a", "x");
    store.SetValue("GAME", "B", "");
    store.GetSection("EMPTY");
    store.GetValue("DLC1", "product_id");
  }
  EXPECT_EQ(testsupport::ReadFile(path),
            "[COUNT]\r\nDLCNUM=3\r\n[DLC1]\r\nproduct_id=\r\nversion=1\r\n[DLC10]\r\nversion=10\r\n"
            "[DLC2]\r\nversion=2\r\n[GAME]\r\nB=\r\na=x\r\ngameversion=1.0\r\n");
}

// Looking up an absent key does not count as a change, even if it adds the key in memory. The last
// store therefore leaves the file alone, although it asked for a missing key.
TEST(ConfigFileSettings, MissingFileIsCreatedEmptyAndGettersNeverWrite) {
  const std::string path = CConfigFile::SettingsFilePath();
  ASSERT_NE(path.find("/varnelmtolvane/default.conf"), std::string::npos);
  {
    CConfigFile store;
    EXPECT_EQ(store.GetLanguage(), "");
  }
  FileState state = StateOf(path);
  EXPECT_EQ(state.mode, 0600u);
  EXPECT_EQ(state.bytes, "");

  {
    CConfigFile store;
    store.SetLanguage("en");
  }
  state = StateOf(path);
  EXPECT_EQ(state.bytes, "[SETTING]\r\nlanguage=en\r\n");
  EXPECT_EQ(state.mode, 0600u);
  {
    CConfigFile store;
    EXPECT_EQ(store.GetLanguage(), "en");
    EXPECT_EQ(store.GetValue("NOPE", "missing"), "");
    store.SetLanguage("en");  // same value: no change recorded
  }
  ExpectUnchanged(state, path);
}

// A save applies the store's recorded changes to what the file holds now. Here first records just
// y=2, so the file ends with x=1, y=2 and shared=new; writing its whole map would bring back x=0
// and shared=old.
TEST(ConfigFileMerge, ChangesOfOtherStoresSurvive) {
  {
    CConfigFile seed;
    seed.SetValue("S", "x", "0");
    seed.SetValue("S", "shared", "old");
  }
  CConfigFile first;  // reads x=0, shared=old
  {
    CConfigFile second;
    second.SetValue("S", "x", "1");
    second.SetValue("S", "shared", "new");
  }
  first.SetValue("S", "y", "2");
  first.SetValue("S", "shared", "old");  // the value it read: not a change
  // Saved explicitly because first is still alive when check reads the file; its destructor would
  // come too late.
  EXPECT_TRUE(first.Save(""));
  CConfigFile check;
  EXPECT_EQ(check.GetValue("S", "x"), "1");
  EXPECT_EQ(check.GetValue("S", "y"), "2");
  EXPECT_EQ(check.GetValue("S", "shared"), "new");
}

// The stray x=1 ahead of the first header turns merging off: the store writes its own map, so b=2
// from the other writer is lost. x=1 goes as well, since parsing dropped it.
TEST(ConfigFileMerge, KeyBeforeFirstHeaderMakesTheSaveWriteWhole) {
  const std::string path = NewIni("x=1\r\n[GAME]\r\na=1\r\n");
  CConfigFile store(Utf8ToUnicode(path));
  testsupport::WriteFile(path, "x=1\r\n[GAME]\r\na=1\r\nb=2\r\n");  // another writer, same stray line
  store.SetValue("GAME", "c", "3");
  EXPECT_TRUE(store.Save(""));
  EXPECT_EQ(testsupport::ReadFile(path), "[GAME]\r\na=1\r\nc=3\r\n");
}

// Two processes add 200 keys each and four threads 100 each, so both sections end with 400. A
// fresh store per key makes each step a complete load and save; if these were not exclusive across
// threads and processes, one would overwrite another's key.
TEST(ConfigFileMerge, ConcurrentThreadsAndProcessesLoseNoKey) {
  const std::string path = testsupport::MakeTempDir("ini") + "/shared.ini";
  testsupport::WriteFile(path, "");
  const std::wstring widePath = Utf8ToUnicode(path);

  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    // Forked before the threads start, because a child copies the calling thread alone and could
    // inherit a lock held by another.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 200; ++i) {
        CConfigFile store(widePath);
        store.SetValue("P", "p" + std::to_string(p) + "_" + std::to_string(i), "v");
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &widePath] {
      for (int i = 0; i < 100; ++i) {
        CConfigFile store(widePath);
        store.SetValue("T", "t" + std::to_string(t) + "_" + std::to_string(i), "v");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  CConfigFile check(widePath);
  EXPECT_EQ(check.GetSection("T").size(), 400u);
  EXPECT_EQ(check.GetSection("P").size(), 400u);
}

TEST(ConfigFileSave, FailedWriteKeepsTheOldFileAndReportsIt) {
  const std::string folder = testsupport::MakeTempDir("blocked");
  const std::string path = folder + "/settings.ini";
  const std::string oldBytes = "[GAME]\r\nk=old\r\n";
  testsupport::WriteFile(path, oldBytes);

  {  // the folder is replaced by a regular file while the store is open
    CConfigFile store(Utf8ToUnicode(path));
    // With a regular file in place of the folder, the path cannot be resolved. This stops root
    // too, whom permissions would not.
    ASSERT_EQ(rename(folder.c_str(), (folder + ".away").c_str()), 0);
    testsupport::WriteFile(folder, "not a folder");
    store.SetValue("GAME", "k", "new");
    StdoutCapture log;
    EXPECT_FALSE(store.Save(""));
    EXPECT_NE(log.Take().find(path), std::string::npos);
    ASSERT_EQ(unlink(folder.c_str()), 0);
    // The folder is back before the store is destroyed, so the byte check after the block also
    // shows that the destructor does not retry the failed save.
    ASSERT_EQ(rename((folder + ".away").c_str(), folder.c_str()), 0);
  }
  EXPECT_EQ(testsupport::ReadFile(path), oldBytes);

  {  // the file-size limit cuts the write part-way
    CConfigFile store(Utf8ToUnicode(path));
    store.SetValue("GAME", "big", std::string(64 * 1024, 'x'));
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write past 4096 bytes fail with an
    // error that Save can report.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    StdoutCapture log;
    const bool saved_ok = store.Save("");
    // Limit and handler are restored before the expectations run, so that the runner's own output
    // is not cut.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved_ok);
    EXPECT_NE(log.Take().find(path), std::string::npos);
  }
  EXPECT_EQ(testsupport::ReadFile(path), oldBytes);
}

TEST(ConfigFileSetValue, RefusesLineBreaksAndNul) {
  const std::string path = NewIni("[GAME]\r\nk=old\r\n");
  const FileState before = StateOf(path);
  const std::string nul("\0", 1);
  struct Row {
    const char* name;
    std::string section, key, value;
  };
  const Row rows[] = {
      {"CR in value", "GAME", "k", "a\rb"},           {"LF in value", "GAME", "k", "a\nb"},
      {"NUL in value", "GAME", "k", "a" + nul + "b"}, {"LF in key", "GAME", "k\nx", "v"},
      {"CR in section", "GA\rME", "k", "v"},
  };
  {
    CConfigFile store(Utf8ToUnicode(path));
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      StdoutCapture log;
      EXPECT_FALSE(store.SetValue(row.section, row.key, row.value));
      const std::string line = log.Take();
      EXPECT_NE(line.find("GA"), std::string::npos);
      // a?b is how the first rows' values would look with the control byte masked. The log may
      // name the section, but must not show the value even in that form.
      EXPECT_EQ(line.find("a?b"), std::string::npos);
      EXPECT_EQ(store.GetValue("GAME", "k"), "old");
    }
  }
  ExpectUnchanged(before, path);
}

}  // namespace
