// Fatal-signal handlers on an alternate stack.
#include "platform/crashsignals.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr size_t kAltStackBytes = 256 * 1024;

std::atomic<CrashCallback> g_callback{nullptr};
std::atomic<int> g_handling{0};
thread_local bool t_hasAltStack = false;

void DefaultAndReraise(int signalNumber) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  // The signal is blocked while its handler runs: it is delivered (and kills)
  // on return. A hardware fault would also recur on return.
  syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), signalNumber);
}

void OnFatalSignal(int signalNumber, siginfo_t* info, void* context) {
  if (g_handling.exchange(1) != 0) {
    // A second fault, here or on another thread: no second dump.
    DefaultAndReraise(signalNumber);
    return;
  }
  const CrashCallback callback = g_callback.load();
  if (callback != nullptr) callback(signalNumber, info, context);
  DefaultAndReraise(signalNumber);
}

}  // namespace

bool EnsureAlternateSignalStack() {
  if (t_hasAltStack) return true;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackBytes) {
    t_hasAltStack = true;
    return true;
  }
  void* memory = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kAltStackBytes);
    return false;
  }
  t_hasAltStack = true;  // kept for the thread's life: a late fault still needs it
  return true;
}

bool InstallCrashSignals(CrashCallback callback) {
  g_callback.store(callback);
  bool ok = EnsureAlternateSignalStack();
  for (int signalNumber : kSignals) {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ok = sigaction(signalNumber, &action, nullptr) == 0 && ok;
  }
  std::set_terminate([] { abort(); });
  return ok;
}

void RemoveCrashSignals() {
  for (int signalNumber : kSignals) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
  g_callback.store(nullptr);
  g_handling.store(0);
}

}  // namespace platform
