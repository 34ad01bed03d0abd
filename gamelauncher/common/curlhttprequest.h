// Small blocking libcurl requests: a remote file's size (HEAD), a short GET
// into memory, and a download into a file. Each runs one transfer on the
// calling thread and returns 0, a libcurl code or an HTTP status.
//
// Downloads write "<path>.part" and rename it over the target only on success,
// so an error page or a broken transfer never replaces an existing file. The
// part file is always created anew (a link found at its name is removed,
// never followed), and the rename replaces a link at the target itself.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "gamelauncher/common/curleasy.h"

class CurlHttpRequest {
 public:
  // HEAD; size = announced length (-1.0 none, or above 2^53) on success, -1.0 on a failed
  // transfer, unchanged on a status of 400 or more (which is the result).
  // abort (may be null): once set, the request ends within about a second (CURLE_ABORTED_BY_CALLBACK).
  static int GetRemoteFileSize(const std::string& url, double& size, const std::atomic<bool>* abort = nullptr);
  // Whatever the server sends (2 s limit, no user agent); the status is not examined.
  // maxBytes (0 = none): a longer answer ends the request with CURLE_FILESIZE_EXCEEDED.
  static int Get(const std::string& url, std::string& response, uint64_t maxBytes = 0);
  // 0, a libcurl code, -1 when the file cannot be created or put in place, or a status >= 400.
  int DownloadToFile(const std::string& url, const std::wstring& path);
  // Same on the caller's handle (kept by the caller; 2 when null). The handle
  // keeps the caller's options (time-outs, low-speed limits, progress
  // function); percent and the texts follow only when the caller installed
  // OnTransferInfo with this object. Afterwards the handle's header and write
  // callbacks are libcurl's defaults again. With an abort flag the transfer
  // ends (42) soon after the flag is set: OnTransferInfo is installed for the
  // call and removed again afterwards.
  int DownloadToFileWithHandle(CURL* handle, const std::string& url, const std::wstring& path,
                               const std::atomic<bool>* abort = nullptr);

  static size_t OnWriteString(char* data, size_t size, size_t count, void* text);
  static size_t OnWriteFile(char* data, size_t size, size_t count, void* fd);
  static size_t OnHeader(char* line, size_t size, size_t count, void* request);
  static int OnTransferInfo(void* request, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);

  // "%.2f%s/s" with unit G, M, kB or B (a unit is taken only above its size).
  static std::string FormatSpeedText(double bytesPerSecond);
  // "%02d:%02d:%02d" of remaining / speed, "Unknow" when the speed is 0.
  static std::string FormatRemainingText(double remainingBytes, double bytesPerSecond);

  // Downloads into files of this object end with CURLE_FILESIZE_EXCEEDED (and
  // no file) once the body passes this many bytes; 0 = no limit.
  void SetMaxBodyBytes(uint64_t bytes) { m_maxBodyBytes = bytes; }

  // Test seam: seconds below 1 B/s before the size query and file downloads
  // give up (30 normally); 0 restores the default.
  static void SetLowSpeedTimeForTest(long seconds);

  int status = 0;       // status of the last "HTTP/<version> <code>" line seen
  int showDetails = 0;  // 1: OnTransferInfo also keeps the speed and remaining-time texts
  int percent = 0;      // 0..100
  std::string speedText;
  std::string remainingTimeText;

 private:
  int Transfer(CURL* handle, const std::string& url, const std::wstring& path);

  static size_t WriteFileCapped(char* data, size_t size, size_t count, void* request);

  uint64_t m_maxBodyBytes = 0;
  CurlBodyLimit m_limit;                       // the running download's
  CURL* m_transfer = nullptr;                  // the handle of the running download, for the speed figure
  const std::atomic<bool>* m_abort = nullptr;  // checked first by OnTransferInfo
  int m_fd = -1;                               // the running download's file
};

// One download into path as DownloadToFile does, on a handle of its own that
// gives up after lowSpeedSeconds below 1 byte a second and ends (42) soon
// after stop is set. connectTimeoutSeconds 0 keeps libcurl's connect limit.
// maxBodyBytes as CurlHttpRequest::SetMaxBodyBytes.
int DownloadToFileUntil(const std::string& url, const std::wstring& path, const std::atomic<bool>& stop,
                        long lowSpeedSeconds, long connectTimeoutSeconds = 0, uint64_t maxBodyBytes = 0);
