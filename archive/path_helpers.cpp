// Path shapes, attributes and folder helpers; see path_helpers.h.
#include "archive/path_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <vector>

#include "platform/utf8.h"

namespace archive {

namespace {

// The distance in 100-nanosecond ticks between the FILETIME origin (1601) and the Unix one (1970):
// added on the way to a FILETIME, subtracted on the way back.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

bool IsDevicePath(const std::wstring& p) {
  return p.size() >= 4 && IsPathSeparator(p[0]) && IsPathSeparator(p[1]) && p[2] == L'.' && IsPathSeparator(p[3]);
}

bool IsLongPath(const std::wstring& p) {
  return p.size() >= 4 && IsPathSeparator(p[0]) && IsPathSeparator(p[1]) && p[2] == L'?' && IsPathSeparator(p[3]);
}

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// A non-zero `at` lets a drive be recognised behind a prefix, as LongPathRootLength does with the
// four characters of a long path.
bool IsDrivePath(const std::wstring& p, size_t at = 0) {
  return p.size() >= at + 2 && IsAsciiLetter(p[at]) && p[at + 1] == L':';
}

bool IsDriveRoot(const std::wstring& p, size_t at = 0) {
  return IsDrivePath(p, at) && p.size() >= at + 3 && IsPathSeparator(p[at + 2]);
}

// The device and long prefixes are ruled out explicitly, since their "." or "?" would otherwise
// pass for a server name.
bool IsNetworkPath(const std::wstring& p) {
  return p.size() >= 3 && IsPathSeparator(p[0]) && IsPathSeparator(p[1]) && !IsPathSeparator(p[2]) &&
         !IsDevicePath(p) && !IsLongPath(p);
}

size_t FindSeparator(const std::wstring& p, size_t from) {
  for (size_t i = from; i < p.size(); ++i) {
    if (IsPathSeparator(p[i])) return i;
  }
  return std::wstring::npos;
}

// Length of "server\share\" starting at `at` (the share's trailing separator
// included when present); npos when there is no share.
size_t NetworkRootLength(const std::wstring& p, size_t at) {
  // For "\\srv\share\dir" with `at` 2, the server ends at index 5 and the share at 11, so the
  // length is 10: "srv\share\" with its separator.
  size_t serverEnd = FindSeparator(p, at);
  if (serverEnd == std::wstring::npos || serverEnd == at) return std::wstring::npos;
  size_t shareEnd = FindSeparator(p, serverEnd + 1);
  if (shareEnd == serverEnd + 1) return std::wstring::npos;
  // The path stops at the share, so the length covers no trailing separator; MakeLongPath adds the
  // missing one itself.
  if (shareEnd == std::wstring::npos) return p.size() - at;
  return shareEnd + 1 - at;
}

bool IsDotComponent(const std::wstring& c) { return c == L"." || c == L".."; }

// Whole components count, so "a..b" and ".x" are not dots to resolve. Callers use this to leave a
// path untouched when there is nothing to do.
bool HasDotComponents(const std::wstring& rest) {
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = FindSeparator(rest, start);
    if (end == std::wstring::npos) end = rest.size();
    if (IsDotComponent(rest.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

// Resolves "." and ".." components of a root-relative rest in place; a ".."
// with nothing before it is an error.
bool ResolveDots(std::wstring& rest) {
  struct Component {
    std::wstring text;
    wchar_t separator;  // 0 when none follows
  };
  // Works as a stack: in "a\b\..\c" the ".." pops b, leaving "a\c". Each component keeps its own
  // separator, so mixed and repeated separators survive as written.
  std::vector<Component> kept;
  bool endsInDot = false;
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = FindSeparator(rest, start);
    bool last = end == std::wstring::npos;
    if (last) end = rest.size();
    std::wstring text = rest.substr(start, end - start);
    wchar_t separator = last ? 0 : rest[end];
    endsInDot = last && IsDotComponent(text);
    if (text == L".") {
      // removed with its separator
    } else if (text == L"..") {
      // Returns before rest is assigned, so a failed call leaves the caller's text unchanged.
      if (kept.empty()) return false;
      kept.pop_back();
    } else {
      kept.push_back({text, separator});
    }
    start = end + 1;
  }
  std::wstring result;
  for (const Component& c : kept) {
    result += c.text;
    if (c.separator) result += c.separator;
  }
  // A final dot component leaves the separator of the component before it: "a\b\.." would end as
  // "a\" and is cut to "a". A path written with a trailing separator, such as "a\b\", keeps it.
  if (endsInDot && !result.empty() && IsPathSeparator(result.back())) result.pop_back();
  rest = result;
  return true;
}

// Root of a long path: the prefix and "UNC\server\share\", a drive root, or up
// to the first separator after the prefix.
size_t LongPathRootLength(const std::wstring& p) {
  const size_t prefix = 4;
  // "\\?\UNC\srv\share\dir" has a root of 4 + 4 + 10 = 18 characters. Without a usable share the
  // later rules decide.
  if (p.size() >= prefix + 4 && (p.compare(prefix, 3, L"UNC") == 0) && IsPathSeparator(p[prefix + 3])) {
    size_t share = NetworkRootLength(p, prefix + 4);
    if (share != std::wstring::npos) return prefix + 4 + share;
  }
  if (IsDriveRoot(p, prefix)) return prefix + 3;
  size_t sep = FindSeparator(p, prefix);
  return sep == std::wstring::npos ? p.size() : sep + 1;
}

// The working directory cut up so that longPrefix, root and a dot-free remainder, joined in that
// order, make the long form. For a network folder the root therefore starts at the server name, as
// the prefix supplies what comes before it.
struct CurrentDirRoot {
  std::wstring longPrefix;  // prefix the long form adds in front of root
  std::wstring root;
  std::wstring afterRoot;
};

// Taken by value because a separator may be appended. That makes afterRoot either empty or ending
// in a separator, so a relative path can be joined directly: "/home/u" gives root "/" and
// afterRoot "home/u/". An empty directory, which CurrentDirectory returns on failure, is refused.
bool SplitCurrentDir(std::wstring cwd, CurrentDirRoot& out) {
  if (cwd.empty()) return false;
  if (!IsPathSeparator(cwd.back())) cwd += (cwd[0] == L'/' && !IsLongPath(cwd)) ? L'/' : L'\\';
  size_t rootLength;
  if (IsLongPath(cwd)) {
    rootLength = LongPathRootLength(cwd);
    out.longPrefix.clear();
    out.root = cwd.substr(0, rootLength);
  } else if (IsDriveRoot(cwd)) {
    rootLength = 3;
    out.longPrefix = L"\\\\?\\";
    out.root = cwd.substr(0, rootLength);
  } else if (IsNetworkPath(cwd)) {
    size_t share = NetworkRootLength(cwd, 2);
    if (share == std::wstring::npos) return false;
    rootLength = 2 + share;
    out.longPrefix = L"\\\\?\\UNC\\";
    out.root = cwd.substr(2, share);
  } else if (cwd[0] == L'/' && (cwd.size() == 1 || !IsPathSeparator(cwd[1]))) {
    // A Linux working directory: "/" is the whole root and no long form exists.
    rootLength = 1;
    out.longPrefix.clear();
    out.root = L"/";
  } else {
    return false;
  }
  out.afterRoot = cwd.substr(rootLength);
  return true;
}

// Combines a relative or singly-rooted path with the current directory.
bool CombineWithCurrentDir(const std::wstring& path, const std::wstring& currentDir, bool addLongPrefix,
                           std::wstring& out) {
  CurrentDirRoot cwd;
  if (!SplitCurrentDir(currentDir, cwd)) return false;
  // A leading separator keeps just the root of the current directory; other paths continue from
  // the directory itself. With "/home/u/", "../x" becomes "home/u/../x" and finally "/home/x".
  // Climbing above the root fails and leaves out unchanged.
  std::wstring rest = (!path.empty() && IsPathSeparator(path[0])) ? path.substr(1) : cwd.afterRoot + path;
  if (!ResolveDots(rest)) return false;
  out = (addLongPrefix ? cwd.longPrefix : std::wstring()) + cwd.root + rest;
  return true;
}

// A link to a regular file reports the target's size and times; other links report their own times
// and size 0. The creation time is reset here, so FillBirthTime has to run afterwards.
void FillFromStat(FileFindInfo& info, const struct stat& st, const struct stat* target) {
  const struct stat& data = (S_ISLNK(st.st_mode) && target && S_ISREG(target->st_mode)) ? *target : st;
  info.attributes = AttributesFromStat(st, target);
  info.size = S_ISREG(data.st_mode) ? static_cast<uint64_t>(data.st_size) : 0;
  info.lastAccessTime = FileTimeFromTimespec(data.st_atim);
  info.lastWriteTime = FileTimeFromTimespec(data.st_mtim);
  info.creationTime = FILETIME{0, 0};
  info.hasCreationTime = false;
  info.isAltStream = false;
}

void FillBirthTime(FileFindInfo& info, int dirFd, const char* name, bool follow) {
  struct statx sx {};
  int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  // statx can succeed on a filesystem that records no birth time, so the returned mask decides
  // whether the field may be used. Otherwise hasCreationTime stays false.
  if (statx(dirFd, name, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    timespec t{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
    info.creationTime = FileTimeFromTimespec(t);
    info.hasCreationTime = true;
  }
}

// lstat plus the link's target; false when the entry itself is missing.
bool StatEntry(int dirFd, const char* name, FileFindInfo& info) {
  struct stat st {};
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  struct stat target {};
  // Flag 0 follows the link. A dangling link fails here, and the null target makes
  // AttributesFromStat report a bare reparse point.
  bool haveTarget = S_ISLNK(st.st_mode) && fstatat(dirFd, name, &target, 0) == 0;
  FillFromStat(info, st, haveTarget ? &target : nullptr);
  bool readsAsFile = !S_ISLNK(st.st_mode) || (haveTarget && S_ISREG(target.st_mode));
  // The link is followed exactly when FillFromStat took the target's data, so all times describe
  // the same file.
  FillBirthTime(info, dirFd, name, S_ISLNK(st.st_mode) && readsAsFile);
  return true;
}

bool HasWildcards(const std::wstring& name) { return name.find_first_of(L"*?") != std::wstring::npos; }

// Windows-style match: '*' any run, '?' one character, everything else literal.
bool MatchWildcard(const wchar_t* pattern, const wchar_t* name) {
  // These remember the latest star and where its run began. On a mismatch the run grows by one
  // character and matching restarts behind the star: "*.txt" against "a.b.txt" first tries the dot
  // after a, fails at b, and succeeds at the second dot. Letters compare exactly, so case matters.
  const wchar_t* starPattern = nullptr;
  const wchar_t* starName = nullptr;
  while (*name) {
    if (*pattern == L'*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern == L'?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (starPattern) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == L'*') ++pattern;
  // With the name used up, leftover stars have matched an empty run; other leftover pattern text
  // means no match.
  return *pattern == 0;
}

bool IsFolderFollowingLinks(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Reads errno as it stands, so ask before another call can change it.
int LastError() { return errno; }

std::string NarrowPath(const std::wstring& path) { return platform::WideToUtf8(path.c_str()); }

bool WidePath(const std::string& path, std::wstring& wide) { return platform::Utf8ToWideStrict(path, wide); }

// ---- path shapes ------------------------------------------------------------

LongPathUse GetLongPathUse(const std::wstring& path) {
  if (IsDevicePath(path)) return LongPathUse::MainOnly;
  if (IsLongPath(path)) {
    // After a long prefix, dots are literal names to Windows, so such a path needs the form
    // MakeLongPath has resolved.
    return HasDotComponents(path.substr(4)) ? LongPathUse::LongOnly : LongPathUse::MainOnly;
  }
  for (size_t i = 0; i < path.size(); ++i) {
    wchar_t c = path[i];
    if (c != L'.' && c != L' ') continue;
    // Of the dots and spaces, those that end a component matter, because ordinary Windows path
    // handling strips them: "name." would reach "name". The components "." and ".." themselves are
    // exempt, but "..." is not.
    if (i + 1 != path.size() && !IsPathSeparator(path[i + 1])) continue;
    if (c == L' ') return LongPathUse::LongOnly;
    bool wholeDot = i == 0 || IsPathSeparator(path[i - 1]);
    bool wholeDotDot = i >= 1 && path[i - 1] == L'.' && (i == 1 || IsPathSeparator(path[i - 2]));
    if (!wholeDot && !wholeDotDot) return LongPathUse::LongOnly;
  }
  return LongPathUse::MainThenLong;
}

// True with an empty longPath means there is no separate long form to use; false means none could
// be built. The shapes are tested from the most specific prefix down, and what remains is combined
// with currentDir. A Linux directory adds no prefix, so the result there is a plain absolute path.
bool MakeLongPath(const std::wstring& path, std::wstring& longPath, const std::wstring& currentDir) {
  longPath.clear();
  if (path.empty() || path == L"." || path == L"..") return true;
  if (IsDevicePath(path)) return true;
  if (IsLongPath(path)) {
    size_t rootLength = LongPathRootLength(path);
    std::wstring rest = path.substr(rootLength);
    if (!HasDotComponents(rest)) return true;
    if (ResolveDots(rest)) longPath = path.substr(0, rootLength) + rest;
    return true;
  }
  if (IsNetworkPath(path)) {
    size_t share = NetworkRootLength(path, 2);
    if (share == std::wstring::npos) return false;
    std::wstring rest = path.substr(2 + share);
    if (!ResolveDots(rest)) return false;
    std::wstring root = path.substr(2, share);
    // "\\srv\share" has no separator after the share, and rest must not run into its name.
    if (!root.empty() && !IsPathSeparator(root.back())) root += L'\\';
    longPath = L"\\\\?\\UNC\\" + root + rest;
    return true;
  }
  if (IsDrivePath(path)) {
    size_t prefix = IsDriveRoot(path) ? 3 : 2;
    std::wstring rest = path.substr(prefix);
    // "C:\a\..\b" becomes "\\?\C:\b". Dots that climb above the drive leave longPath empty, still
    // with true.
    if (ResolveDots(rest)) longPath = L"\\\\?\\" + path.substr(0, prefix) + rest;
    return true;
  }
  return CombineWithCurrentDir(path, currentDir, true, longPath);
}

// The working directory is read on each call. If that fails it is empty, which makes relative
// paths fail while drive and network paths still work.
bool MakeLongPath(const std::wstring& path, std::wstring& longPath) {
  return MakeLongPath(path, longPath, CurrentDirectory());
}

bool MakeFullPath(const std::wstring& path, std::wstring& fullPath, const std::wstring& currentDir) {
  // Set first, so the caller holds the original path even when false is returned.
  fullPath = path;
  size_t rootLength = std::wstring::npos;
  if (IsDevicePath(path)) {
    rootLength = 4;
  } else if (IsLongPath(path)) {
    rootLength = LongPathRootLength(path);
  } else if (IsDriveRoot(path)) {
    rootLength = 3;
  } else if (IsNetworkPath(path)) {
    size_t share = NetworkRootLength(path, 2);
    if (share != std::wstring::npos) rootLength = 2 + share;
  }
  if (rootLength != std::wstring::npos) {
    std::wstring rest = path.substr(rootLength);
    // Unresolvable dots after a known root are not an error here: the path stays as given and the
    // result is true.
    if (HasDotComponents(rest) && ResolveDots(rest)) fullPath = path.substr(0, rootLength) + rest;
    return true;
  }
  std::wstring combined;
  // Linux absolute paths come here too: with a Linux working directory, "/a/../b" keeps just the
  // root and becomes "/b".
  if (!CombineWithCurrentDir(path, currentDir, false, combined)) return false;
  fullPath = combined;
  return true;
}

bool MakeFullPath(const std::wstring& path, std::wstring& fullPath) {
  return MakeFullPath(path, fullPath, CurrentDirectory());
}

// The folder keeps its trailing separator: "/a/b" splits into "/a/" and "b", and a path ending in
// a separator gives an empty name. When no full path can be made, both parts are still filled from
// the path as given.
bool SplitFullPath(const std::wstring& path, std::wstring& folder, std::wstring& name) {
  std::wstring full;
  bool ok = MakeFullPath(path, full);
  if (!ok) full = path;
  size_t sep = full.find_last_of(L"/\\");
  size_t split = sep == std::wstring::npos ? 0 : sep + 1;
  folder = full.substr(0, split);
  name = full.substr(split);
  return ok;
}

std::wstring CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer was too small, so it doubles, up to 2 MiB; other errors give an
    // empty string.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
  std::wstring dir;
  if (!WidePath(buffer.data(), dir)) return std::wstring();
  // SplitFullPath and the combining code get a directory ending in a separator, with "/" itself
  // left single.
  if (dir.empty() || dir.back() != L'/') dir += L'/';
  return dir;
}

// ---- times and attributes ---------------------------------------------------

FILETIME FileTimeFromTimespec(const timespec& time) {
  int64_t ticks =
      static_cast<int64_t>(time.tv_sec) * 10000000 + time.tv_nsec / 100 + static_cast<int64_t>(kUnixEpochAsFileTime);
  // Times before 1601 have no FILETIME and clamp to 0. One second after the Unix epoch gives
  // 116444736010000000; anything finer than 100 ns is dropped.
  uint64_t value = ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
  return FILETIME{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

uint64_t FileTimeToUint64(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

timespec TimespecFromFileTime(const FILETIME& time) {
  int64_t ticks = static_cast<int64_t>(FileTimeToUint64(time)) - static_cast<int64_t>(kUnixEpochAsFileTime);
  int64_t seconds = ticks / 10000000;
  int64_t rest = ticks % 10000000;
  // Division rounds toward zero, but tv_nsec must not be negative. One tick before 1970 gives rest
  // -1, which becomes second -1 with 999999900 ns.
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

uint32_t AttributesFromStat(const struct stat& st, const struct stat* linkTarget) {
  const struct stat* data = &st;
  if (S_ISLNK(st.st_mode)) {
    // Links to folders, devices or nothing carry no size or mode of a target, so they are marked
    // as links alone.
    if (!linkTarget || !S_ISREG(linkTarget->st_mode)) return kAttrReparsePoint;
    data = linkTarget;
  }
  uint32_t attributes;
  if (S_ISDIR(data->st_mode)) {
    attributes = kAttrDirectory;
  } else if (S_ISREG(data->st_mode)) {
    attributes = kAttrArchive;
  } else {
    return kAttrSystem;
  }
  if ((data->st_mode & 0222) == 0) attributes |= kAttrReadOnly;
  // The Unix mode goes in the high 16 bits, flagged by kAttrUnixExtension: a file with mode
  // 0100644 (0x81A4) contributes 0x81A40000. ModeForAttributes reads it back from there.
  return attributes | kAttrUnixExtension | (static_cast<uint32_t>(data->st_mode & 0xFFFF) << 16);
}

mode_t ModeForAttributes(uint32_t attributes, mode_t currentMode) {
  // A stored Unix mode wins over the read-only flag. The mask drops the set-user-ID, set-group-ID
  // and sticky bits, so they cannot come from an attribute value.
  if (attributes & kAttrUnixExtension) return static_cast<mode_t>((attributes >> 16) & 0777);
  mode_t mode = currentMode & 0777;
  if (attributes & kAttrReadOnly) mode &= ~static_cast<mode_t>(0222);
  return mode;
}

mode_t ExtractedMode(uint32_t attributes, mode_t currentMode, mode_t umask) {
  const mode_t type = static_cast<mode_t>((attributes >> 16) & S_IFMT);
  // Links carry mode 0777 on Linux, which would make the extracted entry executable, so it gets
  // ordinary file permissions instead.
  if ((attributes & kAttrUnixExtension) && type == S_IFLNK) return 0644 & ~umask;
  return ModeForAttributes(attributes, currentMode) & ~umask;
}

mode_t ProcessUmask() {
  // /proc keeps it readable without the set-and-restore race of umask(2).
  if (FILE* status = fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, status) != nullptr) {
      found = sscanf(line, "Umask: %o", &value) == 1;
    }
    fclose(status);
    if (found) return static_cast<mode_t>(value & 0777);
  }
  // umask can be read just by setting it, so this fallback briefly changes it for the whole
  // process and restores it at once.
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// ---- file operations ----------------------------------------------------------

uint32_t GetPathAttributes(const std::wstring& path) {
  FileFindInfo info;
  return info.Find(path) ? info.attributes : kInvalidAttributes;
}

bool SetPathAttributes(const std::wstring& path, uint32_t attributes) {
  std::string narrow = NarrowPath(path);
  struct stat st {};
  if (lstat(narrow.c_str(), &st) != 0) return false;
  // chmod follows links and would change the target instead, so links are refused.
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return false;
  }
  return chmod(narrow.c_str(), ModeForAttributes(attributes, st.st_mode)) == 0;
}

bool CreateFolderOnly(const std::wstring& path) { return mkdir(NarrowPath(path).c_str(), 0777) == 0; }

bool CreateFolderOrExisting(const std::wstring& path) {
  std::string narrow = NarrowPath(path);
  if (mkdir(narrow.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return false;
  if (IsFolderFollowingLinks(narrow)) return true;
  // The folder check may have replaced errno, for instance with ENOENT for a dangling link.
  // CreateFolderTree relies on EEXIST to stop climbing when something blocks the path.
  errno = EEXIST;
  return false;
}

// Tries the whole path first, climbs until a parent exists or can be made, then descends. For
// "a/b/c" with nothing there, it tries "a/b", makes "a", then "a/b" and "a/b/c". Folders already
// made stay if a later one fails.
bool CreateFolderTree(const std::wstring& pathIn) {
  std::wstring path = pathIn;
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (IsFolderFollowingLinks(NarrowPath(path))) return true;
  if (IsPathSeparator(path.back())) path.pop_back();
  if (path.empty()) return true;
  if (CreateFolderOrExisting(path)) return true;

  // Walk up to the deepest part that exists (or could be made).
  size_t created = path.size();
  while (true) {
    // errno here comes from the last CreateFolderOrExisting, so no call that may change it can go
    // between.
    if (errno == EEXIST) return false;  // something that is not a folder is in the way
    size_t sep = path.find_last_of(L"/\\", created == 0 ? 0 : created - 1);
    if (sep == std::wstring::npos || sep == 0) return false;
    while (sep > 0 && IsPathSeparator(path[sep - 1])) --sep;
    if (sep == 0) return false;
    created = sep;
    if (CreateFolderOrExisting(path.substr(0, created))) break;
  }
  // Then every deeper component in order.
  while (created < path.size()) {
    // created is the index of the separator after the finished part, so the search starts one past
    // it.
    size_t next = FindSeparator(path, created + 1);
    if (next == created + 1) {  // repeated separator
      created = next;
      continue;
    }
    size_t end = next == std::wstring::npos ? path.size() : next;
    if (!CreateFolderOnly(path.substr(0, end))) return false;
    created = end;
  }
  return true;
}

// lstat and unlink both act on the entry itself, so a link is removed and its target left alone. A
// read-only regular file first gains owner write permission: 0444 becomes 0644.
bool RemoveFileForced(const std::wstring& path) {
  std::string narrow = NarrowPath(path);
  struct stat st {};
  if (lstat(narrow.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
    if (chmod(narrow.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return false;
  }
  return unlink(narrow.c_str()) == 0;
}

bool FileFindInfo::Find(const std::wstring& path) {
  std::string narrow = NarrowPath(path);
  if (narrow.empty()) {
    errno = ENOENT;
    return false;
  }
  // Looked up with its trailing slash intact, which makes the system follow a link to a folder.
  // The slash is trimmed later, for the name alone: "/a/b/" is named "b" and "/" stays "/".
  if (!StatEntry(AT_FDCWD, narrow.c_str(), *this)) return false;
  std::string trimmed = narrow;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t sep = trimmed.rfind('/');
  if (!WidePath(sep == std::string::npos || trimmed.size() == 1 ? trimmed : trimmed.substr(sep + 1), name)) {
    // The other fields are already filled by now; false tells the caller that the name has no wide
    // form.
    errno = EILSEQ;
    return false;
  }
  return true;
}

// ---- directory scans -----------------------------------------------------------

FileFinder::~FileFinder() { Close(); }

void FileFinder::Close() {
  // closedir also closes the descriptor that fdopendir took over. Clearing the pointer makes a
  // second Close do nothing.
  if (m_dir) closedir(static_cast<DIR*>(m_dir));
  m_dir = nullptr;
}

// Wildcards work in the last component; the folder part is taken literally, and "/x*" scans "/".
// Without wildcards no directory is opened, so a following FindNext ends with ENOENT.
bool FileFinder::FindFirst(const std::wstring& pattern, FileFindInfo& info) {
  Close();
  m_undecodedNames.clear();
  size_t sep = pattern.rfind(L'/');
  std::wstring folder = sep == std::wstring::npos ? L"." : pattern.substr(0, sep == 0 ? 1 : sep);
  m_namePattern = sep == std::wstring::npos ? pattern : pattern.substr(sep + 1);
  if (!HasWildcards(m_namePattern)) {
    // One named entry: no scan needed.
    return info.Find(pattern);
  }
  m_folder = NarrowPath(folder);
  int fd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    // close may overwrite errno, and the descriptor is still ours because fdopendir failed.
    int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  m_dir = dir;
  return NextMatch(info);
}

bool FileFinder::FindNext(FileFindInfo& info) {
  if (!m_dir) {
    errno = ENOENT;
    return false;
  }
  return NextMatch(info);
}

bool FileFinder::NextMatch(FileFindInfo& info) {
  DIR* dir = static_cast<DIR*>(m_dir);
  while (true) {
    // readdir returns null both at the end and on error, and errno alone tells them apart. The end
    // is reported as ENOENT, so a different value means the scan broke off.
    errno = 0;
    dirent* entry = readdir(dir);
    if (!entry) {
      if (errno == 0) errno = ENOENT;
      return false;
    }
    std::wstring name;
    if (!WidePath(entry->d_name, name)) {
      // A name that fails strict decoding cannot be returned, so it is matched through the lenient
      // conversion and its raw bytes are kept in m_undecodedNames.
      if (MatchWildcard(m_namePattern.c_str(), platform::Utf8ToWide(entry->d_name).c_str())) {
        m_undecodedNames.push_back(entry->d_name);
      }
      continue;
    }
    if (!MatchWildcard(m_namePattern.c_str(), name.c_str())) continue;
    // Looked up relative to the open directory, so the scan still works if the folder is renamed
    // meanwhile.
    if (!StatEntry(dirfd(dir), entry->d_name, info)) continue;  // gone meanwhile
    info.name = name;
    return true;
  }
}

}  // namespace archive
