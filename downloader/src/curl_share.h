// Connection, TLS-session and DNS reuse across the runs of every Downloader.
//
// libcurl does not support one connection cache used by several threads at
// once, so each run borrows a whole share object for itself: while it holds
// the lease no other run touches that share, and when it hands it back the
// next run (on whatever thread) finds the connections and sessions left open.
// Shares are kept apart per CA file, so a connection verified under one CA is
// never handed to a downloader that asked for another.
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

 private:
  friend class CurlSharePool;
  CURLSH* m_share = nullptr;
  std::string m_key;
};

// A share for a run under this CA file ("" = the system store); null when
// none can be made (the run then goes without reuse).
std::unique_ptr<CurlShareLease> BorrowCurlShare(const std::string& caPath);

// Closes every idle share (before curl_global_cleanup).
void CloseIdleCurlShares();

}  // namespace DOWNLOADER
