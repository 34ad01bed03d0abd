// posix_spawn and _Fork/execve starts.
#include "platform/processstart.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/childreaper.h"

extern char** environ;
extern "C" pid_t _Fork(void);

namespace platform {
namespace {

// The launcher blocks its close signals in every thread; started programs
// get an empty mask back instead of inheriting that.
void ClearSignalMask(posix_spawnattr_t& attributes) {
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
}

}  // namespace

int SpawnProcess(const std::string& path, const std::vector<std::string>& argv, pid_t& pid, bool newSession) {
  pid = -1;
  if (path.empty()) return ENOENT;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Only the standard three descriptors go to the new program.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  ClearSignalMask(attributes);
  if (newSession) {
    // Detached: a session of its own, nothing of our terminal and default
    // actions for the signals we ignore.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

bool StartUnwaited(const char* program, const std::string& argument) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string programCopy = program;
  std::string argumentCopy = argument;
  char* argv[] = {programCopy.data(), argumentCopy.data(), nullptr};
  pid_t pid = 0;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  ClearSignalMask(attributes);
  const int rc = posix_spawnp(&pid, program, &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  ReapWhenDone(pid);
  return true;
}

bool OpenWithDesktop(const std::string& argument) {
  return StartUnwaited("xdg-open", argument) || StartUnwaited("x-www-browser", argument);
}

pid_t StartFromSignalHandler(const char* path, int programFd, char* const argv[], bool detached) {
  const pid_t pid = _Fork();
  if (pid != 0) return pid;
  // The handler's blocked signal would stay blocked across the exec.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (detached) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
  }
  if (programFd >= 0) {
    // Kept as descriptor 3, closed by the exec itself.
    if (programFd != 3 && dup2(programFd, 3) != 3) _exit(127);
    fcntl(3, F_SETFD, FD_CLOEXEC);
    syscall(SYS_close_range, 4u, ~0u, 0u);
    syscall(SYS_execveat, 3, "", argv, environ, AT_EMPTY_PATH);
  } else {
    syscall(SYS_close_range, 3u, ~0u, 0u);
    execve(path, argv, environ);
  }
  _exit(127);
}

std::string SelfExecutablePath() {
  // Read once, at start-up: after a self-update replaced the file the link
  // names the old one, with " (deleted)" appended.
  static const std::string path = [] {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return length <= 0 ? std::string() : std::string(buffer, static_cast<size_t>(length));
  }();
  return path;
}

std::string SelfExecutableFolder() {
  const std::string path = SelfExecutablePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
}

}  // namespace platform
