// The leased libcurl shares behind connection, TLS-session and DNS reuse (see
// curl_share.h).
#include "curl_share.h"

#include <map>
#include <mutex>
#include <vector>

namespace DOWNLOADER {
namespace {

// One lock per kind of shared data, as libcurl asks.
struct ShareLocks {
  // Indexed by the curl_lock_data value itself. CURL_LOCK_DATA_LAST is one past the highest kind,
  // so every kind has its own slot.
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

// libcurl calls this before it touches shared data. The access argument is ignored, so readers
// take the mutex exclusively too. The user pointer is the ShareLocks set through
// CURLSHOPT_USERDATA.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->locks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void* user) { static_cast<ShareLocks*>(user)->locks[data].unlock(); }

// Plain pointers that are copied freely; ownership follows the place, either the idle map or one
// lease. FreeShare is what finally releases them.
struct Entry {
  CURLSH* share = nullptr;
  ShareLocks* locks = nullptr;
  CURLM* transferMulti = nullptr;
  CURLM* probeMulti = nullptr;
};

Entry MakeShare() {
  Entry e;
  e.share = curl_share_init();
  if (e.share == nullptr) return e;
  e.locks = new ShareLocks;
  // The chain stops at the first refusal, so a share either has its locks and all three caches or
  // is dropped entirely.
  bool ok = curl_share_setopt(e.share, CURLSHOPT_LOCKFUNC, &LockShare) == CURLSHE_OK &&
            curl_share_setopt(e.share, CURLSHOPT_UNLOCKFUNC, &UnlockShare) == CURLSHE_OK &&
            curl_share_setopt(e.share, CURLSHOPT_USERDATA, e.locks) == CURLSHE_OK &&
            curl_share_setopt(e.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
            curl_share_setopt(e.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
            curl_share_setopt(e.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
  if (!ok) {
    // The share goes before its locks, because libcurl may call the lock callbacks during the
    // cleanup.
    curl_share_cleanup(e.share);
    delete e.locks;
    return Entry();
  }
  return e;
}

// Multi handles go first, then the share, then the mutexes its callbacks use. Resetting the entry
// leaves no dangling pointers.
void FreeShare(Entry& e) {
  if (e.transferMulti != nullptr) curl_multi_cleanup(e.transferMulti);
  if (e.probeMulti != nullptr) curl_multi_cleanup(e.probeMulti);
  if (e.share != nullptr) curl_share_cleanup(e.share);
  delete e.locks;
  e = Entry();
}

}  // namespace

class CurlSharePool {
 public:
  static CurlSharePool& instance() {
    // Never destroyed: shares must not be closed after libcurl and OpenSSL
    // have been torn down at exit.
    static CurlSharePool* pool = new CurlSharePool;
    return *pool;
  }

  std::unique_ptr<CurlShareLease> borrow(const std::string& key) {
    Entry e;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      std::vector<Entry>& idle = m_idle[key];
      if (!idle.empty()) {
        // Last in, first out: if A and then B came back, the next run gets B, whose connections
        // were used most recently.
        e = idle.back();
        idle.pop_back();
      }
    }
    if (e.share == nullptr) e = MakeShare();
    if (e.share == nullptr) return nullptr;
    // Pooled entries keep their multi handles. One that could not be made earlier is tried again
    // here, and may still be null in the lease.
    if (e.transferMulti == nullptr) e.transferMulti = curl_multi_init();
    if (e.probeMulti == nullptr) e.probeMulti = curl_multi_init();
    std::unique_ptr<CurlShareLease> lease(new CurlShareLease);
    lease->m_share = e.share;
    lease->m_locks = e.locks;
    lease->m_transferMulti = e.transferMulti;
    lease->m_probeMulti = e.probeMulti;
    lease->m_key = key;
    return lease;
  }

  void giveBack(CurlShareLease& lease) {
    if (lease.m_share == nullptr) return;
    // Both multi handles have the same type, so the compiler would not notice a swap; keep this in
    // the order of Entry's fields.
    Entry e{lease.m_share, static_cast<ShareLocks*>(lease.m_locks), lease.m_transferMulti, lease.m_probeMulti};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idle[lease.m_key].push_back(e);
    lease.m_share = nullptr;
  }

  void closeIdle() {
    std::map<std::string, std::vector<Entry>> idle;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The swap empties the pool under the mutex, and the slow closing happens outside it. Leased
      // shares are not in the map, so they stay open.
      idle.swap(m_idle);
    }
    for (auto& kv : idle) {
      for (Entry& e : kv.second) FreeShare(e);
    }
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::vector<Entry>> m_idle;
};

CurlShareLease::~CurlShareLease() { CurlSharePool::instance().giveBack(*this); }

std::unique_ptr<CurlShareLease> BorrowCurlShare(const std::string& caPath) {
  return CurlSharePool::instance().borrow(caPath);
}

void CloseIdleCurlShares() { CurlSharePool::instance().closeIdle(); }

}  // namespace DOWNLOADER
