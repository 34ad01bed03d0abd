// The option baseline every easy handle of the library carries. The library
// has no settings of its own beyond its setters (the CA file comes from
// setCAPath), so it keeps this copy instead of the launcher's deploy-aware one.
#pragma once

#include <curl/curl.h>

namespace DOWNLOADER {

// CURLOPT_NOSIGNAL 1, protocols and redirect protocols "http,https",
// CURLOPT_MAXREDIRS. TLS verification keeps libcurl's defaults (on); nothing
// in the library switches it off. Returns the first libcurl error.
CURLcode ApplyCurlBaseline(CURL* handle, long maxRedirects);

}  // namespace DOWNLOADER
