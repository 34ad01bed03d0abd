// InstanceLock: O_NOFOLLOW lock file, 0600, flock(LOCK_EX|LOCK_NB).
#include "platform/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

#include "platform/runtimedir.h"

namespace platform {

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Result InstanceLock::Acquire(const std::string& name) {
  Release();
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return Result::AccessDenied;
  }
  const std::string folder = GetRuntimeDirectory();
  if (folder.empty()) return Result::AccessDenied;
  const std::string path = folder + "/" + name + ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::AccessDenied;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool busy = errno == EWOULDBLOCK;
    close(fd);
    return busy ? Result::AlreadyHeld : Result::AccessDenied;
  }
  m_fd = fd;
  return Result::Acquired;
}

void InstanceLock::Release() {
  if (m_fd < 0) return;
  // The file stays: unlinking it would let a third process lock a fresh inode
  // while a second one still waits on the old one.
  close(m_fd);
  m_fd = -1;
}

}  // namespace platform
