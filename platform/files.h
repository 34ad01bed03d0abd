// File primitives that Windows gives through MoveFileEx, LockFileEx and
// SHCreateDirectoryEx: an atomic replace of a whole file, a shared/exclusive
// folder lock and a folder tree.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// Writes bytes to a temporary file (mode 0600) in the target's folder, fsyncs it,
// renames it over the target and fsyncs the folder. The old file stays intact on
// any failure. Returns false (errno set) on failure.
bool AtomicReplace(const std::string& path, const std::string& bytes);

// Opens a regular file for reading (blocking reads, close-on-exec), or -1
// with errno: EISDIR for a folder, EINVAL for anything else that is no
// regular file (a FIFO or device is never waited on), ELOOP for a link at the
// last part of the path unless followLinks.
int OpenRegularFile(const std::string& path, bool followLinks);

// Reads a whole regular file into bytes (replacing them). False when it
// cannot be opened, is no regular file (a FIFO or device is never waited on:
// errno EINVAL) or a read fails.
bool ReadFileBytes(const std::string& path, std::string& bytes);

// Makes the folder and every missing folder above it with mode (less the
// umask); folders that exist are left as they are, and another process making
// one at the same time is no failure. A relative path is made below the
// working folder. True when path is then a folder (a link to one counts);
// false with errno set otherwise ("" is ENOENT, a file in the way ENOTDIR).
bool MakeFolderTree(const std::string& path, mode_t mode);

// The target of a symbolic link, whatever its length; "" when path is not one.
std::string ReadLink(const std::string& path);

// flock on an O_DIRECTORY descriptor of a folder: shared for readers,
// exclusive for writers. Released when the object is destroyed.
class FolderLock {
 public:
  enum class Mode { Shared, Exclusive };
  FolderLock(const std::string& folder, Mode mode);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool locked() const { return m_locked; }

 private:
  int m_fd = -1;
  bool m_locked = false;
};

}  // namespace platform
