// Path shapes, folder helpers and file streams of the archive client.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "archive/file_streams.h"
#include "tests/engine/archive_test_util.h"

using namespace archive;
using archivetest::W;

namespace {

// Checks the path functions first, then the folder, attribute and search helpers, then the file
// streams. The path tests work on text alone and pass the current directory in where one is
// needed, so drive and network forms can be tried next to Linux ones. The folder and stream tests
// act on real files in a temporary directory made for each test. The table tests run every row
// under a trace with its name, so a failure tells which row broke. The write-size list is global,
// because the write hook is a plain function with no object to keep it in.
TEST(ArchivePathShapes, LongPathUseByShape) {
  struct Row {
    const char* name;
    std::wstring path;
    LongPathUse expected;
  };
  const Row rows[] = {
      {"device path", L"\\\\.\\COM1", LongPathUse::MainOnly},
      {"long path without dots", L"\\\\?\\C:\\a\\b", LongPathUse::MainOnly},
      {"long path with ..", L"\\\\?\\C:\\a\\..\\b", LongPathUse::LongOnly},
      {"trailing dot", L"C:\\a\\b.", LongPathUse::LongOnly},
      {"trailing space in a folder", L"C:\\a \\b", LongPathUse::LongOnly},
      {"name ending in two dots", L"a..\\b", LongPathUse::LongOnly},
      {"whole . component", L"C:\\a\\.", LongPathUse::MainThenLong},
      {"whole .. component", L"..\\x", LongPathUse::MainThenLong},
      {"dot inside a name", L"C:\\a.b\\c", LongPathUse::MainThenLong},
      {"linux path ending in a dot", L"/home/u/file.", LongPathUse::LongOnly},
      {"plain linux path", L"/home/u/file", LongPathUse::MainThenLong},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(GetLongPathUse(row.path), row.expected);
  }
}

// The return value and the text carry separate answers. True with an empty text means there is no
// long form to use, as for "." or for a drive path that climbs above its root. False means a
// relative path could not be joined to the current directory.
TEST(ArchivePathShapes, MakeLongPathForms) {
  struct Row {
    const char* name;
    std::wstring cwd;
    std::wstring path;
    bool ok;
    std::wstring expected;
  };
  const std::wstring work = L"C:\\work\\";
  const Row rows[] = {
      {"empty", work, L"", true, L""},
      {"dot", work, L".", true, L""},
      {"device path", work, L"\\\\.\\COM1", true, L""},
      {"long path needing nothing", work, L"\\\\?\\C:\\a", true, L""},
      {"long path with ..", work, L"\\\\?\\C:\\a\\..\\b", true, L"\\\\?\\C:\\b"},
      {"long path climbing above its root", work, L"\\\\?\\C:\\..\\b", true, L""},
      {"network path", work, L"\\\\srv\\share\\a\\.\\b", true, L"\\\\?\\UNC\\srv\\share\\a\\b"},
      {"drive path with trailing dot", work, L"C:\\a\\b.", true, L"\\\\?\\C:\\a\\b."},
      {"drive path with ..", work, L"C:\\a\\..\\b", true, L"\\\\?\\C:\\b"},
      {"drive path climbing above root", work, L"C:\\..\\x", true, L""},
      {"relative", work, L"sub\\f.", true, L"\\\\?\\C:\\work\\sub\\f."},
      {"singly rooted", work, L"\\root\\f", true, L"\\\\?\\C:\\root\\f"},
      {"relative climbing above root", work, L"..\\..\\x", false, L""},
      {"network current directory", L"\\\\srv\\share\\dir", L"f", true, L"\\\\?\\UNC\\srv\\share\\dir\\f"},
      {"linux current directory", L"/home/u/", L"f.", true, L"/home/u/f."},
      {"unknown current directory form", L"relative\\dir", L"f", false, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starting from junk proves that rows expecting an empty text have it cleared by the call, not
    // merely left untouched.
    std::wstring longPath = L"junk";
    EXPECT_EQ(MakeLongPath(row.path, longPath, row.cwd), row.ok);
    // After a false result the text is left unchecked, so callers should not rely on what it
    // holds.
    if (row.ok) {
      EXPECT_EQ(longPath, row.expected);
    }
  }
}

TEST(ArchivePathShapes, MakeFullPathForms) {
  struct Row {
    const char* name;
    std::wstring cwd;
    std::wstring path;
    bool ok;
    std::wstring expected;
  };
  // The current directory is given both with and without its final separator, and the join must
  // come out right for both. "a/b/.." loses b together with the separator before it, giving
  // /home/u/a, while "/abs/./x/" keeps its final slash.
  const Row rows[] = {
      {"rooted with dots", L"C:\\work\\", L"C:\\a\\.\\b", true, L"C:\\a\\b"},
      {"rooted, dots above root left alone", L"C:\\work\\", L"C:\\..\\b", true, L"C:\\..\\b"},
      {"relative", L"C:\\work\\", L"x\\..\\y", true, L"C:\\work\\y"},
      {"singly rooted", L"C:\\work\\", L"\\top", true, L"C:\\top"},
      {"relative above root", L"C:\\work\\", L"..\\..", false, L""},
      {"linux relative", L"/home/u", L"b/../c", true, L"/home/u/c"},
      {"linux absolute", L"/home/u/", L"/abs/./x/", true, L"/abs/x/"},
      {"linux trailing ..", L"/home/u/", L"a/b/..", true, L"/home/u/a"},
      {"long prefix is never added", L"C:\\work\\", L"f.", true, L"C:\\work\\f."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::wstring full;
    EXPECT_EQ(MakeFullPath(row.path, full, row.cwd), row.ok);
    if (row.ok) {
      EXPECT_EQ(full, row.expected);
    }
  }
}

// The cut falls just after the last separator, so folder and name put together give the original
// path back.
TEST(ArchivePathShapes, SplitFullPathKeepsTheSeparatorOnTheFolder) {
  std::wstring folder, name;
  EXPECT_TRUE(SplitFullPath(L"/a/b/c.txt", folder, name));
  EXPECT_EQ(folder, L"/a/b/");
  EXPECT_EQ(name, L"c.txt");
}

TEST(ArchiveFolders, CreateFolderTreeCases) {
  std::string root = testsupport::MakeTempDir("tree");
  // Existing folder: success, nothing new inside.
  EXPECT_TRUE(CreateFolderTree(W(root)));
  // A final slash names the same existing folder and must not turn success into failure.
  EXPECT_TRUE(CreateFolderTree(W(root + "/")));
  // Deep new path, with a doubled separator on the way.
  EXPECT_TRUE(CreateFolderTree(W(root + "/a/b//c/d/")));
  // ModeOf does not follow links, so this asks for a real directory at the end of the path.
  EXPECT_TRUE(S_ISDIR(archivetest::ModeOf(root + "/a/b/c/d")));
  // A file in the way fails, and nothing is made below it.
  ASSERT_TRUE(testsupport::WriteFile(root + "/file", "x"));
  EXPECT_FALSE(CreateFolderTree(W(root + "/file/sub/deeper")));
  // Success means that a folder is there, so an existing entry of another type counts as a
  // failure.
  EXPECT_FALSE(CreateFolderTree(W(root + "/file")));
  // The failed calls must leave the file in place and not swap it for a folder.
  EXPECT_TRUE(S_ISREG(archivetest::ModeOf(root + "/file")));
}

// The second removal finds no file and returns false, so a caller can tell a deletion from a name
// that was already gone.
TEST(ArchiveFolders, RemoveFileForcedDeletesAReadOnlyFile) {
  std::string root = testsupport::MakeTempDir("rm");
  std::string file = root + "/ro.txt";
  ASSERT_TRUE(testsupport::WriteFile(file, "x"));
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_TRUE(RemoveFileForced(W(file)));
  EXPECT_FALSE(archivetest::Exists(file));
  EXPECT_FALSE(RemoveFileForced(W(file)));
}

TEST(ArchiveFolders, AttributesCarryTypeReadOnlyAndUnixMode) {
  std::string root = testsupport::MakeTempDir("attr");
  std::string script = root + "/run.sh";
  ASSERT_TRUE(testsupport::WriteFile(script, "#!/bin/sh\n"));
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  // The upper 16 bits hold the Unix mode and the lower 16 the attribute flags. 0x81ED is octal
  // 100755, a regular file with mode 0755, and 0x8020 is the Unix extension flag plus the archive
  // flag.
  EXPECT_EQ(GetPathAttributes(W(script)), 0x81ED8020u);
  ASSERT_EQ(chmod(script.c_str(), 0444), 0);
  // Mode 0444 has no write bit, which is what brings in the read-only flag. The mask leaves the
  // mode half out of the comparison.
  EXPECT_EQ(GetPathAttributes(W(script)) & 0xFFFFu, kAttrArchive | kAttrUnixExtension | kAttrReadOnly);
  EXPECT_EQ(GetPathAttributes(W(root)) & 0xFFFFu, kAttrDirectory | kAttrUnixExtension);
  EXPECT_EQ(GetPathAttributes(W(root + "/missing")), kInvalidAttributes);

  // The mode rule used when setting attributes.
  EXPECT_EQ(ModeForAttributes(0x81ED8020u, 0600), 0755u);
  // When the Unix extension flag is set, the stored mode wins over the 0600 passed in, but the
  // set-user-ID bit is dropped: 04755 becomes 0755.
  EXPECT_EQ(ModeForAttributes(kAttrUnixExtension | ((S_IFREG | 04755u) << 16), 0600), 0755u);
  // Without the extension flag the second argument is the starting mode, and read-only takes away
  // its write bits, so 0664 becomes 0444.
  EXPECT_EQ(ModeForAttributes(kAttrReadOnly | kAttrArchive, 0664), 0444u);
  EXPECT_EQ(ModeForAttributes(kAttrArchive, 0664), 0664u);
}

// On Windows a colon can separate a file name from an alternate stream. Here the whole text is the
// name, and the size found is that of the file's seven bytes.
TEST(ArchiveFolders, ColonIsAnOrdinaryNameCharacter) {
  std::string root = testsupport::MakeTempDir("colon");
  ASSERT_TRUE(testsupport::WriteFile(root + "/a:b", "stream?"));
  FileFindInfo info;
  ASSERT_TRUE(info.Find(W(root + "/a:b")));
  EXPECT_FALSE(info.isAltStream);
  EXPECT_EQ(info.name, L"a:b");
  EXPECT_EQ(info.size, 7u);
  EXPECT_FALSE(info.Find(W(root + "/a:c")));
}

// The file called [x].txt is there because a shell-style matcher would read the brackets as a
// character set and look for x.txt instead.
TEST(ArchiveFolders, FinderMatchesOnlyStarAndQuestionMark) {
  std::string root = testsupport::MakeTempDir("find");
  for (const char* name : {"a1.txt", "a22.txt", "b.txt", "[x].txt"}) {
    ASSERT_TRUE(testsupport::WriteFile(root + "/" + name, ""));
  }
  auto names = [&](const std::string& pattern) {
    std::vector<std::wstring> found;
    FileFinder finder;
    FileFindInfo info;
    // Both calls fill the same info object, so the name is copied out before the next step
    // overwrites it. A false result ends the loop, also when nothing matched at all.
    for (bool ok = finder.FindFirst(W(root + "/" + pattern), info); ok; ok = finder.FindNext(info)) {
      found.push_back(info.name);
    }
    // Directory order is not fixed, so the names are sorted before they are compared.
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(names("a?.txt"), (std::vector<std::wstring>{L"a1.txt"}));
  EXPECT_EQ(names("a*.txt"), (std::vector<std::wstring>{L"a1.txt", L"a22.txt"}));
  EXPECT_EQ(names("[x].txt"), (std::vector<std::wstring>{L"[x].txt"}));
  EXPECT_EQ(names("*").size(), 6u);  // with "." and ".."
}

// ---- streams ----------------------------------------------------------------

std::vector<size_t> g_writeSizes;
// Notes the requested size and then does the real write, so the file still gets its content and
// the test can read it back.
ssize_t RecordingWrite(int fd, const void* data, size_t size) {
  g_writeSizes.push_back(size);
  return ::write(fd, data, size);
}

// Write and Read treat the limit differently. Write loops until all 10 MiB are out, in calls of 4,
// 4 and 2 MiB. Read makes one short read and returns S_OK, so a caller that wants more has to call
// again.
TEST(ArchiveStreams, WritesAndReadsMoveAtMostFourMiBPerCall) {
  std::string root = testsupport::MakeTempDir("streams");
  std::string path = root + "/big.bin";
  std::string data(10u << 20, 'z');
  // A single odd byte among the z's shows that the data read back starts at the right offset.
  data[123] = 'a';
  {
    ComPtr<COutFileStream> out = MakeComObject<COutFileStream>();
    ASSERT_TRUE(out->OpenWrite(W(path), COutFileStream::Disposition::CreateNew));
    g_writeSizes.clear();
    SetWriteFunctionForTesting(&RecordingWrite);
    uint32_t processed = 0;
    HRESULT hr = out->Write(data.data(), static_cast<uint32_t>(data.size()), &processed);
    // The hook is taken out before any check runs, so a failing check cannot leave it in place for
    // later tests.
    SetWriteFunctionForTesting(nullptr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(processed, data.size());
    EXPECT_EQ(out->bytesWritten(), data.size());
    EXPECT_EQ(g_writeSizes, (std::vector<size_t>{4u << 20, 4u << 20, 2u << 20}));
    EXPECT_EQ(out->Close(), S_OK);
  }
  ComPtr<CInFileStream> in = MakeComObject<CInFileStream>();
  ASSERT_TRUE(in->OpenRead(W(path)));
  std::vector<char> buffer(8u << 20);
  uint32_t processed = 0;
  ASSERT_EQ(in->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &processed), S_OK);
  EXPECT_EQ(processed, 4u << 20);
  EXPECT_EQ(buffer[123], 'a');
  uint64_t size = 0;
  EXPECT_EQ(in->GetSize(&size), S_OK);
  EXPECT_EQ(size, data.size());
}

TEST(ArchiveStreams, SeekSetSizeAndCreateNew) {
  std::string root = testsupport::MakeTempDir("seek");
  std::string path = root + "/f.bin";
  ComPtr<COutFileStream> out = MakeComObject<COutFileStream>();
  ASSERT_TRUE(out->OpenWrite(W(path), COutFileStream::Disposition::CreateNew));
  std::string data(100, 'x');
  // The count pointer is optional, and null is accepted here.
  ASSERT_EQ(out->Write(data.data(), 100, nullptr), S_OK);
  uint64_t position = 0;
  ASSERT_EQ(out->Seek(10, 0, &position), S_OK);
  // The file shrinks from 100 to 50 bytes while the position stays at 10, which the next two seeks
  // confirm. Origins 0, 1 and 2 mean start, current position and end, and 3 is refused.
  EXPECT_EQ(out->SetSize(50), S_OK);
  EXPECT_EQ(out->Seek(0, 1, &position), S_OK);
  EXPECT_EQ(position, 10u);  // SetSize keeps the position
  EXPECT_EQ(out->Seek(0, 2, &position), S_OK);
  EXPECT_EQ(position, 50u);
  EXPECT_EQ(out->Seek(0, 3, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(out->Close(), S_OK);

  // Create-new refuses an existing entry, a dangling link included.
  ComPtr<COutFileStream> again = MakeComObject<COutFileStream>();
  EXPECT_FALSE(again->OpenWrite(W(path), COutFileStream::Disposition::CreateNew));
  ASSERT_EQ(symlink((root + "/nowhere").c_str(), (root + "/link").c_str()), 0);
  EXPECT_FALSE(again->OpenWrite(W(root + "/link"), COutFileStream::Disposition::CreateNew));
  // Had the open followed the link, it would have created the link's target.
  EXPECT_FALSE(archivetest::Exists(root + "/nowhere"));
}

// A plain open of a pipe for reading waits until a writer comes, and none ever does here, so a
// blocking open would hang the test. A directory can be opened read-only on Linux, so it has to be
// turned away by its type.
TEST(ArchiveStreams, InputStreamRefusesNonRegularFilesWithoutBlocking) {
  std::string root = testsupport::MakeTempDir("fifo");
  ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0644), 0);
  ComPtr<CInFileStream> in = MakeComObject<CInFileStream>();
  EXPECT_FALSE(in->OpenRead(W(root + "/pipe")));
  EXPECT_FALSE(in->OpenRead(W(root)));
  EXPECT_FALSE(in->OpenRead(W(root + "/missing")));
}

TEST(ArchiveStreams, InterfacesAnswerTheirOwnSlots) {
  std::string root = testsupport::MakeTempDir("qi");
  std::string path = root + "/f";
  ASSERT_TRUE(testsupport::WriteFile(path, "12345"));
  // The access time is left alone and only the modification time is set. Its nanoseconds are a
  // multiple of 100, so they fit FILETIME units without rounding.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 123456700}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ComPtr<CInFileStream> in = MakeComObject<CInFileStream>();
  ASSERT_TRUE(in->OpenRead(W(path)));
  // Asking through the base interface follows the route a library would take. Each interface has
  // its own method table, so a pointer to the wrong one would call a different method, and the
  // values checked below would show it.
  IInStream* base = in.get();

  ComPtr<IStreamGetSize> getSize;
  ASSERT_EQ(base->QueryInterface(IID_IStreamGetSize, reinterpret_cast<void**>(getSize.Receive())), S_OK);
  uint64_t size = 0;
  EXPECT_EQ(getSize->GetSize(&size), S_OK);
  EXPECT_EQ(size, 5u);

  ComPtr<IStreamGetProps> getProps;
  ASSERT_EQ(base->QueryInterface(IID_IStreamGetProps, reinterpret_cast<void**>(getProps.Receive())), S_OK);
  FILETIME mtime{0, 0};
  uint32_t attrib = 0;
  EXPECT_EQ(getProps->GetProps(nullptr, nullptr, nullptr, &mtime, &attrib), S_OK);
  // Seconds are turned into 100 ns units, 123456700 ns adds 1234567 of them, and the last term
  // moves the start from 1970 to 1601.
  EXPECT_EQ(FileTimeToUint64(mtime), 1600000000ull * 10000000 + 1234567 + 116444736000000000ull);
  EXPECT_EQ(attrib & kAttrArchive, kAttrArchive);

  ComPtr<IStreamGetProps2> getProps2;
  ASSERT_EQ(base->QueryInterface(IID_IStreamGetProps2, reinterpret_cast<void**>(getProps2.Receive())), S_OK);
  StreamFileProps props{};
  EXPECT_EQ(getProps2->GetProps2(&props), S_OK);
  EXPECT_EQ(props.Size, 5u);
  EXPECT_EQ(props.NumLinks, 1u);

  // Starting from a non-null value proves that a refused query clears the pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(base->QueryInterface(IID_IOutStream, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
