// Making the launcher's easy handles, the progress callback that aborts on a
// flag, and the answer size limit (see curleasy.h).
#include "gamelauncher/common/curleasy.h"

#include "foundation/curlbase.h"

// Creates easy handles and ends transfers early, by flag or by size. The global set-up comes
// before curl_easy_init, and a null handle passes through to the caller. The flag is polled from
// the progress callback, while CurlBodyLimit counts from Apply on, as each piece passes Admit.
CurlEasy MakeCurlEasy(long maxRedirects) {
  if (!EnsureCurlGlobalInit()) return nullptr;
  CurlEasy handle(curl_easy_init());
  if (handle) ApplyCurlBaseline(handle.get(), maxRedirects);
  return handle;
}

int AbortWhenFlagged(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return flag != nullptr && static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

void AbortTransfersWhenFlagged(CURL* handle, const std::atomic<bool>& flag) {
  // libcurl makes no progress calls while this option is 1, its default.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &AbortWhenFlagged);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&flag));
}

void CurlBodyLimit::Apply(CURL* handle) {
  m_received = 0;
  m_exceeded = false;
  if (Active()) curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxBytes));
}

void CurlBodyLimit::Remove(CURL* handle) { curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(0)); }

bool CurlBodyLimit::Admit(size_t bytes) {
  if (!Active()) return true;
  // Subtracting avoids the overflow that m_received + bytes could have, and m_received never
  // exceeds m_maxBytes. With a limit of 100 and 90 received, 10 more fit and 11 do not.
  if (m_exceeded || bytes > m_maxBytes - m_received) {
    m_exceeded = true;
    return false;
  }
  m_received += bytes;
  return true;
}
