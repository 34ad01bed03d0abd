// The library's file helpers over UTF-8 paths (see file_util.h).
#include "file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/utf8.h"

namespace DOWNLOADER {
namespace {

// open(2) without following a final symlink, then insist on a regular file.
// O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
int OpenRegular(const std::string& path, int flags, mode_t createMode = 0644) {
  // createMode matters only when flags include O_CREAT and the file is new; the umask may still
  // clear bits of it.
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, createMode);
  if (fd < 0) return -1;
  struct stat st {};
  // Testing the descriptor rather than the path means the file checked is the very one used later,
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  int fl = ::fcntl(fd, F_GETFL);
  // Non-blocking mode was needed for the open alone; later reads and writes on the descriptor get
  // the normal mode back.
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// Takes over fd: the stream closes it on fclose, and a failure closes it here, so callers must not
// close it after this call.
FILE* FdOpen(int fd, const char* mode) {
  FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  platform::Utf8ToWideStrict(text.substr(0, text.find('\0')), out);
  return out;
}

int64_t GetStreamSize(FILE* file) {
  if (file == nullptr) return 0;
  if (::fseeko(file, 0, SEEK_END) != 0) return 0;
  return static_cast<int64_t>(::ftello(file));
}

int SeekFile(FILE* file, int64_t offset) {
  if (file == nullptr) return -1;
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET);
}

FILE* OpenFileUtf8(const std::string& path, const std::string& mode) {
  if (path.empty() || mode.empty()) return nullptr;
  int flags;
  const bool update = mode.find('+') != std::string::npos;
  switch (mode[0]) {
    case 'r':
      flags = update ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      // O_TRUNC is left out on purpose of order: nothing may be cut before OpenRegular has
      // accepted the file as a regular one. The ftruncate below empties it.
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT;
      break;
    default:
      return nullptr;
  }
  int fd = OpenRegular(path, flags);
  if (fd < 0) return nullptr;
  if (mode[0] == 'w' && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  // fdopen does not truncate for a "w" mode, so the content must already be gone by now.
  return FdOpen(fd, mode.c_str());
}

FILE* CreatePrivateFileUtf8(const std::string& path) {
  if (path.empty()) return nullptr;
  int fd = OpenRegular(path, O_WRONLY | O_CREAT, 0600);
  if (fd < 0) return nullptr;
  // A file left by an older run may still be 0644.
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  return FdOpen(fd, "wb");
}

std::string GetParentPath(const std::string& path) {
  // "a/b.bin" gives "a", while "/b.bin" gives "" because the separator is at 0; callers then skip
  // creating a folder.
  size_t pos = path.find_last_of("/\\");
  if (pos == std::string::npos) return std::string();
  return path.substr(0, pos);
}

bool CreateParentDirectories(const std::string& folder) {
  return folder.empty() || platform::MakeFolderTree(folder, 0755);
}

FILE* CreateFileWithSize(const std::string& path, int64_t size, bool* created) {
  // Cleared first so that each early return reads as a failure. For size 0 the stream is null
  // either way, and only this flag tells success from error.
  if (created != nullptr) *created = false;
  if (size < 0) return nullptr;
  std::string parent = GetParentPath(path);
  if (!parent.empty() && !CreateParentDirectories(parent)) return nullptr;
  int fd = OpenRegular(path, O_RDWR | O_CREAT);
  if (fd < 0) return nullptr;
  // Drop old content first so the file reads as zeros, then make it sparse.
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return nullptr;
  }
  if (size == 0) {
    ::close(fd);
    if (created != nullptr) *created = true;
    return nullptr;
  }
  FILE* file = FdOpen(fd, "rb+");
  if (file == nullptr) return nullptr;
  // Confirms the size through the stream, then rewinds, because GetStreamSize leaves the position
  // at the end.
  if (GetStreamSize(file) != size || SeekFile(file, 0) != 0) {
    std::fclose(file);
    return nullptr;
  }
  if (created != nullptr) *created = true;
  return file;
}

FILE* CreateEmptyFile(const std::string& path) {
  std::string parent = GetParentPath(path);
  if (!parent.empty() && !CreateParentDirectories(parent)) return nullptr;
  return OpenFileUtf8(path, "wb+");
}

}  // namespace DOWNLOADER
