// Named-mutex stand-in: an exclusive flock on "<runtime folder>/<name>.lock".
// Held for the life of the object; the kernel drops it when the process ends,
// so a crashed owner never leaves a stale lock behind.
#pragma once

#include <string>

namespace platform {

class InstanceLock {
 public:
  enum class Result {
    Acquired,
    AlreadyHeld,   // another process holds the lock (ERROR_ALREADY_EXISTS)
    AccessDenied,  // no private runtime folder, or the file cannot be opened
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // `name` is a plain file name without "/" (checked: AccessDenied otherwise).
  Result Acquire(const std::string& name);
  void Release();
  bool held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

}  // namespace platform
