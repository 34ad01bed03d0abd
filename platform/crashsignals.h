// Stand-in for SetUnhandledExceptionFilter: the fatal signals (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS) run one callback on an alternate
// stack, then take their default action, so the process ends by the signal.
// std::terminate ends in abort and so in the same callback.
#pragma once

#include <signal.h>

namespace platform {

// Runs on the faulting thread, at most once per process: a fault while a
// crash is being handled (on any thread) takes the default action at once.
using CrashCallback = void (*)(int signalNumber, siginfo_t* info, void* context);

// Installs the handlers and an alternate stack for the calling thread.
bool InstallCrashSignals(CrashCallback callback);
// Gives the calling thread its own alternate stack (for threads we start);
// kept until the thread ends.
bool EnsureAlternateSignalStack();
// Puts the default actions back (tests).
void RemoveCrashSignals();

}  // namespace platform
