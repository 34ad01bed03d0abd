// Downloads a list of files on a fixed set of workers: each file is one
// CDownloadTask driving one DOWNLOADER::Downloader per attempt, with a switch
// to the backup URL, summed byte progress, speed and time left, a shared speed
// limit, pause/resume, and a stop of the whole batch at the first failed file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/downloader.h"
#include "downloader/tasks/task.h"

struct DownloadItem {
  std::string url;
  std::string backupUrl;
  std::string md5;  // hex; empty = no check
  std::string savePath;
  int64_t size = 0;  // weight in the total progress
};

struct tagDownloadItemResult {
  std::string url;  // URL of the last attempt
  int64_t total = 0;
  int64_t downloaded = 0;
  int code = 0;  // 0 success, 10008 offline, else a DOWNLOADER::Result
};

using ItemCallback = std::function<void(const DownloadItem&, const tagDownloadItemResult&)>;
using ConnectedPredicate = std::function<bool()>;
using DownloaderFactory = std::function<std::shared_ptr<DOWNLOADER::Downloader>()>;

class CDownloadTask : public Task {
 public:
  CDownloadTask(ConnectedPredicate connected, DownloaderFactory factory, std::string caPath,
                std::function<void()> beforeRun = nullptr);

  void Setup(const DownloadItem& item, int64_t speed, int attempts, std::shared_ptr<Progress> progress,
             ItemCallback itemCallback);

  bool Execute() override;
  void OnPause() override;
  void OnResume() override;
  void OnFinished() override;
  void OnCancel() override;
  void OnError(const std::exception& e) override;

  // Bytes per second for this file; 0 or below = unlimited. Applied to a running attempt too.
  void SetSpeed(int64_t speed);
  const tagDownloadItemResult& ItemResult() const { return m_result; }

 private:
  std::shared_ptr<DOWNLOADER::Downloader> CurrentDownloader();

  ConnectedPredicate m_connected;
  DownloaderFactory m_factory;
  std::string m_caPath;
  DownloadItem m_item;
  tagDownloadItemResult m_result;
  std::shared_ptr<DOWNLOADER::Downloader> m_downloader;  // guarded by m_stateLock
  std::shared_ptr<Progress> m_progress;
  std::atomic<int64_t> m_speed{0};
  ItemCallback m_itemCallback;
  std::function<void()> m_beforeRun;
};

class CMultiDownloader : public ProgressObs, public std::enable_shared_from_this<CMultiDownloader> {
 public:
  using ProgressCallback = std::function<void(int64_t current, int64_t total)>;
  using SpeedCallback = std::function<void(int64_t bytesPerSecond, int64_t secondsLeft)>;
  using ResultCallback = std::function<void(int code, const std::string& text)>;

  CMultiDownloader();
  // Stops the batch and joins the workers; dropped from one of its own
  // callbacks on a worker, it hands that join to a thread of its own.
  ~CMultiDownloader() override;

  // Starts a new batch. An empty list reports (0, "Ok") at once on the caller's thread.
  void Start(std::vector<DownloadItem> items, ProgressCallback progress, SpeedCallback speed, ResultCallback result,
             ItemCallback item, int64_t base);
  void Stop();
  void Pause();
  void Resume();
  // Total bytes per second shared by the busy workers; 0 = unlimited.
  void SetSpeedLimit(int64_t limit);
  // CA file for every download (empty = the library's default).
  void setCAPath(const std::string& caPath) { m_caPath = caPath; }

  // Each batch's progress tree reports to that batch's own callbacks; this
  // forwards to the latest batch's.
  void OnProgress(int64_t current, int64_t total) override;
  void OnPercent(int) override {}

  // The owner's shutdown: Stop(), then queue()->Stop(), then drop the queue.
  std::shared_ptr<TaskQueue> queue() const { return m_queue; }
  void ResetQueue() { m_queue.reset(); }
  int64_t SpeedLimit() const { return m_speedLimit.load(); }

  int concurrency = 1;
  int attempts = 3;

  // Test seams, defaulting to the real connectivity check and a new library object.
  ConnectedPredicate connectedPredicate;
  DownloaderFactory downloaderFactory;
  // Runs in each attempt after the task has handed out its downloader and before the run starts.
  std::function<void()> beforeRunForTest;

 private:
  struct Batch;
  static constexpr uint64_t kFresh = 0;
  static constexpr uint64_t kStopped = ~uint64_t{0};

  std::shared_ptr<CDownloadTask> CreateTask(const std::shared_ptr<Batch>& batch, const DownloadItem& item);
  void OnItemResult(const Batch& batch, const DownloadItem& item, const tagDownloadItemResult& result);
  void OnBatchComplete(const Batch& batch);
  // Cancels the current batch when it is still the given one.
  void CancelBatch(uint64_t generation);
  void CancelBatchLocked();
  void ApplySpeedLimitLocked();
  bool Stopped() const { return m_live.load() == kStopped; }

  std::mutex m_lock;  // order: this lock, then the queue's, then a task's state lock
  std::shared_ptr<TaskQueue> m_queue;
  std::shared_ptr<TaskBatch> m_batch;
  std::shared_ptr<Batch> m_current;  // callbacks of the latest Start; guarded by m_lock
  std::shared_ptr<Progress> m_root;
  std::atomic<int64_t> m_speedLimit{0};
  // Generation of the live batch: kFresh before the first Start, kStopped
  // after a stop or a completion. Results count only for the live generation.
  std::atomic<uint64_t> m_live{kFresh};
  uint64_t m_generations = 0;  // guarded by m_lock
  // The per-task share the live batch's children last got; guarded by m_lock.
  uint64_t m_appliedGeneration = kFresh;
  int64_t m_appliedPerTask = 0;
  std::string m_caPath;
};
