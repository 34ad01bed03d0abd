// AtomicReplace: temp file + fsync + rename + folder fsync. FolderLock: flock.
// MakeFolderTree: mkdir level by level.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <vector>

namespace platform {
namespace {

// Gives "." for "a", "/" for "/a" and "/a" for "/a/b", so the result can always be opened as a
// folder.
std::string ParentFolder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered, so each round goes on from the count already done.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string ReadLink(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::string();
    // readlink neither terminates nor reports a cut: a completely filled buffer may hold a
    // shortened target, so only a result with room to spare is accepted. Otherwise the buffer
    // doubles, from 256 to 512 and so on.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

bool AtomicReplace(const std::string& path, const std::string& bytes) {
  const std::string folder = ParentFolder(path);
  // The temporary file sits beside the target because rename is atomic only within one file
  // system.
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  fchmod(fd, 0600);
  // The data must reach the disk before the rename; otherwise a power loss could leave the new
  // name on an incomplete file.
  if (!WriteAll(fd, bytes) || fsync(fd) != 0) {
    // close and unlink may overwrite errno, and the caller is promised the cause of the failure.
    const int saved = errno;
    close(fd);
    unlink(temp.c_str());
    errno = saved;
    return false;
  }
  if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return false;
  }
  // Makes the rename itself durable. The new content is already in place by now, so a failure here
  // is not reported.
  const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

int OpenRegularFile(const std::string& path, bool followLinks) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
  // from becoming the controlling one. The type is then checked on the descriptor, not the path,
  // so it is that of the file actually opened.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = error;
    return -1;
  }
  // Reads of a regular file never wait anyway; blocking mode is what callers expect.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
  const int fd = OpenRegularFile(path, true);
  // If the open fails, bytes keeps its old content; if a later read fails, it holds the part read
  // so far.
  if (fd < 0) return false;
  bytes.clear();
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

FolderLock::FolderLock(const std::string& folder, Mode mode) {
  m_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_fd < 0) return;
  int rc;
  do {
    // Waits until the lock is granted, trying again after a signal. Each object opens its own
    // descriptor, so two locks in one process exclude each other as well; callers learn of failure
    // only through locked().
    rc = flock(m_fd, mode == Mode::Exclusive ? LOCK_EX : LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  m_locked = rc == 0;
}

FolderLock::~FolderLock() {
  if (m_fd >= 0) close(m_fd);  // closing releases the flock
}

bool MakeFolderTree(const std::string& pathIn, mode_t mode) {
  const auto isFolder = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  std::string path = pathIn;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (isFolder(path)) return true;
  // Up to the deepest folder that exists, then down making each level.
  std::vector<size_t> missing{path.size()};
  // Collects the lengths of the prefixes to make, deepest first, treating repeated slashes as one.
  // For /a//b/c with /a present it stores 7 and 5, then stops at /a.
  for (size_t end = path.size();;) {
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) break;
    end = path.find_last_not_of('/', slash);
    if (end == std::string::npos) break;  // the root
    ++end;
    if (isFolder(path.substr(0, end))) break;
    missing.push_back(end);
  }
  // Runs backwards so that parents come first: /a//b and then /a//b/c in that example.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string level = path.substr(0, *it);
    if (mkdir(level.c_str(), mode) == 0) continue;
    // Something took the name in the meantime or was there already: a folder will do, anything
    // else is in the way.
    if (errno == EEXIST) {
      if (isFolder(level)) continue;
      errno = ENOTDIR;
    }
    return false;
  }
  return true;
}

}  // namespace platform
