#include "gamelauncher/common/curlshare.h"

#include <mutex>

namespace {

std::mutex g_locks[CURL_LOCK_DATA_LAST];

void Lock(CURL*, curl_lock_data data, curl_lock_access, void*) { g_locks[data].lock(); }
void Unlock(CURL*, curl_lock_data data, void*) { g_locks[data].unlock(); }

CURLSH* MakeShare() {
  CURLSH* share = curl_share_init();
  if (share == nullptr) return nullptr;
  if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Lock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Unlock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
    curl_share_cleanup(share);
    return nullptr;
  }
  return share;
}

}  // namespace

CURLSH* LauncherCurlShare() {
  // Never freed: handles may outlive any point where it could be.
  static CURLSH* share = MakeShare();
  return share;
}

void UseLauncherCurlShare(CURL* handle) {
  CURLSH* share = LauncherCurlShare();
  if (handle != nullptr && share != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, share);
}
