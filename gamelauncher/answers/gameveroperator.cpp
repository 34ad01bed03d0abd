// Reading the repair list into the files to compare, confined to the game folder.
#include "gamelauncher/answers/gameveroperator.h"

#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <sstream>

#include "foundation/logger.h"
#include "foundation/utils.h"
#include "platform/jsonread.h"

std::shared_ptr<CGameVerOperator> CGameVerOperator::GetInstance() {
  static std::mutex creation;
  static std::shared_ptr<CGameVerOperator> instance;
  std::lock_guard<std::mutex> lock(creation);
  if (!instance) instance = std::make_shared<CGameVerOperator>();
  return instance;
}

void CGameVerOperator::SetConfig(GameVerConfig config) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_gameDir = std::move(config.gameDir);
  if (m_gameDir.empty() || m_gameDir.back() != '/') m_gameDir += '/';
  m_fileUrl = std::move(config.fileUrl);
  m_fileUrlBackup = std::move(config.fileUrlBackup);
}

bool CGameVerOperator::NoLinkBelow(const std::string& gameDir, const std::string& relative,
                                   std::unordered_set<std::string>* knownFolders) {
  std::string path = gameDir;
  if (path.empty() || path.back() != '/') path += '/';
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t slash = relative.find('/', start);
    const size_t end = slash == std::string::npos ? relative.size() : slash;
    path += relative.substr(start, end - start);
    const bool folder = slash != std::string::npos;
    if (!folder || knownFolders == nullptr || knownFolders->count(path) == 0) {
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0) return true;  // nothing below a missing part
      if (S_ISLNK(st.st_mode)) return false;
      if (folder && knownFolders != nullptr && S_ISDIR(st.st_mode)) knownFolders->insert(path);
    }
    if (!folder) break;
    path += '/';
    start = slash + 1;
  }
  return true;
}

bool CGameVerOperator::ConfineRepairFile(const std::string& gameDir, std::string& file, std::string& reason,
                                         std::unordered_set<std::string>* knownFolders) {
  for (char& c : file) {
    if (c == '\\') c = '/';
  }
  if (file.empty()) {
    reason = "empty";
    return false;
  }
  if (file.find('\0') != std::string::npos) {
    reason = "NUL";
    return false;
  }
  if (file[0] == '/') {
    reason = "absolute or UNC";
    return false;
  }
  if (file.size() >= 2 && file[1] == ':' &&
      ((file[0] >= 'A' && file[0] <= 'Z') || (file[0] >= 'a' && file[0] <= 'z'))) {
    reason = "drive";
    return false;
  }
  size_t start = 0;
  while (true) {
    const size_t slash = file.find('/', start);
    const std::string part = file.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "." || part == "..") {
      reason = "dot part";
      return false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!NoLinkBelow(gameDir, file, knownFolders)) {
    reason = "symbolic link";
    return false;
  }
  return true;
}

bool CGameVerOperator::ReadVersionFiles(std::wstring path, std::vector<VersionFileInfo>& files, int64_t& totalSize,
                                        std::string& gameVersion) {
  files.clear();
  totalSize = 0;
  std::string gameDir, fileUrl, fileUrlBackup;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    gameDir = m_gameDir;
    fileUrl = m_fileUrl;
    fileUrlBackup = m_fileUrlBackup;
  }
  // A regular file only: a FIFO put in the list's place must not hold the scan.
  const int fd = OpenRegularFileForReading(UnicodeToUtf8(path));
  if (fd < 0) return false;
  std::string joined;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The lines are joined without their line breaks.
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] != '\n') joined += buffer[i];
    }
  }
  close(fd);
  if (got < 0) return false;

  Json::Value root;
  std::string error;
  if (!ReadJsonText(joined, root, &error)) {
    VLOGA("repair list unreadable: " + error);
    return false;
  }
  try {
    gameVersion = root["game_version"].asString();
    const Json::Value& list = root["version_files"];
    if (list.isNull() || ((list.isArray() || list.isObject()) && list.empty())) return false;
    if (!list.isArray() && !list.isObject()) return true;
    std::vector<VersionFileInfo> read;
    read.reserve(list.size());
    std::unordered_set<std::string> knownFolders;
    int64_t total = 0;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      const Json::Value& entry = list[i];
      VersionFileInfo info;
      info.file = entry["file"].asString();
      info.md5 = entry["md5"].asString();
      info.size = entry["size"].asInt64();
      info.timestamp = entry["timestamp"].asInt64();
      const std::string listed = info.file;
      std::string reason;
      if (!ConfineRepairFile(gameDir, info.file, reason, &knownFolders)) {
        VLOGA("repair list entry refused (" + reason + "): " + listed);
        continue;
      }
      info.localPath = gameDir + info.file;
      info.url = fileUrl + "/" + info.file;
      // No backup base: no backup URL, so the primary's own error stands.
      if (!fileUrlBackup.empty()) info.backupUrl = fileUrlBackup + "/" + info.file;
      if (__builtin_add_overflow(total, info.size, &total)) total = INT64_MAX;
      read.push_back(std::move(info));
    }
    files = std::move(read);
    totalSize = total;
    return true;
  } catch (const std::exception& e) {
    VLOGA(std::string("repair list unreadable: ") + e.what());
    files.clear();
    totalSize = 0;
    return false;
  }
}
