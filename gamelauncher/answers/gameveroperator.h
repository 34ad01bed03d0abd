// The repair list "version_files.json" of the installed game version: where
// each listed file lies below the game folder and where it is downloaded from.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

// One game file of the repair list.
struct VersionFileInfo {
  std::string localPath;  // game folder + file
  int64_t size = 0;
  std::string md5;   // as listed
  std::string file;  // "/" separated, below the game folder
  std::string url;
  std::string backupUrl;  // "" when the list has no backup base
  int64_t timestamp = 0;
};

struct GameVerConfig {
  std::string gameDir;  // the game folder (UTF-8)
  std::string fileUrl;  // base URL of the game files
  std::string fileUrlBackup;
};

class CGameVerOperator {
 public:
  static std::shared_ptr<CGameVerOperator> GetInstance();

  void SetConfig(GameVerConfig config);
  // Reads the list at path. Entries whose "file" could reach outside the game
  // folder (empty, absolute, a drive or UNC start, NUL, a "." or ".." part, or
  // an existing symbolic link below the folder) are logged and left out.
  // False when the file cannot be read or is not a list of entries. The list
  // is read as a stream that keeps only the entries (a large game's list is
  // tens of MB), taking exactly the texts the program's relaxed JSON read takes.
  bool ReadVersionFiles(std::wstring path, std::vector<VersionFileInfo>& files, int64_t& totalSize,
                        std::string& gameVersion);

  // "file" with "\" read as "/", checked as above; false with the reason when refused.
  // knownFolders (optional) holds folders below gameDir already found to be
  // real folders, so a long list looks at each folder once.
  static bool ConfineRepairFile(const std::string& gameDir, std::string& file, std::string& reason,
                                std::unordered_set<std::string>* knownFolders = nullptr);
  // True when no existing part of relative path below gameDir is a symbolic link.
  static bool NoLinkBelow(const std::string& gameDir, const std::string& relative,
                          std::unordered_set<std::string>* knownFolders = nullptr);

 private:
  std::mutex m_lock;
  std::string m_gameDir;  // ends with "/"
  std::string m_fileUrl;
  std::string m_fileUrlBackup;
};
