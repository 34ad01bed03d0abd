// Stand-ins for ShellExecute/CreateProcess starts: argument vectors, never a
// shell; the started program inherits only descriptors 0-2, and starts with
// no signal blocked (the launcher blocks its close signals).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// posix_spawn of path with argv (argv[0] included) and the current
// environment. Returns 0 or the errno of the failure; pid gets the child.
// newSession: the child starts a session of its own (setsid) with its standard
// streams on /dev/null, an empty signal mask and default signal actions.
int SpawnProcess(const std::string& path, const std::vector<std::string>& argv, pid_t& pid, bool newSession = false);

// posix_spawnp of program (looked up on PATH) with one argument, standard
// streams on /dev/null and no other descriptors. Never waits: the child is
// reaped when it ends (childreaper.h). False when it could not be started.
bool StartUnwaited(const char* program, const std::string& argument);

// Shell "open" of one argument: xdg-open, or x-www-browser when xdg-open
// cannot start. The caller decides what may be opened. False when neither
// could be started.
bool OpenWithDesktop(const std::string& argument);

// Async-signal-safe start of a program: _Fork, then in the child every
// descriptor above 2 closed and execve. With programFd >= 0 the program is
// that open file (execveat), so the file that was checked is the one that
// runs. Detached: a new session and stdio on /dev/null; otherwise stdio is
// inherited. Never waits. argv is NULL-terminated. The child's pid, or -1
// when the fork failed.
pid_t StartFromSignalHandler(const char* path, int programFd, char* const argv[], bool detached);

// Target of /proc/self/exe as it was at the first call (start-up calls it
// first, so a program file replaced later still gives the original path);
// "" when unreadable.
std::string SelfExecutablePath();
// Folder of SelfExecutablePath ending with "/"; "/" when it has none.
std::string SelfExecutableFolder();

}  // namespace platform
