// Crash-report mode.
#include "gamelauncher/common/crashreport.h"

#include <json/json.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/crashhandler.h"
#include "foundation/curlbase.h"
#include "foundation/deployconfig.h"
#include "foundation/logger.h"
#include "foundation/machineid.h"
#include "foundation/utils.h"
#include "gamelauncher/common/countdata.h"
#include "platform/jsonread.h"

namespace {

// Reports one crash from a process of its own. RunCrashReport checks the arguments, sets up
// logging and libcurl, and sends a single event through a private CCountData. The guid function
// hands out the crashed run's trace id on its first call, so Init, which takes the trace id, must
// run before the event is posted. IsHexId accepts 1 to 64 hex digits; for anything else a new
// trace id is made.
bool IsHexId(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool IsCrashReportCall(int argc, char** argv) {
  return argc >= 2 && argv[1] != nullptr && strcmp(argv[1], kCrashReportOption) == 0;
}

int RunCrashReport(int argc, char** argv) {
  // Program name, option, dump path, crash time and trace id make five.
  if (argc != 5) return 2;
  const std::string dumpPath = argv[2];
  char* end = nullptr;
  errno = 0;
  const long long crashMs = strtoll(argv[3], &end, 10);
  // The value of strtoll does not show bad input: end at the start means no digits, a character
  // left at end means a tail as in "12x", and errno reports overflow.
  if (dumpPath.empty() || end == argv[3] || *end != '\0' || errno != 0) return 2;
  const std::string traceId = argv[4];

  // Lines go into the crashed launcher's log.
  SetLogFolder(UnicodeToAnsi(GetExeDirectory() + L"LauncherLog/"));
  SetFileLoggingWanted(1);
  VLOGA("crash report: sending the crash event");
  EnsureCurlGlobalInit();

  CountDataOptions options;
  const std::string collector = GetDeployValue("SERVICE", "collector_base_url");
  if (!collector.empty()) options.collectors.push_back(collector);
  options.traceIdMappingName.clear();  // the crashed run's block is not ours
  options.senderThreads = 1;
  // The event belongs to the crashed run: its trace id, then new log ids.
  bool first = IsHexId(traceId);
  options.guid = [first, traceId]() mutable {
    if (first) {
      first = false;
      return traceId;
    }
    return CreateGuidString();
  };
  CCountData telemetry(std::move(options));
  telemetry.Init();

  Json::Value ext(Json::objectValue);
  ext["filename"] = dumpPath;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  ext["cost"] = static_cast<Json::Int64>(now - crashMs);
  // Synchronous, so the exit code can tell whether the event was delivered or stored.
  const bool done = telemetry.PostLogData_New(false, L"launcher_mainInterface.generate_mini_dump.api",
                                              L"launcher_mainInterface", CompactJsonText(ext));
  telemetry.Shutdown(true);
  return done ? 0 : 1;
}
