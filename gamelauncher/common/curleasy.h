// Ownership of the launcher's libcurl easy handles, the progress callback
// that ends a transfer once a stop flag is raised, and the size limit of an
// answer body.
//
// Every easy handle of the launcher lives in a CurlEasy; none is freed by hand.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

struct CurlEasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// An easy handle freed with curl_easy_cleanup when its owner goes.
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

// A new handle after libcurl's global set-up, carrying the shared baseline
// (maxRedirects as ApplyCurlBaseline); null when the set-up or libcurl fails.
CurlEasy MakeCurlEasy(long maxRedirects = 5);

// CURLOPT_XFERINFOFUNCTION whose data is a const std::atomic<bool>* (null
// never aborts): non-zero once the flag is set, so libcurl ends the transfer
// with CURLE_ABORTED_BY_CALLBACK at its next progress call (within a second).
int AbortWhenFlagged(void* flag, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);

// Installs AbortWhenFlagged with flag on handle (progress calls switched on).
// flag must outlive every transfer on the handle.
void AbortTransfersWhenFlagged(CURL* handle, const std::atomic<bool>& flag);

// The most bytes one transfer may deliver (0 = no limit), applied while the
// body arrives: Apply makes libcurl refuse a longer announced length before
// the body comes, and the write callback asks Admit before it keeps bytes and
// returns 0 when refused, which ends a chunked or unannounced body once it
// passes the limit. Both end with CURLE_FILESIZE_EXCEEDED (Outcome), so
// callers treat a longer answer as the failed request it is.
class CurlBodyLimit {
 public:
  explicit CurlBodyLimit(uint64_t maxBytes = 0) : m_maxBytes(maxBytes) {}
  bool Active() const { return m_maxBytes > 0; }
  uint64_t maxBytes() const { return m_maxBytes; }
  // Sets the announced-length check on handle and starts counting from 0.
  void Apply(CURL* handle);
  // Removes the announced-length check from a handle that outlives the transfer.
  static void Remove(CURL* handle);
  // False once the bytes received so far and these together pass the limit.
  bool Admit(size_t bytes);
  bool Exceeded() const { return m_exceeded; }
  // The transfer's result: CURLE_FILESIZE_EXCEEDED when the limit ended it.
  CURLcode Outcome(CURLcode performed) const { return m_exceeded ? CURLE_FILESIZE_EXCEEDED : performed; }

 private:
  uint64_t m_maxBytes;
  uint64_t m_received = 0;
  bool m_exceeded = false;
};
