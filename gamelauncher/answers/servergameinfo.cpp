// Reading the version service's answer into ServerGameInfo (see
// servergameinfo.h).
#include "gamelauncher/answers/servergameinfo.h"

#include <memory>

#include "platform/jsonread.h"

namespace {

// Turns the version service's JSON body into a ServerGameInfo that is either filled completely or
// left as it was. ReadPkgVerCheckReply settles "code" first, then "data", and collects the fields
// in a local record through Text and Record, where false means a value of the wrong kind and ends
// the reading. Sizes remain text in that record; ParseSizeText turns such a text into a bounded
// byte count.
bool IsEmptyValue(const Json::Value& v) { return v.isNull() || ((v.isArray() || v.isObject()) && v.empty()); }

// A member as text: strings as they are, numbers and booleans as their text.
// Arrays and objects make the answer unreadable.
bool Text(const Json::Value& object, const char* key, std::string& out) {
  // Cleared first, so a missing key and a refused kind both leave "" and no earlier text survives.
  out.clear();
  const Json::Value& v = JsonMember(object, key);
  if (v.isNull()) return true;
  if (v.isString()) {
    out = v.asString();
    return true;
  }
  if (v.isBool()) {
    out = v.asBool() ? "true" : "false";
    return true;
  }
  // jsoncpp counts a real without a fraction as an integer, so 1024.0 becomes "1024", which
  // ParseSizeText can read. Only values such as 1.5 get as far as the isDouble() branch.
  if (v.isInt64()) {
    out = std::to_string(v.asInt64());
    return true;
  }
  if (v.isUInt64()) {
    out = std::to_string(v.asUInt64());
    return true;
  }
  if (v.isDouble()) {
    out = Json::FastWriter().write(v);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return true;
  }
  return false;
}

// An object member: missing or null gives none; any other kind is unreadable.
bool Record(const Json::Value& object, const char* key, const Json::Value*& record) {
  // A wrong kind gives a null record as well, so callers must test the result before they take
  // null to mean absent.
  const Json::Value& v = JsonMember(object, key);
  record = v.isObject() ? &v : nullptr;
  return v.isNull() || v.isObject();
}

}  // namespace

bool ReadPkgVerCheckReply(const std::string& body, ServerGameInfo& info, bool& codePresent, std::string& message,
                          Json::Value& root, bool& noData) {
  codePresent = false;
  noData = false;
  if (!ReadJsonText(body, root) || !root.isObject()) return false;
  const Json::Value& code = JsonMember(root, "code");
  if (IsEmptyValue(code)) return false;
  // A code jsoncpp cannot hold as int64 (2^64-1, 1e19) is no code we know.
  if (!code.isInt64()) return false;
  codePresent = true;
  if (code.asInt64() != 0) {
    if (!Text(root, "message", message)) message.clear();
    return false;
  }
  const Json::Value& data = JsonMember(root, "data");
  if (IsEmptyValue(data)) {
    noData = true;
    return false;
  }
  ServerGameInfo read;
  bool ok = data.isObject() && Text(data, "game_id", read.gameId) && Text(data, "game_name", read.gameName) &&
            Text(data, "game_version", read.gameVersion);
  const Json::Value* p = nullptr;
  // The assignment inside the condition carries a wrong kind into ok, while an absent package
  // leaves ok true and its fields "". The later records follow the same pattern.
  if (ok && (ok = Record(data, "game_package", p)) && p != nullptr) {
    ok = Text(*p, "package_md5", read.packageMd5) && Text(*p, "package_size", read.packageSize) &&
         Text(*p, "package_uncompress_size", read.packageUncompressSize) && Text(*p, "package_url", read.packageUrl) &&
         Text(*p, "package_url_backup", read.packageUrlBackup) && Text(*p, "game_exe", read.gameExe);
  }
  const Json::Value* r = nullptr;
  if (ok && (ok = Record(data, "game_repair_config", r)) && r != nullptr) {
    ok = Text(*r, "config_url", read.configUrl) && Text(*r, "config_url_backup", read.configUrlBackup) &&
         Text(*r, "game_file_url", read.gameFileUrl) && Text(*r, "game_file_url_backup", read.gameFileUrlBackup);
  }
  const Json::Value& list = JsonMember(data, "diff_packages");
  if (ok && !IsEmptyValue(list)) {
    ok = list.isArray();
    // One bad element ends the loop and refuses the whole answer; elements are not skipped one by
    // one.
    for (Json::ArrayIndex i = 0; ok && i < list.size(); ++i) {
      const Json::Value& d = list[i];
      DiffPackageInfo diff;
      ok = d.isObject() && Text(d, "diff_version", diff.diffVersion) &&
           Text(d, "diff_package_md5", diff.diffPackageMd5) && Text(d, "diff_package_size", diff.diffPackageSize) &&
           Text(d, "diff_package_uncompress_size", diff.diffPackageUncompressSize) &&
           Text(d, "diff_package_url", diff.diffPackageUrl) &&
           Text(d, "diff_package_url_backup", diff.diffPackageUrlBackup);
      read.diffPackages.push_back(diff);
    }
  }
  const Json::Value* l = nullptr;
  if (ok && (ok = Record(data, "launcher_info", l)) && l != nullptr) {
    std::string url, backup;
    ok = Text(*l, "launcher_version", read.launcherVersion) && Text(*l, "launcher_md5", read.launcherMd5) &&
         Text(*l, "launcher_url", url) && Text(*l, "launcher_url_backup", backup) &&
         Text(*l, "launcher_size", read.launcherSize);
    read.launcherUrls = {url, backup};
  }
  if (!ok) {
    // A value of the wrong kind: unreadable, as an answer that is no JSON.
    codePresent = false;
    return false;
  }
  // The only write to info, so a failed read keeps the caller's earlier values, and a good one
  // replaces them all, the differential packages included.
  info = read;
  return true;
}

int64_t ParseSizeText(const std::string& text, bool* ok) {
  if (ok != nullptr) *ok = true;
  if (text.empty()) return 0;
  int64_t value = 0;
  for (const char c : text) {
    // Digits only: no sign, no blank, nothing after a NUL.
    if (c < '0' || c > '9' || value > (kMaxSizeValue - (c - '0')) / 10) {
      if (ok != nullptr) *ok = false;
      return 0;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}
