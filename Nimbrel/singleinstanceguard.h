// One uploader per launcher process: the lock "PcGameNimbrel<parent pid>".
#pragma once

#include <string>

#include "platform/instancelock.h"

class SingleInstanceGuard {
 public:
  explicit SingleInstanceGuard(std::string name) : m_name(std::move(name)) {}
  // False when another process holds the lock or it cannot be created.
  bool acquire();
  bool owned() const { return m_lock.held(); }
  const std::string& name() const { return m_name; }

 private:
  platform::InstanceLock m_lock;  // released by its destructor
  std::string m_name;
};
