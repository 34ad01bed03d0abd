// The archive client's operations: Initialize's load (sevenzip_library.cpp)
// aside, extraction (Uncompress) and creation (Compress) of 7z archives
// through 7z.so's handler, fed by the folder scan. The callbacks the library
// calls back into live in extract_callback.cpp and update_callback.cpp.
#include "archive/archive_client.h"

#include <sys/stat.h>

#include <mutex>
#include <shared_mutex>

#include "archive/com_object.h"
#include "archive/extract_callback.h"
#include "archive/messages.h"
#include "archive/path_helpers.h"
#include "archive/sevenzip_library.h"
#include "archive/update_callback.h"
#include "platform/utf8.h"

namespace archive {

// UncompressArchive opens an archive with a handler from the loaded library and extracts it below
// one folder; CompressSource turns one file or a folder tree into a list of items and passes it,
// with a newly created archive file, to the library. Both reject null arguments, then hold the
// library mutex shared until they return, and answer with an integer code. Compression goes in a
// fixed order: resolve the source, collect paths, create the archive, read each file's properties,
// update.
float ProgressPercent(uint64_t completed, uint64_t total) {
  if (total == 0) return 100.0f;
  // Multiplying in double keeps large byte counts from overflowing uint64_t. 50 of 200 gives 25;
  // 300 of 200 gives 150, which is cut to 100 below.
  double percent = static_cast<double>(completed) * 100.0 / static_cast<double>(total);
  if (percent < 0.0) percent = 0.0;
  if (percent > 100.0) percent = 100.0;
  return static_cast<float>(percent);
}

// ---- folder scan --------------------------------------------------------------------

void CollectFolderFiles(const std::wstring& folder, std::vector<std::wstring>& list,
                        std::vector<std::string>* undecoded) {
  FileFinder finder;
  FileFindInfo info;
  bool found = finder.FindFirst(folder + L"*", info);
  while (found) {
    if (info.attributes & kAttrArchive) {
      list.push_back(folder + info.name);
    } else if (info.IsDir() && info.name != L"." && info.name != L"..") {
      // The added separator keeps the rule that folder ends with '/', on which the plain
      // concatenations here depend.
      CollectFolderFiles(folder + info.name + L"/", list, undecoded);
    }
    found = finder.FindNext(info);
  }
  if (undecoded) {
    for (const std::string& name : finder.UndecodedNames()) undecoded->push_back(NarrowPath(folder) + name);
  }
}

// ---- operations -----------------------------------------------------------------------

int UncompressArchive(const wchar_t* archivePath, const wchar_t* outputFolder, ArchiveProgressCallback progress,
                      int user) {
  if (!archivePath) return kUncompressNoArchive;
  if (!outputFolder) return kUncompressNoFolder;
  // An empty folder would become "/" once the separator is appended.
  if (!*outputFolder) return kUncompressNoFolder;
  // Held shared to the end of the call: operations can run side by side, but whoever takes this
  // mutex exclusively waits until they are done.
  std::shared_lock<std::shared_mutex> lock(LibraryMutex());

  ComPtr<IInArchive> handler;
  if (!CreateHandler(IID_IInArchive, handler)) return kUncompressNotReady;

  ComPtr<CInFileStream> stream = MakeComObject<CInFileStream>();
  if (!stream->OpenRead(archivePath)) return kUncompressUnreadable;

  if (!OpenArchive(handler.get(), stream.get())) {
    handler->Close();
    return kUncompressNotAnArchive;
  }

  std::wstring folder = outputFolder;
  // back() is valid because an empty folder was turned away above.
  if (!IsPathSeparator(folder.back())) folder += L'/';
  const int result = ExtractAll(handler.get(), folder, progress, user);
  handler->Close();
  return result;
}

int CompressSource(const wchar_t* source, const wchar_t* archivePath, ArchiveProgressCallback progress, int user) {
  if (!source) return kCompressNoSource;
  if (!archivePath) return kCompressNoArchivePath;
  std::shared_lock<std::shared_mutex> lock(LibraryMutex());

  std::wstring full;
  if (!MakeFullPath(source, full) || full.empty()) return kCompressNoSource;
  const bool trailingSeparator = IsPathSeparator(full.back());
  std::wstring withoutSeparator = full;
  // The root "/" keeps its only character, so the path never becomes empty.
  if (trailingSeparator && withoutSeparator.size() > 1) withoutSeparator.pop_back();

  std::vector<std::wstring> paths;
  std::vector<std::string> undecoded;
  std::wstring base;
  std::wstring prefix;
  FileFindInfo sourceInfo;
  struct stat st {};
  if (!trailingSeparator && sourceInfo.Find(full) && !sourceInfo.IsDir() && (sourceInfo.attributes & kAttrArchive)) {
    size_t sep = full.find_last_of(L"/\\");
    if (sep == std::wstring::npos) return kCompressNoSource;
    // For "/a/f.txt" the base is "/a/", so the item is stored as "f.txt".
    base = full.substr(0, sep + 1);
    paths.push_back(full);
  } else if (stat(NarrowPath(withoutSeparator).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // The source folder itself may be a link: the caller chose it.
    size_t sep = withoutSeparator.find_last_of(L"/\\");
    if (sep == std::wstring::npos) return kCompressNoSource;
    // A trailing separator decides whether the folder's own name is stored: for a file x inside,
    // "/a/b" gives "b/x" and "/a/b/" gives just "x".
    if (!trailingSeparator) prefix = withoutSeparator.substr(sep + 1);
    base = IsPathSeparator(withoutSeparator.back()) ? withoutSeparator : withoutSeparator + L"/";
    // The scan ends before the archive file is created below, so a new archive placed inside the
    // source folder is not listed as one of its own items.
    CollectFolderFiles(base, paths, &undecoded);
  } else {
    return kCompressNoSource;
  }

  ComPtr<COutFileStream> archiveStream = MakeComObject<COutFileStream>();
  if (!archiveStream->OpenWrite(archivePath, COutFileStream::Disposition::CreateNew)) return kCompressCannotCreate;

  std::vector<ArchiveItem> items;
  items.reserve(paths.size());
  for (const std::wstring& path : paths) {
    FileFindInfo info;
    // A file that was listed but can no longer be found ends the whole call, before the library is
    // given anything.
    if (!info.Find(path)) return kCompressFileVanished;
    ArchiveItem item;
    // Each collected path starts with base, so cutting base.size() characters leaves the part
    // relative to the source.
    std::wstring name = path.substr(base.size());
    item.name = prefix.empty() ? name : prefix + L"/" + name;
    item.fullPath = path;
    item.attributes = info.attributes;
    item.size = info.size;
    item.creationTime = info.creationTime;
    item.hasCreationTime = info.hasCreationTime;
    item.lastAccessTime = info.lastAccessTime;
    item.lastWriteTime = info.lastWriteTime;
    items.push_back(std::move(item));
  }
  const int result = UpdateWithLibrary(*archiveStream.get(), items, progress, user, nullptr);
  // A real failure takes precedence over the undecodable names; they change the code only when the
  // archive itself was written.
  if (undecoded.empty() || (result != kCompressOk && result != kCompressSkippedFiles)) return result;
  // No wide name reaches these files again, so they are left out as files
  // that could not be opened are.
  for (const std::string& path : undecoded) {
    Print("\n");
    PrintErrorWithPath("File name is not UTF-8", platform::Utf8ToWide(path));
  }
  return kCompressSkippedFiles;
}

}  // namespace archive
