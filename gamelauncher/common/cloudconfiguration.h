// Cloud configuration: once per run, a GET to the feature-flag service whose
// reply sets the runtime-redistributable requirement, the silent network-check
// switch and the game-log folder in the runtime settings (and "default.conf"),
// then runs the owner's callback exactly once.
//
// Threads: GetVCCloudConf starts one owned request thread; Shutdown joins it
// (the request is limited to 2 s). The callback runs on that thread, last.
// At exit CCloudConfiguration::Shutdown comes first, before the synchronous
// exit event and CCountData::Shutdown (see countdata.h).
#pragma once

#include <json/json.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CCountData;
class CGameCilentRuntime;

struct CloudConfigOptions {
  std::string host;                             // "host[:port]"; "" : deploy.conf [SERVICE] feature_flag_host
  std::function<std::wstring()> deviceId;       // null: GetDeviceId("SOFTWARE\VARNELPELLORAN")
  std::function<std::wstring()> systemVersion;  // null: GetSystemVersion
  std::function<std::string()> guid;            // null: CreateGuidString
  CGameCilentRuntime* runtime = nullptr;        // null: CGameCilentRuntime::GetInstance()
  CCountData* telemetry = nullptr;              // null: CCountData::GetInstance()
};

class CCloudConfiguration {
 public:
  // The process's object (options from deploy.conf); never destroyed.
  static CCloudConfiguration& GetInstance();

  explicit CCloudConfiguration(CloudConfigOptions options = {});
  // Joins a running request.
  ~CCloudConfiguration();
  CCloudConfiguration(const CCloudConfiguration&) = delete;
  CCloudConfiguration& operator=(const CCloudConfiguration&) = delete;

  // Replaces the callback (any thread; guarded against the request thread).
  void SetCallback(std::function<void()> callback);
  // Starts the request thread and returns at once; the request uses game "6828".
  // A request still running is joined first.
  void GetVCCloudConf(int gameId);
  // Waits for the request thread (at most about the request's 2 s).
  void Shutdown();

  // https://<host>/sdk-hot-deploy/featureFlag/client/config?<sorted query>
  std::string BuildRequestUrl() const;
  // Applies one reply text to the settings; false when it held no usable data.dataMap.
  bool ApplyReply(const std::string& reply);

 private:
  void RunRequest();
  void RunCallback();

  CloudConfigOptions m_options;
  std::mutex m_callbackMutex;
  std::function<void()> m_callback;  // guarded by m_callbackMutex
  std::mutex m_threadMutex;
  std::thread m_thread;  // guarded by m_threadMutex
};

// Reads game_log_switch and game_log_path of dataMap into the runtime settings.
// A path that is absolute or climbs out with ".." is refused (logged) and taken as none.
void ParseGameLogConfig(const Json::Value& dataMap, CGameCilentRuntime& runtime);

// Appends the non-empty pieces of text between any of the delimiter characters;
// returns how many were appended (0 for an empty text or an empty set).
int SplitString(const std::wstring& text, const std::wstring& delimiters, std::vector<std::wstring>& pieces);
