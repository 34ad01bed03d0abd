// The program's crash-report mode: started by the crash handler of a crashed
// launcher with the dump path, the crash time and the run's trace id, it sends
// the crash event synchronously and exits. It runs in a fresh process so that
// no lock the crashed thread held (the logger's, the heap's) is in its way.
#pragma once

// True when argv asks for the crash-report mode.
bool IsCrashReportCall(int argc, char** argv);

// Sends "launcher_mainInterface.generate_mini_dump.api" with {"filename", "cost"}
// to the collector of deploy.conf (stored when undelivered); 0 when it was
// delivered or stored, 1 otherwise, 2 for wrong arguments.
int RunCrashReport(int argc, char** argv);
