// Manual-reset event. Unlike a timed poll, set() notifies so waiters see it at once.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "downloader/downloader.h"

namespace DOWNLOADER {

// Keeps one flag behind a mutex that set, unset, isSetted and wait take before touching it. A
// waiter sleeps on the condition variable until set() wakes it or its timeout ends. The flag stays
// raised until unset(), so a later wait returns at once.
struct Event::Impl {
  bool flag = false;
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
};

Event::Event(bool initiallySet) : m_impl(new Impl) { m_impl->flag = initiallySet; }

Event::~Event() { delete m_impl; }

void Event::set() {
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->flag = true;
  }
  m_impl->cv.notify_all();
}

void Event::unset() {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->flag = false;
}

bool Event::isSetted() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->flag;
}

bool Event::wait(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_impl->mutex);
  // A zero or negative timeout makes this a plain poll.
  if (m_impl->flag || timeoutMs <= 0) return m_impl->flag;
  // The predicate is tested after each wake-up, so a spurious one does not end the wait early.
  m_impl->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_impl->flag; });
  return m_impl->flag;
}

}  // namespace DOWNLOADER
