// Stand-in for DbgHelp's MiniDumpWriteDump on Linux x86-64: writes an MDMP
// file (the layout crash-report servers take from Linux programs) of the
// crashing thread only: header, system info, exception, thread list with its
// registers and stack, memory list of that stack, module list with ELF build
// ids, and the raw /proc/self/maps and /proc/self/status.
//
// Async-signal-safe: no allocation, no locks, no stdio. Buffers come from
// PrepareMinidumpWriter, which must run at start-up.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

namespace platform {

// Maps the work buffers and records uname; false when they cannot be mapped.
bool PrepareMinidumpWriter();

// Writes the dump into fd (positioned at 0). False when the writer was not
// prepared or a write failed (the file is then incomplete).
bool WriteMinidump(int fd, int signalNumber, const siginfo_t* info, const ucontext_t* context, pid_t threadId);

// Stream types.
constexpr unsigned kStreamThreadList = 3;
constexpr unsigned kStreamModuleList = 4;
constexpr unsigned kStreamMemoryList = 5;
constexpr unsigned kStreamException = 6;
constexpr unsigned kStreamSystemInfo = 7;
constexpr unsigned kStreamLinuxProcStatus = 0x47670004;
constexpr unsigned kStreamLinuxMaps = 0x47670009;

}  // namespace platform
