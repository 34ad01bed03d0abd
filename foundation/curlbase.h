// libcurl set-up shared by every part of the program that makes easy handles.
//
// Use:
//   EnsureCurlGlobalInit();            // once or many times, any thread
//   CURL* h = curl_easy_init();
//   ApplyCurlBaseline(h);              // after curl_easy_init and after every curl_easy_reset
//   ... request options, then curl_easy_perform ...
//
// The baseline never weakens TLS: peer and host-name verification keep libcurl's
// defaults (on) and nothing here or elsewhere may switch them off.
#pragma once

#include <curl/curl.h>

#include <string>

// curl_global_init under one process-wide mutex, done once; also ignores SIGPIPE
// process-wide (a peer closing a TLS socket must not kill the program).
// Returns false when libcurl's initialisation failed (then every later call retries).
bool EnsureCurlGlobalInit();

// CA bundle used by every handle; empty = the system store. Until
// SetCurlCaFile is called it is deploy.conf's [TLS] ca_file. Thread-safe.
void SetCurlCaFile(const std::string& path);
std::string GetCurlCaFile();

// Options every handle carries: CURLOPT_NOSIGNAL 1, protocols and redirect
// protocols "http,https", CURLOPT_MAXREDIRS = maxRedirects (it only matters once
// the caller turns on CURLOPT_FOLLOWLOCATION), CURLOPT_CAINFO from SetCurlCaFile
// when set. Returns the first libcurl error (CURLE_OK normally); null handle ->
// CURLE_FAILED_INIT.
CURLcode ApplyCurlBaseline(CURL* handle, long maxRedirects = 5);
