#include "gamelauncher/pipelinethreads.h"

#include <chrono>

PipelineThreads::~PipelineThreads() {
  RequestStop();
  JoinAll();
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
  m_threads[kind] = std::thread(std::move(work));
  return true;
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
}

bool PipelineThreads::WaitFor(int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void PipelineThreads::JoinAll() {
  // In start order: a thread may start one of a later kind until it ends.
  for (int kind = 0; kind < kKinds; ++kind) {
    std::thread each;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      each = std::move(m_threads[kind]);
    }
    if (each.joinable() && each.get_id() != std::this_thread::get_id()) each.join();
  }
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    finished.swap(m_finished);
  }
  for (std::thread& t : finished) {
    if (t.joinable()) t.join();
  }
}
