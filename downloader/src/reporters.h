// Progress and speed reporters: each polls the run every 500 ms on a worker of
// its own (a thread of the library's task pool) and calls the client's
// callback, so callbacks never delay transfers.
#pragma once

#include <cstdint>
#include <future>
#include <memory>

struct DownloaderContext;

namespace DOWNLOADER {

class SliceManager;

class ProgressHandler {
 public:
  // The first look comes after firstWaitMs (one period unless the run made
  // the reporter late, when that period had already passed).
  ProgressHandler(DownloaderContext* context, std::shared_ptr<SliceManager> manager, int firstWaitMs = 500);
  // Waits for the worker; it ends within 500 ms of the done event.
  virtual ~ProgressHandler();

 private:
  void run(int firstWaitMs);

  std::shared_future<void> m_worker;
  DownloaderContext* m_context;
  std::shared_ptr<SliceManager> m_manager;
};

class SpeedHandler {
 public:
  SpeedHandler(DownloaderContext* context, std::shared_ptr<SliceManager> manager, int firstWaitMs = 500);
  virtual ~SpeedHandler();

 private:
  void run(int firstWaitMs);

  std::shared_future<void> m_worker;
  int64_t m_lastSpeed = 0;  // bytes/s
  DownloaderContext* m_context;
  std::shared_ptr<SliceManager> m_manager;
};

}  // namespace DOWNLOADER
