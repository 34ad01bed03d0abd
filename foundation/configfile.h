// INI settings store over one UTF-8 file ("default.conf", the game-version file,
// deploy.conf). Users keep a store as a short-lived local object: it reads the
// file when made; a store that changed something merges its changed keys into
// the file as it stands at destruction, so other stores' keys survive.
//
// Names, keys and values are byte strings ordered byte-wise (unsigned); the
// store converts nothing. One instance belongs to one thread.
#pragma once

#include <map>
#include <set>
#include <string>

class CConfigFile {
 public:
  using KeyMap = std::map<std::string, std::string>;

  // The settings file <Documents>/varnelmtolvane/default.conf, created empty (0600) when missing.
  CConfigFile();
  // The given file, never created; an empty path means the settings file (its folder is created).
  explicit CConfigFile(const std::wstring& path);
  // Saves when modified (merge-on-save), then frees everything.
  ~CConfigFile();
  CConfigFile(const CConfigFile&) = delete;
  CConfigFile& operator=(const CConfigFile&) = delete;

  // The section's key map; a missing section is created empty. Direct edits are not recorded as changes.
  KeyMap& GetSection(const std::string& section);
  // A copy of the value; a missing section or key is created with an empty value.
  std::string GetValue(const std::string& section, const std::string& key);
  // Records the change when the value differs. Refuses CR, LF or NUL anywhere
  // (they would break the line format): logs, keeps the old value, returns false.
  bool SetValue(const std::string& section, const std::string& key, const std::string& value);

  // Reads the file into the store; false when it could not be opened or read.
  bool LoadFile(const std::string& path);
  // Writes the whole store atomically; false (logged) when the write failed and the old file stays.
  bool WriteFile(const std::string& path);
  // The merge-on-save; an empty path means the store's own. False when a write failed.
  bool Save(const std::string& path);
  void Clear();

  // True when the constructor's read succeeded.
  bool IsLoaded() const { return m_loaded; }
  const std::string& Path() const { return m_path; }
  const std::map<std::string, KeyMap>& Sections() const { return m_sections; }

  // Settings-file accessors (values are UTF-8 text).
  bool SetGameSavePath(const std::string& value);
  std::string GetLowStorage();
  std::string GetAutoStart();
  bool SetAutoStart(const std::string& value);
  std::string GetStartAfterGame();
  bool SetStartAfterGame(const std::string& value);
  std::string GetCloseType();
  bool SetCloseType(const std::string& value);
  std::string GetSpeedLimit();
  bool SetSpeedLimit(const std::string& value);
  std::string GetUserUrl();
  bool SetUserUrl(const std::string& value);
  std::string GetPrivacyUrl();
  bool SetPrivacyUrl(const std::string& value);
  std::string GetLanguage();
  bool SetLanguage(const std::string& value);
  std::string GetVcRedistSwitch();
  std::string GetVcRedistVersion1();
  std::string GetVcRedistVersion2();
  std::string GetVcRedistVersion3();
  std::string GetVcRedistVersion4();
  std::string GetVcRedistDownloadUrl();
  std::string GetVcRedistFlag();
  std::string GetNetTryData();
  bool SetNetTryData(const std::string& value);
  // SlentSwitch and FirstPopFeatureDonwDlg are kept as given (they name stored keys).
  std::string GetSlentSwitch();
  bool SetSlentSwitch(const std::string& value);
  std::string GetAutoDownPath();
  bool SetAutoDownPath(const std::string& value);
  std::string GetEnableAutoDown();
  bool SetEnableAutoDown(const std::string& value);
  std::string GetReserveGameSwitch();
  bool SetReserveGameSwitch(const std::string& value);
  std::string GetFirstPopFeatureDonwDlg();
  bool SetFirstPopFeatureDonwDlg(const std::string& value);
  std::string GetGameLogSwitch();
  std::string GetGameLogPath();

  // <Documents>/varnelmtolvane/default.conf (the folder is created when missing).
  static std::string SettingsFilePath();

 private:
  struct Fresh {};
  explicit CConfigFile(Fresh) {}
  void MergeInto(CConfigFile& fresh);

  std::map<std::string, KeyMap> m_sections;
  KeyMap* m_current = nullptr;
  std::string m_path;
  bool m_keyBeforeSection = false;
  bool m_modified = false;
  bool m_loaded = false;
  std::map<std::string, std::set<std::string>> m_changed;
};
