/*
 * Turns the text of a version-check reply into a ServerGameInfo, and size texts into numbers.
 * Parsing goes in stages: the JSON, then the code, then the data object, then its sections, whose
 * leaves pass through one tolerant text reader that accepts missing members but not arrays or
 * objects. Everything lands in a local record first and is copied to the caller's only at the end,
 * so a refused reply leaves info as it was. On a false return, codePresent and noData help tell
 * how far the reading got. The size parser stands apart and shares no state with the rest.
 */
#include "gamelauncher/servergameinfo.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace {

bool IsEmptyValue(const Json::Value& v) { return v.isNull() || ((v.isArray() || v.isObject()) && v.empty()); }

// A member as text: strings as they are, numbers and booleans as their text.
// Arrays and objects make the answer unreadable.
bool Text(const Json::Value& object, const char* key, std::string& out) {
  out.clear();
  // A missing member counts as an empty text, and so does every member of a parent that is no
  // object: "game_package": 5 leaves the package fields empty instead of failing the reply.
  if (!object.isObject() || !object.isMember(key)) return true;
  const Json::Value& v = object[key];
  if (v.isNull()) return true;
  if (v.isString()) {
    out = v.asString();
    return true;
  }
  if (v.isBool()) {
    out = v.asBool() ? "true" : "false";
    return true;
  }
  // JsonCpp also counts a double with a whole value as an Int64, so 5.0 becomes "5" here.
  // Fractions and unsigned values above the signed range go on to the tests below.
  if (v.isInt64()) {
    out = std::to_string(v.asInt64());
    return true;
  }
  if (v.isUInt64()) {
    out = std::to_string(v.asUInt64());
    return true;
  }
  if (v.isDouble()) {
    // FastWriter ends its output with a newline, which the loop strips.
    out = Json::FastWriter().write(v);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return true;
  }
  return false;
}

}  // namespace

bool ReadPkgVerCheckReply(const std::string& body, ServerGameInfo& info, bool& codePresent, std::string& message,
                          Json::Value& root, bool& noData) {
  codePresent = false;
  noData = false;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  root = Json::Value();
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors) || !root.isObject()) return false;
  if (!root.isMember("code") || IsEmptyValue(root["code"])) return false;
  const Json::Value& code = root["code"];
  if (!code.isIntegral()) return false;
  codePresent = true;
  // A non-zero code is a readable refusal: codePresent stays true and message gets the server's
  // text, or "" when there is none or it is unreadable. On other paths message isn't touched.
  if (code.asInt64() != 0) {
    if (!Text(root, "message", message)) message.clear();
    return false;
  }
  // Code 0 without a usable data object, such as "data": {} or a list, sets noData while
  // codePresent stays true.
  if (!root.isMember("data") || IsEmptyValue(root["data"]) || !root["data"].isObject()) {
    noData = true;
    return false;
  }
  const Json::Value& data = root["data"];
  ServerGameInfo read;
  bool ok = Text(data, "game_id", read.gameId) && Text(data, "game_name", read.gameName) &&
            Text(data, "game_version", read.gameVersion);
  if (ok && data.isMember("game_package")) {
    const Json::Value& p = data["game_package"];
    ok = Text(p, "package_md5", read.packageMd5) && Text(p, "package_size", read.packageSize) &&
         Text(p, "package_uncompress_size", read.packageUncompressSize) && Text(p, "package_url", read.packageUrl) &&
         Text(p, "package_url_backup", read.packageUrlBackup) && Text(p, "game_exe", read.gameExe);
  }
  if (ok && data.isMember("game_repair_config")) {
    const Json::Value& r = data["game_repair_config"];
    ok = Text(r, "config_url", read.configUrl) && Text(r, "config_url_backup", read.configUrlBackup) &&
         Text(r, "game_file_url", read.gameFileUrl) && Text(r, "game_file_url_backup", read.gameFileUrlBackup);
  }
  if (ok && data.isMember("diff_packages") && !IsEmptyValue(data["diff_packages"])) {
    const Json::Value& list = data["diff_packages"];
    if (!list.isArray()) return false;
    for (const Json::Value& d : list) {
      DiffPackageInfo diff;
      // Once one entry fails, ok stays false and later entries are pushed unread; the check after
      // the sections then drops the whole record.
      ok = ok && Text(d, "diff_version", diff.diffVersion) && Text(d, "diff_package_md5", diff.diffPackageMd5) &&
           Text(d, "diff_package_size", diff.diffPackageSize) &&
           Text(d, "diff_package_uncompress_size", diff.diffPackageUncompressSize) &&
           Text(d, "diff_package_url", diff.diffPackageUrl) &&
           Text(d, "diff_package_url_backup", diff.diffPackageUrlBackup);
      read.diffPackages.push_back(diff);
    }
  }
  if (ok && data.isMember("launcher_info")) {
    const Json::Value& l = data["launcher_info"];
    std::string url, backup;
    ok = Text(l, "launcher_version", read.launcherVersion) && Text(l, "launcher_md5", read.launcherMd5) &&
         Text(l, "launcher_url", url) && Text(l, "launcher_url_backup", backup) &&
         Text(l, "launcher_size", read.launcherSize);
    read.launcherUrls = {url, backup};
  }
  if (!ok) {
    // A value of the wrong kind: unreadable, as an answer that is no JSON.
    codePresent = false;
    return false;
  }
  info = read;
  return true;
}

int64_t ParseSizeText(const std::string& text, bool* ok) {
  if (ok != nullptr) *ok = true;
  if (text.empty()) return 0;
  char* end = nullptr;
  // strtoll sets errno on overflow but doesn't clear it on success, so a leftover ERANGE would
  // fail a good number.
  errno = 0;
  const long long value = strtoll(text.c_str(), &end, 10);
  // The whole text must be a number: "123" gives 123, while "12MB" and "abc" give 0 with ok false.
  // Only the empty text is 0 with ok true.
  if (end == text.c_str() || *end != '\0' || errno == ERANGE) {
    if (ok != nullptr) *ok = false;
    return 0;
  }
  return value;
}
