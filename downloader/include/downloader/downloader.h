// The download library's exported interface: one Downloader per remote file,
// fetched in parallel byte-range slices with resume, speed cap and hash check.
// Only Downloader, Event and GetResultString are visible outside the library.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define DOWNLOADER_API __attribute__((visibility("default")))

struct DownloaderContext;

namespace DOWNLOADER {

enum Result : int32_t {
  SUCCESSED = 0,
  UNKNOWN_ERROR = 10001,
  INVALID_URL = 10002,
  INVALID_INDEX_FORMAT = 10003,
  INVALID_TARGET_FILE_PATH = 10004,
  INVALID_THREAD_NUM = 10005,
  INVALID_HASH_POLICY = 10006,
  INVALID_SLICE_POLICY = 10007,
  INVALID_NETWORK_CONN_TIMEOUT = 10008,
  INVALID_NETWORK_READ_TIMEOUT = 10009,
  INVALID_FETCH_FILE_INFO_RETRY_TIMES = 10010,
  ALREADY_DOWNLOADING = 10011,
  CANCELED = 10012,
  RENAME_TMP_FILE_FAILED = 10013,
  OPEN_INDEX_FILE_FAILED = 10014,
  TMP_FILE_EXPIRED = 10015,
  INIT_CURL_FAILED = 10016,
  INIT_CURL_MULTI_FAILED = 10017,
  SET_CURL_OPTION_FAILED = 10018,
  ADD_CURL_HANDLE_FAILED = 10019,
  CREATE_TARGET_FILE_FAILED = 10020,
  CREATE_TMP_FILE_FAILED = 10021,
  OPEN_TMP_FILE_FAILED = 10022,
  URL_DIFFERENT = 10023,
  TMP_FILE_SIZE_ERROR = 10024,
  TMP_FILE_CANNOT_RW = 10025,
  FLUSH_TMP_FILE_FAILED = 10026,
  UPDATE_INDEX_FILE_FAILED = 10027,
  SLICE_DOWNLOAD_FAILED = 10028,
  HASH_VERIFY_NOT_PASS = 10029,
  CALCULATE_HASH_FAILED = 10030,
  FETCH_FILE_INFO_FAILED = 10031,
  UNSURE_DOWNLOAD_COMPLETED = 10032,
  REDIRECT_URL_DIFFERENT = 10033,
  RESOLVE_HOST_FAILED = 10035,
};

enum DownloadState : int32_t { IDLE = 0, DOWNLOADING = 1, PAUSED = 2 };

enum SlicePolicy : int32_t {
  SLICE_AUTO = 0,         // one slice up to 15 MiB, else 10 MiB slices
  SLICE_FIXED_SIZE = 1,   // value = slice size in bytes
  SLICE_FIXED_COUNT = 2,  // value = number of slices
  SLICE_DIRECT = 3,       // one stream, no HEAD probe, no resume
};

enum HashVerifyPolicy : int32_t {
  VERIFY_ALWAYS = 0,
  VERIFY_IF_SIZE_UNKNOWN = 1,
  VERIFY_NEVER = 2,  // as is every other value
};

enum HashType : int32_t { HASH_MD5 = 0, HASH_CRC32 = 1, HASH_SHA1 = 2, HASH_SHA256 = 3 };

// The name of a result code; "UNKNOWN_ERROR" for a code without a name.
DOWNLOADER_API const char* GetResultString(int code);

// Manual-reset event. set() wakes every waiter at once.
class DOWNLOADER_API Event {
 public:
  explicit Event(bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void unset();
  bool isSetted() const;
  // Waits up to timeoutMs for the flag; returns the flag. timeoutMs <= 0 polls.
  bool wait(int timeoutMs) const;

 private:
  struct Impl;
  Impl* m_impl;
};

class EntryHandler;

class DOWNLOADER_API Downloader {
 public:
  Downloader();
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  static void GlobalInit();
  static void GlobalUnInit();

  Result setThreadNum(int threadNum);
  Result setNetworkConnectionTimeout(int timeoutMs);
  Result setFetchFileInfoRetryTimes(int retryTimes);
  Result setTmpFileExpiredTime(int seconds);
  Result setMaxDownloadSpeed(int bytesPerSecond);
  Result setDiskCacheSize(int bytes);
  Result setCAPath(const std::string& caPath);
  Result setDohUrlList(std::vector<std::string> dohUrls);
  Result setStopEvent(Event* stopEvent);  // not owned
  Result setRedirectedUrlCheckEnabled(bool enabled);
  Result setContentMd5Enabled(bool enabled);
  Result setSlicePolicy(SlicePolicy policy, int64_t value);
  Result setHashVerifyPolicy(HashVerifyPolicy policy, HashType type, const std::string& hash);
  void setVerboseOutput(std::function<void(const std::string&)> output);
  void setErrorOutput(std::function<void(const std::string&)> output);

  int threadNum() const;
  int networkConnectionTimeout() const;
  int fetchFileInfoRetryTimes() const;
  int tmpFileExpiredTime() const;
  int maxDownloadSpeed() const;
  int currentDownloadSpeed() const;
  int diskCacheSize() const;
  bool redirectedUrlCheckEnabled() const;
  bool contentMd5Enabled() const;
  Event* stopEvent();
  std::string url() const;
  std::string targetFilePath() const;
  void slicePolicy(SlicePolicy& policy, int64_t& value) const;
  void hashVerifyPolicy(HashVerifyPolicy& policy, HashType& type, std::string& hash) const;

  DownloadState state() const;
  int64_t originFileSize() const;

  // Callbacks run on library threads. The finish callback is called once per
  // accepted start; the future is ready after it has returned.
  std::shared_future<Result> start(const std::string& url, const std::string& targetFilePath,
                                   std::function<void(Result)> finishCallback,
                                   std::function<void(int64_t, int64_t)> progressCallback,
                                   std::function<void(int64_t)> speedCallback);
  void pause(const bool& pauseArg);
  void resume();
  void stop();

 private:
  std::shared_ptr<EntryHandler> currentRun() const;
  bool runActive() const;

  DownloaderContext* m_context;
};

}  // namespace DOWNLOADER
