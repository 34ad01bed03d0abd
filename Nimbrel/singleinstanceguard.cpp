// SingleInstanceGuard over the platform's flock lock in the runtime folder.
#include "Nimbrel/singleinstanceguard.h"

bool SingleInstanceGuard::acquire() { return m_lock.Acquire(m_name) == platform::InstanceLock::Result::Acquired; }
