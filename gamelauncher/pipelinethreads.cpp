// The main window's worker threads, their stop token and the one running
// pipeline activity (see pipelinethreads.h).
#include "gamelauncher/pipelinethreads.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace {

// Joins t unless it is the calling thread, which is handed to keep instead.
void JoinOrKeep(std::thread& t, std::vector<std::thread>& keep) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    keep.push_back(std::move(t));
  } else {
    t.join();
  }
}
}  // namespace

PipelineThreads::PipelineThreads(bool enabled) : m_enabled(enabled), m_stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PipelineThreads::~PipelineThreads() {
  RequestStop();
  JoinAll();
  if (m_stopFd >= 0) close(m_stopFd);
}

bool PipelineThreads::Start(Kind kind, std::function<void()> work) {
  std::thread last;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop.load()) return false;
    last = std::move(m_threads[kind]);
  }
  if (last.joinable()) {
    if (last.get_id() == std::this_thread::get_id()) {
      // A thread starting its own successor cannot join itself.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_finished.push_back(std::move(last));
    } else {
      last.join();
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stop.load()) return false;
  // Counted from here, so Running is true as soon as Start returns.
  ++m_running[kind];
  m_threads[kind] = std::thread([this, kind, work = std::move(work)] {
    work();
    --m_running[kind];
  });
  return true;
}

bool PipelineThreads::StartPooled(Pool pool, std::function<void()> work) {
  std::vector<std::thread> ended;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stop.load()) return false;
  std::vector<PoolThread>& threads = m_pools[pool];
  for (auto it = threads.begin(); it != threads.end();) {
    if (it->ended->load() && it->thread.get_id() != std::this_thread::get_id()) {
      ended.push_back(std::move(it->thread));
      it = threads.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads.push_back({std::thread([done, work = std::move(work)] {
                       work();
                       *done = true;
                     }),
                     done});
  // Those have returned from their work: each join is at once. Under the lock,
  // so that JoinAll does not see a pool emptied before they are joined.
  for (std::thread& t : ended) t.join();
  return true;
}

void PipelineThreads::Join(Kind kind) {
  std::thread last;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    last = std::move(m_threads[kind]);
  }
  std::vector<std::thread> self;
  JoinOrKeep(last, self);
  if (self.empty()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_finished.push_back(std::move(self.front()));
}

size_t PipelineThreads::Pooled(Pool pool) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pools[pool].size();
}

bool PipelineThreads::BeginActivity(Activity activity) { return HandActivity(kIdle, activity); }

void PipelineThreads::EndActivity(Activity activity) { HandActivity(activity, kIdle); }

bool PipelineThreads::HandActivity(Activity from, Activity to) { return m_activity.compare_exchange_strong(from, to); }

void PipelineThreads::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_stopFd >= 0) {
    const uint64_t one = 1;
    // Nonblocking: a full counter is still readable, which is all the waits need.
    (void)!write(m_stopFd, &one, sizeof(one));
  }
}

bool PipelineThreads::WaitFor(int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void PipelineThreads::JoinAll() {
  std::vector<std::thread> self;
  // In start order: a thread may start one of a later kind until it ends.
  for (int kind = 0; kind < kKinds; ++kind) {
    std::thread each;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      each = std::move(m_threads[kind]);
    }
    JoinOrKeep(each, self);
  }
  // A pool thread may start another of its pool until it ends (until the
  // stop, which refuses new ones, the pool can grow while it is joined).
  for (int pool = 0; pool < kPools; ++pool) {
    while (true) {
      std::vector<PoolThread> threads;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_pools[pool]);
      }
      if (threads.empty()) break;
      for (PoolThread& each : threads) JoinOrKeep(each.thread, self);
    }
  }
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    finished.swap(m_finished);
  }
  for (std::thread& t : finished) JoinOrKeep(t, self);
  if (self.empty()) return;
  // Called from one of the workers: it is joined by a later JoinAll.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (std::thread& t : self) m_finished.push_back(std::move(t));
}
