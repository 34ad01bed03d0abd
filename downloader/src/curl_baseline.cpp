// The option baseline of the library's easy handles (see curl_baseline.h).
#include "curl_baseline.h"

namespace DOWNLOADER {

CURLcode ApplyCurlBaseline(CURL* handle, long maxRedirects) {
  if (handle == nullptr) return CURLE_FAILED_INIT;
  CURLcode rc = curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maxRedirects);
  return rc;
}

}  // namespace DOWNLOADER
