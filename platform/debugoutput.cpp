// Debugger output: standard error while a tracer is attached.
#include "platform/debugoutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

bool IsDebuggerAttached() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  size_t used = 0;
  while (used < sizeof buffer - 1) {
    ssize_t got = read(fd, buffer + used, sizeof buffer - 1 - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
  }
  close(fd);
  buffer[used] = '\0';
  const char* field = std::strstr(buffer, "TracerPid:");
  if (field == nullptr) return false;
  return std::strtol(field + std::strlen("TracerPid:"), nullptr, 10) != 0;
}

void OutputDebugString(const std::string& text) {
  if (text.empty() || !IsDebuggerAttached()) return;
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t wrote = write(STDERR_FILENO, data, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    data += wrote;
    left -= static_cast<size_t>(wrote);
  }
}

}  // namespace platform
