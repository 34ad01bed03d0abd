// The multi-file downloader's task model (see task.h).
#include "downloader/tasks/task.h"

#include <chrono>
#include <iostream>

namespace {
// Runs queued tasks on worker threads and reports their end and their progress upwards. A worker
// takes the oldest pending task and calls Run, which repeats Execute and then tells the parent
// batch; the batch fires its completion once no child is unfinished. Pause, Resume and Cancel come
// from other threads and change the state under m_stateLock, which Run looks at between attempts.
// Progress is a separate tree in which a leaf adds its change to its parent.
constexpr auto kPausePoll = std::chrono::milliseconds(500);
}

// ---- Task -------------------------------------------------------------------

bool Task::ConsumeAttempt() { return --m_attempts >= 0; }
bool Task::IsRunning() { return (m_state.load() & kTaskRunning) != 0; }
bool Task::IsPaused() { return (m_state.load() & kTaskPaused) != 0; }
bool Task::IsFinished() { return (m_state.load() & kTaskFinishedFlag) != 0; }
int Task::State() { return m_state.load(); }

void Task::SetCompletion(std::function<void()> completion) {
  std::lock_guard<std::mutex> lock(m_completionLock);
  m_completion = std::move(completion);
}

void Task::OnFinished() {
  if (auto parent = m_parent.lock()) {
    parent->OnFinished();
  }
}

void Task::Run() {
  try {
    // A task cancelled before it starts leaves without OnFinished, so it does not prompt its
    // batch.
    if (m_state.load() == kTaskCancelled) {
      OnCancelled();
      return;
    }
    while (IsPaused()) {
      std::this_thread::sleep_for(kPausePoll);
    }
    {
      // Checked again under the lock that Cancel takes: a cancel arriving since the first check
      // would otherwise be overwritten by kTaskRunning.
      std::unique_lock<std::mutex> lock(m_stateLock);
      if (m_state.load() == kTaskCancelled) {
        lock.unlock();
        OnCancelled();
        return;
      }
      m_state = kTaskRunning;
    }
    // Starting from 3, the counter goes 2, 1, 0 and then -1, so Execute runs at most three times.
    // Losing the running bit also ends the retries.
    while (ConsumeAttempt() && IsRunning()) {
      if (Execute()) {
        {
          std::lock_guard<std::mutex> lock(m_stateLock);
          m_state = kTaskSucceeded;
        }
        OnSuccess();
        break;
      }
    }
  } catch (const std::exception& e) {
    {
      // An exception ends the task at once, whatever attempts remain; only a false from Execute is
      // retried.
      std::lock_guard<std::mutex> lock(m_stateLock);
      m_state = kTaskFailed;
    }
    try {
      OnError(e);
    } catch (const std::exception&) {
    }
  }
  // A failed task still tells its batch, so the batch always completes.
  OnFinished();
}

void Task::Pause() {
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    const int state = m_state.load();
    // A second Pause must not save kTaskPaused as the state to return to, or Resume would leave
    // the task paused.
    if (state != kTaskSucceeded && state != kTaskPaused) {
      m_savedState = state;
      m_state = kTaskPaused;
    }
  }
  // Called after the lock is released, because CDownloadTask's hook takes m_stateLock itself and
  // would deadlock.
  OnPause();
}

void Task::Resume() {
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // A cancel that came during the pause has replaced the state and is not undone.
    if (m_state.load() == kTaskPaused) {
      m_state = m_savedState;
    }
  }
  OnResume();
}

void Task::Cancel() {
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Set before OnCancel: CDownloadTask::Execute checks the state under this lock as it publishes
    // its downloader, so either it sees the cancel or the hook finds the downloader.
    m_state = kTaskCancelled;
  }
  OnCancel();
}

// ---- TaskBatch ----------------------------------------------------------------

void TaskBatch::ForEachChild(const std::function<void(const std::shared_ptr<Task>&)>& fn) {
  for (const auto& child : m_children) fn(child);
}

void TaskBatch::OnPause() {
  ForEachChild([](const std::shared_ptr<Task>& child) { child->Pause(); });
}

void TaskBatch::OnResume() {
  ForEachChild([](const std::shared_ptr<Task>& child) { child->Resume(); });
}

void TaskBatch::OnFinished() {
  if (IsFinished()) return;
  // From the back, where the queue keeps the files not yet run: every file's
  // end asks this, and a walk from the front would make a long list quadratic.
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
    if (!(*it)->IsFinished()) return;
  }
  // Copied under the lock but called outside it. Two children ending together can both get here,
  // so the completion must tolerate a second call, as OnBatchComplete does with its
  // compare-exchange.
  std::function<void()> completion;
  {
    std::lock_guard<std::mutex> lock(m_completionLock);
    completion = m_completion;
  }
  if (completion) completion();
}

// ---- TaskQueue ----------------------------------------------------------------

TaskQueue::~TaskQueue() { Stop(); }

void TaskQueue::Start(int n) {
  m_stopped = false;
  // Start(4) gives four workers; 1 or less keeps the count already set.
  if (n >= 2) m_threadCount = n;
  for (int i = 0; i < m_threadCount; ++i) {
    m_workers.emplace_back([this] { WorkerLoop(); });
    m_workerIds.push_back(m_workers.back().get_id());
    ++m_idleCount;
  }
}

std::shared_ptr<TaskBatch> TaskQueue::Push(std::vector<std::shared_ptr<Task>>& tasks,
                                           std::function<void()> completion) {
  // The caller must hold the returned batch: tasks refer to it weakly, and once it is gone its
  // completion cannot fire.
  if (m_stopped.load()) return nullptr;
  auto batch = std::make_shared<TaskBatch>(tasks);
  batch->SetCompletion(std::move(completion));
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    try {
      for (auto& task : tasks) {
        // Set before the task is queued, so no worker can finish it without a parent to tell.
        task->SetParent(batch);
        m_pending.push_back(std::move(task));
      }
      queued = true;
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;
    }
  }
  tasks.clear();
  if (queued) m_wakeUp.notify_all();
  return batch;
}

void TaskQueue::ClearPending() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  // Drops only tasks no worker has taken; running ones have to be cancelled separately.
  m_pending.clear();
}

void TaskQueue::WorkerLoop() {
  for (;;) {
    if (m_stopped.load()) return;
    std::shared_ptr<Task> task;
    {
      std::unique_lock<std::mutex> lock(m_queueLock);
      m_wakeUp.wait(lock, [this] { return m_stopped.load() || !m_pending.empty(); });
      if (m_pending.empty()) return;  // stopped
      task = std::move(m_pending.front());
      m_pending.pop_front();
    }
    --m_idleCount;
    // OnFinished runs outside Run's own try, so a throwing item callback ends here instead of
    // terminating the process.
    try {
      task->Run();
    } catch (const std::exception&) {
    }
    ++m_idleCount;
  }
}

bool TaskQueue::IsWorkerThread() const {
  const std::thread::id self = std::this_thread::get_id();
  for (const std::thread::id& id : m_workerIds) {
    if (id == self) return true;
  }
  return false;
}

void TaskQueue::Stop() {
  // Only the first call clears and wakes; later ones still go on to the join.
  if (!m_stopped.exchange(true)) {
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      m_pending.clear();
    }
    m_wakeUp.notify_all();
  }
  if (IsWorkerThread()) {
    // Joining itself would never return.
    std::cerr << "TaskQueue::Stop on one of its own workers: the workers are left for a later Stop to join"
              << std::endl;
    return;
  }
  // Concurrent calls take turns, and joinable skips workers already joined. The join waits for
  // running tasks without cancelling them, so the owner cancels first.
  std::lock_guard<std::mutex> lock(m_joinLock);
  for (auto& worker : m_workers) {
    if (worker.joinable()) worker.join();
  }
}

// ---- Progress -----------------------------------------------------------------

std::shared_ptr<Progress> Progress::CreateChild(int64_t size) {
  auto self = shared_from_this();
  auto child = std::make_shared<Progress>(self, size);
  m_children.push_back(child);
  m_total += size;
  return child;
}

void Progress::Update(int64_t value) {
  if (!m_children.empty()) {
    Set(value);
    return;
  }
  if (m_parent.lock()) {
    UpdateWithParent(value);
  } else {
    Set(value);
  }
}

int64_t Progress::Set(int64_t value) {
  // With a total of 500 and 200 stored, Set(650) stores 500 and returns 300. A smaller value gives
  // a negative change, which lowers the parent too.
  const int64_t stored = value > m_total ? m_total : value;
  const int64_t previous = m_current.exchange(stored);
  Notify();
  return stored - previous;
}

void Progress::UpdateWithParent(int64_t value) {
  if (value <= 0) return;
  const int64_t delta = Set(value);
  auto parent = m_parent.lock();
  if (!parent) return;
  std::unique_lock<std::mutex> lock(parent->m_lock, std::defer_lock);
  // Keeps siblings from mixing their add and clamp, and is still held during Notify, so the
  // parent's observer must not update this tree.
  if (parent->HasChildren()) lock.lock();
  int64_t updated = parent->m_current.fetch_add(delta) + delta;
  if (updated > parent->m_total) {
    parent->m_current = parent->m_total;
  }
  parent->Notify();
}

void Progress::Notify() {
  auto observer = m_observer.lock();
  if (!observer) return;
  const int64_t current = m_current.load();
  // Also keeps the division below from a zero total.
  if (m_total <= 0) {
    observer->OnPercent(0);
    observer->OnProgress(current, m_total);
    return;
  }
  // Multiplied first, since integer division would otherwise give 0 until the end; 999 of 1000
  // gives 99.
  const int percent = static_cast<int>(current * 100 / m_total);
  if (percent >= 100) {
    observer->OnPercent(100);
    observer->OnProgress(m_total, m_total);
  } else {
    observer->OnPercent(percent);
    observer->OnProgress(current, m_total);
  }
}
