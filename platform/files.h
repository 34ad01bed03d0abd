// File primitives that Windows gives through MoveFileEx and LockFileEx:
// an atomic replace of a whole file and a shared/exclusive folder lock.
#pragma once

#include <string>

namespace platform {

// Writes bytes to a temporary file (mode 0600) in the target's folder, fsyncs it,
// renames it over the target and fsyncs the folder. The old file stays intact on
// any failure. Returns false (errno set) on failure.
bool AtomicReplace(const std::string& path, const std::string& bytes);

// Reads a whole file into bytes (replacing them). False when it cannot be
// opened or a read fails.
bool ReadFileBytes(const std::string& path, std::string& bytes);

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
