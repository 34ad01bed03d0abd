// Stand-ins for ShellExecute/CreateProcess starts: argument vectors, never a
// shell; the started program inherits only descriptors 0-2.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// posix_spawn of path with argv (argv[0] included) and the current
// environment. Returns 0 or the errno of the failure; pid gets the child.
int SpawnProcess(const std::string& path, const std::vector<std::string>& argv, pid_t& pid);

// Async-signal-safe start of a detached program: _Fork, then in the child
// setsid, stdio to /dev/null, every other descriptor closed and execve.
// Never waits. argv is NULL-terminated. False when the fork failed.
bool StartDetachedFromSignalHandler(const char* path, char* const argv[]);

// Target of /proc/self/exe; "" when unreadable.
std::string SelfExecutablePath();
// Folder of SelfExecutablePath ending with "/"; "/" when it has none.
std::string SelfExecutableFolder();

}  // namespace platform
