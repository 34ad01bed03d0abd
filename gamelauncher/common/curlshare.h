// The process's libcurl share for the HTTP client layer: TLS sessions and DNS
// answers, so files fetched one after another resume TLS instead of a full
// handshake each. Open connections are not in it: libcurl does not support a
// connection cache used by several threads at once, and a pooled connection
// would call the socket callbacks of the object that opened it. Requests made
// without such callbacks borrow a CurlConnectionLease instead.
#pragma once

#include <curl/curl.h>

// Null when it cannot be made (the handle then simply goes without).
CURLSH* LauncherCurlShare();
// CURLOPT_SHARE with the share above on one of our own handles.
void UseLauncherCurlShare(CURL* handle);

// A share that also keeps open connections (with their TLS sessions and DNS
// answers), lent to one request at a time so that no two threads ever use its
// connection cache together; requests in a row reuse its connections. Give it
// back only after curl_easy_cleanup of every handle that used it.
class CurlConnectionLease {
 public:
  CurlConnectionLease();
  ~CurlConnectionLease();
  CurlConnectionLease(const CurlConnectionLease&) = delete;
  CurlConnectionLease& operator=(const CurlConnectionLease&) = delete;
  // CURLOPT_SHARE with the borrowed share; without one the handle goes without.
  void Apply(CURL* handle) const;

  struct Pooled;

 private:
  Pooled* m_pooled;
};
