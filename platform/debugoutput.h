// Stand-in for OutputDebugStringA: Linux has no system debugger channel, so
// the text goes to standard error while a tracer (gdb, strace) is attached to
// the process, and is dropped otherwise.
#pragma once

#include <string>

namespace platform {

// True while /proc/self/status names a tracer (TracerPid not 0).
bool IsDebuggerAttached();
// Writes the text as is (no line end added) in one write to standard error
// when a tracer is attached; otherwise does nothing.
void OutputDebugString(const std::string& text);

}  // namespace platform
