// Process-wide libcurl initialisation and the option baseline of every handle.
#include "foundation/curlbase.h"

#include <csignal>
#include <mutex>

#include "foundation/deployconfig.h"

namespace {

std::mutex& InitMutex() {
  static std::mutex mutex;
  return mutex;
}

// Read and written only under InitMutex, so two threads starting together cannot both run
// curl_global_init.
bool g_curlReady = false;

std::mutex& CaMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& CaFile() {
  static std::string path;
  return path;
}

// Tells a path set to "" (system store) from no setting at all, so SetCurlCaFile("") overrides the
// ca_file of deploy.conf.
bool g_caFileSet = false;

}  // namespace

bool EnsureCurlGlobalInit() {
  std::lock_guard<std::mutex> lock(InitMutex());
  if (g_curlReady) return true;
  // Writes to a socket the peer has closed must fail with EPIPE, not end the process.
  signal(SIGPIPE, SIG_IGN);
  g_curlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  return g_curlReady;
}

void SetCurlCaFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(CaMutex());
  CaFile() = path;
  g_caFileSet = true;
}

std::string GetCurlCaFile() {
  {
    // The lock ends with this block, so a first-use load of deploy.conf does not run while CaMutex
    // is held.
    std::lock_guard<std::mutex> lock(CaMutex());
    if (g_caFileSet) return CaFile();
  }
  return GetDeployValue("TLS", "ca_file");
}

CURLcode ApplyCurlBaseline(CURL* handle, long maxRedirects) {
  if (handle == nullptr) return CURLE_FAILED_INIT;
  // The first error stays in rc because each later option is set only while rc is CURLE_OK.
  CURLcode rc = curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maxRedirects);
  const std::string caFile = GetCurlCaFile();
  // libcurl copies string options, so the local caFile may end with this function.
  if (rc == CURLE_OK && !caFile.empty()) rc = curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
  return rc;
}
