// Internals of the archive client shared by the exports and white-box tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/file_streams.h"
#include "archive/sevenzip_abi.h"

namespace archive {

// One entry that Compress hands to the library.
struct ArchiveItem {
  std::wstring name;      // stored path, '/'-separated
  std::wstring fullPath;  // file on disk (content)
  uint32_t attributes = 0;
  uint64_t size = 0;
  FILETIME creationTime{0, 0};
  bool hasCreationTime = false;
  FILETIME lastAccessTime{0, 0};
  FILETIME lastWriteTime{0, 0};
};

// Process-wide library state; the exports call these.
bool InitializeLibrary();
int UncompressArchive(const wchar_t* archivePath, const wchar_t* outputFolder, ArchiveProgressCallback progress,
                      int user);
int CompressSource(const wchar_t* source, const wchar_t* archivePath, ArchiveProgressCallback progress, int user);

// Appends the files below folder (ending with '/') that carry the archive
// attribute, recursing into folders without it; links to folders are not followed.
// Entries whose names are not UTF-8 are left out and, when undecoded is
// given, appended to it as UTF-8 folder plus the name's bytes.
void CollectFolderFiles(const std::wstring& folder, std::vector<std::wstring>& list,
                        std::vector<std::string>* undecoded = nullptr);

// Item names as 7z.so holds them: one UTF-16 code unit per wchar_t.
std::wstring ToLibraryName(const std::wstring& name);
std::wstring FromLibraryName(const wchar_t* units);

// Splits an item name into safe components: '\' and '/' separate, "." goes;
// false (write nothing) for an empty name, a leading separator, a drive
// prefix or a ".." component.
bool NormaliseItemPath(const std::wstring& name, std::vector<std::wstring>& components);

// Progress callback percent: 100 for a total of 0, clamped to 0-100.
float ProgressPercent(uint64_t completed, uint64_t total);

}  // namespace archive
