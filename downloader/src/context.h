// The private settings block of one Downloader: what every part of a run reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "downloader/downloader.h"

namespace platform {
class Clock;
}

struct DownloaderContext {
  bool redirectedUrlCheck = true;
  bool contentMd5Check = false;
  int32_t threadNum = 1;
  int32_t diskCacheSize = 20971520;
  std::atomic<int32_t> maxDownloadSpeed{-1};  // bytes/s, -1 = no cap; changed during a run
  std::atomic<int32_t> currentDownloadSpeed{0};
  int32_t tmpFileExpiredTime = -1;  // seconds, negative = never
  // The index's "update_time" and its age; null = the system clock (tests set one).
  const platform::Clock* clock = nullptr;
  int32_t fetchFileInfoRetryTimes = 1;
  int32_t networkConnectionTimeout = 3000;  // ms
  DOWNLOADER::SlicePolicy slicePolicy = DOWNLOADER::SLICE_AUTO;
  int64_t slicePolicyValue = 0;
  DOWNLOADER::HashVerifyPolicy hashVerifyPolicy = DOWNLOADER::VERIFY_ALWAYS;
  DOWNLOADER::HashType hashType = DOWNLOADER::HASH_MD5;
  std::string hash;
  std::function<void(DOWNLOADER::Result)> finishCallback;
  std::function<void(int64_t, int64_t)> progressCallback;
  std::function<void(int64_t)> speedCallback;
  std::function<void(const std::string&)> verboseOutput;
  std::function<void(const std::string&)> errorOutput;
  DOWNLOADER::Event doneEvent{true};
  DOWNLOADER::Event* stopEvent = nullptr;  // the caller's, not owned
  std::string url;
  std::string targetFilePath;
  std::string caPath;
  std::vector<std::string> dohUrlList;
  std::string currentDohUrl;  // "" = system resolver; kept from one run to the next
  // The reuse share this run borrowed (run thread only); null = none.
  CURLSH* runShare = nullptr;

  // stop, pause, resume and setMaxDownloadSpeed come from other threads.
  mutable std::mutex runMutex;
  std::shared_ptr<DOWNLOADER::EntryHandler> currentRun;

  // Lets a handle ride on the run's open connections, TLS sessions and DNS
  // answers. Not through DoH: those lookups go without the shared cache.
  void applyShare(CURL* handle) const {
    if (runShare != nullptr && currentDohUrl.empty()) curl_easy_setopt(handle, CURLOPT_SHARE, runShare);
  }

  bool stopRequested() const { return doneEvent.isSetted() || (stopEvent != nullptr && stopEvent->isSetted()); }
};
