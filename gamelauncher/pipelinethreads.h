// The pipeline's worker threads, owned by the main window: one of each kind at
// a time (a new one first joins the last), a stop token set by the close pass,
// waits that end early once it is set, and a join of all of them at the end.
// It also keeps which of the pipeline's activities runs: they share the
// window's members and the game folder, so only one of them at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class PipelineThreads {
 public:
  enum Kind { kVersionCheck, kGameData, kLocalMd5, kDownload, kVerify, kKinds };

  // enabled false: Start runs nothing (the window alone, no pipeline).
  explicit PipelineThreads(bool enabled = true) : m_enabled(enabled) {}
  ~PipelineThreads();
  PipelineThreads(const PipelineThreads&) = delete;
  PipelineThreads& operator=(const PipelineThreads&) = delete;

  // Joins the last thread of the kind, then runs work on a new one. False (and
  // nothing started) once a stop was asked for. Any thread.
  bool Start(Kind kind, std::function<void()> work);
  // Sets the stop token and wakes every wait. Any thread.
  void RequestStop();
  bool StopRequested() const { return m_stop.load(); }
  // The token itself, for transfers that poll an abort flag.
  const std::atomic<bool>* StopToken() const { return &m_stop; }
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
  const bool m_enabled;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::atomic<bool> m_stop{false};
  std::atomic<Activity> m_activity{kIdle};
  std::thread m_threads[kKinds];
  std::vector<std::thread> m_finished;  // threads that replaced themselves
};
