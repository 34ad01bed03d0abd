// Waits for programs we start and do not wait for ourselves (a desktop
// handler may run as long as the browser it opens), so none stays a zombie.
// One waiter thread owned by the process: it polls each child's pidfd and is
// stopped and joined at exit; children still running then are left to init.
#pragma once

#include <sys/types.h>

namespace platform {

// Any thread. The child is reaped once it ends; the caller never waits.
void ReapWhenDone(pid_t pid);

}  // namespace platform
