// The library's task pool: the threads that carry runs and reporters.
//
// Every job gets a thread to itself for as long as it runs (an idle one when
// there is one, else a new one), exactly as a thread started for it would, but
// a list of many small files no longer starts and joins three threads per file.
// A thread that has had no job for a while ends.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace DOWNLOADER {

// Runs the job on a pool thread of its own; never on the caller's thread.
// Returns false when no thread could be started (the job is then dropped).
bool RunOnPoolThread(std::function<void()> job);

// The job's result through a future, as std::async with the async policy
// gives it; an invalid future when no thread could be started.
template <class R>
std::shared_future<R> PoolAsync(std::function<R()> fn) {
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  std::shared_future<R> future = task->get_future().share();
  if (!RunOnPoolThread([task] { (*task)(); })) return std::shared_future<R>();
  return future;
}

// Ends and joins the idle threads (GlobalUnInit). A thread still on a job
// ends after it and is joined by a later call; later jobs start new threads.
void StopIdlePoolThreads();

}  // namespace DOWNLOADER
