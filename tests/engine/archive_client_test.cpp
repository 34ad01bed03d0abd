// The archive client's exports against the real 7z.so, with fixtures made by
// the 7z tool (same codec) or, for names the tool refuses, by our own update path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#include "archive/archive.h"
#include "tests/engine/archive_test_util.h"
#include "tests/support/test_bytes.h"

using archivetest::Exists;
using archivetest::FixtureItem;
using archivetest::ListArchive;
using archivetest::ModeOf;
using archivetest::RunCommand;
using archivetest::SevenZip;
using archivetest::W;
using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Fixture for the tests that call the exports in this process. SetUp loads the library, Pack and
// Extract drive Compress and Uncompress with narrow paths, and Captured collects the text the
// client prints. A typical test builds a tree under a temporary folder, packs it or writes a
// fixture archive, extracts it, then compares the result code, the printed text and the files on
// disk.
class ArchiveClient : public ::testing::Test {
 protected:
  // A failed assertion in SetUp makes GoogleTest skip the test body, so no test runs without an
  // initialized client. There is no matching TearDown: the client stays initialized from one test
  // to the next.
  void SetUp() override { ASSERT_TRUE(Initialize()); }

  // The exports take wide strings, hence W on both paths. The converted strings last until the end
  // of the return statement, so the pointers hold for the whole extraction, progress calls
  // included.
  int Extract(const std::string& archivePath, const std::string& folder, ArchiveProgressCallback progress = nullptr,
              int user = 0) {
    return Uncompress(W(archivePath).c_str(), W(folder).c_str(), progress, user);
  }
  // Whether source ends in a slash matters: "dir" stores names under "dir/", while "dir/" stores
  // the contents without that prefix. Tests choose between the two on purpose, so don't normalize
  // the path here.
  int Pack(const std::string& source, const std::string& archivePath, ArchiveProgressCallback progress = nullptr,
           int user = 0) {
    return Compress(W(source).c_str(), W(archivePath).c_str(), progress, user);
  }
  // Runs f with stdout captured; returns what was printed.
  template <typename F>
  std::string Captured(F f) {
    ::testing::internal::CaptureStdout();
    // GoogleTest allows one stdout capture at a time, so f must not call Captured itself. An
    // ASSERT inside a lambda leaves just the lambda, so callers mostly store the result code and
    // check it afterwards.
    f();
    return ::testing::internal::GetCapturedStdout();
  }
};

using testsupport::MakeTestBytes;

// Sets the modification time and leaves the access time alone through UTIME_OMIT. With
// AT_SYMLINK_NOFOLLOW a link would be stamped itself, not its target. The ASSERT returns from this
// helper alone; the calling test is marked failed but goes on.
void SetMtime(const std::string& path, time_t seconds, long nanoseconds) {
  timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Follows links and doesn't report a failed stat, so a caller should first know that the path
// exists, as the round trip test does with Exists.
timespec MtimeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

// ---- round trip and interop ---------------------------------------------------

TEST_F(ArchiveClient, RoundTripKeepsBytesTimesAndExecBits) {
  std::string root = MakeTempDir("roundtrip");
  std::string src = root + "/game";
  struct File {
    std::string name;
    std::string content;
    mode_t mode;
  };
  // Each row adds a different risk: a file of 8 MiB (8u << 20 is 8388608 bytes), several folder
  // levels, names outside ASCII, a name beyond the 16-bit range of Unicode, and modes other than
  // 0644.
  const File files[] = {
      {"empty.dat", "", 0644},
      {"big/eight.bin", MakeTestBytes(8u << 20, 1), 0644},
      {"deep/er/still/note.txt", "nested", 0600},
      {u8"données/中文.txt", "non-ascii", 0644},
      {u8"emoji/\U0001F600 face.txt", "non-bmp", 0644},
      {"bin/start.sh", "#!/bin/sh\necho hi\n", 0755},
  };
  // Gives each file its own time, so a mix-up between items shows. The first gets 1650000100 s and
  // 123400 ns, the second 1650000200 s and 246800 ns.
  long ns = 100;
  for (const File& f : files) {
    std::string path = src + "/" + f.name;
    ASSERT_TRUE(WriteFile(path, f.content));
    ASSERT_EQ(chmod(path.c_str(), f.mode), 0);
    // Must come after the write, which would set the modification time to now. Archive times count
    // in 100 ns steps, so a finer value would not come back equal.
    SetMtime(path, 1650000000 + ns, ns * 1234);  // whole multiples of 100 ns
    ns += 100;
  }
  std::string archivePath = root + "/game.7z";
  // 7 is the success code of Compress and 14 that of Uncompress. The source has no trailing slash,
  // so the names are stored under "game/", which is why the copies are looked up in out/game
  // below.
  ASSERT_EQ(Pack(src, archivePath), 7);
  std::string out = root + "/out";
  ASSERT_EQ(Extract(archivePath, out), 14);
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    std::string original = src + "/" + f.name;
    std::string copy = out + "/game/" + f.name;
    ASSERT_TRUE(Exists(copy));
    EXPECT_EQ(ReadFile(copy), f.content);
    // Extraction applies the umask, so this equality needs one that removes nothing from 0644,
    // 0600 or 0755. The usual 022 does not; 027 would turn 0755 into 0750.
    EXPECT_EQ(ModeOf(copy) & 0777, f.mode);
    EXPECT_EQ(MtimeOf(copy).tv_sec, MtimeOf(original).tv_sec);
    EXPECT_EQ(MtimeOf(copy).tv_nsec, MtimeOf(original).tv_nsec);
  }
}

TEST_F(ArchiveClient, ExtractionMatchesTheSevenZipTool) {
  std::string root = MakeTempDir("interop");
  std::string src = root + "/pkg";
  ASSERT_TRUE(WriteFile(src + "/a.txt", "alpha"));
  ASSERT_TRUE(WriteFile(src + "/sub/b.bin", MakeTestBytes(300000, 2)));
  ASSERT_TRUE(WriteFile(src + u8"/sub/ü\U0001F680.txt", "rocket"));
  // The empty folder has no file that would create it on the way, so it appears in the output only
  // if its own archive item is handled.
  ASSERT_EQ(mkdir((src + "/emptydir").c_str(), 0755), 0);
  SevenZip("a -bso0 -bsp0 '" + root + "/pkg.7z' '" + src + "'");
  SevenZip("x -bso0 -bsp0 '-o" + root + "/by7z' '" + root + "/pkg.7z'");
  ASSERT_EQ(Extract(root + "/pkg.7z", root + "/byus"), 14);
  // diff -r compares contents and also reports entries found on one side only, so a missing or an
  // extra file fails the test. It does not compare modes or times; other tests cover those.
  archivetest::CommandResult diff = RunCommand("diff -r '" + root + "/by7z' '" + root + "/byus'");
  EXPECT_EQ(diff.status, 0) << diff.output;
}

TEST_F(ArchiveClient, CompressedArchivePassesTheToolAndStoresSlashesAndNonBmpNames) {
  std::string root = MakeTempDir("tooltest");
  ASSERT_TRUE(WriteFile(root + u8"/b/sub/\U0001F600.txt", "smile"));
  ASSERT_TRUE(WriteFile(root + "/b/x.txt", "x"));
  ASSERT_EQ(Pack(root + "/b", root + "/b.7z"), 7);
  SevenZip("t '" + root + "/b.7z'");
  std::vector<std::string> paths = ListArchive(root + "/b.7z");
  // Sorting keeps the check independent of the order in which items were stored.
  std::sort(paths.begin(), paths.end());
  // The escaped bytes are the UTF-8 form of U+1F600, written out so that the comparison covers the
  // exact bytes after the name has passed through the archive's UTF-16 form.
  EXPECT_EQ(paths, (std::vector<std::string>{"b/sub/\xF0\x9F\x98\x80.txt", "b/x.txt"}));
}

// ---- unsafe item names and links -------------------------------------------------

TEST_F(ArchiveClient, ItemNamesNeverLeaveTheOutputFolder) {
  std::string sandbox = MakeTempDir("sandbox");
  std::string out = sandbox + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  // The archive lives in a separate temporary folder, so the sandbox should hold nothing but "out"
  // and its listing can be compared exactly.
  std::string archivePath = MakeTempDir("fixtures") + "/names.7z";
  // The absolute path points into the sandbox, so an item that did land there would show up in the
  // listing too and not litter the real file system.
  const std::string absolute = sandbox + "/abs";
  struct Row {
    std::string name;
    std::string landsAt;  // "" when it must be skipped
  };
  // A backslash counts as a separator, so "..\x3" climbs like "../x3" while "b\x.txt" becomes a
  // file in folder b. The name "a/../../x2" goes down one level and up two, ending beside the
  // output folder. Single dots and doubled slashes drop out, and brackets are ordinary characters.
  const Row rows[] = {
      {"../x1", ""},
      {absolute, ""},
      {"a/../../x2", ""},
      {"..\\x3", ""},
      {"C:x4", ""},
      {"C:\\x5", ""},
      {"b\\x.txt", "b/x.txt"},
      {"./dot/./y.txt", "dot/y.txt"},
      {"ok//z.txt", "ok/z.txt"},
      {"[Content]", "[Content]"},
  };
  std::vector<FixtureItem> items;
  // The payload repeats the item's name, so an item written to another item's place is noticed by
  // its content.
  for (const Row& row : rows) items.push_back({row.name, "payload of " + row.name});
  archivetest::WriteFixture(archivePath, items);

  std::string printed;
  int result = 0;
  printed = Captured([&] { result = Extract(archivePath, out); });
  // Skipped items don't turn the result into a failure: the remaining items are extracted and the
  // call still answers 14. The printed names are the sign that something was left out.
  EXPECT_EQ(result, 14);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.landsAt.empty()) {
      EXPECT_NE(printed.find(row.name), std::string::npos) << "the skipped item is named";
    } else {
      EXPECT_EQ(ReadFile(out + "/" + row.landsAt), "payload of " + row.name);
    }
  }
  // Nothing beside the output folder, nothing at the absolute path, no drive-named files.
  EXPECT_EQ(RunCommand("ls -A '" + sandbox + "'").output, "out\n");
  EXPECT_FALSE(Exists(absolute));
  // The exact listing also shows that "a/../../x2" left no stray folder "a": a rejected name must
  // be refused before any of its parent folders are made.
  EXPECT_EQ(RunCommand("cd '" + out + "' && ls -A | sort").output, "[Content]\nb\ndot\nok\n");
}

TEST_F(ArchiveClient, LinksBelowTheOutputFolderAreNeverFollowed) {
  std::string root = MakeTempDir("links");
  std::string victimDir = root + "/victim";
  std::string victimFile = root + "/victim.txt";
  ASSERT_EQ(mkdir(victimDir.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(victimFile, "precious"));

  // A link where a folder is expected fails that item.
  std::string out1 = root + "/out1";
  ASSERT_EQ(mkdir(out1.c_str(), 0755), 0);
  // The link has the name of the folder that "sub/f" needs. Opening out1/sub/f by its plain path
  // would go through it and create a file in victim.
  ASSERT_EQ(symlink(victimDir.c_str(), (out1 + "/sub").c_str()), 0);
  archivetest::WriteFixture(root + "/sub.7z", {{"sub/f", "attack"}});
  std::string printed = Captured([&] { EXPECT_EQ(Extract(root + "/sub.7z", out1), 13); });
  EXPECT_NE(printed.find("Can not open output file"), std::string::npos);
  EXPECT_EQ(RunCommand("ls -A '" + victimDir + "'").output, "");

  // A link at the file's place is replaced by a regular file.
  std::string out2 = root + "/out2";
  ASSERT_EQ(mkdir(out2.c_str(), 0755), 0);
  ASSERT_EQ(symlink(victimFile.c_str(), (out2 + "/f").c_str()), 0);
  // So is a hard link: the other name keeps its content.
  ASSERT_TRUE(WriteFile(root + "/shared.txt", "shared"));
  // Both names share one inode, so truncating and rewriting out2/h in place would change
  // shared.txt as well. The old name has to be removed and a new file created.
  ASSERT_EQ(link((root + "/shared.txt").c_str(), (out2 + "/h").c_str()), 0);
  archivetest::WriteFixture(root + "/f.7z", {{"f", "fresh"}, {"h", "new h"}});
  EXPECT_EQ(Extract(root + "/f.7z", out2), 14);
  EXPECT_EQ(ReadFile(victimFile), "precious");
  EXPECT_TRUE(S_ISREG(ModeOf(out2 + "/f")));
  EXPECT_EQ(ReadFile(out2 + "/f"), "fresh");
  EXPECT_EQ(ReadFile(out2 + "/h"), "new h");
  EXPECT_EQ(ReadFile(root + "/shared.txt"), "shared");

  // The output folder itself may be a link: the caller chose it.
  ASSERT_EQ(symlink(victimDir.c_str(), (root + "/chosen").c_str()), 0);
  // The refusal starts below the output folder. The same archive that replaced links inside out2
  // is here written through the link that names the folder itself, so its files arrive in victim.
  EXPECT_EQ(Extract(root + "/f.7z", root + "/chosen"), 14);
  EXPECT_EQ(ReadFile(victimDir + "/f"), "fresh");
}

TEST_F(ArchiveClient, ModesKeepPermissionBitsOnlyAndLinksBecomeFiles) {
  std::string root = MakeTempDir("modes");
  // The set-user-ID and sticky bits must go: 04755 becomes 0755 and 01640 becomes 0640. An item
  // marked as a link or a device must come out as a regular file, with a link's target text as its
  // content.
  archivetest::WriteFixture(root + "/modes.7z", {
                                                    {"setuid", "s", S_IFREG | 04755},
                                                    {"sticky", "t", S_IFREG | 01640},
                                                    {"link", "target/text", S_IFLNK | 0777},
                                                    {"dev", "d", S_IFCHR | 0600},
                                                });
  ASSERT_EQ(Extract(root + "/modes.7z", root + "/out"), 14);
  EXPECT_EQ(ModeOf(root + "/out/setuid"), static_cast<mode_t>(S_IFREG | 0755));
  EXPECT_EQ(ModeOf(root + "/out/sticky"), static_cast<mode_t>(S_IFREG | 0640));
  EXPECT_TRUE(S_ISREG(ModeOf(root + "/out/link")));
  EXPECT_EQ(ReadFile(root + "/out/link"), "target/text");
  EXPECT_TRUE(S_ISREG(ModeOf(root + "/out/dev")));
}

TEST_F(ArchiveClient, ExtractedModesAreMaskedWithTheUmaskAsTheSevenZipToolDoes) {
  struct UmaskGuard {
    // umask sets the new mask and returns the old one, so this initializer does both. The
    // destructor restores it even when an ASSERT leaves the test early, which matters because the
    // mask belongs to the whole process.
    mode_t previous = umask(027);
    ~UmaskGuard() { umask(previous); }
  } guard;
  std::string root = MakeTempDir("umask");
  archivetest::WriteFixture(root + "/modes.7z", {
                                                    {"open", "o", S_IFREG | 0777},
                                                    {"plain", "p", S_IFREG | 0644},
                                                    {"link", "target/text", S_IFLNK | 0777},
                                                    {"dir", "", S_IFDIR | 0777, true},
                                                    {"dir/inner", "i", S_IFREG | 0775},
                                                });
  ASSERT_EQ(Extract(root + "/modes.7z", root + "/out"), 14);
  struct Row {
    const char* name;
    mode_t mode;
  };
  // The expected bits are the stored ones & ~027: 0777 gives 0750, 0644 gives 0640, and 0775 gives
  // 0750.
  const Row rows[] = {{"open", S_IFREG | 0750},
                      {"plain", S_IFREG | 0640},
                      {"link", S_IFREG | 0640},  // 0644 & ~umask, a file holding the target
                      {"dir", S_IFDIR | 0750},
                      {"dir/inner", S_IFREG | 0750}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ModeOf(root + "/out/" + row.name), row.mode);
  }
  EXPECT_EQ(ReadFile(root + "/out/link"), "target/text");

  // The 7z tool gives the same bits for the items it also writes as files.
  SevenZip("x -y -bd '-o" + root + "/tool' '" + root + "/modes.7z'");
  for (const char* name : {"open", "plain", "dir", "dir/inner"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ModeOf(root + "/out/" + name), ModeOf(root + "/tool/" + name));
  }
}

// ---- damaged, encrypted and missing archives --------------------------------------

TEST_F(ArchiveClient, FlippedDataByteFailsWithCrcMessage) {
  std::string root = MakeTempDir("crc");
  std::string marker(4096, 'M');
  ASSERT_TRUE(WriteFile(root + "/data.txt", marker));
  // -mx0 stores the data without compression, so the run of 4096 'M' bytes can be found again in
  // the archive file.
  SevenZip("a -mx0 -bso0 -bsp0 '" + root + "/stored.7z' '" + root + "/data.txt'");
  std::string bytes = ReadFile(root + "/stored.7z");
  size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  // Changes one byte of file data, 100 bytes into the run, and leaves the headers whole. The
  // archive therefore still opens, and the error appears while extracting: 13 and not 12.
  bytes[at + 100] = 'X';
  ASSERT_EQ(unlink((root + "/stored.7z").c_str()), 0);
  ASSERT_TRUE(WriteFile(root + "/stored.7z", bytes));
  int result = 0;
  std::string printed = Captured([&] { result = Extract(root + "/stored.7z", root + "/out"); });
  EXPECT_EQ(result, 13);
  EXPECT_NE(printed.find("CRC Failed"), std::string::npos) << printed;
}

TEST_F(ArchiveClient, UnreadableArchivesGiveTheirCodes) {
  std::string root = MakeTempDir("bad");
  ASSERT_TRUE(WriteFile(root + "/secret.txt", MakeTestBytes(5000, 3)));
  SevenZip("a -pPassw0rd -bso0 -bsp0 '" + root + "/data-enc.7z' '" + root + "/secret.txt'");
  // -mhe=on encrypts the headers too, so even the item list can't be read without the password. In
  // the archive above, only the data is encrypted.
  SevenZip("a -pPassw0rd -mhe=on -bso0 -bsp0 '" + root + "/head-enc.7z' '" + root + "/secret.txt'");
  SevenZip("a -bso0 -bsp0 '" + root + "/whole.7z' '" + root + "/secret.txt'");
  std::string whole = ReadFile(root + "/whole.7z");
  ASSERT_TRUE(WriteFile(root + "/truncated.7z", whole.substr(0, whole.size() / 2)));
  ASSERT_TRUE(WriteFile(root + "/text.7z", "this is not an archive at all"));

  struct Row {
    const char* name;
    std::string archivePath;
    std::vector<int> codes;
    const char* message;
  };
  // The codes tell the stages apart: 11 when there is no archive file to read, 12 when it can't be
  // opened as an archive, 13 when extracting fails. Encrypted data still opens and gives 13, while
  // encrypted headers stop at 12. A truncated archive may fail at either of the last two stages.
  const Row rows[] = {
      {"encrypted data", root + "/data-enc.7z", {13}, "Password is not defined"},
      {"encrypted headers", root + "/head-enc.7z", {12}, "Password is not defined"},
      {"not an archive", root + "/text.7z", {12}, ""},
      {"truncated", root + "/truncated.7z", {12, 13}, ""},
      {"missing", root + "/missing.7z", {11}, ""},
      {"a folder", root, {11}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int result = 0;
    // Each row extracts to a folder of its own, so nothing left by one failure can affect the next
    // row.
    std::string printed = Captured([&] { result = Extract(row.archivePath, root + "/out-" + row.name); });
    EXPECT_NE(std::find(row.codes.begin(), row.codes.end(), result), row.codes.end()) << result;
    EXPECT_NE(printed.find(row.message), std::string::npos) << printed;
  }
}

// ---- progress --------------------------------------------------------------------

std::mutex g_progressMutex;
// Filled by RecordProgress under the mutex. The tests clear and read it without the lock, which
// relies on no progress call arriving once Pack or Extract has returned.
std::vector<float> g_percents;
std::vector<int> g_users;
// The lock allows for calls from more than one thread. Returning true lets the operation continue.
bool RecordProgress(float percent, int user) {
  std::lock_guard<std::mutex> lock(g_progressMutex);
  g_percents.push_back(percent);
  g_users.push_back(user);
  return true;
}
bool StopProgress(float, int) { return false; }

// A stopped Compress has its own code, 5, but a stopped Uncompress answers 13, the same as a
// failed extraction. A caller can't tell those two apart by the code.
TEST_F(ArchiveClient, ProgressFalseStopsBothDirections) {
  std::string root = MakeTempDir("stop");
  ASSERT_TRUE(WriteFile(root + "/src/a.bin", MakeTestBytes(2u << 20, 4)));
  ASSERT_TRUE(WriteFile(root + "/src/b.bin", MakeTestBytes(2u << 20, 5)));
  EXPECT_EQ(Pack(root + "/src", root + "/stopped.7z", &StopProgress), 5);
  ASSERT_EQ(Pack(root + "/src", root + "/full.7z"), 7);
  EXPECT_EQ(Extract(root + "/full.7z", root + "/out", &StopProgress), 13);
}

TEST_F(ArchiveClient, ProgressIsAPercentWithTheUserValue) {
  std::string root = MakeTempDir("progress");
  ASSERT_TRUE(WriteFile(root + "/src/a.bin", MakeTestBytes(3u << 20, 6)));
  ASSERT_TRUE(WriteFile(root + "/zero/empty", ""));
  // The recording vectors are globals, so they must be emptied before use or readings from an
  // earlier operation would be checked as well.
  g_percents.clear();
  g_users.clear();
  ASSERT_EQ(Pack(root + "/src", root + "/a.7z", &RecordProgress, 42), 7);
  ASSERT_EQ(Extract(root + "/a.7z", root + "/out", &RecordProgress, 42), 14);
  ASSERT_FALSE(g_percents.empty());
  for (float p : g_percents) EXPECT_TRUE(p >= 0.0f && p <= 100.0f) << p;
  // The last reading comes from the extraction, the later of the two calls, so this checks that
  // extraction ends its reports at exactly 100.
  EXPECT_EQ(g_percents.back(), 100.0f);
  for (int u : g_users) EXPECT_EQ(u, 42);

  // A total of 0 reports 100, never inf or NaN.
  g_percents.clear();
  ASSERT_EQ(Pack(root + "/zero", root + "/zero.7z"), 7);
  ASSERT_EQ(Extract(root + "/zero.7z", root + "/out-zero", &RecordProgress, 1), 14);
  for (float p : g_percents) EXPECT_EQ(p, 100.0f);
  EXPECT_EQ(archive::ProgressPercent(0, 0), 100.0f);
  EXPECT_EQ(archive::ProgressPercent(7, 0), 100.0f);
  // The arguments are the amount done and the total. More done than expected is held at the top:
  // 150 of 100 gives 100, not 150, while 1 of 4 gives a plain 25.
  EXPECT_EQ(archive::ProgressPercent(150, 100), 100.0f);
  EXPECT_EQ(archive::ProgressPercent(1, 4), 25.0f);
}

// Initialize waits while an operation runs (it may unload the library).
std::atomic<bool> g_initializeStarted{false};
// Set by the helper thread once Initialize has returned. It is atomic because the callback reads
// it while that thread may still be running.
std::atomic<bool> g_initializeDone{false};
std::atomic<bool> g_doneWhileRunning{false};
std::thread g_initializer;
// Runs inside an extraction. The first call starts a thread that calls Initialize, then sleeps,
// which keeps the operation busy meanwhile. It must not join that thread here: Initialize waits
// for the operation and the operation would wait for the callback, so neither would end.
bool StartInitializeDuringExtraction(float, int) {
  // exchange returns the old value, so one call alone sees false and starts the thread, even if
  // calls overlap. The flag is not reset afterwards, and later calls just return true.
  if (!g_initializeStarted.exchange(true)) {
    g_initializer = std::thread([] {
      Initialize();
      g_initializeDone = true;
    });
    // Give a wrongly unguarded Initialize the chance to run now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (g_initializeDone) g_doneWhileRunning = true;
  }
  return true;
}

TEST_F(ArchiveClient, InitializeWaitsForARunningOperation) {
  std::string root = MakeTempDir("wait");
  ASSERT_TRUE(WriteFile(root + "/src/a.bin", MakeTestBytes(1u << 20, 7)));
  ASSERT_EQ(Pack(root + "/src", root + "/a.7z"), 7);
  EXPECT_EQ(Extract(root + "/a.7z", root + "/out", &StartInitializeDuringExtraction), 14);
  // Guards the join below: if no progress call had come, there would be no thread, and joining an
  // empty std::thread throws.
  ASSERT_TRUE(g_initializeStarted);
  // The extraction has returned, so Initialize can now proceed and the join ends. Both flags are
  // read after it, when the thread can no longer change them.
  g_initializer.join();
  EXPECT_FALSE(g_doneWhileRunning);
  EXPECT_TRUE(g_initializeDone);
  // The second Initialize may have reloaded the library, so another extraction checks that the
  // client still works after it.
  EXPECT_EQ(Extract(root + "/a.7z", root + "/out2"), 14);
}

// ---- result codes -------------------------------------------------------------------

TEST_F(ArchiveClient, NullArgumentsAndInitializeTwice) {
  // Arguments are checked in order: a null archive path gives 8 even though the folder is null
  // too, and only with a path present does the null folder give 9. Compress does the same with 0
  // for the source and 1 for the archive path.
  EXPECT_EQ(Uncompress(nullptr, nullptr, nullptr, 0), 8);
  EXPECT_EQ(Uncompress(L"x.7z", nullptr, nullptr, 0), 9);
  EXPECT_EQ(Uncompress(L"x.7z", L"", nullptr, 0), 9);
  EXPECT_EQ(Compress(nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(Compress(L"src", nullptr, nullptr, 0), 1);
  EXPECT_TRUE(Initialize());
  EXPECT_TRUE(Initialize());
  // No Initialize follows, yet the packing and extraction below must succeed: one Uninitialize
  // after repeated Initialize calls must not leave the client unusable.
  Uninitialize();
  std::string root = MakeTempDir("twice");
  ASSERT_TRUE(WriteFile(root + "/f.txt", "still works"));
  EXPECT_EQ(Pack(root + "/f.txt", root + "/f.7z"), 7);
  EXPECT_EQ(Extract(root + "/f.7z", root + "/out"), 14);
  EXPECT_EQ(ReadFile(root + "/out/f.txt"), "still works");
}

TEST_F(ArchiveClient, OutputFolderSeparatorAndReadOnlyFileReplaced) {
  std::string root = MakeTempDir("outdir");
  ASSERT_TRUE(WriteFile(root + "/src/a.txt", "new content"));
  ASSERT_TRUE(WriteFile(root + "/src/d/b.txt", "bee"));
  // The trailing slash keeps "src" out of the stored names, so the files land directly at
  // plain/a.txt and plain/d/b.txt.
  ASSERT_EQ(Pack(root + "/src/", root + "/a.7z"), 7);
  ASSERT_EQ(Extract(root + "/a.7z", root + "/plain"), 14);
  ASSERT_EQ(Extract(root + "/a.7z", root + "/slash/"), 14);
  EXPECT_EQ(RunCommand("diff -r '" + root + "/plain' '" + root + "/slash'").status, 0);
  EXPECT_EQ(ReadFile(root + "/plain/d/b.txt"), "bee");

  ASSERT_TRUE(WriteFile(root + "/ro/a.txt", "old and read-only"));
  // Mode 0444 stops an ordinary user from opening the file for writing. Removing it needs write
  // permission on the folder instead, so replacing the file can work where overwriting it would
  // not.
  ASSERT_EQ(chmod((root + "/ro/a.txt").c_str(), 0444), 0);
  ASSERT_EQ(Extract(root + "/a.7z", root + "/ro"), 14);
  EXPECT_EQ(ReadFile(root + "/ro/a.txt"), "new content");
}

// ---- Compress ------------------------------------------------------------------------

TEST_F(ArchiveClient, CompressNamesAndRefusals) {
  std::string root = MakeTempDir("names");
  ASSERT_TRUE(WriteFile(root + "/a/b/x.txt", "x"));
  ASSERT_TRUE(WriteFile(root + "/a/b/sub/y.txt", "y"));
  ASSERT_TRUE(WriteFile(root + "/a/f.bin", "f"));

  struct Row {
    const char* name;
    std::string source;
    std::vector<std::string> stored;
  };
  // The stored lists are written in sorted order, since the paths read back are sorted before the
  // comparison: "b/sub/y.txt" comes before "b/x.txt".
  const Row rows[] = {
      {"a file stores its bare name", root + "/a/f.bin", {"f.bin"}},
      {"a folder stores its name", root + "/a/b", {"b/sub/y.txt", "b/x.txt"}},
      {"a folder with a separator stores its contents", root + "/a/b/", {"sub/y.txt", "x.txt"}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The counter gives each row a new archive path, because Compress refuses a path that already
    // exists.
    std::string archivePath = root + "/out" + std::to_string(n++) + ".7z";
    ASSERT_EQ(Pack(row.source, archivePath), 7);
    std::vector<std::string> paths = ListArchive(archivePath);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, row.stored);
  }

  // An existing archive path (a link too) answers 3 and stays untouched.
  ASSERT_TRUE(WriteFile(root + "/existing.7z", "keep me"));
  EXPECT_EQ(Pack(root + "/a", root + "/existing.7z"), 3);
  EXPECT_EQ(ReadFile(root + "/existing.7z"), "keep me");
  // The link's target doesn't exist, so a check that follows links would call the path free, and
  // creating the archive would then write elsewhere.7z. The path itself has to be examined.
  ASSERT_EQ(symlink((root + "/elsewhere.7z").c_str(), (root + "/dangling.7z").c_str()), 0);
  EXPECT_EQ(Pack(root + "/a", root + "/dangling.7z"), 3);
  EXPECT_FALSE(Exists(root + "/elsewhere.7z"));
  // A missing source answers 0 and creates nothing.
  EXPECT_EQ(Pack(root + "/nothing", root + "/nothing.7z"), 0);
  EXPECT_FALSE(Exists(root + "/nothing.7z"));
}

TEST_F(ArchiveClient, CompressSkipsSpecialFilesAndFolderLinksWithoutHanging) {
  std::string root = MakeTempDir("special");
  std::string src = root + "/src";
  ASSERT_TRUE(WriteFile(src + "/real.txt", "real"));
  ASSERT_TRUE(WriteFile(root + "/outside/secret.txt", "outside"));
  // Opening a pipe for reading blocks until a writer comes, and none does here. Its type has to be
  // known before it is opened, or Compress would hang.
  ASSERT_EQ(mkfifo((src + "/pipe").c_str(), 0644), 0);
  // loop1 and loop2 point at each other, so resolving either fails. The link "self" leads back to
  // the source folder, where a walk that followed it would keep descending.
  ASSERT_EQ(symlink("loop2", (src + "/loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (src + "/loop2").c_str()), 0);
  ASSERT_EQ(symlink(src.c_str(), (src + "/self").c_str()), 0);
  ASSERT_EQ(symlink((root + "/outside").c_str(), (src + "/folderlink").c_str()), 0);
  ASSERT_EQ(symlink((src + "/real.txt").c_str(), (src + "/filelink").c_str()), 0);
  // The result is the plain success code 7: special files and folder links are left out without
  // counting as an error. A link to a regular file is stored with the content of its target, as
  // the checks below show.
  ASSERT_EQ(Pack(src + "/", root + "/s.7z"), 7);
  std::vector<std::string> paths = ListArchive(root + "/s.7z");
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"filelink", "real.txt"}));
  ASSERT_EQ(Extract(root + "/s.7z", root + "/out"), 14);
  EXPECT_TRUE(S_ISREG(ModeOf(root + "/out/filelink")));
  EXPECT_EQ(ReadFile(root + "/out/filelink"), "real");
}

TEST_F(ArchiveClient, CompressLeavesOutNamesThatAreNotUtf8AndNamesThem) {
  std::string root = MakeTempDir("latin1");
  std::string src = root + "/src";
  ASSERT_TRUE(WriteFile(src + "/good.txt", "good"));
  // Latin-1 names (e-acute, a-grave): a file, and a folder with a file inside.
  ASSERT_TRUE(WriteFile(src + "/caf\xe9.txt", "file"));
  ASSERT_TRUE(WriteFile(src + "/d\xe9j\xe0/inner.txt", "inner"));
  int result = -1;
  std::string printed = Captured([&] { result = Pack(src + "/", root + "/l.7z"); });
  EXPECT_EQ(result, kCompressSkippedFiles);
  // The folder with the bad name is left out together with inner.txt, although that file's own
  // name is plain ASCII: its stored path would contain the folder's name.
  EXPECT_EQ(ListArchive(root + "/l.7z"), std::vector<std::string>{"good.txt"});
  // Each byte that is not UTF-8 is printed as U+FFFD, the bytes EF BF BD, so the message itself
  // stays valid UTF-8. The name "d\xe9j\xe0" therefore shows two of them, one on each side of the
  // j.
  EXPECT_NE(printed.find("Error: File name is not UTF-8\n" + src + "/caf\xef\xbf\xbd.txt\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Error: File name is not UTF-8\n" + src + "/d\xef\xbf\xbdj\xef\xbf\xbd\n"), std::string::npos)
      << printed;
}

// ---- other users and other program folders (the small probe program) ---------------

class ArchiveProbe : public ::testing::Test {
 protected:
  // Copies the probe into a fresh folder, with `library` as its 7z.so when given.
  std::string ProbeIn(const std::string& library) {
    std::string folder = MakeTempDir("probe");
    // The other user must be able to enter the folder and start the probe. OpenTreeToNobody opens
    // the level above in the same spirit, with 0711: passing through is allowed, listing is not.
    EXPECT_EQ(chmod(folder.c_str(), 0755), 0);
    // ARCHIVE_PROBE is a macro that expands to a string literal, which the compiler joins with its
    // neighbours. It has to stay outside the quotes.
    EXPECT_EQ(RunCommand("cp '" ARCHIVE_PROBE "' '" + folder + "/probe'").status, 0);
    if (!library.empty()) {
      EXPECT_EQ(RunCommand("cp '" + library + "' '" + folder + "/7z.so'").status, 0);
    }
    return folder + "/probe";
  }
  // Lets the unprivileged user reach this test's temporary tree.
  void OpenTreeToNobody() { ASSERT_EQ(chmod(testsupport::TempRoot().c_str(), 0711), 0); }
  // Drops the user, the group and the supplementary groups together, so that no group right of the
  // caller remains. Switching user this way needs root, which the calling test checks first.
  archivetest::CommandResult AsNobody(const std::string& command) {
    return RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " + command);
  }
};

TEST_F(ArchiveProbe, LibraryMissingOrWithoutFactory) {
  archivetest::CommandResult none = RunCommand(ProbeIn("") + " init");
  EXPECT_NE(none.output.find("Can not load 7-zip library"), std::string::npos) << none.output;
  EXPECT_NE(none.output.find("result=0"), std::string::npos);

  // This library can be loaded but has no CreateObject, so initializing gets one step further than
  // with no library and prints a different message.
  archivetest::CommandResult fake = RunCommand(ProbeIn(ARCHIVE_FAKE7Z) + " init");
  EXPECT_NE(fake.output.find("Can not get CreateObject"), std::string::npos) << fake.output;
  EXPECT_NE(fake.output.find("result=0"), std::string::npos);

  // Without a library: Uncompress 10, Compress 4.
  std::string root = MakeTempDir("nolib");
  ASSERT_TRUE(WriteFile(root + "/f.txt", "f"));
  std::string probe = ProbeIn("");
  // The archive doesn't exist either, yet the answer is 10 and not 11: the library is checked
  // before the archive file. For Compress a real source is made, because a missing one has its own
  // answer, 0.
  EXPECT_NE(RunCommand(probe + " uncompress '" + root + "/any.7z' '" + root + "/out'").output.find("result=10"),
            std::string::npos);
  EXPECT_NE(RunCommand(probe + " compress '" + root + "/f.txt' '" + root + "/f.7z'").output.find("result=4"),
            std::string::npos);

  // Beside the real library it works from its own folder.
  archivetest::CommandResult real = RunCommand(ProbeIn(VARNEL_BIN_DIR "/7z.so") + " init");
  EXPECT_NE(real.output.find("result=1"), std::string::npos) << real.output;
}

TEST_F(ArchiveProbe, UnprivilegedUserCases) {
  // Root passes ordinary permission checks, so the cases below mean something only when run as
  // another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  OpenTreeToNobody();
  std::string probe = ProbeIn(VARNEL_BIN_DIR "/7z.so");
  std::string root = MakeTempDir("nobody");
  // The other user creates both "out" and partial.7z in this folder, so it must be writable for
  // everyone.
  ASSERT_EQ(chmod(root.c_str(), 0777), 0);

  // A read-only folder with files extracts: folders keep u+rwx.
  archivetest::WriteFixture(root + "/ro.7z", {
                                                 {"ro", "", S_IFDIR | 0555, true},
                                                 {"ro/inner.txt", "inside", S_IFREG | 0444},
                                             });
  ASSERT_EQ(chmod((root + "/ro.7z").c_str(), 0644), 0);
  // With mode 0555 applied as stored, an ordinary user could not create inner.txt in the new
  // folder. The owner's bits are added instead: 0555 | 0700 is 0755, the value checked below.
  archivetest::CommandResult extracted = AsNobody(probe + " uncompress '" + root + "/ro.7z' '" + root + "/out'");
  EXPECT_NE(extracted.output.find("result=14"), std::string::npos) << extracted.output;
  EXPECT_EQ(ReadFile(root + "/out/ro/inner.txt"), "inside");
  EXPECT_EQ(ModeOf(root + "/out/ro") & 0777, 0755u);

  // A file nobody may read is left out with a warning; the rest is stored.
  std::string src = root + "/src";
  ASSERT_TRUE(WriteFile(src + "/open.txt", "open"));
  ASSERT_TRUE(WriteFile(src + "/closed.txt", "closed"));
  ASSERT_EQ(chmod(src.c_str(), 0755), 0);
  ASSERT_EQ(chmod((src + "/open.txt").c_str(), 0644), 0);
  // The file belongs to root and has mode 0600, so the probe's user can list it in the folder but
  // can't open it.
  ASSERT_EQ(chmod((src + "/closed.txt").c_str(), 0600), 0);
  archivetest::CommandResult packed = AsNobody(probe + " compress '" + src + "' '" + root + "/partial.7z'");
  EXPECT_NE(packed.output.find("WARNING: can't open file"), std::string::npos) << packed.output;
  EXPECT_NE(packed.output.find("Error for file"), std::string::npos);
  // 6 means that the archive was written but something was left out, as opposed to 7 for a
  // complete one. The archive is kept and still lists open.txt.
  EXPECT_NE(packed.output.find("result=6"), std::string::npos);
  EXPECT_EQ(ListArchive(root + "/partial.7z"), (std::vector<std::string>{"src/open.txt"}));
}

}  // namespace

namespace {

// 7z.so calls its own GetLastError, SysAllocString, VariantClear... through
// the PLT: any such name exported by us would replace the library's own.
TEST(ArchiveExports, OnlyTheFourFunctionsAndNoNameThe7zLibraryUses) {
  archivetest::CommandResult nm = RunCommand("nm -D --defined-only '" VARNEL_BIN_DIR "/libdownloader.so'");
  ASSERT_EQ(nm.status, 0) << nm.output;
  // In nm's output "T" marks a global symbol in the code section. The names are matched
  // undecorated and up to the line end, so a C++-mangled or merely longer name doesn't count.
  for (const char* name : {" T Initialize\n", " T Uninitialize\n", " T Uncompress\n", " T Compress\n"}) {
    EXPECT_NE(nm.output.find(name), std::string::npos) << name;
  }
  archivetest::CommandResult demangled = RunCommand("nm -DC --defined-only '" VARNEL_BIN_DIR "/libdownloader.so'");
  // The second listing is demangled, so C++ names can be searched as written in the source. The
  // function names carry a leading space to match at the start of a symbol. The interface names
  // don't, so they also match inside entries such as "vtable for IUnknown".
  for (const char* clash : {" GetLastError", " SysAllocString", " SysFreeString", " VariantClear", "IUnknown",
                            "IInArchive", "IOutArchive", "archive::"}) {
    EXPECT_EQ(demangled.output.find(clash), std::string::npos) << clash;
  }
}

}  // namespace
