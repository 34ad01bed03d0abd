// The repair list as the launcher read it before it streamed the list: the
// whole text joined and parsed into a jsoncpp tree. Tests and the fuzz target
// hold the streaming reader to the same entries and refusals. One change kept
// in both: a "size" or "timestamp" of 2^63 or more is out of range (jsoncpp's
// own check lets 2^63 itself through as a negative number).
#pragma once

#include <json/json.h>

#include <climits>
#include <string>
#include <unordered_set>
#include <vector>

#include "gamelauncher/answers/gameveroperator.h"
#include "platform/jsonread.h"

namespace testsupport {

inline int64_t ReferenceInt64(const Json::Value& value) {
  if (value.type() == Json::realValue && value.asDouble() >= 9223372036854775808.0) {
    throw std::runtime_error("double out of Int64 range");
  }
  return value.asInt64();
}

// fileText as stored on disk; gameDir ends with "/".
inline bool ReferenceReadVersionFiles(const std::string& fileText, const std::string& gameDir,
                                      const std::string& fileUrl, const std::string& fileUrlBackup,
                                      std::vector<VersionFileInfo>& files, int64_t& totalSize,
                                      std::string& gameVersion) {
  files.clear();
  totalSize = 0;
  std::string joined;
  for (char c : fileText) {
    if (c != '\n') joined += c;
  }
  Json::Value root;
  if (!ReadJsonText(joined, root)) return false;
  try {
    gameVersion = root["game_version"].asString();
    const Json::Value& list = root["version_files"];
    if (list.isNull() || ((list.isArray() || list.isObject()) && list.empty())) return false;
    if (!list.isArray() && !list.isObject()) return true;
    std::vector<VersionFileInfo> read;
    std::unordered_set<std::string> knownFolders;
    int64_t total = 0;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      const Json::Value& entry = list[i];
      VersionFileInfo info;
      info.file = entry["file"].asString();
      info.md5 = entry["md5"].asString();
      info.size = ReferenceInt64(entry["size"]);
      info.timestamp = ReferenceInt64(entry["timestamp"]);
      std::string reason;
      if (!CGameVerOperator::ConfineRepairFile(gameDir, info.file, reason, &knownFolders)) continue;
      info.localPath = gameDir + info.file;
      info.url = fileUrl + "/" + info.file;
      if (!fileUrlBackup.empty()) info.backupUrl = fileUrlBackup + "/" + info.file;
      if (__builtin_add_overflow(total, info.size, &total)) total = INT64_MAX;
      read.push_back(std::move(info));
    }
    files = std::move(read);
    totalSize = total;
    return true;
  } catch (const std::exception&) {
    files.clear();
    totalSize = 0;
    return false;
  }
}

}  // namespace testsupport
