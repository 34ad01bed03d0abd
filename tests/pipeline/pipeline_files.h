// Small readers of what the launcher left on disk, shared by the pipeline
// cases: digests, modes, the files outside the game folder, the firewall
// rule store.
#pragma once

#include <json/json.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "platform/firewall.h"
#include "tests/support/temp_home.h"

namespace pipelinetest {

inline std::string Md5Of(const std::string& bytes) {
  std::string hex;
  Md5Hex(bytes, hex);
  return hex;
}

// Permission bits of path itself (a link is not followed); 0 when missing.
inline uint32_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Every file in the test's temporary tree outside the game folder and the
// launcher's own folders, with its bytes.
inline std::map<std::string, std::string> FilesOutsideTheGame(const std::string& gameDir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  const std::string root = testsupport::TempRoot();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string path = it->path().string();
    bool skip = path.rfind(gameDir, 0) == 0 || path + "/" == gameDir;
    for (const char* own : {"/home", "/config", "/data", "/runtime", "/cache", "/state"}) {
      skip = skip || path.rfind(root + own, 0) == 0;
    }
    if (skip) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_directory() || it->is_symlink()) files[path] = testsupport::ReadFile(path);
  }
  return files;
}

struct StoredRule {
  std::string name, program;
  int direction;
  bool operator==(const StoredRule& o) const {
    return name == o.name && program == o.program && direction == o.direction;
  }
};

// The firewall rule store's rules; none when it is missing or unreadable.
inline std::vector<StoredRule> StoredRules() {
  Json::Value doc;
  std::string errors;
  std::istringstream in(testsupport::ReadFile(platform::INetFwPolicy2::StorePath()));
  std::vector<StoredRule> rules;
  if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errors)) return rules;
  for (const Json::Value& r : doc["rules"]) {
    rules.push_back({r["name"].asString(), r["applicationName"].asString(), r["direction"].asInt()});
  }
  return rules;
}

}  // namespace pipelinetest
