// The process's libcurl share for the HTTP client layer: TLS sessions and DNS
// answers, so files fetched one after another resume TLS instead of a full
// handshake each. Open connections are not shared: libcurl does not support a
// connection cache used by several threads at once, and a pooled connection
// would call the socket callbacks of the object that opened it.
#pragma once

#include <curl/curl.h>

// Null when it cannot be made (the handle then simply goes without).
CURLSH* LauncherCurlShare();
// CURLOPT_SHARE with the share above on one of our own handles.
void UseLauncherCurlShare(CURL* handle);
