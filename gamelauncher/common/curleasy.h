// Ownership of the launcher's libcurl easy handles, and the progress callback
// that ends a transfer once a stop flag is raised.
//
// Every easy handle of the launcher lives in a CurlEasy; none is freed by hand.
#pragma once

#include <curl/curl.h>

#include <atomic>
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
