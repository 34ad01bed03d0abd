// What the stand-in publisher answers: the scenario read from and written as
// JSON, its presets, and the state the listeners share (see scenario.h).
#include "tools/publisher/scenario.h"

#include <chrono>
#include <cstdio>
#include <set>

namespace publisher {

// Turns scenario JSON into a checked Scenario value and back, and guards the copy that the
// listeners' threads share. A preset gives a complete Scenario, ApplyScenarioJson lays single
// members over a preset or the current one, and ScenarioToJson writes the result under the same
// member names. The readers fill a local value and hand it over only when all of it is valid, so a
// refusal leaves the caller's value as it was. ServiceState gives out copies under its mutex, and
// MergePatch combines two JSON values. Log lines from several threads are written whole, one at a
// time.
void LogLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::fprintf(stderr, "publisher: %s\n", line.c_str());
  std::fflush(stderr);
}

// Wall-clock time, so the stamps in the request log can be compared with those of other processes;
// a clock change during a request shows up in its duration.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// This list and the branches of PresetScenario are kept in step by hand: a name that is only here
// would be refused there.
const std::vector<std::string>& PresetNames() {
  static const std::vector<std::string> names = {
      "fresh",          "diff-update", "diff-click",           "repair",
      "repair-hostile", "self-update", "self-update-tampered", "self-update-no-md5"};
  return names;
}

// Starts from a default Scenario rather than from out, so nothing of an earlier scenario survives
// a preset. An unknown name returns false and leaves out untouched.
bool PresetScenario(const std::string& name, Scenario& out) {
  Scenario s;
  s.preset = name;
  // These two presets differ from the defaults in their name alone; the empty branch keeps them
  // from being refused as unknown.
  if (name == "fresh" || name == "repair") {
  } else if (name == "diff-update") {
    s.gameVersion = "1.1.0";
    s.diff = "sdk";
  } else if (name == "diff-click") {
    s.gameVersion = "1.1.0";
    s.diff = "click";
  } else if (name == "repair-hostile") {
    s.repair = "hostile";
  } else if (name == "self-update") {
    s.launcher = "good";
  } else if (name == "self-update-tampered") {
    s.launcher = "tampered-first";
  } else if (name == "self-update-no-md5") {
    s.launcher = "no-md5";
  } else {
    return false;
  }
  out = s;
  return true;
}

namespace {

// The comparison is exact and case-sensitive, so "SDK" does not match "sdk".
bool OneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed) {
    if (value == a) return true;
  }
  return false;
}

// The name serves only for the error text. On a wrong type out keeps its value, which holds for
// GetBool and GetInt too.
bool GetText(const Json::Value& v, const char* name, std::string& out, std::string& reason) {
  if (!v.isString()) {
    reason = std::string("\"") + name + "\" must be a string";
    return false;
  }
  out = v.asString();
  return true;
}

// Takes only JSON true and false; 0, 1 and "true" are refused, not converted.
bool GetBool(const Json::Value& v, const char* name, bool& out, std::string& reason) {
  if (!v.isBool()) {
    reason = std::string("\"") + name + "\" must be true or false";
    return false;
  }
  out = v.asBool();
  return true;
}

bool GetInt(const Json::Value& v, const char* name, int64_t low, int64_t high, int64_t& out, std::string& reason) {
  if (!v.isIntegral() || v.asInt64() < low || v.asInt64() > high) {
    reason =
        std::string("\"") + name + "\" must be an integer from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  out = v.asInt64();
  return true;
}

// Reads one host's switches. Members left out keep the defaults of HostSwitch, not the host's
// former values, and an unknown member refuses the whole object.
bool ReadHost(const Json::Value& v, HostSwitch& out, std::string& reason) {
  if (!v.isObject()) {
    reason = "a host switch must be an object";
    return false;
  }
  HostSwitch h;
  for (const std::string& key : v.getMemberNames()) {
    int64_t n = 0;
    if (key == "status") {
      // 0 is accepted here, unlike in a cdn rule, whose status starts at 100.
      if (!GetInt(v[key], "status", 0, 599, n, reason)) return false;
      h.status = static_cast<int>(n);
    } else if (key == "delay_ms") {
      if (!GetInt(v[key], "delay_ms", 0, 60000, n, reason)) return false;
      h.delayMs = static_cast<int>(n);
    } else if (key == "stall") {
      if (!GetBool(v[key], "stall", h.stall, reason)) return false;
    } else if (key == "body") {
      if (!GetText(v[key], "body", h.body, reason)) return false;
      // The empty text passes as well, so a body that ScenarioToJson wrote as "" can be read back.
      if (!OneOf(h.body, {"", "not-json", "code-1001", "code-0"})) {
        reason = "\"body\" must be \"not-json\", \"code-1001\" or \"code-0\"";
        return false;
      }
    } else {
      reason = "unknown host switch \"" + key + "\"";
      return false;
    }
  }
  out = h;
  return true;
}

// Reads one CDN rule in the manner of ReadHost. The 64-bit fields are filled directly and the int
// fields through n, after the range check has made sure that they fit.
bool ReadRule(const Json::Value& v, CdnRule& out, std::string& reason) {
  if (!v.isObject()) {
    reason = "a cdn rule must be an object";
    return false;
  }
  CdnRule r;
  for (const std::string& key : v.getMemberNames()) {
    int64_t n = 0;
    // 2 to the power 40, one tebibyte, bounds the byte counts. The shift needs the 64-bit operand,
    // since an int cannot be shifted by 40.
    const int64_t big = int64_t(1) << 40;
    if (key == "listener") {
      if (!GetText(v[key], "listener", r.listener, reason)) return false;
      if (!OneOf(r.listener, {"cdn", "mirror", "both"})) {
        reason = "\"listener\" must be \"cdn\", \"mirror\" or \"both\"";
        return false;
      }
    } else if (key == "glob") {
      if (!GetText(v[key], "glob", r.glob, reason)) return false;
    } else if (key == "status") {
      if (!GetInt(v[key], "status", 100, 599, n, reason)) return false;
      r.status = static_cast<int>(n);
    } else if (key == "drop_after") {
      if (!GetInt(v[key], "drop_after", 0, big, r.dropAfterBytes, reason)) return false;
    } else if (key == "drop_first") {
      if (!GetInt(v[key], "drop_first", 0, 1000000, n, reason)) return false;
      r.dropFirst = static_cast<int>(n);
    } else if (key == "throttle") {
      // The lowest rate is 1 byte per second; a rule without throttling leaves the member out.
      if (!GetInt(v[key], "throttle", 1, big, r.throttleBytesPerSec, reason)) return false;
    } else if (key == "flip_offset") {
      if (!GetInt(v[key], "flip_offset", 0, big, r.flipOffset, reason)) return false;
    } else if (key == "stall") {
      if (!GetBool(v[key], "stall", r.stall, reason)) return false;
    } else {
      reason = "unknown cdn rule member \"" + key + "\"";
      return false;
    }
  }
  // Tested after the loop so that a rule with no glob at all is refused too. The empty test must
  // precede the look at the first character.
  if (r.glob.empty() || r.glob[0] != '/') {
    reason = "a cdn rule needs a \"glob\" starting with \"/\"";
    return false;
  }
  out = r;
  return true;
}

}  // namespace

// Lays the given members over scenario and refuses anything it does not know, so a misspelt member
// gives an error instead of being ignored. On false, scenario is unchanged and reason says why.
bool ApplyScenarioJson(const Json::Value& json, Scenario& scenario, std::string& reason) {
  if (!json.isObject()) {
    reason = "the scenario must be a JSON object";
    return false;
  }
  Scenario s = scenario;
  // The preset is applied before the other members wherever it stands in the text. {"diff":
  // "none", "preset": "diff-update"} therefore gives game version 1.1.0 with diff "none", and the
  // preset does not overwrite the explicit member.
  if (json.isMember("preset")) {
    std::string name;
    if (!GetText(json["preset"], "preset", name, reason)) return false;
    if (!PresetScenario(name, s)) {
      reason = "unknown preset \"" + name + "\"";
      return false;
    }
  }
  for (const std::string& key : json.getMemberNames()) {
    const Json::Value& v = json[key];
    if (key == "preset") continue;
    if (key == "game_version") {
      if (!GetText(v, "game_version", s.gameVersion, reason)) return false;
      if (!OneOf(s.gameVersion, {"1.0.0", "1.1.0"})) {
        reason = "\"game_version\" must be \"1.0.0\" or \"1.1.0\"";
        return false;
      }
    } else if (key == "diff") {
      if (!GetText(v, "diff", s.diff, reason)) return false;
      if (!OneOf(s.diff, {"sdk", "click", "none"})) {
        reason = "\"diff\" must be \"sdk\", \"click\" or \"none\"";
        return false;
      }
    } else if (key == "md5_upper") {
      if (!GetBool(v, "md5_upper", s.md5Upper, reason)) return false;
    } else if (key == "empty_package_md5") {
      if (!GetBool(v, "empty_package_md5", s.emptyPackageMd5, reason)) return false;
    } else if (key == "empty_game_exe") {
      if (!GetBool(v, "empty_game_exe", s.emptyGameExe, reason)) return false;
    } else if (key == "launcher") {
      if (!GetText(v, "launcher", s.launcher, reason)) return false;
      if (!OneOf(s.launcher, {"none", "good", "tampered-first", "tampered-both", "no-md5"})) {
        reason = "\"launcher\" must be \"none\", \"good\", \"tampered-first\", \"tampered-both\" or \"no-md5\"";
        return false;
      }
    } else if (key == "repair") {
      if (!GetText(v, "repair", s.repair, reason)) return false;
      if (!OneOf(s.repair, {"normal", "hostile"})) {
        reason = "\"repair\" must be \"normal\" or \"hostile\"";
        return false;
      }
    } else if (key == "hosts") {
      if (!v.isObject()) {
        reason = "\"hosts\" must be an object keyed \"1\" to \"3\"";
        return false;
      }
      // The given hosts replace the old set, they are not merged into it: with switches on 1 and
      // 2, sending only "3" leaves just 3, and an empty object clears them all.
      s.hosts.clear();
      for (const std::string& host : v.getMemberNames()) {
        if (!OneOf(host, {"1", "2", "3"})) {
          reason = "\"hosts\" keys are \"1\", \"2\" and \"3\"";
          return false;
        }
        HostSwitch h;
        if (!ReadHost(v[host], h, reason)) return false;
        // The key was checked to be a single digit, so subtracting '0' gives the host number: "2"
        // becomes 2.
        s.hosts[host[0] - '0'] = h;
      }
    } else if (key == "cdn") {
      if (!v.isArray()) {
        reason = "\"cdn\" must be an array of rules";
        return false;
      }
      // As with the hosts, the new array replaces all former rules and keeps its own order; an
      // empty array removes them.
      s.cdnRules.clear();
      for (const Json::Value& item : v) {
        CdnRule r;
        if (!ReadRule(item, r, reason)) return false;
        s.cdnRules.push_back(r);
      }
    } else if (key == "package_override") {
      if (v.isNull()) {
        s.overridePath.clear();
        s.overrideMd5.clear();
        // A size of -1 marks that there is no override, which ScenarioToJson relies on. 0 is a
        // valid size and so cannot serve as the mark.
        s.overrideSize = -1;
        continue;
      }
      // The order of the tests matters: members may be looked up only in an object, and the first
      // character only in a text that is not empty.
      if (!v.isObject() || !v["path"].isString() || !v["md5"].isString() || !v["size"].isIntegral() ||
          v["path"].asString().empty() || v["path"].asString()[0] != '/' || v["size"].asInt64() < 0) {
        reason = "\"package_override\" must be {\"path\": \"/...\", \"md5\": text, \"size\": integer} or null";
        return false;
      }
      s.overridePath = v["path"].asString();
      s.overrideMd5 = v["md5"].asString();
      s.overrideSize = v["size"].asInt64();
    } else if (key == "repair_override") {
      // Both paths are set or cleared together, so ScenarioToJson can tell from the list path
      // alone whether there is an override.
      if (v.isNull()) {
        s.repairListPath.clear();
        s.repairFilesPath.clear();
        continue;
      }
      auto placed = [](const Json::Value& path) {
        return path.isString() && !path.asString().empty() && path.asString()[0] == '/';
      };
      if (!v.isObject() || !placed(v["list"]) || !placed(v["files"])) {
        reason = "\"repair_override\" must be {\"list\": \"/...\", \"files\": \"/...\"} or null";
        return false;
      }
      s.repairListPath = v["list"].asString();
      s.repairFilesPath = v["files"].asString();
    } else if (key == "silent_diagnosis") {
      if (!GetBool(v, "silent_diagnosis", s.silentDiagnosis, reason)) return false;
    } else if (key == "version_merge") {
      // Only the outer type is checked; what is inside is stored as it came. Null drops an earlier
      // value.
      if (!v.isObject() && !v.isNull()) {
        reason = "\"version_merge\" must be an object or null";
        return false;
      }
      s.versionMerge = v;
    } else {
      reason = "unknown scenario member \"" + key + "\"";
      return false;
    }
  }
  // The only write to the caller's scenario, reached when all members have passed.
  scenario = s;
  return true;
}

// Writes the full scenario, not just what differs from the preset. The member names must match
// those ApplyScenarioJson reads.
Json::Value ScenarioToJson(const Scenario& s) {
  Json::Value j(Json::objectValue);
  j["preset"] = s.preset;
  j["game_version"] = s.gameVersion;
  j["diff"] = s.diff;
  j["md5_upper"] = s.md5Upper;
  j["empty_package_md5"] = s.emptyPackageMd5;
  j["empty_game_exe"] = s.emptyGameExe;
  j["launcher"] = s.launcher;
  j["repair"] = s.repair;
  // Set explicitly so that a scenario without host switches shows an empty object instead of
  // lacking the member; the cdn array below is set up likewise.
  j["hosts"] = Json::Value(Json::objectValue);
  for (const auto& h : s.hosts) {
    Json::Value v(Json::objectValue);
    v["status"] = h.second.status;
    v["delay_ms"] = h.second.delayMs;
    v["stall"] = h.second.stall;
    v["body"] = h.second.body;
    j["hosts"][std::to_string(h.first)] = v;
  }
  j["cdn"] = Json::Value(Json::arrayValue);
  for (const CdnRule& r : s.cdnRules) {
    Json::Value v(Json::objectValue);
    v["listener"] = r.listener;
    v["glob"] = r.glob;
    v["status"] = r.status;
    v["drop_after"] = Json::Int64(r.dropAfterBytes);
    v["drop_first"] = r.dropFirst;
    v["throttle"] = Json::Int64(r.throttleBytesPerSec);
    v["flip_offset"] = Json::Int64(r.flipOffset);
    v["stall"] = r.stall;
    j["cdn"].append(v);
  }
  if (s.overrideSize >= 0) {
    j["package_override"]["path"] = s.overridePath;
    j["package_override"]["md5"] = s.overrideMd5;
    j["package_override"]["size"] = Json::Int64(s.overrideSize);
  } else {
    // A default Json::Value is null, the form that ApplyScenarioJson reads as "no override".
    j["package_override"] = Json::Value();
  }
  if (!s.repairListPath.empty()) {
    j["repair_override"]["list"] = s.repairListPath;
    j["repair_override"]["files"] = s.repairFilesPath;
  } else {
    j["repair_override"] = Json::Value();
  }
  j["silent_diagnosis"] = s.silentDiagnosis;
  j["version_merge"] = s.versionMerge;
  return j;
}

// Follows JSON Merge Patch: null removes a member, objects are merged and other values replace.
// {"a": 1, "b": {"c": 2}} patched with {"a": null, "b": {"d": 3}} gives {"b": {"c": 2, "d": 3}}.
// It recurses once per nesting level of the patch.
Json::Value MergePatch(Json::Value target, const Json::Value& patch) {
  // A patch that is not an object replaces the target whole; arrays are thus exchanged, not
  // joined.
  if (!patch.isObject()) return patch;
  // A text, number or array cannot take members, so it is dropped for an empty object before the
  // patch is laid on.
  if (!target.isObject()) target = Json::Value(Json::objectValue);
  for (const std::string& name : patch.getMemberNames()) {
    const Json::Value& value = patch[name];
    if (value.isNull()) {
      target.removeMember(name);
    } else {
      // For a new name target[name] is null at first. Going through MergePatch even then removes
      // nulls nested in the patch, which a plain assignment would keep in the result.
      target[name] = MergePatch(target[name], value);
    }
  }
  return target;
}

// Returns a copy, so a caller can work with one consistent scenario without holding the lock while
// others replace it.
Scenario ServiceState::scenario() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_scenario;
}

// Swaps the whole scenario at once; a request that took its copy earlier goes on with the old one.
void ServiceState::SetScenario(const Scenario& scenario) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scenario = scenario;
}

// Records are added as requests finish, so the list follows their end, not their start. It grows
// until ClearRecords.
void ServiceState::Record(RequestRecord record) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_records.push_back(std::move(record));
}

// The copy lets a caller build its answer while new requests are being recorded.
std::vector<RequestRecord> ServiceState::Records() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_records;
}

// Empties the request list only; the scenario and the counters stay, and Publisher::Reset sets
// those itself.
void ServiceState::ClearRecords() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_records.clear();
}

}  // namespace publisher
