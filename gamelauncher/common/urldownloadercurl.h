// Resumable single-file downloader over one libcurl easy handle.
//
// Download() asks the server for the size (HEAD), skips a file that is already
// complete, continues a shorter local file with a Range request, limits the
// receive speed, keeps speed / remaining-time figures and reports the percent
// through a MemberCallback. After a failure the owner reads m_errorCode,
// m_errorText, m_serverError (1: the code is an HTTP status >= 400) and
// m_systemError (1: the code is an errno of the target file); CurlResult()
// gives the code only when it is libcurl's, so an errno never reads as 42.
//
// Threads: Download() and the libcurl callbacks run on the owner's worker
// thread. Stop(), SetMaxSpeed(), GetSpeed() and GetRemainingTimeText() may be
// called from any thread while it runs. Stop() never closes a descriptor or
// touches the handle: it raises a flag and shuts the transfer's sockets down;
// the worker then ends with 42 (cancel). The flag stays up until a download
// has ended because of it.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "gamelauncher/common/curleasy.h"

// {object, member function} pair; empty when made by default.
template <typename Signature>
class MemberCallback;

template <typename R, typename... Args>
class MemberCallback<R(Args...)> {
 public:
  MemberCallback() = default;
  template <class T, class Result>
  MemberCallback(T* object, Result (T::*function)(Args...))
      : m_object(object),
        m_call([object, function](Args... args) { return static_cast<R>((object->*function)(args...)); }) {}
  bool empty() const { return m_object == nullptr || !m_call; }
  R operator()(Args... args) const { return m_call(args...); }

 private:
  void* m_object = nullptr;
  std::function<R(Args...)> m_call;
};

template <class T, class Result, class... Args>
MemberCallback<Result(Args...)> MakeMemberCallback(T* object, Result (T::*function)(Args...)) {
  return MemberCallback<Result(Args...)>(object, function);
}

class UrlDownloaderCURL {
 public:
  using PercentCallback = MemberCallback<void(int)>;
  using CancelCallback = MemberCallback<bool()>;

  UrlDownloaderCURL();
  virtual ~UrlDownloaderCURL();
  UrlDownloaderCURL(const UrlDownloaderCURL&) = delete;
  UrlDownloaderCURL& operator=(const UrlDownloaderCURL&) = delete;

  // maxSpeedKBps: kilobytes per second, 0 = no limit. True when the file is complete.
  bool Download(const std::wstring& url, const std::wstring& path, int64_t maxSpeedKBps);
  // Ends the running download soon after with 42 and the cancel text; with
  // none running, the next Download ends so before any request. Each Stop
  // ends one download. Any thread.
  void Stop();
  // New limit in kilobytes per second, applied by the transfer thread at its next progress call.
  void SetMaxSpeed(int64_t kbps);
  bool Reset();
  void Cleanup();
  void CloseFile();

  double GetSpeed() const { return m_speed.load(); }
  // Seconds left at the last measured speed; 0 while there is no estimate.
  double GetRemainingSeconds() const { return m_secondsLeft.load(); }
  std::wstring GetRemainingTimeText() const;
  void SetRemainingTimeText(const std::wstring& text);
  void SetTotalSize(double bytes);
  void SetDownloadedSize(double bytes);
  void NotifyPercent(double done, double total, bool forced);

  void SetPercentCallback(const PercentCallback& callback) { m_percentCallback = callback; }
  void SetCancelCallback(const CancelCallback& callback) { m_cancelCallback = callback; }

  static size_t OnWrite(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int OnCloseSocket(void* self, curl_socket_t socket);
  static size_t OnHeader(char* line, size_t size, size_t count, void* self);

  // Remaining-time text for remainingBytes at bytesPerSecond ("--:--:--" at 0,
  // the "TIME_OVER_ONEDAY" text from 25 hours on).
  static std::wstring FormatRemainingTime(double remainingBytes, double bytesPerSecond);

  // Test seams: values applied with CURLOPT_MAX_RECV_SPEED_LARGE so far
  // (count and last), and the low-speed window in seconds (15 normally; 0 restores).
  int AppliedSpeedCountForTest() const { return m_appliedSpeedCount.load(); }
  int64_t AppliedSpeedForTest() const { return m_appliedSpeed.load(); }
  static void SetLowSpeedTimeForTest(long seconds);

  // Read by the owner after a failed Download; the owner may clear them before a retry.
  int m_errorCode = 0;
  std::wstring m_errorText;
  int m_serverError = 0;
  int m_systemError = 0;
  int m_lastCurlResult = 0;
  // m_errorCode when it is a libcurl result; -1 for an HTTP status or an errno.
  int CurlResult() const { return m_serverError == 0 && m_systemError == 0 ? m_errorCode : -1; }

 private:
  enum class WriteCheck { kPending, kWrite, kDrop, kBadRange };
  bool Fail(int code, const std::wstring& text, int serverError);
  // The target file failed with errno error: that code, the system-error flag and the system's text.
  bool FailOnTarget(const char* what, int error, const std::wstring& path);
  bool RunDownload(const std::wstring& url, const std::wstring& path, int64_t maxSpeedKBps,
                   const std::string& requestUrl);
  static std::wstring CancelText(const std::string& requestUrl);
  bool ProbeSize(const std::string& requestUrl, curl_off_t& length);
  void SetCommonCallbacks();
  void ApplySpeedLimit(int64_t bytesPerSecond);
  bool Stopping() const { return m_stop.load(); }
  size_t WriteBody(const char* data, size_t bytes);

  CurlEasy m_curl;
  int m_fd = -1;
  std::wstring m_url, m_path;
  std::string m_logUrl;  // masked, without query
  double m_resumeOffset = 0;
  bool m_batchMode = false;
  double m_batchTotal = 0, m_batchDone = 0;
  double m_percentTotal = 0, m_percentDone = 0;
  double m_transferTotal = 0;
  int m_lastPercent = 0;
  std::chrono::steady_clock::time_point m_lastForcedNotify{};
  std::atomic<double> m_speed{0};
  std::atomic<double> m_secondsLeft{0};
  mutable std::mutex m_textMutex;
  std::wstring m_remainingTimeText;
  PercentCallback m_percentCallback;
  CancelCallback m_cancelCallback;

  // Per-object sampling state (milliseconds on the steady clock).
  double m_startMs = 0, m_lastSampleMs = 0, m_lastSampleBytes = 0;

  // Limits: requested by any thread, applied on the transfer thread.
  std::atomic<int64_t> m_maxSpeed{0};
  int64_t m_speedOnHandle = 0;
  std::atomic<int> m_appliedSpeedCount{0};
  std::atomic<int64_t> m_appliedSpeed{0};

  std::atomic<bool> m_stop{false};
  std::mutex m_socketMutex;
  std::set<curl_socket_t> m_sockets;

  // Pacing under a user limit: libcurl's own limiter reads a burst and then
  // sleeps, which its low-speed check takes for a dead server at small limits.
  // Writes pause the transfer once ahead of limit x (elapsed + 0.2 s); the
  // progress callback resumes it on the transfer thread.
  bool PaceAllows(size_t extraBytes) const;
  int64_t m_paceLimit = 0;
  double m_paceStartMs = 0;
  double m_paceBytes = 0;
  bool m_paused = false;

  // Per-transfer checks of the first body bytes.
  WriteCheck m_writeCheck = WriteCheck::kPending;
  std::string m_contentRange;
};
