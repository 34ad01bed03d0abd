// The process's libcurl share for the HTTP client layer (see curlshare.h).
#include "gamelauncher/common/curlshare.h"

#include <memory>
#include <mutex>
#include <vector>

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

struct CurlConnectionLease::Pooled {
  CURLSH* share = nullptr;
  // Per share, so that two shares' kinds never wait on each other.
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {

void PooledLock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CurlConnectionLease::Pooled*>(user)->locks[data].lock();
}
void PooledUnlock(CURL*, curl_lock_data data, void* user) {
  static_cast<CurlConnectionLease::Pooled*>(user)->locks[data].unlock();
}

std::mutex g_poolLock;
// Never freed, as the process share above (a static vector would be, at exit,
// and its shares with it while a request may still run); at most as many
// shares as requests ran at once.
std::vector<CurlConnectionLease::Pooled*>& Idle() {
  static auto* idle = new std::vector<CurlConnectionLease::Pooled*>;
  return *idle;
}

CurlConnectionLease::Pooled* MakePooled() {
  auto pooled = std::make_unique<CurlConnectionLease::Pooled>();
  pooled->share = curl_share_init();
  if (pooled->share == nullptr) return nullptr;
  if (curl_share_setopt(pooled->share, CURLSHOPT_LOCKFUNC, &PooledLock) != CURLSHE_OK ||
      curl_share_setopt(pooled->share, CURLSHOPT_UNLOCKFUNC, &PooledUnlock) != CURLSHE_OK ||
      curl_share_setopt(pooled->share, CURLSHOPT_USERDATA, pooled.get()) != CURLSHE_OK ||
      curl_share_setopt(pooled->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
      curl_share_setopt(pooled->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
      curl_share_setopt(pooled->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
    curl_share_cleanup(pooled->share);
    return nullptr;
  }
  return pooled.release();
}

}  // namespace

CurlConnectionLease::CurlConnectionLease() : m_pooled(nullptr) {
  {
    std::lock_guard<std::mutex> guard(g_poolLock);
    if (!Idle().empty()) {
      m_pooled = Idle().back();
      Idle().pop_back();
    }
  }
  if (m_pooled == nullptr) m_pooled = MakePooled();
}

CurlConnectionLease::~CurlConnectionLease() {
  if (m_pooled == nullptr) return;
  std::lock_guard<std::mutex> guard(g_poolLock);
  Idle().push_back(m_pooled);
}

void CurlConnectionLease::Apply(CURL* handle) const {
  if (handle != nullptr && m_pooled != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, m_pooled->share);
}

void UseLauncherCurlShare(CURL* handle) {
  CURLSH* share = LauncherCurlShare();
  if (handle != nullptr && share != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, share);
}
