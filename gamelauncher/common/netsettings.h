// Process-wide network settings of the launcher: the CA file and the telemetry
// ids. Taken from deploy.conf ([TLS] ca_file, [TELEMETRY] app_id / topic_id) on
// first use unless SetNetSettings was called first; tests set them directly.
#pragma once

#include <functional>
#include <string>

struct NetSettings {
  std::string caFile;   // empty: the system CA store
  std::string appId;    // "L-App-Id"
  std::string topicId;  // "L-Topic-Id"
};

NetSettings GetNetSettings();
// Replaces the settings; the CA file also becomes every libcurl handle's CA (SetCurlCaFile).
void SetNetSettings(const NetSettings& settings);

// Text lookup of the launcher's language table: the text of an id, or the id
// itself (or "") when the table has none. Set by the launcher's start-up.
using NetTextLookup = std::function<std::wstring(const std::wstring& id)>;
// Any thread; null removes the lookup.
void SetNetTextLookup(NetTextLookup lookup);

// Language texts the network layer shows ("TIME_OVER_ONEDAY",
// "DOWNLOAD_SERVER_ERROR"): from the lookup when it has the id, else the
// English text; any other id without a text comes back as itself.
std::wstring LookupNetText(const std::wstring& id);

// The URL without its query string and fragment (CDN URLs can carry signed tokens).
std::string StripUrlQuery(const std::string& url);
// For logs: StripUrlQuery, then MaskUrlHost.
std::string UrlForLog(const std::string& url);
