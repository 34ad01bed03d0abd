// One byte range of the remote file: its own easy handle, its own memory
// cache, and the checks that keep a wrong answer out of the temp file.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "curl_guards.h"
#include "downloader/downloader.h"

namespace DOWNLOADER {

class SliceManager;

class Slice {
 public:
  // end -1 = up to the last byte of the file.
  Slice(int32_t index, int64_t begin, int64_t end, int64_t capacity, const std::shared_ptr<SliceManager>& owner);
  virtual ~Slice();
  Slice(const Slice&) = delete;
  Slice& operator=(const Slice&) = delete;

  // Adds the slice's transfer to `multi`. cap: bytes/s, -1 or 0 = none. A slice
  // started again first detaches and cleans up its previous handle.
  Result start(CURLM* multi, int64_t cacheSize, int cap, const std::string& caPath);
  bool isFinished() const;
  // Stores received bytes, never past the slice's end; returns the count
  // stored (short when clipped or when the file took fewer bytes).
  int64_t write(const char* data, int64_t length);
  // Writes the cache into the file; true when everything cached reached it.
  bool flush();
  void releaseCache();
  // Removes the handle from `multi` (may be null) and cleans it up.
  void releaseHandle(CURLM* multi);

  static size_t onWrite(char* data, size_t size, size_t count, void* slice);
  static size_t onHeader(char* data, size_t size, size_t count, void* slice);
  static int onXferInfo(void* slice, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);
  static int onDebug(CURL* handle, curl_infotype type, char* data, size_t size, void* slice);

  int32_t index() const { return m_index; }
  int64_t begin() const { return m_begin; }
  int64_t end() const { return m_end; }
  int64_t capacity() const { return m_capacity.load(); }
  int64_t cached() const { return m_cached.load(); }
  // capacity + cached, read under the slice's lock.
  int64_t doneBytes() const;
  double speed() const { return m_speed.load(); }
  void setSpeed(double speed) { m_speed.store(speed); }
  double cap() const { return m_cap.load(); }
  void setCap(double cap) { m_cap.store(cap); }
  int64_t cacheSize() const { return m_cacheSize; }
  // Where the slice stands (values kept as the library's own 0-3).
  static constexpr int32_t kWaiting = 0;      // not yet handed out
  static constexpr int32_t kTaken = 1;        // chosen by SliceManager::nextSlice
  static constexpr int32_t kStarted = 2;      // its transfer was added to the multi handle
  static constexpr int32_t kStartFailed = 3;  // libcurl could not take it
  int32_t status() const { return m_status; }
  void setStatus(int32_t status) { m_status = status; }
  int64_t total() const { return m_total.load(); }
  CURL* handle() const { return m_handle.get(); }
  // The server answered a ranged request with the whole file (200).
  bool rangeIgnored() const { return m_rangeIgnored; }
  // Held back by the cap: the transfer is paused until pacedUntilMs (steady
  // clock); the run calls resumePaced() then. Run thread only.
  bool pacePaused() const { return m_pacePaused; }
  int64_t pacedUntilMs() const { return m_pacedUntilMs; }
  void resumePaced();

 private:
  // Last byte this slice may store, or -1 when the file size is unknown.
  int64_t lastByte() const;
  bool acceptResponse();
  int64_t storeLocked(const char* data, int64_t length);

  int32_t m_index;
  int64_t m_begin;
  int64_t m_end;
  std::atomic<int64_t> m_capacity;
  std::atomic<double> m_speed{0};
  CurlEasyHandle m_handle;
  std::atomic<double> m_cap{0};
  int64_t m_cacheSize = 0;
  std::atomic<int64_t> m_cached{0};
  std::unique_ptr<char[]> m_cache;
  int32_t m_status = kWaiting;
  std::atomic<int64_t> m_total{0};
  std::weak_ptr<SliceManager> m_owner;
  mutable std::mutex m_mutex;

  // The response being received; reset at every status line.
  long m_httpStatus = 0;
  std::string m_contentRange;
  std::string m_contentEncoding;
  bool m_responseChecked = false;
  bool m_responseAccepted = false;
  bool m_rangeIgnored = false;
  int64_t m_requestFrom = 0;
  double m_appliedCap = 0;
  // Pacing of the cap: bytes accepted since the window start.
  int64_t m_paceStartMs = -1;
  int64_t m_paceBytes = 0;
  int64_t m_pacedUntilMs = 0;
  bool m_pacePaused = false;
};

// Milliseconds on the steady clock.
int64_t SteadyMs();

}  // namespace DOWNLOADER
