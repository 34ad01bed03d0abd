// The library's task pool (see thread_pool.h).
#include "thread_pool.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace DOWNLOADER {
namespace {

// Long enough to carry a list's files from one to the next, short enough that
// an idle launcher does not keep a dozen threads around.
constexpr auto kIdleLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(2);

class ThreadPool {
 public:
  static ThreadPool& instance() {
    // Never destroyed: a thread may still be finishing a job at exit.
    static ThreadPool* pool = new ThreadPool;
    return *pool;
  }

  bool run(std::function<void()> job) {
    std::list<std::thread> ended;
    bool ok = true;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      takeEndedLocked(ended);
      m_jobs.push_back(std::move(job));
      if (m_jobs.size() <= static_cast<size_t>(m_idle)) {
        m_wake.notify_one();
      } else {
        try {
          m_threads.emplace_back(&ThreadPool::loop, this, m_generation);
        } catch (const std::system_error&) {
          m_jobs.pop_back();
          ok = false;
        }
      }
    }
    for (auto& t : ended) t.join();
    return ok;
  }

  void stopIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_generation;
    m_wake.notify_all();
    m_changed.wait_for(lock, kStopLimit, [this] { return m_idle == 0; });
    std::list<std::thread> ended;
    takeEndedLocked(ended);
    lock.unlock();
    for (auto& t : ended) t.join();
  }

 private:
  void loop(uint64_t generation) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (m_jobs.empty()) {
        if (generation != m_generation) break;
        ++m_idle;
        m_wake.wait_for(lock, kIdleLimit, [&] { return !m_jobs.empty() || generation != m_generation; });
        --m_idle;
        if (m_jobs.empty()) break;  // idle too long, or retired
      }
      std::function<void()> job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what it captured goes before the thread looks for more
      lock.lock();
    }
    m_ended.push_back(std::this_thread::get_id());
    m_changed.notify_all();
  }

  // Moves the threads that have left their loop out of the list, for joining
  // outside the lock (they are past their last use of it).
  void takeEndedLocked(std::list<std::thread>& out) {
    for (const std::thread::id& id : m_ended) {
      for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
        if (it->get_id() == id) {
          out.splice(out.end(), m_threads, it);
          break;
        }
      }
    }
    m_ended.clear();
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;     // a job came, or idle threads retire
  std::condition_variable m_changed;  // a thread ended
  std::deque<std::function<void()>> m_jobs;
  std::list<std::thread> m_threads;  // every thread not yet joined
  std::vector<std::thread::id> m_ended;
  int m_idle = 0;
  uint64_t m_generation = 0;  // raised to retire the idle threads
};

}  // namespace

bool RunOnPoolThread(std::function<void()> job) { return ThreadPool::instance().run(std::move(job)); }

void StopIdlePoolThreads() { ThreadPool::instance().stopIdle(); }

}  // namespace DOWNLOADER
