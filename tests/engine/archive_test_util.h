// Helpers shared by the archive client tests: shell commands, the 7z tool,
// fixtures written through our own update path, and file inspection.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_client.h"
#include "archive/com_object.h"
#include "archive/file_streams.h"
#include "archive/path_helpers.h"
#include "foundation/utils.h"
#include "tests/support/temp_home.h"

namespace archivetest {

// Gives the tests shell commands, file inspection and a way to build 7z archives with names and
// modes of their choice. WriteFixture loads 7z.so and passes the output handler a callback over
// the caller's items. The handler then asks that callback for the properties of an item and for a
// memory stream with its content, and writes the archive through a file stream. These objects are
// reference counted and must be gone before the library is unloaded. SevenZip and ListArchive go
// through the command line tool instead.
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
  // This is the raw wait status, so an exit code of 1 shows up as 256, and 0 still means success.
  // A command that could not be started keeps the -1 from the struct.
  result.status = pclose(pipe);
  return result;
}

// Runs the 7z tool (same codec as 7z.so) in a UTF-8 locale; fails the test on a non-zero exit.
inline std::string SevenZip(const std::string& arguments) {
  CommandResult r = RunCommand("LC_ALL=C.UTF-8 7z " + arguments);
  // A non-fatal check is needed because fatal ones work only in functions returning void. The
  // output is therefore returned after a failure too.
  EXPECT_EQ(r.status, 0) << "7z " << arguments << "\n" << r.output;
  return r.output;
}

// Item paths as `7z l -slt` shows them.
inline std::vector<std::string> ListArchive(const std::string& archivePath) {
  // The -ba switch leaves out the heading block, which has a "Path = " line for the archive itself
  // that would be taken for an item.
  std::string out = SevenZip("l -slt -ba '" + archivePath + "'");
  std::vector<std::string> paths;
  size_t pos = 0;
  while ((pos = out.find("Path = ", pos)) != std::string::npos) {
    size_t end = out.find('\n', pos);
    // Seven is the length of "Path = ". For "Path = a/b" at position 0 the line ends at 10,
    // leaving 3 characters. A last line without a newline gives the rest of the text and ends the
    // loop.
    paths.push_back(out.substr(pos + 7, end - pos - 7));
    pos = end;
  }
  return paths;
}

inline std::wstring W(const std::string& utf8) { return Utf8ToUnicode(utf8); }

// Links are not followed, so a dangling link counts as existing.
inline bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A missing path gives 0 from the zeroed struct, so tests such as S_ISDIR and S_ISREG come out
// false.
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode;
}

// An item of a fixture archive: name as stored, content, Unix mode.
struct FixtureItem {
  std::string name;
  std::string content;
  // For a file the whole value is stored, type bits included, so an item can pose as a link or
  // another type. For a folder only the permission bits are used.
  uint32_t mode = S_IFREG | 0644;  // stored as 7-Zip's Unix extension
  bool folder = false;
};

// Content from memory, with no file properties, so the item's own attributes
// and time are what the library stores.
class MemoryInStream final : public archive::ComObject<MemoryInStream, archive::ISequentialInStream> {
 public:
  explicit MemoryInStream(std::string data) : m_data(std::move(data)) {}
  archive::HRESULT QueryInterface(const archive::GUID& iid, void** object) override {
    const bool known = iid == archive::IID_IUnknown || iid == archive::IID_ISequentialInStream;
    return Answer(object, known ? static_cast<archive::ISequentialInStream*>(this) : nullptr);
  }
  archive::HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
    // The read is cut to what is left: five bytes read four at a time give 4, then 1, then 0. A
    // count of 0 with S_OK is how the end is reported.
    size_t n = std::min<size_t>(size, m_data.size() - m_position);
    std::memcpy(data, m_data.data() + m_position, n);
    m_position += n;
    if (processed) *processed = static_cast<uint32_t>(n);
    return archive::S_OK;
  }

 private:
  friend ComObject;
  // With a private destructor the object cannot live on the stack; the befriended base class can
  // still destroy it.
  ~MemoryInStream() = default;
  std::string m_data;
  size_t m_position = 0;
};

// Hands the library exactly the given names, which 7-Zip's own command refuses
// to store (traversal, backslashes, drive prefixes, unix types and modes).
class FixtureUpdateCallback final : public archive::ComObject<FixtureUpdateCallback, archive::IArchiveUpdateCallback> {
 public:
  FixtureUpdateCallback(const std::vector<FixtureItem>& items, archive::SysAllocStringFunc allocString)
      : m_items(items), m_allocString(allocString) {}
  archive::HRESULT QueryInterface(const archive::GUID& iid, void** object) override {
    const bool known = iid == archive::IID_IUnknown || iid == archive::IID_IArchiveUpdateCallback;
    return Answer(object, known ? static_cast<archive::IArchiveUpdateCallback*>(this) : nullptr);
  }
  archive::HRESULT SetTotal(uint64_t) override { return archive::S_OK; }
  archive::HRESULT SetCompleted(const uint64_t*) override { return archive::S_OK; }
  // Each item is declared new in both data and properties, and index -1 says there is no entry in
  // an older archive to copy from. The library therefore has to ask for everything here.
  archive::HRESULT GetUpdateItemInfo(uint32_t, int32_t* newData, int32_t* newProps, uint32_t* index) override {
    if (newData) *newData = 1;
    if (newProps) *newProps = 1;
    if (index) *index = static_cast<uint32_t>(-1);
    return archive::S_OK;
  }
  archive::HRESULT GetProperty(uint32_t index, archive::PROPID propId, archive::PROPVARIANT* value) override {
    // Zeroing leaves the value empty, so a property not handled below reads as absent.
    std::memset(value, 0, sizeof *value);
    const FixtureItem& item = m_items[index];
    switch (propId) {
      case archive::kpidPath:
        value->vt = archive::VT_BSTR;
        // The receiver frees this string, so it must come from the library's own allocator.
        value->bstrVal = m_allocString(archive::ToLibraryName(Utf8ToUnicode(item.name)).c_str());
        break;
      case archive::kpidIsDir:
      case archive::kpidIsAnti:
        value->vt = archive::VT_BOOL;
        value->boolVal = (propId == archive::kpidIsDir && item.folder) ? archive::VARIANT_TRUE : archive::VARIANT_FALSE;
        break;
      case archive::kpidSize:
        value->vt = archive::VT_UI8;
        // The size comes from the same content that GetStream serves, so the two agree.
        value->uhVal = item.content.size();
        break;
      case archive::kpidAttrib:
        value->vt = archive::VT_UI4;
        // The mode goes in the upper 16 bits and the flags in the lower. A default file gives
        // 0x81A48020, and a folder with the same mode gives 0x41A48010.
        value->ulVal = (item.folder ? archive::kAttrDirectory : archive::kAttrArchive) | archive::kAttrUnixExtension |
                       ((item.folder ? (S_IFDIR | (item.mode & 07777)) : item.mode) << 16);
        break;
      case archive::kpidMTime:
        value->vt = archive::VT_FILETIME;
        // A fixed time keeps fixtures from depending on when the test runs.
        value->filetime = archive::FileTimeFromTimespec(timespec{1700000000, 0});
        break;
      default:
        break;
    }
    return archive::S_OK;
  }
  archive::HRESULT GetStream(uint32_t index, archive::ISequentialInStream** stream) override {
    *stream = nullptr;
    // A folder has no content, so a null stream with S_OK is the proper answer and not an error.
    if (m_items[index].folder) return archive::S_OK;
    archive::ComPtr<MemoryInStream> memory = archive::MakeComObject<MemoryInStream>(m_items[index].content);
    memory->AddRef();  // the library's reference
    *stream = memory.get();
    return archive::S_OK;
  }
  archive::HRESULT SetOperationResult(int32_t) override { return archive::S_OK; }

 private:
  friend ComObject;
  ~FixtureUpdateCallback() = default;
  // Only a reference is kept, so the caller's vector must outlive the callback.
  const std::vector<FixtureItem>& m_items;
  archive::SysAllocStringFunc m_allocString;
};

// Writes an archive holding exactly these items, through the real 7z.so.
inline void WriteFixture(const std::string& archivePath, const std::vector<FixtureItem>& items) {
  void* library = dlopen(VARNEL_BIN_DIR "/7z.so", RTLD_NOW | RTLD_LOCAL);
  // A fatal check leaves only this function; the calling test goes on unless it looks for the
  // failure itself.
  ASSERT_NE(library, nullptr) << dlerror();
  auto createObject = reinterpret_cast<archive::CreateObjectFunc>(dlsym(library, "CreateObject"));
  auto allocString = reinterpret_cast<archive::SysAllocStringFunc>(dlsym(library, "SysAllocString"));
  ASSERT_TRUE(createObject && allocString);
  {
    // The inner block releases the handler before dlclose, because its code lives in the library
    // and a later release would call into unmapped memory.
    archive::ComPtr<archive::IOutArchive> handler;
    ASSERT_EQ(
        createObject(&archive::CLSID_Format7z, &archive::IID_IOutArchive, reinterpret_cast<void**>(handler.Receive())),
        archive::S_OK);
    archive::ComPtr<archive::COutFileStream> out = archive::MakeComObject<archive::COutFileStream>();
    // The archive path must not exist yet, or the open fails.
    ASSERT_TRUE(out->OpenWrite(Utf8ToUnicode(archivePath), archive::COutFileStream::Disposition::CreateNew));
    archive::ComPtr<FixtureUpdateCallback> callback = archive::MakeComObject<FixtureUpdateCallback>(items, allocString);
    ASSERT_EQ(handler->UpdateItems(out.get(), static_cast<uint32_t>(items.size()), callback.get()), archive::S_OK);
  }
  dlclose(library);
}

}  // namespace archivetest
