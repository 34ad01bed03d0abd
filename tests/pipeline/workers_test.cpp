// The owner of the main window's workers on its own: pools and kinds refuse
// to start once the stop was asked for, a worker that starts its successor
// (of its kind or its pool) is still joined, the stop descriptor wakes a
// poll, and only one pipeline activity runs at a time.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "gamelauncher/pipelinethreads.h"

namespace {

using namespace std::chrono_literals;

// Runs f on its own thread; true when it returned within the limit (the
// thread is left to finish when it did not, so the test fails, not hangs).
template <typename F>
bool EndsWithin(std::chrono::milliseconds limit, F f) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([done, f] {
    f();
    done->set_value();
  }).detach();
  return ended.wait_for(limit) == std::future_status::ready;
}

bool Readable(int fd) {
  pollfd one{fd, POLLIN, 0};
  return poll(&one, 1, 0) == 1 && (one.revents & POLLIN) != 0;
}

TEST(WorkersTest, TheStopEndsEveryWorkerAndRefusesNewOnes) {
  auto workers = std::make_shared<PipelineThreads>();
  std::atomic<int> ended{0};
  // Each kind of worker waits as the real ones do: on the token, on the
  // descriptor, or in a bounded wait.
  ASSERT_TRUE(workers->Start(PipelineThreads::kDownload, [&] {
    while (!workers->WaitFor(10000)) {
    }
    ++ended;
  }));
  ASSERT_TRUE(workers->Start(PipelineThreads::kExtract, [&] {
    while (!workers->StopRequested()) std::this_thread::sleep_for(1ms);
    ++ended;
  }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(workers->StartPooled(PipelineThreads::kGameWatch, [&] {
      pollfd stop{workers->StopDescriptor(), POLLIN, 0};
      poll(&stop, 1, -1);
      ++ended;
    }));
  }
  ASSERT_TRUE(workers->StartPooled(PipelineThreads::kHome, [&] {
    while (!workers->WaitFor(10000)) {
    }
    ++ended;
  }));
  EXPECT_TRUE(workers->Running(PipelineThreads::kExtract));
  EXPECT_EQ(workers->Pooled(PipelineThreads::kGameWatch), 3u);
  EXPECT_FALSE(Readable(workers->StopDescriptor()));

  workers->RequestStop();
  EXPECT_TRUE(Readable(workers->StopDescriptor()));
  ASSERT_TRUE(EndsWithin(5000ms, [workers] { workers->JoinAll(); }));
  EXPECT_EQ(ended.load(), 6);
  EXPECT_FALSE(workers->Running(PipelineThreads::kExtract));
  EXPECT_EQ(workers->Pooled(PipelineThreads::kGameWatch), 0u);
  EXPECT_EQ(workers->Pooled(PipelineThreads::kHome), 0u);

  // After the stop nothing starts, of a kind or of a pool.
  bool ran = false;
  EXPECT_FALSE(workers->Start(PipelineThreads::kRepairScan, [&] { ran = true; }));
  EXPECT_FALSE(workers->StartPooled(PipelineThreads::kHome, [&] { ran = true; }));
  EXPECT_FALSE(workers->Running(PipelineThreads::kRepairScan));
  workers->JoinAll();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(workers->WaitFor(10000));
}

TEST(WorkersTest, WorkersThatStartTheirSuccessorAreAllJoined) {
  auto workers = std::make_shared<PipelineThreads>();
  std::atomic<int> kindRuns{0}, poolRuns{0};
  // A chain of twenty of a kind and of a pool, each started by the one before.
  std::function<void()> kind = [&] {
    if (++kindRuns < 20) workers->Start(PipelineThreads::kVerify, kind);
  };
  std::function<void()> pool = [&] {
    if (++poolRuns < 20) workers->StartPooled(PipelineThreads::kHome, pool);
  };
  ASSERT_TRUE(workers->Start(PipelineThreads::kVerify, kind));
  ASSERT_TRUE(workers->StartPooled(PipelineThreads::kHome, pool));
  for (int i = 0; i < 5000 && (kindRuns < 20 || poolRuns < 20); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(kindRuns.load(), 20);
  EXPECT_EQ(poolRuns.load(), 20);
  // The pool does not grow with ended threads: the next start joins them.
  size_t held = 0;
  for (int i = 0; i < 5000 && held != 1; ++i) {
    ASSERT_TRUE(workers->StartPooled(PipelineThreads::kHome, [] {}));
    held = workers->Pooled(PipelineThreads::kHome);
    if (held != 1) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(held, 1u);

  // One that goes on until the stop is refused its successor, then joined.
  std::atomic<bool> refused{false};
  std::function<void()> untilStop = [&] {
    workers->WaitFor(1);
    if (!workers->StartPooled(PipelineThreads::kGameWatch, untilStop)) refused = true;
  };
  ASSERT_TRUE(workers->StartPooled(PipelineThreads::kGameWatch, untilStop));
  std::this_thread::sleep_for(20ms);
  workers->RequestStop();
  ASSERT_TRUE(EndsWithin(5000ms, [workers] { workers->JoinAll(); }));
  EXPECT_TRUE(refused.load());
  EXPECT_FALSE(workers->Running(PipelineThreads::kVerify));
  EXPECT_EQ(workers->Pooled(PipelineThreads::kHome), 0u);
  EXPECT_EQ(workers->Pooled(PipelineThreads::kGameWatch), 0u);
}

TEST(WorkersTest, AKindRunsWhileItHandsOverToItsSuccessor) {
  PipelineThreads workers;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> handedOver{false};
  ASSERT_TRUE(workers.Start(PipelineThreads::kGameData, [&] {
    workers.Start(PipelineThreads::kGameData, [released] { released.wait(); });
    handedOver = true;
  }));
  // The first has ended, its successor has not: the kind still runs.
  for (int i = 0; i < 5000 && !handedOver; ++i) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(workers.Running(PipelineThreads::kGameData));
  release.set_value();
  workers.Join(PipelineThreads::kGameData);
  EXPECT_FALSE(workers.Running(PipelineThreads::kGameData));
}

TEST(WorkersTest, OneActivityAtATime) {
  using W = PipelineThreads;
  W workers;
  EXPECT_EQ(workers.RunningActivity(), W::kIdle);
  ASSERT_TRUE(workers.BeginActivity(W::kCheck));
  for (W::Activity other : {W::kCheck, W::kPackage, W::kRepair}) EXPECT_FALSE(workers.BeginActivity(other)) << other;
  // Only the running one ends or hands over.
  workers.EndActivity(W::kRepair);
  EXPECT_FALSE(workers.HandActivity(W::kRepair, W::kPackage));
  EXPECT_EQ(workers.RunningActivity(), W::kCheck);
  EXPECT_TRUE(workers.HandActivity(W::kCheck, W::kPackage));
  EXPECT_FALSE(workers.BeginActivity(W::kRepair));
  workers.EndActivity(W::kPackage);
  EXPECT_EQ(workers.RunningActivity(), W::kIdle);
  EXPECT_TRUE(workers.BeginActivity(W::kRepair));
  workers.EndActivity(W::kRepair);
  EXPECT_EQ(workers.RunningActivity(), W::kIdle);
}

}  // namespace
