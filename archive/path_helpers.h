// Path shapes, file attributes and folder helpers of the archive client.
//
// Replaces GetFileAttributesW/SetFileAttributesW (lstat/chmod), CreateDirectoryW
// (mkdir), DeleteFileW (unlink) and FindFirstFileW/FindNextFileW (readdir with
// '*'/'?' matching and lstat). File operations use every path as given; the
// long-path functions stay pure string work over Windows-shaped and
// '/'-rooted paths, with the current directory passed in.
//
// Attribute mapping (Windows bits plus 7-Zip's Unix extension):
//   0x10 folder, 0x20 regular file, 0x1 when no write bit is set, and
//   0x8000 | (st_mode << 16) so that permission bits survive a round trip.
//   A link to a file reads as that file; other links get 0x400 only, and
//   FIFOs, sockets and devices 0x4: neither is ever collected nor recursed.
// Failures leave errno set (LastError()).
//
// These stay private to the 7-Zip client rather than in platform/: they keep
// Windows' file semantics (attribute bits, "\\?\" long paths, wildcard
// search) that only the codec library's callbacks expect; the rest of the
// program works with POSIX paths through platform/ and foundation.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "archive/sevenzip_abi.h"

namespace archive {

constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrReparsePoint = 0x400;
constexpr uint32_t kAttrUnixExtension = 0x8000;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;

// The error of the last failed call here (errno); never a global C name.
int LastError();

// UTF-8 of a wide path up to its first NUL (platform's codec).
std::string NarrowPath(const std::wstring& path);
// The wide path of UTF-8 bytes with the strict decoder: false for bytes that
// are not UTF-8, since a replaced character would name another file.
bool WidePath(const std::string& path, std::wstring& wide);

// ---- path shapes (pure) ----------------------------------------------------

enum class LongPathUse {
  MainOnly = 0,      // device path, or a long path needing no change
  LongOnly = 1,      // the plain form would be misread (trailing dot/space, dots in a long path)
  MainThenLong = 2,  // plain form first, long form when that fails
};

LongPathUse GetLongPathUse(const std::wstring& path);
// The "\\?\" form of path; "" when it needs none. currentDir is used for
// relative and singly-rooted paths (a separator is appended when missing).
bool MakeLongPath(const std::wstring& path, std::wstring& longPath, const std::wstring& currentDir);
bool MakeLongPath(const std::wstring& path, std::wstring& longPath);
// An absolute path with "." and ".." resolved; no long prefix is added.
bool MakeFullPath(const std::wstring& path, std::wstring& fullPath, const std::wstring& currentDir);
bool MakeFullPath(const std::wstring& path, std::wstring& fullPath);
// folder keeps its trailing separator. On failure the path itself is split and false is answered.
bool SplitFullPath(const std::wstring& path, std::wstring& folder, std::wstring& name);
// getcwd as wide text with a trailing '/'; "" on failure.
std::wstring CurrentDirectory();

inline bool IsPathSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// ---- times and attributes --------------------------------------------------

FILETIME FileTimeFromTimespec(const timespec& time);
timespec TimespecFromFileTime(const FILETIME& time);
uint64_t FileTimeToUint64(const FILETIME& time);

// Attributes of an lstat result; linkTarget is the stat of the link's target
// when st is a link (null when it cannot be followed).
uint32_t AttributesFromStat(const struct stat& st, const struct stat* linkTarget = nullptr);
// The permission bits that attributes ask for, starting from currentMode:
// with the Unix extension mode & 0777; otherwise read-only clears the write bits.
mode_t ModeForAttributes(uint32_t attributes, mode_t currentMode);
// The mode an extracted item gets, as the 7z tool gives it: the item's bits
// masked with the process umask; a link item (written as a regular file
// holding its target) gets 0644 & ~umask.
mode_t ExtractedMode(uint32_t attributes, mode_t currentMode, mode_t umask);
// The process umask, read without changing it.
mode_t ProcessUmask();

// ---- file operations (paths as given) ---------------------------------------

uint32_t GetPathAttributes(const std::wstring& path);
bool SetPathAttributes(const std::wstring& path, uint32_t attributes);
bool CreateFolderOnly(const std::wstring& path);
bool CreateFolderOrExisting(const std::wstring& path);
// Creates the folder and every missing parent; an entry in the way that is not a folder fails.
bool CreateFolderTree(const std::wstring& path);
// Deletes a file, first giving a read-only one its owner write bit back.
bool RemoveFileForced(const std::wstring& path);

struct FileFindInfo {
  uint32_t attributes = 0;
  FILETIME creationTime{0, 0};
  bool hasCreationTime = false;  // the file system reported a birth time
  FILETIME lastAccessTime{0, 0};
  FILETIME lastWriteTime{0, 0};
  uint64_t size = 0;
  // Always false: there are no alternate data streams here, and a colon is an
  // ordinary name character ("a:b" is a plain file).
  bool isAltStream = false;
  std::wstring name;

  bool IsDir() const { return (attributes & kAttrDirectory) != 0; }
  // Fills the record for one path (lstat; a link to a file reads as the file).
  bool Find(const std::wstring& path);
};

// Owns one directory scan. Patterns are a folder plus a name with '*' and '?'.
class FileFinder {
 public:
  FileFinder() = default;
  ~FileFinder();
  FileFinder(const FileFinder&) = delete;
  FileFinder& operator=(const FileFinder&) = delete;

  bool FindFirst(const std::wstring& pattern, FileFindInfo& info);
  bool FindNext(FileFindInfo& info);
  void Close();
  // Matching entries passed over because their names are not UTF-8 (no wide
  // name would open them again), as their bytes, in scan order.
  const std::vector<std::string>& UndecodedNames() const { return m_undecodedNames; }

 private:
  bool NextMatch(FileFindInfo& info);

  void* m_dir = nullptr;  // DIR*
  std::string m_folder;
  std::wstring m_namePattern;
  std::vector<std::string> m_undecodedNames;
};

}  // namespace archive
