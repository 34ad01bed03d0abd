// The once-per-run cloud configuration request (see cloudconfiguration.h).
#include "gamelauncher/common/cloudconfiguration.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>

#include "foundation/configfile.h"
#include "foundation/deployconfig.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/machineid.h"
#include "foundation/productids.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/common/answerlimits.h"
#include "gamelauncher/common/countdata.h"
#include "gamelauncher/common/curlhttprequest.h"
#include "gamelauncher/common/netsettings.h"
#include "platform/jsonread.h"
#include "platform/lifetime.h"

namespace {

// Fetches one JSON reply on a worker thread and spreads its values over the runtime settings and
// the stored configuration. A request builds its URL, downloads within a size limit, applies the
// reply and finally runs the callback, which also happens after a failure. Two mutexes belong to
// the object, one for the thread handle and one for the callback; a third, owned by the runtime
// settings, guards the redistributable values and their saving. The parsing helpers turn odd
// values into 0 or a refusal, so one bad member does not discard the rest of the reply.
void Log(const std::wstring& text) { VLOGF("CCloudConfiguration::GetVCCloudConf", text); }

// The decimal integer a text begins with (blanks and a sign allowed); 0 when it
// has none or it lies outside int32 (then outOfRange is set).
int LeadingInt(const std::string& text, bool* outOfRange = nullptr) {
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this call's. "12abc" gives 12, "abc" gives 0 without outOfRange, and
  // "3000000000" gives 0 with it.
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (outOfRange != nullptr) *outOfRange = false;
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    VLOGA("[cloud] a switch text lies outside the int32 range: read as 0");
    if (outOfRange != nullptr) *outOfRange = true;
    return 0;
  }
  return static_cast<int>(value);
}

// A member read as an int32: numbers truncated, true/false as 1/0; missing,
// another type or a number outside int32 read as 0 (the last two logged).
int MemberInt(const Json::Value& object, const char* name) {
  if (!object.isMember(name)) return 0;
  const Json::Value& value = object[name];
  if (value.isBool()) return value.asBool() ? 1 : 0;
  if (value.isNumeric()) {
    const double number = value.asDouble();
    // The bounds are open and one wider than int32 because truncation follows: 2147483647.9 still
    // becomes 2147483647, while 2147483648 is refused. Converting a double outside the range to
    // int would be undefined behaviour.
    if (std::isfinite(number) && number > static_cast<double>(INT_MIN) - 1.0 &&
        number < static_cast<double>(INT_MAX) + 1.0) {
      return value.isInt() ? value.asInt() : static_cast<int>(std::trunc(number));
    }
  }
  VLOGA(std::string("[cloud] vc_redist member ") + name + " is not an int32 number: read as 0");
  return 0;
}

bool ParseJson(const std::string& text, Json::Value& root) {
  std::string error;
  if (ReadJsonText(text, root, &error)) return true;
  VLOGA("[cloud] JSON refused: " + error);
  return false;
}

// Relative to the game folder, and staying inside it.
bool IsSafeRelativePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  if (path.size() >= 2 && path[1] == ':') return false;  // drive letter
  size_t start = 0;
  // Both slash kinds separate parts, and only a part that is exactly ".." refuses the path:
  // "logs/../x" fails, "logs/a..b" passes. With a trailing slash, start equals the size, which
  // substr accepts and returns as an empty last part.
  while (start <= path.size()) {
    const size_t end = path.find_first_of("/\\", start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

// "10.0.19045" gives "10"; a text with no piece at all gives "0", so the query still carries an
// osVersion.
std::wstring OsVersionOf(const std::wstring& platformVersion) {
  std::vector<std::wstring> pieces;
  return SplitString(platformVersion, L".", pieces) > 0 ? pieces[0] : L"0";
}

}  // namespace

// Existing entries in pieces stay, so the return value counts only the new ones: "a,,b" split at
// "," appends "a" and "b" and returns 2.
int SplitString(const std::wstring& text, const std::wstring& delimiters, std::vector<std::wstring>& pieces) {
  if (text.empty() || delimiters.empty()) return 0;
  int added = 0;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of(delimiters, start);
    const size_t stop = end == std::wstring::npos ? text.size() : end;
    if (stop > start) {
      pieces.push_back(text.substr(start, stop - start));
      ++added;
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return added;
}

// The caller must not hold VcRedistMutex, since it is locked here for the save. With no path, "0"
// or a refused path, the function returns without touching the stored path, so clearing an earlier
// one is up to the caller.
void ParseGameLogConfig(const Json::Value& dataMap, CGameCilentRuntime& runtime) {
  if (!dataMap.isObject()) return;
  if (dataMap.isMember("game_log_switch") && dataMap["game_log_switch"].isString()) {
    runtime.SetGameLogSwitch(LeadingInt(dataMap["game_log_switch"].asString()));
  }
  if (!dataMap.isMember("game_log_path") || !dataMap["game_log_path"].isString()) return;
  const std::string path = dataMap["game_log_path"].asString();
  if (path.empty() || path == "0") return;
  if (!IsSafeRelativePath(path)) {
    VLOGA("[cloud] refused a game_log_path that is absolute or leaves the game folder");
    return;
  }
  runtime.SetGameLogPath(path);
  std::lock_guard<std::mutex> vc(runtime.VcRedistMutex());
  runtime.SaveCloudSwitchConfig();
}

CCloudConfiguration& CCloudConfiguration::GetInstance() {
  static CCloudConfiguration& instance = platform::KeepUntilExit(std::make_unique<CCloudConfiguration>());
  return instance;
}

// The three functions are filled in here, so later code calls them without a null check. The
// runtime and telemetry pointers stay null and are resolved where they are used.
CCloudConfiguration::CCloudConfiguration(CloudConfigOptions options) : m_options(std::move(options)) {
  if (m_options.host.empty()) m_options.host = GetDeployValue("SERVICE", "feature_flag_host");
  if (!m_options.deviceId) m_options.deviceId = [] { return GetDeviceId(L"SOFTWARE\\VARNELPELLORAN"); };
  if (!m_options.systemVersion) m_options.systemVersion = &GetSystemVersion;
  if (!m_options.guid) m_options.guid = &CreateGuidString;
}

CCloudConfiguration::~CCloudConfiguration() { Shutdown(); }

void CCloudConfiguration::SetCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(m_callbackMutex);
  m_callback = std::move(callback);
}

void CCloudConfiguration::GetVCCloudConf(int /*gameId: the request always names game 6828*/) {
  std::lock_guard<std::mutex> lock(m_threadMutex);
  // Assigning to a std::thread that is still joinable would end the process, so the old one is
  // joined first. The mutex stays held during the join, which makes a concurrent start or Shutdown
  // wait. The callback must not call either of them, because it runs on the very thread being
  // joined.
  if (m_thread.joinable()) m_thread.join();
  m_thread = std::thread(&CCloudConfiguration::RunRequest, this);
}

// Calling this again is harmless, as a joined thread is no longer joinable. It does not block a
// later GetVCCloudConf from starting a new thread.
void CCloudConfiguration::Shutdown() {
  std::lock_guard<std::mutex> lock(m_threadMutex);
  if (m_thread.joinable()) m_thread.join();
}

std::string CCloudConfiguration::BuildRequestUrl() const {
  // The map gives the sorted key order whatever the order written here. The guid function runs on
  // each call, so two calls can produce different URLs.
  const std::map<std::string, std::string> query = {
      {"channelId", product::kChannelId},
      {"deviceBrand", "pc"},
      {"deviceId", UnicodeToUtf8(m_options.deviceId())},
      {"deviceModel", "pc"},
      {"gameId", product::kGameId},
      {"os", "android"},
      {"osVersion", UnicodeToUtf8(OsVersionOf(m_options.systemVersion()))},
      {"productId", "4"},
      {"requestId", m_options.guid()},
      {"sdkVersion", product::kLauncherVersion},
  };
  std::string text;
  CURLEncode encoder;
  for (const auto& entry : query) {
    // An empty value drops its whole parameter, name included.
    if (entry.second.empty()) continue;
    if (!text.empty()) text += '&';
    text += entry.first + "=" + encoder.Encode(entry.second);
  }
  return "https://" + m_options.host + "/sdk-hot-deploy/featureFlag/client/config?" + text;
}

// False comes only from the first check, before any setting has changed. Past that point the
// result is true even when the redistributable part is missing or malformed, and the game-log and
// silent-switch values already applied stay in force.
bool CCloudConfiguration::ApplyReply(const std::string& reply) {
  CGameCilentRuntime& runtime = m_options.runtime != nullptr ? *m_options.runtime : *CGameCilentRuntime::GetInstance();
  Json::Value root;
  // Each isObject test must precede the isMember on the same value, since jsoncpp rejects a member
  // lookup on a text, number or array.
  if (!ParseJson(reply, root) || !root.isObject() || !root.isMember("data") || !root["data"].isObject() ||
      !root["data"].isMember("dataMap") || !root["data"]["dataMap"].isObject()) {
    Log(L"VC云配解析失败!");
    return false;
  }
  const Json::Value& dataMap = root["data"]["dataMap"];

  // Only a usable reply replaces this run's game-log path.
  runtime.SetGameLogPath("");
  ParseGameLogConfig(dataMap, runtime);

  const std::string silentKey = std::string("silent_nettry_switch_") + product::kGameId;
  if (dataMap.isMember(silentKey) && dataMap[silentKey].isString()) {
    const std::string text = dataMap[silentKey].asString();
    bool outOfRange = false;
    runtime.SetSlentSwitch(LeadingInt(text, &outOfRange));
    CConfigFile store;
    // Stored as the 0 it reads as: the next start's reading would saturate instead.
    store.SetSlentSwitch(outOfRange ? "0" : text);
  }

  const std::string vcKey = FormatString("vc_redist_%s", product::kGameId);
  if (!dataMap.isMember(vcKey)) {
    Log(Utf8ToUnicode("VC云配解析中不存在对应的VC字段!" + vcKey));
    return true;
  }
  Json::Value vc;
  // The member is a text that itself holds JSON, hence the second parse. If it fails, the earlier
  // redistributable settings are left as they were.
  if (!dataMap[vcKey].isString() || !ParseJson(dataMap[vcKey].asString(), vc) || !vc.isObject()) {
    Log(L"VC云配解析失败!");
    return true;
  }
  std::string url;
  if (vc.isMember("download_url")) {
    if (vc["download_url"].isString()) url = vc["download_url"].asString();
    // The comparison is case-sensitive and also handles texts shorter than eight characters. Only
    // a non-empty refused text or a non-text member is logged; an empty text or a missing member
    // quietly ends as an empty URL.
    if (url.compare(0, 8, "https://") != 0) {
      if (!url.empty() || !vc["download_url"].isString()) {
        VLOGA("[cloud] vc_redist download_url is not an https URL: stored empty");
      }
      url.clear();
    }
  }
  // All members are read before the lock is taken, so it covers just the setters and the save. A
  // missing member overwrites the old setting with 0.
  const int values[5] = {MemberInt(vc, "switch"), MemberInt(vc, "version1"), MemberInt(vc, "version2"),
                         MemberInt(vc, "version3"), MemberInt(vc, "version4")};
  // One lock spans all the setters and the save, so code taking the same mutex never meets a new
  // switch beside old version numbers. ParseGameLogConfig has already released it; std::mutex
  // cannot be locked twice by one thread.
  std::lock_guard<std::mutex> lock(runtime.VcRedistMutex());
  runtime.SetVcRedistSwitch(values[0]);
  runtime.SetVcRedistVersion1(values[1]);
  runtime.SetVcRedistVersion2(values[2]);
  runtime.SetVcRedistVersion3(values[3]);
  runtime.SetVcRedistVersion4(values[4]);
  runtime.SetVcRedistDownloadUrl(Utf8ToUnicode(url));
  runtime.SaveCloudSwitchConfig();
  return true;
}

void CCloudConfiguration::RunCallback() {
  std::function<void()> callback;
  {
    // The callback is copied under the lock and called outside it, so it may itself call
    // SetCallback without deadlock.
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    callback = m_callback;
  }
  if (!callback) return;
  // This runs inside a destructor, where an escaping exception would end the process.
  try {
    callback();
  } catch (...) {
    VLOGA("[cloud] the cloud configuration callback threw");
  }
}

void CCloudConfiguration::RunRequest() {
  // Whatever happens below, the owner's callback runs once, last.
  struct CallbackAtEnd {
    CCloudConfiguration* self;
    // The object is declared before the try block, so its destructor runs after the handlers have
    // finished, and on the early return too.
    ~CallbackAtEnd() { self->RunCallback(); }
  } atEnd{this};
  try {
    const std::wstring platformVersion = m_options.systemVersion();
    const std::string url = BuildRequestUrl();
    // The query names the device: only the masked endpoint is logged.
    Log(FormatWString(L"VC请求链接:%s 获取的WIN版本：%ls  截取的win版本: %ls", UrlForLog(url).c_str(),
                      platformVersion.c_str(), OsVersionOf(platformVersion).c_str()));
    std::string reply;
    // An answer longer than the limit counts as a failed transfer and takes this branch, so a
    // partial reply never reaches ApplyReply and the earlier settings remain.
    if (CurlHttpRequest::Get(url, reply, answerlimit::kCloudConfigBytes) != 0) {
      Log(L"VC云配请求失败!");
      CCountData& telemetry = m_options.telemetry != nullptr ? *m_options.telemetry : CCountData::GetInstance();
      telemetry.PostLogData_New(true, L"launcher_mainInterface.req_cloud_config_failed.api", L"launcher_mainInterface",
                                "");
      return;
    }
    Log(L"VC云配请求成功!");
    ApplyReply(reply);
  } catch (const std::exception& error) {
    VLOGA(std::string("[cloud] reply handling failed: ") + error.what());
  } catch (...) {
    VLOGA("[cloud] reply handling failed");
  }
}
