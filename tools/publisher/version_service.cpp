// The stand-in publisher's version service (see version_service.h).
#include "tools/publisher/version_service.h"

#include <cctype>

namespace publisher {

namespace {

// Turns a scenario and the manifest into the JSON that a version request is answered with.
// VersionAnswer fills in the game package, the repair addresses, the update packages and the
// launcher in turn, looking packages up through PackageOf, and applies the scenario's overrides
// after the normal values so that they win. The scenario's merge patch comes last, over the
// finished answer. HostSwitchAnswer is independent of this and supplies a canned reply when a host
// is switched to misbehave.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// An unknown path yields a static default entry instead of failing. A found entry is a reference
// into m, so m must outlive its use.
const PackageEntry& PackageOf(const Manifest& m, const std::string& path) {
  static const PackageEntry none;
  const auto it = m.packages.find(path);
  return it == m.packages.end() ? none : it->second;
}

}  // namespace

Json::Value VersionAnswer(const Scenario& s, const Manifest& m, const VersionServiceUrls& urls) {
  // Used for the digests of the full and diff packages; the override's digest and the installer's
  // are sent as they stand.
  auto md5 = [&](const std::string& value) { return s.md5Upper ? Upper(value) : value; };
  const std::string& v = s.gameVersion;
  Json::Value data(Json::objectValue);
  data["game_id"] = "6828";
  data["game_name"] = "Sablethorn";
  data["game_version"] = v;

  Json::Value package(Json::objectValue);
  const PackageEntry& full = PackageOf(m, FullPackagePath(v));
  package["package_md5"] = md5(full.md5);
  package["package_size"] = Json::Int64(full.size);
  package["package_uncompress_size"] = Json::Int64(full.uncompressedSize);
  package["package_url"] = urls.cdn + "/" + FullPackagePath(v);
  package["package_url_backup"] = urls.mirror + "/" + FullPackagePath(v);
  package["game_exe"] = s.emptyGameExe ? "" : "Sablethorn";
  // A size of 0 or more turns the override on, so 0 counts and the default -1 does not. The path
  // is joined straight to the base and needs its own leading "/". The uncompressed size stays that
  // of the normal package.
  if (s.overrideSize >= 0) {
    package["package_md5"] = s.overrideMd5;
    package["package_size"] = Json::Int64(s.overrideSize);
    package["package_url"] = urls.cdn + s.overridePath;
    package["package_url_backup"] = urls.mirror + s.overridePath;
  }
  // Comes after the override so that it blanks an overriding digest too.
  if (s.emptyPackageMd5) package["package_md5"] = "";
  data["game_package"] = package;

  // Only the list moves to the hostile folder, as in "/repair-hostile/1.1.0/version_files.json";
  // the file bases below are the same for both kinds.
  const std::string repairFolder = s.repair == "hostile" ? "/repair-hostile/" : "/repair/";
  data["game_repair_config"]["config_url"] = urls.cdn + repairFolder + v + "/version_files.json";
  data["game_repair_config"]["config_url_backup"] = urls.mirror + repairFolder + v + "/version_files.json";
  data["game_repair_config"]["game_file_url"] = urls.cdn + "/files/" + v;
  data["game_repair_config"]["game_file_url_backup"] = urls.mirror + "/files/" + v;
  // A list path replaces all four addresses together, so an empty repairFilesPath leaves the bare
  // host bases as the file addresses.
  if (!s.repairListPath.empty()) {
    data["game_repair_config"]["config_url"] = urls.cdn + s.repairListPath;
    data["game_repair_config"]["config_url_backup"] = urls.mirror + s.repairListPath;
    data["game_repair_config"]["game_file_url"] = urls.cdn + s.repairFilesPath;
    data["game_repair_config"]["game_file_url_backup"] = urls.mirror + s.repairFilesPath;
  }

  // Set explicitly so that a version without updates still sends an empty array and not a missing
  // member.
  data["diff_packages"] = Json::Value(Json::arrayValue);
  if (v == "1.1.0") {
    // An update from a version nobody has, whose file does not exist, comes first.
    Json::Value missing(Json::objectValue);
    missing["diff_version"] = "0.9.0";
    missing["diff_package_md5"] = md5(std::string(32, '0'));
    missing["diff_package_size"] = 0;
    missing["diff_package_uncompress_size"] = 0;
    missing["diff_package_url"] = urls.cdn + "/game/diff/Sablethorn_0.9.0_1.1.0_diff.7z";
    missing["diff_package_url_backup"] = urls.mirror + "/game/diff/Sablethorn_0.9.0_1.1.0_diff.7z";
    data["diff_packages"].append(missing);
    if (s.diff != "none") {
      // "sdk" asks for one package; any other value except "none" takes the other.
      const std::string path = DiffPackagePath(s.diff == "sdk");
      const PackageEntry& diff = PackageOf(m, path);
      Json::Value entry(Json::objectValue);
      entry["diff_version"] = "1.0.0";
      entry["diff_package_md5"] = s.emptyPackageMd5 ? "" : md5(diff.md5);
      entry["diff_package_size"] = Json::Int64(diff.size);
      entry["diff_package_uncompress_size"] = Json::Int64(diff.uncompressedSize);
      entry["diff_package_url"] = urls.cdn + "/" + path;
      entry["diff_package_url_backup"] = urls.mirror + "/" + path;
      data["diff_packages"].append(entry);
    }
  }

  Json::Value launcher(Json::objectValue);
  const bool update = s.launcher != "none";
  launcher["launcher_version"] = update ? "1.7.0.0" : "1.6.0.0";
  launcher["launcher_md5"] = s.launcher == "no-md5" ? "" : m.installerMd5;
  const std::string good = "/" + InstallerPath(false), tampered = "/" + InstallerPath(true);
  // "tampered-first" spoils only the main address and leaves the mirror good; "tampered-both"
  // spoils the two. The digest and size sent stay the manifest's installer values in either case.
  launcher["launcher_url"] =
      urls.cdn + (s.launcher == "tampered-first" || s.launcher == "tampered-both" ? tampered : good);
  launcher["launcher_url_backup"] = urls.mirror + (s.launcher == "tampered-both" ? tampered : good);
  launcher["launcher_size"] = Json::Int64(m.installerSize);
  data["launcher_info"] = launcher;

  Json::Value answer(Json::objectValue);
  answer["code"] = 0;
  answer["message"] = "success";
  answer["data"] = data;
  // The patch covers the whole answer, "code" and "message" included:
  // {"data":{"game_package":null}} removes the package. A null patch has to be skipped, since
  // merging null would replace the answer itself.
  return s.versionMerge.isNull() ? answer : MergePatch(answer, s.versionMerge);
}

// A status outranks a body switch: status 503 with body "not-json" gives
// {"code":503,"message":"switched"}. When the result is false because no known body switch is set,
// status has become 200 and body is untouched.
bool HostSwitchAnswer(const HostSwitch& host, int& status, std::string& body) {
  if (host.status != 0) {
    status = host.status;
    body = "{\"code\":" + std::to_string(host.status) + ",\"message\":\"switched\"}";
    return true;
  }
  status = 200;
  if (host.body == "not-json") {
    body = "<html><body>not json</body></html>";
  } else if (host.body == "code-1001") {
    body = "{\"code\":1001,\"message\":\"maintenance\"}";
  } else if (host.body == "code-0") {
    body = "{\"code\":0}";
  } else {
    return false;
  }
  return true;
}

}  // namespace publisher
