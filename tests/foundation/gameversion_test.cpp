/*
 * Checks how CGameCilentRuntime saves a game version and its DLC list to an ini file and reads
 * them back. Writing fills [COUNT], numbered [DLCn] sections and [GAME]; reading rebuilds the list
 * from the count and the numbers, whatever order the sections have in the file. The fixture gives
 * a test its own runtime and path but creates no file, so tests write one through the runtime or
 * place something there themselves.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "foundation/configfile.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/utils.h"
#include "tests/foundation/stdout_capture.h"
#include "tests/support/temp_home.h"

namespace {

using Dlc = CGameCilentRuntime::DlcEntry;

class GameVersionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = testsupport::MakeTempDir("game") + "/";
    m_path = m_folder + "varnelmtolvane_config.ini";
  }
  std::wstring Path() const { return Utf8ToUnicode(m_path); }

  CGameCilentRuntime m_runtime;
  std::string m_folder;
  std::string m_path;
};

TEST_F(GameVersionFile, PathJoinsTheFolderWithOneSlash) {
  EXPECT_EQ(CGameCilentRuntime::GameVersionIniPath(L"/g/"), L"/g/varnelmtolvane_config.ini");
  EXPECT_EQ(CGameCilentRuntime::GameVersionIniPath(L"/g"), L"/g/varnelmtolvane_config.ini");
}

// The file is in byte order, with DLC10 to DLC12 ahead of DLC2, while the list read back is in
// number order. With nine or fewer entries the two orders agree, so it takes ten to tell them
// apart.
TEST_F(GameVersionFile, TenOrMoreEntriesKeepTheirListOrder) {
  std::vector<Dlc> dlcs;
  for (int i = 1; i <= 12; ++i) dlcs.emplace_back("v" + std::to_string(i), "p" + std::to_string(i));
  m_runtime.SetDlcList(dlcs);
  m_runtime.WriteGameVersionIni(Path(), L"1.2.3");

  const std::string bytes = testsupport::ReadFile(m_path);
  EXPECT_EQ(bytes.find("[COUNT]\r\nDLCNUM=12\r\n[DLC1]\r\nproduct_id=p1\r\nversion=v1\r\n[DLC10]\r\n"), 0u);
  EXPECT_LT(bytes.find("[DLC12]"), bytes.find("[DLC2]"));
  EXPECT_NE(bytes.find("[DLC9]\r\nproduct_id=p9\r\nversion=v9\r\n[GAME]\r\ngameversion=1.2.3\r\n"), std::string::npos);

  CGameCilentRuntime other;
  std::wstring version;
  other.ReadGameVersionIni(version, Path());
  other.ReadGameVersionIni(version, Path());  // a second read replaces, never doubles
  EXPECT_EQ(version, L"1.2.3");
  EXPECT_EQ(other.DlcList(), dlcs);
}

TEST_F(GameVersionFile, CountDecidesTheEntries) {
  struct Row {
    const char* name;
    std::string file;
    size_t entries;
  };
  // The count decides, not the sections present: 3 with two sections gives a third, empty entry.
  // 2000000000 still fits a 32-bit int, so that row tests the cap of 1024 rather than a failed
  // conversion.
  const Row rows[] = {
      {"count above sections", "[COUNT]\r\nDLCNUM=3\r\n[DLC1]\r\nversion=a\r\n[DLC2]\r\nproduct_id=b\r\n", 3},
      {"negative count", "[COUNT]\r\nDLCNUM=-4\r\n[DLC1]\r\nversion=a\r\n", 0},
      {"count not a number", "[COUNT]\r\nDLCNUM=x\r\n[DLC1]\r\nversion=a\r\n", 0},
      {"no count", "[GAME]\r\ngameversion=1\r\n", 0},
      {"huge count is capped", "[COUNT]\r\nDLCNUM=2000000000\r\n", 1024},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::WriteFile(m_path, row.file);
    std::wstring version;
    StdoutCapture log;
    // One runtime serves all rows, so the three entries left by the first row must be gone when
    // the negative count gives 0.
    m_runtime.ReadGameVersionIni(version, Path());
    const std::string logText = log.Take();
    EXPECT_EQ(m_runtime.DlcList().size(), row.entries);
    if (row.entries == 1024) {
      EXPECT_NE(logText.find("capped at 1024"), std::string::npos);
    }
  }
  testsupport::WriteFile(m_path, rows[0].file);
  std::wstring version;
  m_runtime.ReadGameVersionIni(version, Path());
  EXPECT_EQ(m_runtime.DlcList(), (std::vector<Dlc>{{"a", ""}, {"", "b"}, {"", ""}}));

  unlink(m_path.c_str());
  // Version and list both hold old content here, so a missing file has to clear them rather than
  // leave them.
  version = L"stale";
  m_runtime.ReadGameVersionIni(version, Path());
  EXPECT_EQ(version, L"");
  EXPECT_TRUE(m_runtime.DlcList().empty());
}

TEST_F(GameVersionFile, ShorterListKeepsOldSectionsButReadsBackShort) {
  m_runtime.SetDlcList({{"1", "a"}, {"2", "b"}, {"3", "c"}});
  m_runtime.WriteGameVersionIni(Path(), L"1.0");
  // The second save leaves [DLC3] in the file, but the count drops to 2 and the reader stops
  // there. Code that reads the sections directly has to honour the count too.
  m_runtime.SetDlcList({{"1n", "an"}, {"2n", "bn"}});
  m_runtime.WriteGameVersionIni(Path(), L"1.0");

  CConfigFile file(Path());
  EXPECT_EQ(file.GetValue("COUNT", "DLCNUM"), "2");
  EXPECT_EQ(file.GetValue("DLC2", "version"), "2n");
  EXPECT_EQ(file.GetValue("DLC3", "version"), "3");
  std::wstring version;
  m_runtime.ReadGameVersionIni(version, Path());
  EXPECT_EQ(m_runtime.DlcList(), (std::vector<Dlc>{{"1n", "an"}, {"2n", "bn"}}));
}

TEST_F(GameVersionFile, EmptyVersionAndUnchangedContentWriteNothing) {
  m_runtime.WriteGameVersionIni(Path(), L"");
  EXPECT_NE(access(m_path.c_str(), F_OK), 0);

  m_runtime.SetDlcList({{"1", "a"}});
  m_runtime.WriteGameVersionIni(Path(), L"2.0");
  struct stat before {};
  ASSERT_EQ(stat(m_path.c_str(), &before), 0);
  const std::string bytes = testsupport::ReadFile(m_path);
  // Neither call may touch the file: an empty version is not saved even with a DLC list set, and
  // equal content is no change.
  m_runtime.WriteGameVersionIni(Path(), L"");
  m_runtime.WriteGameVersionIni(Path(), L"2.0");
  struct stat after {};
  ASSERT_EQ(stat(m_path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(testsupport::ReadFile(m_path), bytes);
}

// Runs fn on a thread and tells whether it returned within 3 s. A call still
// waiting on the FIFO at path is then let go by writers, so a regression
// fails instead of hanging.
bool ReturnsPromptly(const std::string& fifo, const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    fn();
    done = true;
  });
  // 300 waits of 10 ms make the 3 s. The result is taken before the loop below, which would
  // otherwise let a late return count as prompt.
  for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool returned = done;
  while (!done) {
    // A non-blocking open for writing fails while nobody reads the FIFO; otherwise it releases the
    // waiting reader, which sees end of file after the close. It is repeated because fn may open
    // the FIFO more than once.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  return returned;
}

// A FIFO put where the version file lies reads as no version, at once (the
// start-up reads it on the UI thread), and the next save puts a file there.
TEST_F(GameVersionFile, AFifoReadsAsNoVersionWithoutWaitingAndTheSaveReplacesIt) {
  ASSERT_EQ(mkfifo(m_path.c_str(), 0644), 0);
  std::wstring version = L"stale";
  EXPECT_TRUE(ReturnsPromptly(m_path, [&] { m_runtime.ReadGameVersionIni(version, Path()); }));
  EXPECT_EQ(version, L"");

  m_runtime.SetDlcList({});
  EXPECT_TRUE(ReturnsPromptly(m_path, [&] { m_runtime.WriteGameVersionIni(Path(), L"3.0"); }));
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link in its place would not pass as a regular
  // file.
  ASSERT_EQ(lstat(m_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  m_runtime.ReadGameVersionIni(version, Path());
  EXPECT_EQ(version, L"3.0");
}

}  // namespace
