// A program that crashes on request with the launcher's crash handler
// installed. Like the launcher it sends its crash event from a fresh process
// (itself in the crash-report mode), which first records the event in
// "<exe dir>event.json" and then sends it to the collector of deploy.conf.
// CRASHER_EVENT=hang makes that process hang (the watchdog), =fault crash.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/crashhandler.h"
#include "foundation/deployconfig.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "foundation/versionrecord.h"
#include "gamelauncher/common/crashreport.h"
#include "platform/sysinfo.h"

#ifndef CRASHER_WITHOUT_VERSION
VARNEL_EMBED_VERSION_RECORD(1, 6, 0, 0);
#endif

namespace {

void CrashByNullWrite();

int ReportCrash(int argc, char** argv) {
  if (argc != 5) return 2;
  const char* dumpPath = argv[2];
  const int64_t costMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() -
      atoll(argv[3]);
  if (const char* mode = getenv("CRASHER_EVENT"); mode != nullptr && strcmp(mode, "hang") == 0) {
    for (;;) pause();
  }
  if (const char* mode = getenv("CRASHER_EVENT"); mode != nullptr && strcmp(mode, "fault") == 0) CrashByNullWrite();
  const bool dumpExists = access(dumpPath, F_OK) == 0;
  // A real send takes a while; wait (bounded) for a started uploader to
  // record itself, so its parent, the crashed process, still waits for us. The real uploader
  // records nothing: CRASHER_UPLOADER_WAIT_MS shortens the wait for it.
  const std::string folder = UnicodeToUtf8(GetExeDirectory());
  const char* waitText = getenv("CRASHER_UPLOADER_WAIT_MS");
  const int waitMs = waitText != nullptr ? atoi(waitText) : 3000;
  for (int waited = 0; waited < waitMs && access((folder + "uploader_args.txt").c_str(), F_OK) != 0 &&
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
  if (GetDeployValue("SERVICE", "collector_base_url").empty()) return 0;
  return RunCrashReport(argc, argv);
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

// A fault while this thread holds the logger's lock (and the standard output
// stream's): the log line is copied into a read-only stream buffer.
void CrashInsideALogCall() {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  setvbuf(stdout, static_cast<char*>(page), _IOFBF, 4096);
  VLOGA("this line faults while it is written");
}

// glibc finds the damaged chunk inside malloc, holding the arena's lock, and
// aborts. A new thread gets a fresh arena, so the chunks lie as allocated.
__attribute__((noinline)) void DamageTheHeap() {
  // All above the per-thread cache's sizes; the neighbours keep the chunk
  // from merging with free memory.
  void* volatile before = malloc(0x500);
  char* volatile chunk = static_cast<char*>(malloc(0x500));
  void* volatile after = malloc(0x500);
  free(chunk);
  // The freed chunk's size field; volatile, or the compiler drops a store to freed memory.
  *reinterpret_cast<volatile size_t*>(chunk - sizeof(size_t)) = 0x10;
  void* volatile again = malloc(0x600);
  free(again);
  free(after);
  free(before);
}

void CrashAfterHeapCorruption() { std::thread(DamageTheHeap).join(); }

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_CTYPE, "C.UTF-8");
  if (const char* root = getenv("CRASHER_SYSFS")) platform::SetSysfsRoot(root);
  if (IsCrashReportCall(argc, argv)) return ReportCrash(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "null";
  // Registered before the cipher is made, so it runs after the cipher's destructor.
  if (mode == "exit") atexit(CrashByNullWrite);
  InstallCrashExceptionFilter();
  SetCrashReportProgram(UnicodeToUtf8(GetExePath()));
  SetCrashReportTraceId("00112233445566778899AABBCCDDEEFF");
  CreateMultiLevelDirectory(GetExeDirectory() + L"LauncherLog/");
  SetLogFolder(UnicodeToUtf8(GetExeDirectory()) + "LauncherLog/");
  SetFileLoggingWanted(1);
  PrepareCrashHandlerAfterLog();
  if (const char* seconds = getenv("CRASHER_WATCHDOG")) SetCrashWatchdogSeconds(static_cast<unsigned>(atoi(seconds)));
  if (mode == "null") CrashByNullWrite();
  if (mode == "abort") abort();
  if (mode == "fpe") return CrashByDivision(0);
  if (mode == "overflow") return Recurse(0);
  if (mode == "thread") std::thread([] { CrashByNullWrite(); }).join();
  if (mode == "wait") pause();
  if (mode == "log") CrashInsideALogCall();
  if (mode == "heap") CrashAfterHeapCorruption();
  if (mode == "exit") return 0;
  return 3;
}
