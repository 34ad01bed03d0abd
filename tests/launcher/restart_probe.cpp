// Started in place of the launcher by the restart test: writes its argv[0],
// argument count, open descriptors and whether the instance lock was free
// into $RESTART_PROBE_OUT.
//
// With RESTART_PROBE_HOLD it is a launcher whose file gets replaced while it
// runs: it reads its path at start, says "ready", waits for a line on its
// input, then restarts itself as the launcher does and prints the path.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/instancelock.h"
#include "platform/processstart.h"
#include "tests/support/listing.h"

int main(int argc, char** argv) {
  const char* out = getenv("RESTART_PROBE_OUT");
  if (out == nullptr) return 1;
  if (getenv("RESTART_PROBE_HOLD") != nullptr) {
    platform::SelfExecutablePath();  // start-up's first call
    printf("ready\n");
    fflush(stdout);
    char line[16];
    if (fgets(line, sizeof line, stdin) == nullptr) return 1;
    unsetenv("RESTART_PROBE_HOLD");
    const std::string path = platform::SelfExecutablePath();
    pid_t pid = -1;
    const int error = platform::SpawnProcess(path, {path}, pid);
    printf("%s\n", path.c_str());
    return error == 0 ? 0 : 2;
  }
  std::string fds;
  for (const int fd : testsupport::OpenFds()) fds += std::to_string(fd) + ",";
  platform::InstanceLock lock;
  const bool locked = lock.Acquire("GameClient_6828") == platform::InstanceLock::Result::Acquired;
  const std::string temp = std::string(out) + ".tmp";
  FILE* file = fopen(temp.c_str(), "w");
  if (file == nullptr) return 1;
  char cwd[4096] = {};
  if (getcwd(cwd, sizeof(cwd)) == nullptr) cwd[0] = '\0';
  fprintf(file, "argc=%d\nargv0=%s\nfds=%s\nlock=%d\ncwd=%s\n", argc, argv[0], fds.c_str(), locked ? 1 : 0, cwd);
  fclose(file);
  return rename(temp.c_str(), out) == 0 ? 0 : 1;
}
