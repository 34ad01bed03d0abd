// Owners of the libcurl handles a slice and a run make for themselves, as
// ScopedCurl owns the probe's: cleaned up when the owner goes, never by hand.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace DOWNLOADER {

struct CurlEasyCleanup {
  // libcurl first detaches the handle from a multi handle still holding it.
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlMultiCleanup {
  // Every easy handle must have left the multi handle before.
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMultiHandle = std::unique_ptr<CURLM, CurlMultiCleanup>;

}  // namespace DOWNLOADER
