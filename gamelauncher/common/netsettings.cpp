// The launcher's process-wide network settings (see netsettings.h).
#include "gamelauncher/common/netsettings.h"

#include <mutex>

#include "foundation/curlbase.h"
#include "foundation/deployconfig.h"
#include "foundation/utils.h"

namespace {

// Keeps one settings record and one text lookup for the whole process, both guarded by a single
// mutex. The record is filled from the deploy configuration on the first read, unless a caller
// stored one before that, and readers get copies, so a later store never changes what they hold.
std::mutex g_mutex;
bool g_loaded = false;
NetSettings g_settings;
NetTextLookup g_textLookup;

}  // namespace

NetSettings GetNetSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_loaded) {
    g_settings.caFile = GetDeployValue("TLS", "ca_file");
    g_settings.appId = GetDeployValue("TELEMETRY", "app_id");
    g_settings.topicId = GetDeployValue("TELEMETRY", "topic_id");
    g_loaded = true;
  }
  return g_settings;
}

void SetNetSettings(const NetSettings& settings) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_settings = settings;
    g_loaded = true;
  }
  // Runs after the lock is released, so g_mutex is not held while the other module does its work.
  SetCurlCaFile(settings.caFile);
}

void SetNetTextLookup(NetTextLookup lookup) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_textLookup = std::move(lookup);
}

std::wstring LookupNetText(const std::wstring& id) {
  NetTextLookup lookup;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    lookup = g_textLookup;
  }
  // The copy is called without the lock, so a lookup that itself calls into these functions cannot
  // deadlock on the non-recursive mutex.
  if (lookup) {
    std::wstring text = lookup(id);
    if (!text.empty() && text != id) return text;
  }
  if (id == L"TIME_OVER_ONEDAY") return L"Over 1d";
  if (id == L"DOWNLOAD_SERVER_ERROR") return L"Download server error. (%d)";
  return id;
}

std::string StripUrlQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

std::string UrlForLog(const std::string& url) { return MaskUrlHost(StripUrlQuery(url)); }
