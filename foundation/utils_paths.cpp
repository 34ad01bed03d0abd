// Paths and folders over POSIX calls and platform/: the program's paths, the
// Documents folder, folder and file tests, the version reader, sizes and free
// space, the folder picker's shaping and the subfolder search.
#include "foundation/utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/folderpicker.h"

namespace {

std::string Narrow(const std::wstring& path) { return UnicodeToUtf8(path); }
std::wstring Wide(const std::string& path) { return Utf8ToUnicode(path); }

bool EndsWithSeparator(const std::wstring& path) { return !path.empty() && path.back() == L'/'; }

wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Changes A to Z only and keeps the length, which the name test in FindSubfolderPath relies on.
std::wstring LowerAscii(std::wstring text) {
  for (auto& c : text) c = LowerAscii(c);
  return text;
}

// A non-empty HOME wins over the password database; "" when neither gives a folder. The database
// entry points into the local buffer, so its path is returned as a copy.
std::string HomeFolder() {
  const char* home = getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return std::string();
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: "$HOME/..." or an absolute path, quoted.
std::string DocumentsFromUserDirs(const std::string& home) {
  const char* configHome = getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and ~/.config is used.
  const std::string config =
      (configHome != nullptr && *configHome == '/') ? std::string(configHome) : home + "/.config";
  // A missing file makes the loop end at once and the result "", so GetDocumentsFolder falls back
  // to its default.
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=";
    const size_t start = line.find_first_not_of(" \t");
    // The key must be the first thing after the blanks, so a line commented out with "#" does not
    // match. The first line that matches decides: if its value is unusable the result is "", and
    // later lines are not tried.
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
    // The length test comes first because a lone quote would pass as both the opening and the
    // closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string();
    value = value.substr(1, value.size() - 2);
    // With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs". "$HOMEX/Docs" is not expanded, and
    // the test for an absolute path then rejects it.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
      value = home + value.substr(5);
    }
    if (value.empty() || value.front() != '/') return std::string();
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    return value;
  }
  return std::string();
}

// stat follows links, so a link to a folder counts as a folder.
bool IsDirectoryNarrow(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Shared by CreateMultiLevelDirectory and the Documents sub-folder (which
// wants private folders). A relative path is made only below an existing
// first folder.
bool CreateFolders(const std::wstring& path, mode_t mode) {
  if (IsDirectoryExist(path)) return true;
  const std::string narrow = Narrow(path);
  if (narrow.empty()) return false;
  // "games/a/b" is created only when "games" already exists, and a missing bare "games" is
  // refused. This keeps a mistaken relative path from starting a new tree in the current folder.
  if (narrow[0] != '/') {
    const size_t slash = narrow.find('/');
    if (slash == std::string::npos || !IsDirectoryNarrow(narrow.substr(0, slash))) return false;
  }
  return platform::MakeFolderTree(narrow, mode);
}

// Closes its descriptor at the end of the scope and accepts -1 as "none". Copying is deleted
// because two owners would close the same number twice, perhaps after another open had reused it.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Regular files and the like; never a folder (as a plain open of a file would fail there).
int OpenForReading(const std::wstring& path) {
  if (path.empty()) return -1;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_CLOEXEC keeps the
  // descriptor out of programs started later.
  const int fd = open(Narrow(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  // A read-only open of a folder succeeds on Linux, so folders have to be turned away here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Building the value byte by byte works at any alignment and on any host byte order.
uint32_t ReadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

const std::wstring& GetExePath() {
  static const std::wstring path = Wide(platform::ReadLink("/proc/self/exe"));
  return path;
}

const std::wstring& GetExeDirectory() {
  // Keeps the text up to and including the last slash: "/opt/game/run" gives "/opt/game/". A path
  // without a slash, such as an empty one, gives "/".
  static const std::wstring directory = [] {
    const std::wstring& path = GetExePath();
    const size_t pos = path.rfind(L'/');
    return pos == std::wstring::npos ? std::wstring(L"/") : path.substr(0, pos + 1);
  }();
  return directory;
}

std::wstring GetDocumentsFolder() {
  const std::string home = HomeFolder();
  std::string documents = DocumentsFromUserDirs(home);
  if (documents.empty()) documents = home + "/Documents";
  return Wide(documents);
}

std::wstring GetDocumentsSubFolder(const std::wstring& subPath) {
  // The parts are joined as they stand, so subPath has to bring its own leading slash, as
  // product::kDocumentsFolderW does.
  const std::wstring folder = GetDocumentsFolder() + subPath;
  if (!IsDirectoryExist(folder)) CreateFolders(folder, 0700);
  return folder;
}

bool CreateMultiLevelDirectory(const std::wstring& path) { return CreateFolders(path, 0777); }

bool IsDirectoryExist(const std::wstring& path) {
  if (path.empty()) return false;
  std::wstring trimmed = path;
  if (trimmed.size() > 1 && EndsWithSeparator(trimmed)) trimmed.pop_back();
  return IsDirectoryNarrow(Narrow(trimmed));
}

bool IsFileReadable(const std::wstring& path) {
  Fd fd(OpenForReading(path));
  return fd.fd >= 0;
}

int OpenRegularFileForReading(const std::string& path) { return platform::OpenRegularFile(path, false); }

bool ForceDeleteFile(const std::wstring& path) {
  if (path.empty()) return false;
  const std::string narrow = Narrow(path);
  struct stat st;
  // lstat looks at the link itself, so a dangling link still counts as present. An error other
  // than ENOENT gives false, because it does not prove that the path is free.
  if (lstat(narrow.c_str(), &st) != 0) return errno == ENOENT;
  // The result is not needed, as the second lstat decides. unlink does not remove folders, so a
  // folder gives false.
  unlink(narrow.c_str());
  return lstat(narrow.c_str(), &st) != 0 && errno == ENOENT;
}

std::wstring TrimTrailingPathSeparators(const std::wstring& path) {
  size_t end = path.size();
  while (end > 0 && (path[end - 1] == L'/' || path[end - 1] == L'\\')) --end;
  // "///" ends up as "/", while a path made only of backslashes becomes "".
  if (end == 0 && !path.empty() && path[0] == L'/') return L"/";
  return path.substr(0, end);
}

std::wstring GetFileVersionString(const std::wstring& path) {
  Fd fd(OpenForReading(path));
  if (fd.fd < 0) return std::wstring();
  struct stat st;
  // The scan needs at least one 52-byte window, and an empty file could not be mapped at all.
  if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 52) return std::wstring();
  const auto size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.fd, 0);
  if (map == MAP_FAILED) return std::wstring();
  // The signature is kept split so this scanner's own code never holds it whole.
  const uint32_t signature = (0xFEEFu << 16) | 0x04BDu;
  const uint32_t structVersion = 0x00010000u;
  const auto* bytes = static_cast<const unsigned char*>(map);
  std::wstring version;
  // The scan moves in steps of 4, so a record is found only at an offset divisible by 4. The bound
  // keeps all reads inside the mapping.
  for (size_t offset = 0; offset + 52 <= size; offset += 4) {
    if (ReadLe32(bytes + offset) != signature || ReadLe32(bytes + offset + 4) != structVersion) continue;
    const uint32_t ms = ReadLe32(bytes + offset + 8);
    const uint32_t ls = ReadLe32(bytes + offset + 12);
    version = FormatWString(L"%d.%d.%d.%d", static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
                            static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFF));
    break;
  }
  munmap(map, size);
  return version;
}

double GetFileSize64(const std::wstring& path) {
  Fd fd(OpenForReading(path));
  if (fd.fd < 0) return 0;
  struct stat st;
  // Failure gives 0 as well, so the result alone does not tell an empty file from an unreadable
  // one.
  if (fstat(fd.fd, &st) != 0) return 0;
  return static_cast<double>(st.st_size);
}

float DiskFreeBytesToGB(uint64_t freeBytes, double& freeMiB) {
  // The shift drops the part below a whole MiB. 1536 MiB then gives 150 hundredths, which is 1.5
  // GiB.
  freeMiB = static_cast<double>(freeBytes >> 20);
  const float hundredths = static_cast<float>(freeMiB * 100 / 1024);
  return hundredths / 100;
}

float GetDiskFreeSpaceGB(const std::wstring& path, double& freeMiB) {
  struct statvfs fs;
  if (path.empty() || statvfs(Narrow(path).c_str(), &fs) != 0) return -1.0f;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are widened
  // first so that the product is computed in 64 bits.
  return DiskFreeBytesToGB(static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize), freeMiB);
}

std::wstring BrowseForFolder(void* owner, const std::wstring& title, const std::wstring& initialFolder,
                             const std::wstring& subFolder) {
  platform::FolderPickerRequest request;
  request.owner = owner;
  request.title = title;
  request.initialFolder = initialFolder;
  request.fileSystemOnly = true;
  std::wstring chosen;
  if (!platform::PickFolder(request, chosen) || chosen.empty()) return std::wstring();
  // One trailing separator goes, but the root stays a path.
  if (chosen.size() > 1 && EndsWithSeparator(chosen)) chosen.pop_back();
  if (subFolder.empty()) return chosen;
  // The root already ends with a slash and must not get a second one: "/" with "Games" gives
  // "/Games/", and "/mnt/d/" gives "/mnt/d/Games/".
  if (!EndsWithSeparator(chosen)) chosen += L'/';
  return chosen + subFolder + L'/';
}

// The search keeps its own stack of listed folders instead of recursing, so deep trees do not use
// up the call stack. The start folder's own name is not compared. A match deep inside an earlier
// entry wins over a later entry of the start folder.
std::wstring FindSubfolderPath(const std::wstring& name, const std::wstring& folder) {
  struct Entry {
    std::string name;
    unsigned char type;
  };
  struct Frame {
    std::wstring path;
    std::vector<Entry> entries;
    size_t next = 0;
  };
  const std::wstring wanted = LowerAscii(name);
  // Inode numbers are unique only within one device, so the key needs both.
  std::set<std::pair<dev_t, ino_t>> entered;
  std::vector<Frame> stack;

  // Lists a folder once per (device, inode); false when it cannot be listed.
  auto enter = [&](const std::wstring& path) {
    const std::string narrow = Narrow(path);
    struct stat st;
    if (stat(narrow.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !entered.insert({st.st_dev, st.st_ino}).second) {
      return;  // already searched: a link back into the tree
    }
    DIR* dir = opendir(narrow.c_str());
    if (dir == nullptr) {
      fprintf(stderr, "无法访问文件夹: %s\n", narrow.c_str());
      return;
    }
    Frame frame;
    frame.path = path;
    // The whole listing is copied and the handle closed before any child is entered, so the search
    // does not hold one open descriptor per level.
    while (const dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      frame.entries.push_back({entry->d_name, entry->d_type});
    }
    closedir(dir);
    stack.push_back(std::move(frame));
  };

  enter(folder);
  while (!stack.empty()) {
    Frame& top = stack.back();
    // A finished folder is popped, and the loop goes on with its parent at the parent's saved
    // `next`.
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    // The entry is copied and `next` moved on before enter can grow the stack, so the search
    // resumes after this entry when the child is done.
    const Entry entry = top.entries[top.next++];
    const std::wstring entryName = Wide(entry.name);
    const std::wstring path = EndsWithSeparator(top.path) ? top.path + entryName : top.path + L'/' + entryName;
    bool isDirectory = entry.type == DT_DIR;
    // Some file systems report no entry type, and for a link only stat tells what it leads to. The
    // other entries are settled without a system call.
    if (entry.type == DT_UNKNOWN || entry.type == DT_LNK) {
      // Links to folders are searched like folders; the (device, inode) guard ends loops.
      struct stat st;
      isDirectory = stat(Narrow(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!isDirectory) continue;
    if (entryName.size() == wanted.size() && LowerAscii(entryName) == wanted) return path;
    enter(path);  // may reallocate the stack: `top` is not used after this
  }
  return std::wstring();
}
