// Reading the deciphered network-check configuration into its switch and targets.
#include "gamelauncher/answers/nettryconfig.h"

#include <cerrno>
#include <cstdlib>

#include "foundation/logger.h"
#include "foundation/utils.h"
#include "platform/jsonread.h"

namespace {

// The log lines keep the names of the diagnosis steps that read the configuration.
void LogParse(const std::wstring& text) { VLOGF("CNetTryHelp::ParserNettryData", text); }
void LogSetup(const std::wstring& text) { VLOGF("CNetTryHelp::SetupNetTryConfig", text); }

// The stored type is tested first because isInt() alone would also accept 1.0. isInt() then bounds
// the range, so the asInt() calls that follow in NetTryTargetsOf cannot fail on a large value.
bool IsInt32(const Json::Value& value) {
  return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
}

// "port" is used when its leading decimal number is above 0 (read with saturation).
bool PortIsUsable(const std::string& port) {
  if (port.empty()) return false;
  errno = 0;
  // Only the leading number counts: "443abc" gives 443 and is usable, "abc" and "0" give 0 and are
  // not. A number too long for 64 bits saturates to a large positive value and passes.
  const long long value = std::strtoll(port.c_str(), nullptr, 10);
  return value > 0;
}

// usable tells a refused kind (boolean, null, array, object) from a text that is merely empty. The
// number 6828 reads as "6828" and can match that id; 6828.0 cannot.
std::string TextOfGameId(const Json::Value& value, bool& usable) {
  usable = true;
  if (value.isString() || value.isNumeric()) {
    if (value.type() == Json::realValue) return value.asString();  // 6828.0 reads "6828.0"
    return value.asString();
  }
  usable = false;
  return "";
}

}  // namespace

bool ReadNetTryConfig(const std::string& plaintext, Json::Value& targets, bool& switchStatus, std::string& error) {
  Json::Value root;
  if (!ReadJsonText(plaintext, root, &error)) return false;
  // Member access by name fails in jsoncpp on an array or scalar root, hence the isObject() tests.
  // Such a root is still a success, with null targets and the switch off.
  targets = root.isObject() ? root.get("configs", Json::Value()) : Json::Value();
  switchStatus = false;
  const Json::Value* status = nullptr;
  if (root.isObject() && root["checkInfo"].isObject() && root["checkInfo"].isMember("switchStatus")) {
    status = &root["checkInfo"]["switchStatus"];
  }
  if (status != nullptr && (status->isString() || status->isNumeric() || status->isBool())) {
    // The text "1" and the number 1 both turn the switch on; true reads as "true" and leaves it
    // off.
    switchStatus = status->asString() == "1";
  } else {
    LogParse(L"网络拨测配置中不存在字段 checkInfo.switchStatus");
  }
  return true;
}

std::vector<NetTryTarget> NetTryTargetsOf(const std::string& gameId, const Json::Value& targets) {
  std::vector<NetTryTarget> found;
  if (!targets.isArray()) return found;
  for (Json::ArrayIndex i = 0; i < targets.size(); ++i) {
    const Json::Value& entry = targets[i];
    const std::string where = "configs[" + std::to_string(i) + "]";
    if (!entry.isObject()) {
      VLOGA("[nettry] " + where + " is not an object: skipped");
      continue;
    }
    bool usable = true;
    // An entry without "gameId" has the id "", so it matches only an empty gameId. A member that
    // is present but null counts as the wrong kind, not as absent.
    const std::string id = entry.isMember("gameId") ? TextOfGameId(entry["gameId"], usable) : std::string();
    if (!usable) {
      VLOGA("[nettry] " + where + ".gameId is neither text nor number: skipped");
      continue;
    }
    int gameSwitch = 1;
    if (entry.isMember("gameSwitch")) {
      if (!IsInt32(entry["gameSwitch"])) {
        VLOGA("[nettry] " + where + ".gameSwitch is not an integer: skipped");
        continue;
      }
      gameSwitch = entry["gameSwitch"].asInt();
    }
    // The host, port and protocol of other games' entries are never looked at, so mistakes there
    // are not logged.
    if (id != gameId || gameSwitch != 1) continue;

    std::string host;
    if (entry.isMember("host")) {
      if (!entry["host"].isString()) {
        VLOGA("[nettry] " + where + ".host is not text: skipped");
        continue;
      }
      host = entry["host"].asString();
    }
    if (host.empty()) {
      LogSetup(L"网络拨测配置解析Host失败");
      continue;
    }
    std::string port = "0";
    if (entry.isMember("port")) {
      if (!entry["port"].isString()) {
        VLOGA("[nettry] " + where + ".port is not text: skipped");
        continue;
      }
      port = entry["port"].asString();
    }
    int protocol = 0;
    if (entry.isMember("protocol")) {
      if (!IsInt32(entry["protocol"])) {
        VLOGA("[nettry] " + where + ".protocol is not an integer: skipped");
        continue;
      }
      protocol = entry["protocol"].asInt();
    }
    // Host "h" with port "443" becomes "h:443"; with an absent, empty or "0" port it stays "h".
    // Repeated targets are kept.
    found.push_back({PortIsUsable(port) ? host + ":" + port : host, protocol});
  }
  return found;
}
