// Making the launcher's easy handles, and the progress callback that aborts on a
// flag (see curleasy.h).
#include "gamelauncher/common/curleasy.h"

#include "foundation/curlbase.h"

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
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &AbortWhenFlagged);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&flag));
}
