// Stand-in for OutputDebugStringA: Linux has no system debugger channel, so
// the text goes to standard error while a tracer (gdb, strace) is attached to
// the process, and is dropped otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

// True while /proc/self/status names a tracer (TracerPid not 0). Reads the
// file on every call, without allocating (async-signal-safe).
bool IsDebuggerAttached();

// A traced state that asks its probe at most once a second of its clock: a
// log line must not cost a read of /proc.
class TracedStateCache {
 public:
  using Probe = bool (*)();
  using MonotonicMs = int64_t (*)();
  TracedStateCache(Probe probe, MonotonicMs clock) : m_probe(probe), m_clock(clock) {}
  bool Get();

 private:
  Probe m_probe;
  MonotonicMs m_clock;
  std::atomic<int64_t> m_nextReadMs{INT64_MIN};
  std::atomic<bool> m_traced{false};
};

// Writes the text as is (no line end added) in one write to standard error
// when a tracer is attached (the state of the last second); otherwise does nothing.
void OutputDebugString(const std::string& text);
// The same for the crash handler: no allocation, the state read afresh.
void OutputDebugStringSignalSafe(const char* text);

}  // namespace platform
