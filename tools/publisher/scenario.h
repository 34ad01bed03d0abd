// What the stand-in publisher answers: the scenario (game version, package
// kind, launcher update, repair list, per-host and per-path misbehaviours),
// its presets, and the state every listener shares (counters, request log).
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace publisher {

// One line on standard error, "publisher: " first. Never given a secret.
void LogLine(const std::string& line);

// Milliseconds since 1970.
int64_t NowMs();

// How one version host misbehaves.
struct HostSwitch {
  int status = 0;      // answer this HTTP status instead (0 = normal)
  int delayMs = 0;     // wait this long before answering
  bool stall = false;  // never answer (until the publisher stops)
  std::string body;    // "" normal; "not-json", "code-1001", "code-0" (no data)
};

// How one CDN path glob misbehaves ("listener": "cdn", "mirror" or "both").
struct CdnRule {
  std::string listener = "both";
  std::string glob;
  int status = 0;
  int64_t dropAfterBytes = -1;
  int dropFirst = -1;
  int64_t throttleBytesPerSec = 0;
  int64_t flipOffset = -1;
  bool stall = false;  // read the request, never answer (until the publisher stops)
};

struct Scenario {
  std::string preset = "fresh";
  std::string gameVersion = "1.0.0";  // "1.0.0" or "1.1.0"
  std::string diff = "sdk";           // "sdk", "click" or "none" (with 1.1.0)
  bool md5Upper = false;              // package MD5s in upper case
  bool emptyPackageMd5 = false;
  bool emptyGameExe = false;
  std::string launcher = "none";    // "none", "good", "tampered-first", "tampered-both", "no-md5"
  std::string repair = "normal";    // "normal" or "hostile"
  std::map<int, HostSwitch> hosts;  // by host number 1..3
  std::vector<CdnRule> cdnRules;
  std::string overridePath, overrideMd5;  // package override: a cdn path a test placed
  int64_t overrideSize = -1;
  // Repair override: a repair list and a file base a test placed ("" = the version's own).
  std::string repairListPath, repairFilesPath;
  bool silentDiagnosis = false;
  // Merged over the version answer as a JSON merge patch (RFC 7386: objects
  // merge member by member, null removes a member, anything else replaces);
  // null = the answer as it is.
  Json::Value versionMerge;
};

// target with patch merged over it, as versionMerge describes.
Json::Value MergePatch(Json::Value target, const Json::Value& patch);

// The named presets; false for an unknown name.
bool PresetScenario(const std::string& name, Scenario& out);
const std::vector<std::string>& PresetNames();

// Applies a JSON object onto a scenario: "preset" first (a fresh start from it),
// then every other member given. False with a reason for anything not understood
// (the scenario is then unchanged).
bool ApplyScenarioJson(const Json::Value& json, Scenario& scenario, std::string& reason);
Json::Value ScenarioToJson(const Scenario& scenario);

// Counters the admin routes report.
struct Counters {
  std::atomic<int> signFailures{0};
  std::atomic<int> malformed{0};
};

// One answered request of an HTTPS listener (the CDN keeps its own log).
struct RequestRecord {
  std::string listener, method, path, range, userAgent;
  int status = 0;
  int64_t bytes = 0;
  int64_t startMs = 0, endMs = 0;
};

// What every listener shares; thread-safe.
class ServiceState {
 public:
  explicit ServiceState(Scenario scenario) : m_scenario(std::move(scenario)) {}
  Scenario scenario() const;
  void SetScenario(const Scenario& scenario);
  Counters& counters() { return m_counters; }
  void Record(RequestRecord record);
  std::vector<RequestRecord> Records() const;
  void ClearRecords();

 private:
  mutable std::mutex m_mutex;
  Scenario m_scenario;
  Counters m_counters;
  std::vector<RequestRecord> m_records;
};

}  // namespace publisher
