// A program that crashes on request with the launcher's crash handler
// installed. Its crash event goes to "<exe dir>event.json" (or hangs, to
// exercise the watchdog when CRASHER_EVENT=hang).
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/crashhandler.h"
#include "foundation/utils.h"
#include "foundation/versionrecord.h"

VARNEL_EMBED_VERSION_RECORD(1, 6, 0, 0);

namespace {

void CrashByNullWrite();

void RecordEvent(const char* dumpPath, int64_t costMs) {
  if (const char* mode = getenv("CRASHER_EVENT"); mode != nullptr && strcmp(mode, "hang") == 0) {
    for (;;) pause();
  }
  if (const char* mode = getenv("CRASHER_EVENT"); mode != nullptr && strcmp(mode, "fault") == 0) CrashByNullWrite();
  const bool dumpExists = access(dumpPath, F_OK) == 0;
  // A real send takes a while; wait (bounded) for a started uploader to
  // record itself so its parent is still this process.
  const std::string folder = UnicodeToUtf8(GetExeDirectory());
  for (int waited = 0; waited < 3000 && access((folder + "uploader_args.txt").c_str(), F_OK) != 0 &&
                       access((folder + "PcGameNimbrel32").c_str(), X_OK) == 0;
       waited += 10) {
    usleep(10000);
  }
  std::string line = std::string("{\"filename\":\"") + dumpPath + "\",\"cost\":" + std::to_string(costMs) +
                     ",\"dump_exists\":" + (dumpExists ? "true" : "false") + "}\n";
  const std::string path = UnicodeToUtf8(GetExeDirectory()) + "event.json";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
  }
}

__attribute__((noinline)) void CrashByNullWrite() {
  volatile int* volatile pointer = nullptr;
  *pointer = 42;
}

__attribute__((noinline)) int CrashByDivision(volatile int divisor) { return 100 / divisor; }

volatile int g_depthLimit = 1 << 30;

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth > g_depthLimit) return 0;
  return Recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_CTYPE, "C.UTF-8");
  InstallCrashExceptionFilter();
  PrepareCrashHandlerAfterLog();
  SetCrashEventSender(RecordEvent);
  if (const char* seconds = getenv("CRASHER_WATCHDOG")) SetCrashWatchdogSeconds(static_cast<unsigned>(atoi(seconds)));
  const std::string mode = argc > 1 ? argv[1] : "null";
  if (mode == "null") CrashByNullWrite();
  if (mode == "abort") abort();
  if (mode == "fpe") return CrashByDivision(0);
  if (mode == "overflow") return Recurse(0);
  if (mode == "thread") std::thread([] { CrashByNullWrite(); }).join();
  if (mode == "wait") pause();
  return 3;
}
