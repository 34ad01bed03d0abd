/*
 * Drives tasks directly through Run, then through a TaskQueue with real worker threads, and
 * finally checks how progress adds up from child to parent. The task classes here count their hook
 * calls, so a test can compare what ran with what the state says. Tests that share data with
 * workers wait on a latch, or stop the queue, before they read results. Waits inside the helpers
 * are bounded, so a broken queue shows up as a failed check instead of a latch wait without end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "downloader/tasks/task.h"

namespace {

using namespace std::chrono_literals;

// Counts hook calls; Execute fails, succeeds or throws as told.
class CountingTask : public Task {
 public:
  enum class Mode { Succeed, Fail, Throw };
  explicit CountingTask(Mode mode = Mode::Succeed) : m_mode(mode) {}
  bool Execute() override {
    ++executes;
    if (m_mode == Mode::Throw) throw std::runtime_error("boom");
    return m_mode == Mode::Succeed;
  }
  // Hands on to the base after counting, so the base's own work at the end of a task still takes
  // place. The other hooks here only count.
  void OnFinished() override {
    ++finished;
    Task::OnFinished();
  }
  void OnError(const std::exception&) override { ++errors; }
  void OnCancelled() override { ++cancelled; }
  void OnSuccess() override { ++successes; }
  // Atomic because workers raise these counts while the test thread may be reading them.
  std::atomic<int> executes{0}, finished{0}, errors{0}, cancelled{0}, successes{0};

 private:
  Mode m_mode;
};

// A latch with a bounded wait.
class Latch {
 public:
  explicit Latch(int count) : m_count(count) {}
  void CountDown() {
    std::lock_guard<std::mutex> lock(m_lock);
    // The test is for zero or below, because more calls than the starting count may arrive and
    // push m_count negative.
    if (--m_count <= 0) m_cv.notify_all();
  }
  bool Wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate is checked before sleeping, so a CountDown that came before Wait is not lost.
    // The result is false when the limit passes first.
    return m_cv.wait_for(lock, limit, [this] { return m_count <= 0; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  int m_count;
};

TEST(TaskRun, AttemptsAndOutcomes) {
  struct Row {
    const char* name;
    CountingTask::Mode mode;
    int attempts;
    int executes, finished, errors, successes;
    int state;
  };
  // A false result uses up the attempts, while an exception ends the run at once: three attempts
  // allowed, one execute. OnFinished comes once in each row, even with no attempts. A task that
  // merely fails gets neither OnError nor OnSuccess and stays in kTaskRunning.
  const Row rows[] = {
      {"always failing, 3 attempts", CountingTask::Mode::Fail, 3, 3, 1, 0, 0, kTaskRunning},
      {"no attempts", CountingTask::Mode::Fail, 0, 0, 1, 0, 0, kTaskRunning},
      {"succeeds first time", CountingTask::Mode::Succeed, 3, 1, 1, 0, 1, kTaskSucceeded},
      {"throws: failed, and the batch is still told", CountingTask::Mode::Throw, 3, 1, 1, 1, 0, kTaskFailed},
  };
  for (const auto& row : rows) {
    auto task = std::make_shared<CountingTask>(row.mode);
    task->SetAttempts(row.attempts);
    task->Run();
    EXPECT_EQ(task->executes, row.executes) << row.name;
    EXPECT_EQ(task->finished, row.finished) << row.name;
    EXPECT_EQ(task->errors, row.errors) << row.name;
    EXPECT_EQ(task->successes, row.successes) << row.name;
    EXPECT_EQ(task->State(), row.state) << row.name;
  }
}

// Run must look at the state before its first attempt. A cancelled task gets OnCancelled alone,
// without the OnFinished that the rows above get.
TEST(TaskRun, CancelledBeforeRunOnlyReportsCancelled) {
  auto task = std::make_shared<CountingTask>();
  task->Cancel();
  task->Run();
  EXPECT_EQ(task->cancelled, 1);
  EXPECT_EQ(task->finished, 0);
  EXPECT_EQ(task->executes, 0);
}

TEST(TaskRun, PausedTaskStartsOnResumeAndNeverIfCancelledWhileWaiting) {
  auto resumed = std::make_shared<CountingTask>();
  resumed->Pause();
  // Run blocks while the task is paused, so it needs its own thread. The sleep below gives that
  // thread time to reach the pause loop before the count is checked.
  std::thread runner([&] { resumed->Run(); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(resumed->executes, 0);
  resumed->Resume();
  runner.join();
  EXPECT_EQ(resumed->executes, 1);
  EXPECT_EQ(resumed->State(), kTaskSucceeded);

  auto cancelled = std::make_shared<CountingTask>();
  cancelled->Pause();
  std::thread runner2([&] { cancelled->Run(); });
  std::this_thread::sleep_for(100ms);
  cancelled->Cancel();  // the pause loop sees the cancelled state and leaves it
  runner2.join();
  EXPECT_EQ(cancelled->executes, 0);
  EXPECT_EQ(cancelled->cancelled, 1);
}

TEST(TaskRun, PauseTwiceResumeOnceRestoresPreviousState) {
  auto task = std::make_shared<CountingTask>();
  task->Cancel();
  task->Pause();
  // The second Pause must not remember "paused" as the state to go back to, or the single Resume
  // below would leave the task paused instead of cancelled.
  task->Pause();
  EXPECT_EQ(task->State(), kTaskPaused);
  task->Resume();
  EXPECT_EQ(task->State(), kTaskCancelled);

  auto done = std::make_shared<CountingTask>();
  done->Run();
  done->Pause();  // a succeeded task stays succeeded
  EXPECT_EQ(done->State(), kTaskSucceeded);
}

TEST(TaskQueue, BatchCompletesEvenWhenLastChildThrows) {
  TaskQueue queue;
  queue.Start(2);
  Latch done(1);
  std::atomic<int> completions{0};
  auto good = std::make_shared<CountingTask>();
  auto bad = std::make_shared<CountingTask>(CountingTask::Mode::Throw);
  std::vector<std::shared_ptr<Task>> tasks{good, bad};
  // The callback uses locals by reference, so the test waits for it and stops the queue before
  // they go out of scope.
  auto batch = queue.Push(tasks, [&] {
    ++completions;
    done.CountDown();
  });
  ASSERT_NE(batch, nullptr);
  // Push empties the caller's vector. A test that needs its tasks later must keep its own
  // pointers, as good and bad do here.
  EXPECT_TRUE(tasks.empty());
  ASSERT_TRUE(done.Wait());
  queue.Stop();
  EXPECT_GE(completions, 1);
  EXPECT_EQ(bad->State(), kTaskFailed);
}

// Blocks in Execute until released, so tasks can be held on the workers.
class GateTask : public Task {
 public:
  // The latch and the flag are shared by the tasks and the test, so they live as long as the last
  // of their users.
  explicit GateTask(std::shared_ptr<Latch> started, std::shared_ptr<std::atomic<bool>> open)
      : m_started(std::move(started)), m_open(std::move(open)) {}
  bool Execute() override {
    m_started->CountDown();
    // Gives up after 1000 naps of 5 ms, about 5 seconds, so a flag that is not set can't hold a
    // worker for good.
    for (int i = 0; i < 1000 && !m_open->load(); ++i) std::this_thread::sleep_for(5ms);
    ++runs;
    return true;
  }
  std::atomic<int> runs{0};

 private:
  std::shared_ptr<Latch> m_started;
  std::shared_ptr<std::atomic<bool>> m_open;
};

TEST(TaskQueue, StopDropsQueuedTasksAndJoinsWorkers) {
  // Counts to two, one for each worker. When it opens, both workers are inside Execute and the
  // other four of the six tasks are still queued.
  auto started = std::make_shared<Latch>(2);
  auto open = std::make_shared<std::atomic<bool>>(false);
  auto queue = std::make_unique<TaskQueue>();
  queue->Start(2);
  std::vector<std::shared_ptr<GateTask>> all;
  std::vector<std::shared_ptr<Task>> tasks;
  for (int i = 0; i < 6; ++i) {
    auto t = std::make_shared<GateTask>(started, open);
    all.push_back(t);
    tasks.push_back(t);
  }
  queue->Push(tasks, nullptr);
  ASSERT_TRUE(started->Wait());
  // The gate opens from another thread because Stop blocks this one. The 50 ms delay lets Stop
  // begin while both workers are still held, so the four queued tasks are dropped before a worker
  // could take them.
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    *open = true;
  });
  queue->Stop();  // returns only after the two running tasks ended
  opener.join();
  int ran = 0;
  for (auto& t : all) ran += t->runs;
  EXPECT_EQ(ran, 2);
  // Both workers count as idle once Stop has joined them.
  EXPECT_EQ(queue->IdleCount(), 2);

  std::vector<std::shared_ptr<Task>> late{std::make_shared<CountingTask>()};
  // A stopped queue refuses new work and tells so by returning null instead of a batch.
  EXPECT_EQ(queue->Push(late, nullptr), nullptr);
  queue->Stop();  // second call is harmless
}

// Short sleeps in Execute keep workers busy while other threads change states.
class NappingTask : public CountingTask {
 public:
  explicit NappingTask(Mode mode) : CountingTask(mode) {}
  bool Execute() override {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Goes through the parent's Execute so that the count and the chosen mode still apply after
    // the nap.
    return CountingTask::Execute();
  }
};

TEST(TaskQueue, StressPauseResumeCancelStop) {
  TaskQueue queue;
  queue.Start(4);
  std::vector<std::shared_ptr<CountingTask>> all;
  std::vector<std::shared_ptr<Task>> tasks;
  for (int i = 0; i < 1000; ++i) {
    // Every seventh task throws, 143 of the 1000, so failures mix with successes while states are
    // being switched.
    auto t = std::make_shared<NappingTask>(i % 7 == 0 ? CountingTask::Mode::Throw : CountingTask::Mode::Succeed);
    t->SetAttempts(2);
    all.push_back(t);
    tasks.push_back(t);
  }
  auto batch = queue.Push(tasks, nullptr);
  std::atomic<bool> done{false};
  std::vector<std::thread> meddlers;
  for (int m = 0; m < 3; ++m) {
    meddlers.emplace_back([&, m] {
      // Fixed seeds, 42 to 44, give each thread its own repeatable series of choices, though the
      // interleaving still varies between runs.
      std::mt19937 rng(42 + m);
      for (int i = 0; i < 20000 && !done; ++i) {
        auto& t = all[rng() % all.size()];
        switch (rng() % 4) {
          case 0:
            t->Pause();
            break;
          case 1:
            t->Resume();
            break;
          case 2:
            t->Cancel();
            break;
          default:
            // The result is thrown away. The point is to walk the children while workers and the
            // other threads change them.
            batch->ForEachChild([](const std::shared_ptr<Task>& c) { (void)c->IsFinished(); });
            break;
        }
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  done = true;
  // The meddlers must end before the cancelling below. Pause also works on a cancelled task, so a
  // late one could put a task back into its pause loop and keep Stop waiting for its worker.
  for (auto& m : meddlers) m.join();
  for (auto& t : all) t->Cancel();  // nothing may wait in its pause loop at Stop
  queue.Stop();
  // Two is the number of attempts set above. Pausing and resuming must not earn a task extra ones.
  for (auto& t : all) EXPECT_LE(t->executes, 2);
}

struct RecordingObserver : ProgressObs {
  void OnProgress(int64_t c, int64_t t) override {
    current = c;
    total = t;
    ++reports;
  }
  void OnPercent(int p) override { percent = p; }
  // Starting at -1 tells "not reported yet" from a reported zero, which the zero-total test relies
  // on.
  int64_t current = -1, total = -1;
  int percent = -1;
  int reports = 0;
};

TEST(Progress, LeavesAddIntoRootWithoutPassingTotals) {
  auto root = std::make_shared<Progress>(nullptr, 0);
  auto obs = std::make_shared<RecordingObserver>();
  root->SetObserver(obs);
  auto a = root->CreateChild(100);
  auto b = root->CreateChild(300);
  // The root began with a total of 0, and each CreateChild added the child's share: 100 + 300.
  EXPECT_EQ(root->Total(), 400);

  a->Update(50);
  EXPECT_EQ(root->Current(), 50);
  // 50 of 400 is 12.5 percent, and the fraction is cut off.
  EXPECT_EQ(obs->percent, 12);
  a->Update(150);  // over-report: the leaf stores 100 and adds only its remainder
  EXPECT_EQ(a->Current(), 100);
  EXPECT_EQ(root->Current(), 100);
  a->Update(150);  // repeated over-report adds nothing
  EXPECT_EQ(root->Current(), 100);
  // Neither zero nor a negative value may move the leaf below 0 or take anything from the root.
  b->Update(0);
  b->Update(-5);
  EXPECT_EQ(b->Current(), 0);
  EXPECT_EQ(root->Current(), 100);
  // Update takes an absolute value and the parent receives the difference: going from 100 to 40
  // takes 60 off the root. The two updates after it add 300 and 60, which makes the full 400.
  a->Update(40);  // a restart lowers the parent
  EXPECT_EQ(root->Current(), 40);
  b->Update(300);
  a->Update(100);
  EXPECT_EQ(obs->percent, 100);
  EXPECT_EQ(obs->current, 400);
  EXPECT_EQ(obs->total, 400);
}

TEST(Progress, ZeroTotalReportsZeroPercentAndChildNeedsSharedOwner) {
  auto root = std::make_shared<Progress>(nullptr, 0);
  auto obs = std::make_shared<RecordingObserver>();
  root->SetObserver(obs);
  root->Update(0);
  // With a total of 0 there is nothing to divide by, so the percentage is reported as 0.
  EXPECT_EQ(obs->percent, 0);
  EXPECT_EQ(obs->total, 0);

  // Lives on the stack with no shared_ptr owning it, so CreateChild can't obtain a shared pointer
  // to the parent and throws.
  Progress unowned(nullptr, 10);
  EXPECT_THROW(unowned.CreateChild(1), std::bad_weak_ptr);
}

}  // namespace
