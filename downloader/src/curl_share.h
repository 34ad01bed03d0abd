// Connection, TLS-session and DNS reuse across the runs of every Downloader.
//
// libcurl does not support one connection cache used by several threads at
// once, so each run borrows a whole share object for itself: while it holds
// the lease no other run touches that share, and when it hands it back the
// next run (on whatever thread) finds the connections and sessions left open.
// Shares are kept apart per CA file, so a connection verified under one CA is
// never handed to a downloader that asked for another.
//
// The lease also carries the two multi handles a run drives (the probe's and
// the transfers'), so a run of a small file does not make and tear down two
// multi handles, and the CA store libcurl caches in a multi handle stays
// loaded for the next connection.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace DOWNLOADER {

class CurlSharePool;

class CurlShareLease {
 public:
  CurlShareLease() = default;
  ~CurlShareLease();
  CurlShareLease(const CurlShareLease&) = delete;
  CurlShareLease& operator=(const CurlShareLease&) = delete;
  CURLSH* get() const { return m_share; }
  // Multi handles with no easy handle in them; the run must remove every
  // handle it added before the lease goes back. Null when none could be made.
  CURLM* transferMulti() const { return m_transferMulti; }
  CURLM* probeMulti() const { return m_probeMulti; }

 private:
  friend class CurlSharePool;
  CURLSH* m_share = nullptr;
  void* m_locks = nullptr;
  CURLM* m_transferMulti = nullptr;
  CURLM* m_probeMulti = nullptr;
  std::string m_key;
};

// A share for a run under this CA file ("" = the system store); null when
// none can be made (the run then goes without reuse).
std::unique_ptr<CurlShareLease> BorrowCurlShare(const std::string& caPath);

// Closes every idle share (before curl_global_cleanup).
void CloseIdleCurlShares();

}  // namespace DOWNLOADER
