// Task model for the multi-file downloader: tasks with attempts, pause,
// resume and cancel; batches that complete when every child has finished;
// a FIFO queue served by N workers; and a tree of byte-progress counters.
//
// Everything is owned through shared pointers; links up the tree (task to
// batch, progress to parent, progress to observer) are weak, so an owner can
// drop a batch or a progress tree while workers still hold single tasks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

enum TaskState : int {
  kTaskNew = 0,
  kTaskRunning = 2,
  kTaskPaused = 4,
  kTaskFinishedFlag = 8,
  kTaskSucceeded = 24,
  kTaskCancelled = 40,
  kTaskFailed = 72,
};

class Task : public std::enable_shared_from_this<Task> {
 public:
  Task() = default;
  virtual ~Task() = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Takes one attempt; true while attempts are left (N attempts, N Execute calls at most).
  virtual bool ConsumeAttempt();
  virtual bool IsRunning();
  virtual bool IsPaused();
  virtual bool IsFinished();
  // One attempt of the work; true = success.
  virtual bool Execute() { return true; }
  virtual void OnPause() {}
  virtual void OnResume() {}
  // Tells the parent batch that this run ended.
  virtual void OnFinished();
  virtual void OnCancel() {}
  virtual void OnSuccess() {}
  virtual void OnError(const std::exception&) {}
  virtual void OnCancelled() {}

  // Runs the task on the calling (worker) thread.
  void Run();
  void Pause();
  void Resume();
  void Cancel();

  int State();
  void SetAttempts(int attempts) { m_attempts = attempts; }
  int Attempts() const { return m_attempts; }
  void SetParent(const std::shared_ptr<Task>& parent) { m_parent = parent; }
  void SetCompletion(std::function<void()> completion);

 protected:
  std::weak_ptr<Task> m_parent;
  std::atomic<int> m_attempts{1};
  std::function<void()> m_completion;
  std::mutex m_completionLock;
  int m_savedState = 1;
  std::atomic<int> m_state{kTaskNew};
  std::mutex m_stateLock;

  friend class TaskBatch;
};

class TaskBatch : public Task {
 public:
  explicit TaskBatch(std::vector<std::shared_ptr<Task>> children) : m_children(std::move(children)) {}
  void ForEachChild(const std::function<void(const std::shared_ptr<Task>&)>& fn);
  void OnPause() override;
  void OnResume() override;
  // Called by each child's OnFinished on its worker: fires the completion once
  // every child is finished (may fire more than once when children end together).
  void OnFinished() override;

 private:
  std::vector<std::shared_ptr<Task>> m_children;
};

class TaskQueue {
 public:
  TaskQueue() = default;
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Starts max(n, stored thread count when n < 2) workers. Called once per queue.
  void Start(int n);
  // Queues the tasks behind one new batch; empty when the queue is stopped.
  // The caller's list is left empty.
  std::shared_ptr<TaskBatch> Push(std::vector<std::shared_ptr<Task>>& tasks, std::function<void()> completion);
  // Drops queued tasks and wakes the workers (the first call), then joins
  // every worker. Called on one of this queue's own workers it cannot join:
  // it says so on stderr and leaves the join to a later Stop from another
  // thread. The queue must not be destroyed on one of its own workers.
  void Stop();
  // True on one of this queue's worker threads.
  bool IsWorkerThread() const;
  // Drops the tasks that no worker has taken yet, without any callback.
  void ClearPending();

  int ThreadCount() const { return m_threadCount; }
  int IdleCount() const { return m_idleCount.load(); }
  int BusyCount() const { return m_threadCount - m_idleCount.load(); }
  bool Stopped() const { return m_stopped.load(); }

 private:
  void WorkerLoop();

  std::list<std::shared_ptr<Task>> m_pending;
  std::mutex m_queueLock;
  std::condition_variable m_wakeUp;
  std::vector<std::thread> m_workers;        // joined under m_joinLock
  std::vector<std::thread::id> m_workerIds;  // fixed by Start
  std::mutex m_joinLock;
  std::atomic<bool> m_stopped{false};
  int m_threadCount = 1;
  std::atomic<int> m_idleCount{0};
};

class ProgressObs {
 public:
  virtual ~ProgressObs() = default;
  virtual void OnProgress(int64_t current, int64_t total) = 0;
  virtual void OnPercent(int percent) = 0;
};

class Progress : public std::enable_shared_from_this<Progress> {
 public:
  Progress(const std::shared_ptr<Progress>& parent, int64_t total) : m_parent(parent), m_total(total) {}
  virtual ~Progress() = default;

  // Adds a child of `size` bytes (this node must be owned by a shared pointer).
  std::shared_ptr<Progress> CreateChild(int64_t size);
  // New bytes-done value of this node; a leaf adds its change into its parent.
  void Update(int64_t value);
  // Stores the value (clamped to total), notifies, and returns the change of
  // the stored value.
  int64_t Set(int64_t value);
  void Notify();

  void SetObserver(const std::shared_ptr<ProgressObs>& observer) { m_observer = observer; }
  int64_t Current() const { return m_current.load(); }
  int64_t Total() const { return m_total; }
  bool HasChildren() const { return !m_children.empty(); }

 private:
  void UpdateWithParent(int64_t value);

  std::weak_ptr<Progress> m_parent;
  std::weak_ptr<ProgressObs> m_observer;
  std::vector<std::shared_ptr<Progress>> m_children;
  std::atomic<int64_t> m_current{0};
  int64_t m_total;
  std::mutex m_lock;
};
