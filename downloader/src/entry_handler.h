// One run of a Downloader: HEAD probe (with retries and DoH rotation), resume
// or plan, every slice transfer on one multi handle, periodic flush, finish.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "curl_guards.h"
#include "downloader/downloader.h"

struct DownloaderContext;

namespace DOWNLOADER {

class Slice;
class SliceManager;
class ProgressHandler;
class SpeedHandler;

// Owns one easy handle.
class ScopedCurl {
 public:
  ScopedCurl() : m_handle(curl_easy_init()) {}
  virtual ~ScopedCurl() {
    if (m_handle != nullptr) curl_easy_cleanup(m_handle);
  }
  ScopedCurl(const ScopedCurl&) = delete;
  ScopedCurl& operator=(const ScopedCurl&) = delete;
  CURL* get() const { return m_handle; }

 private:
  CURL* m_handle;
};

struct RemoteFileInfo {
  bool rangesSupported = true;
  int64_t size = -1;
  std::string contentMd5;
  std::string redirectUrl;
  void resetHeaders() {
    rangesSupported = true;
    size = -1;
    contentMd5.clear();
  }
};

class EntryHandler {
 public:
  explicit EntryHandler(DownloaderContext* context);
  // Waits until the run has ended; does not stop it.
  virtual ~EntryHandler();
  EntryHandler(const EntryHandler&) = delete;
  EntryHandler& operator=(const EntryHandler&) = delete;

  std::shared_future<Result> start();
  std::shared_future<Result> future() const { return m_future; }

  // Caller threads.
  void pause(bool pauseArg);
  void resume();
  void stop();
  DownloadState state() const { return static_cast<DownloadState>(m_state.load()); }
  int64_t originFileSize() const;
  // Gives every slice of the plan its share of a new cap (bytes/s, -1 = none).
  void applySpeedCap(int cap);
  // The run's slice manager while it has one (reporters, tests).
  std::shared_ptr<SliceManager> manager() const;

  // One probe attempt: 0, or a libcurl code (56 for an unwanted HTTP status).
  int fetchFileInfo(const std::string& url, RemoteFileInfo& info);
  static size_t onHeader(char* data, size_t size, size_t count, void* info);
  static size_t onProbeBody(char* data, size_t size, size_t count, void* userp);

 private:
  Result run();
  Result download();
  // Probes until an attempt succeeds: SUCCESSED, CANCELED on a stop, or
  // FETCH_FILE_INFO_FAILED after the retries.
  Result probeFileInfo(RemoteFileInfo& info);
  Result downloadDirect();
  // Starts the first slices and drives the multi loop until it drains.
  Result transferSlices();
  bool stopRequested() const;
  // Lets slices held back by the cap go on when due; returns how long the
  // loop may wait before the next one is due (at most 1000 ms).
  int resumePacedSlices(SliceManager& mgr);
  // How long the loop may wait in the multi handle: until the next paced
  // slice or the reporters' start is due.
  int pollWaitMs(SliceManager& mgr);
  void setManager(std::shared_ptr<SliceManager> manager);
  // The multi handles this run drives (the lease's, or its own); null after the run.
  void setMultis(CURLM* transfer, CURLM* probe);
  // Reporters start only once a run has transferred for a first period: a
  // small file ends before any report would come, so it never wakes one.
  void scheduleReporters();
  // Makes the reporters when due; returns the ms until then (-1 = none due).
  int startReportersWhenDue();
  // Slice::start with `sharers`' share of the current cap; a cap changed
  // during the start is not undone by the value read before it.
  Result startSlice(Slice& slice, int64_t cacheSize, int64_t sharers);

  std::shared_future<Result> m_future;
  DownloaderContext* m_context;
  mutable std::mutex m_managerMutex;  // setMaxDownloadSpeed and originFileSize read it
  std::shared_ptr<SliceManager> m_manager;
  std::shared_ptr<ProgressHandler> m_progress;
  std::shared_ptr<SpeedHandler> m_speed;
  CURLM* m_multi = nullptr;
  CURLM* m_probeMulti = nullptr;  // the probe runs here so stop() can wake it
  CurlMultiHandle m_ownMulti;     // used when the run has no lease's multi handles
  CurlMultiHandle m_ownProbeMulti;
  std::mutex m_wakeMutex;  // stop() and resume() wake the multis under it
  int64_t m_reportersDueMs = -1;
  std::shared_ptr<ScopedCurl> m_probe;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_paused{false};
  std::atomic<bool> m_pauseArg{false};
  std::atomic<int> m_state{IDLE};
  std::atomic<bool> m_probeAbort{false};
  bool m_transferFailed = false;
  bool m_rangeIgnored = false;
  int m_dohIndex = -1;
};

}  // namespace DOWNLOADER
