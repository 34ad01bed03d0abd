// Launcher entry point.
#include <clocale>
#include <cstddef>

#include "foundation/versionrecord.h"
#include "gamelauncher/common/crashreport.h"
#include "gamelauncher/gamelauncher.h"
#include "platform/resources.h"
#include "uikit/messageloop.h"

VARNEL_EMBED_VERSION_RECORD(1, 6, 0, 0);

extern "C" const unsigned char varnel_skin_zip_start[];
extern "C" const unsigned char varnel_skin_zip_end[];

int main(int argc, char** argv) {
  setlocale(LC_CTYPE, "C.UTF-8");
  // Started by the crash handler of a crashed launcher: only the crash event.
  if (IsCrashReportCall(argc, argv)) return RunCrashReport(argc, argv);
  // SIGTERM and SIGINT close the main window through the message loop.
  DuiLib::BlockCloseSignals();
  platform::SetResource("ZIPRES", 132, varnel_skin_zip_start,
                        static_cast<size_t>(varnel_skin_zip_end - varnel_skin_zip_start));
  // Any other command line is ignored, as the launcher takes no arguments.
  return wWinMain(nullptr, nullptr, nullptr, 0);
}
