// Debugger output: standard error while a tracer is attached.
#include "platform/debugoutput.h"

#include <fcntl.h>
#include <time.h>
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
  // Keeps one byte free for the terminator that strstr needs. A read cut short by a signal is
  // repeated; any other error ends the loop with what has been read.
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
  field += std::strlen("TracerPid:");
  while (*field == ' ' || *field == '\t') ++field;
  // The number has no leading zeros, so its first digit decides: 0 means no tracer, 4321 means
  // one.
  return *field >= '1' && *field <= '9';
}

bool TracedStateCache::Get() {
  const int64_t now = m_clock();
  // The initial INT64_MIN makes the first call probe. If that happens at 5000 ms, the next read is
  // due at 6000, and calls up to 5999 return the stored state.
  int64_t next = m_nextReadMs.load(std::memory_order_relaxed);
  // One caller a second wins the read; the others take the last state.
  if (now >= next && m_nextReadMs.compare_exchange_strong(next, now + 1000, std::memory_order_relaxed)) {
    m_traced.store(m_probe(), std::memory_order_relaxed);
  }
  return m_traced.load(std::memory_order_relaxed);
}

namespace {

int64_t MonotonicMillis() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void WriteToStderr(const char* data, size_t left) {
  while (left > 0) {
    ssize_t wrote = write(STDERR_FILENO, data, left);
    if (wrote < 0 && errno == EINTR) continue;
    // Debug text is expendable, so an error drops the rest.
    if (wrote <= 0) return;
    data += wrote;
    left -= static_cast<size_t>(wrote);
  }
}

}  // namespace

void OutputDebugString(const std::string& text) {
  static TracedStateCache traced(&IsDebuggerAttached, &MonotonicMillis);
  if (text.empty() || !traced.Get()) return;
  WriteToStderr(text.data(), text.size());
}

void OutputDebugStringSignalSafe(const char* text) {
  // Probes directly instead of going through the cache, whose function-local static needs guarded
  // initialisation on first use, which a signal handler must not rely on.
  if (text == nullptr || text[0] == '\0' || !IsDebuggerAttached()) return;
  WriteToStderr(text, strlen(text));
}

}  // namespace platform
