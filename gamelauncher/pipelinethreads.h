// Every worker thread the main window starts, owned in one place: the
// pipeline's kinds (one of each at a time, a new one first joins the last) and
// the pools (home-page fetches, game watches: any number at once), with one
// pipeline activity at a time (they share the window's members and the game
// folder), one stop token set by the close pass, waits that end early once it
// is set, and a join of all of them at the end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class PipelineThreads {
 public:
  enum Kind { kVersionCheck, kGameData, kLocalMd5, kDownload, kVerify, kExtract, kRepairScan, kRelease, kKinds };
  enum Pool { kHome, kGameWatch, kPools };

  // enabled false: the window's pipeline steps start nothing (the window
  // alone, no pipeline).
  explicit PipelineThreads(bool enabled = true);
  ~PipelineThreads();
  PipelineThreads(const PipelineThreads&) = delete;
  PipelineThreads& operator=(const PipelineThreads&) = delete;

  // Joins the last thread of the kind, then runs work on a new one. False (and
  // nothing started) once a stop was asked for. Any thread.
  bool Start(Kind kind, std::function<void()> work);
  // Runs work on one more thread of the pool (threads of it that have ended
  // are joined first). False (and nothing started) once a stop was asked for.
  bool StartPooled(Pool pool, std::function<void()> work);
  // Joins the last thread of the kind (not from that thread itself).
  void Join(Kind kind);
  // A thread of the kind is still running its work.
  bool Running(Kind kind) const { return m_running[kind].load() > 0; }
  // Threads of the pool not joined yet.
  size_t Pooled(Pool pool) const;

  // Sets the stop token, wakes every wait and signals the stop descriptor.
  // Any thread.
  void RequestStop();
  bool StopRequested() const { return m_stop.load(); }
  // The token itself, for transfers that poll an abort flag.
  const std::atomic<bool>* StopToken() const { return &m_stop; }
  // Readable (an eventfd) once the stop token is set: for waits in poll().
  int StopDescriptor() const { return m_stopFd; }
  // Waits up to ms; true when the stop token is (or becomes) set.
  bool WaitFor(int ms);
  // Joins every thread started so far (after RequestStop they all end soon).
  void JoinAll();

  // A check (version check with its local check), a package run (download,
  // verification, extraction) or a repair (scan and download).
  enum Activity { kIdle, kCheck, kPackage, kRepair };
  // Takes the pipeline for activity; false (nothing changed) while another runs.
  bool BeginActivity(Activity activity);
  // Gives the pipeline back when activity is the one running.
  void EndActivity(Activity activity);
  // Passes the pipeline from one activity straight to the next.
  bool HandActivity(Activity from, Activity to);
  Activity RunningActivity() const { return m_activity.load(); }

  bool Enabled() const { return m_enabled; }

 private:
  struct PoolThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  const bool m_enabled;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::atomic<bool> m_stop{false};
  int m_stopFd = -1;
  std::atomic<Activity> m_activity{kIdle};
  std::thread m_threads[kKinds];
  std::atomic<int> m_running[kKinds] = {};
  std::vector<PoolThread> m_pools[kPools];
  std::vector<std::thread> m_finished;  // threads that replaced themselves
};
