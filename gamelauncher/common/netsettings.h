// Process-wide network settings of the launcher: the CA file and the telemetry
// ids. Taken from deploy.conf ([TLS] ca_file, [TELEMETRY] app_id / topic_id) on
// first use unless SetNetSettings was called first; tests set them directly.
#pragma once

#include <string>

struct NetSettings {
  std::string caFile;   // empty: the system CA store
  std::string appId;    // "L-App-Id"
  std::string topicId;  // "L-Topic-Id"
};

NetSettings GetNetSettings();
// Replaces the settings; the CA file also becomes every libcurl handle's CA (SetCurlCaFile).
void SetNetSettings(const NetSettings& settings);

// Language texts the network layer shows, until the skin's text table is
// loaded: the English texts of "TIME_OVER_ONEDAY" and "DOWNLOAD_SERVER_ERROR";
// any other id comes back as itself.
std::wstring LookupNetText(const std::wstring& id);

// The URL without its query string and fragment (CDN URLs can carry signed tokens).
std::string StripUrlQuery(const std::string& url);
// For logs: StripUrlQuery, then MaskUrlHost.
std::string UrlForLog(const std::string& url);
