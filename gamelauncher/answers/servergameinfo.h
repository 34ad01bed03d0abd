// The version service's answer: the current game and launcher versions, the
// full package, the differential packages and the repair locations.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

// One differential package: updates an installed diffVersion to the current one.
struct DiffPackageInfo {
  std::string diffVersion;
  std::string diffPackageMd5;
  std::string diffPackageSize;
  std::string diffPackageUncompressSize;
  std::string diffPackageUrl;
  std::string diffPackageUrlBackup;
};

// Texts as the answer gives them (numbers as their decimal text); a missing key is "".
struct ServerGameInfo {
  std::string gameId;
  std::string gameVersion;
  std::string gameName;
  std::string packageMd5;
  std::string packageSize;
  std::string packageUncompressSize;
  std::string packageUrl;
  std::string packageUrlBackup;
  std::string gameExe;
  std::string configUrl;
  std::string configUrlBackup;
  std::string gameFileUrl;
  std::string gameFileUrlBackup;
  std::string launcherVersion;
  std::string launcherMd5;
  // url then backup, both kept (also when empty) when "launcher_info" is present.
  std::vector<std::string> launcherUrls;
  std::string launcherSize;
  std::vector<DiffPackageInfo> diffPackages;

  void Clear() { *this = ServerGameInfo(); }
};

// Reads a version answer into info. codePresent: "code" was there (and read);
// message: the answer's "message" when the code is not 0; noData: code 0 without
// "data". True only for code 0 with data. A body that is not JSON, a "code" that
// is not an integer, or a text field holding an array or object is unreadable
// (false, codePresent false).
bool ReadPkgVerCheckReply(const std::string& body, ServerGameInfo& info, bool& codePresent, std::string& message,
                          Json::Value& root, bool& noData);

// The largest byte count taken from outside: the pipeline keeps sizes in
// doubles, which hold every integer up to 2^53 exactly, so a size converts to
// double and back without loss or undefined behaviour.
constexpr int64_t kMaxSizeValue = int64_t(1) << 53;

// A byte count given as decimal digits only, at most kMaxSizeValue. "" reads
// as 0 (ok true); anything else (a sign, a blank, a NUL, a larger number)
// reads as 0 with ok false.
int64_t ParseSizeText(const std::string& text, bool* ok = nullptr);
