// The launcher's process-wide settings object: every value of "default.conf",
// the installed game version and DLC list (game-version file), the cloud
// configuration's runtime-redistributable and game-log values; the game-log
// folder; the extraction record file.
//
// Threads: the UI thread, the pipeline workers and the detached cloud and
// network-check threads all use it. Texts and lists are copied in and out under
// one leaf mutex that is never held across I/O or while taking another lock;
// integers are atomic. Lock order: VcRedistMutex -> GameLogMutex -> leaf.
// Saves take one snapshot, then write. Values reach the files only through the
// explicit saves.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/packagerecord.h"

class CConfigFile;

// Integer settings: "" gives the default, anything else reads like strtol
// (blanks, sign, digits up to the first other byte; none gives 0), clamped to int32.
int ParseIntOrDefault(const std::string& text, int defaultValue);
// The text, or the default when the text is empty.
std::string StringOrDefault(const std::string& text, const std::string& defaultValue);

// True when this game's number ("6828") is in the build's list of games that keep
// their logs in the game folder's LocalPersistentData/ folder.
bool IsListedProjectNumber();

// Texts are copied under the leaf mutex.
#define VARNEL_RUNTIME_TEXT(Type, Name)           \
 public:                                          \
  Type Name() const {                             \
    std::lock_guard<std::mutex> leaf(m_leaf);     \
    return m_##Name;                              \
  }                                               \
  void Set##Name(const Type& value) {             \
    std::lock_guard<std::mutex> leaf(m_leaf);     \
    m_##Name = value;                             \
  }                                               \
                                                  \
 private:                                         \
  Type m_##Name

#define VARNEL_RUNTIME_INT(Name, Default)                   \
 public:                                                    \
  int Name() const { return m_##Name.load(); }              \
  void Set##Name(int value) { m_##Name.store(value); }      \
                                                            \
 private:                                                   \
  std::atomic<int> m_##Name { Default }

class CGameCilentRuntime {
 public:
  using DlcEntry = std::pair<std::string, std::string>;  // version, product id (UTF-8)

  // The process's one object, created and loaded on first use; never destroyed,
  // so detached threads can never see it freed.
  static CGameCilentRuntime* GetInstance();

  // Defaults, then LoadConfig. Tests make their own instances.
  CGameCilentRuntime();
  CGameCilentRuntime(const CGameCilentRuntime&) = delete;
  CGameCilentRuntime& operator=(const CGameCilentRuntime&) = delete;

  // Every member from "default.conf" and the game-version file of the game folder.
  void LoadConfig();
  // GAME, DOWNLOAD, BGIMAGE, GAMECONFIG, SETTING, NET_TRY, FEATURE_DOWN and the
  // game-version file; never VC_REDIST or GAME_LOG.
  void SaveConfig();
  // FEATURE_DOWN into the given store, or through a store of its own (saved at once).
  void SaveFeatureDownConfig(CConfigFile* store = nullptr);
  // VC_REDIST and GAME_LOG. The cloud configuration calls it holding VcRedistMutex.
  void SaveCloudSwitchConfig();

  // Folder of the game's own log files (ends with "/" unless it is the fallback).
  std::wstring GetGameLogPath();
  // Assigns GameLogPath under GameLogMutex.
  void SetGameLogPath(const std::string& path);
  std::string GameLogPath() const;

  std::mutex& VcRedistMutex() { return m_vcRedistMutex; }
  std::mutex& GameLogMutex() { return m_gameLogMutex; }

  // The game-version file: version from GAME gameversion, DLC list from COUNT
  // DLCNUM and the DLC<n> sections (the list is emptied first; DLCNUM capped at 1024).
  void ReadGameVersionIni(std::wstring& gameVersion, const std::wstring& path);
  // Writes the version and the DLC list; nothing when the version is empty.
  void WriteGameVersionIni(const std::wstring& path, const std::wstring& gameVersion);
  // <game folder>[/]varnelmtolvane_config.ini
  static std::wstring GameVersionIniPath(const std::wstring& gameFolder);

  // Empties records and appends one per good line; damaged lines are skipped and logged.
  static int ReadPackageRecords(const std::wstring& path, std::vector<PackageRecord>& records);
  // Rewrites the file atomically; the number of records, or -1 when it could not be written (old file kept).
  static int WritePackageRecords(const std::wstring& path, std::vector<PackageRecord> records);

  // Settings; getters are named as the members, setters Set + member.
  VARNEL_RUNTIME_TEXT(std::wstring, GameSavePath);
  VARNEL_RUNTIME_TEXT(std::wstring, GameVersion);
  VARNEL_RUNTIME_TEXT(std::wstring, DownloadSpeed);
  VARNEL_RUNTIME_TEXT(std::wstring, BgImagePath);
  VARNEL_RUNTIME_TEXT(std::wstring, GamePackagePath);
  VARNEL_RUNTIME_TEXT(std::wstring, GamePackageMd5);
  VARNEL_RUNTIME_TEXT(std::wstring, ReOs);
  VARNEL_RUNTIME_TEXT(std::wstring, ReCpu);
  VARNEL_RUNTIME_TEXT(std::wstring, ReMemory);
  VARNEL_RUNTIME_TEXT(std::wstring, ReDisplayCard);
  VARNEL_RUNTIME_TEXT(std::wstring, ReDirectx);
  VARNEL_RUNTIME_TEXT(std::wstring, ReStorage);
  VARNEL_RUNTIME_TEXT(std::wstring, LowOs);
  VARNEL_RUNTIME_TEXT(std::wstring, LowCpu);
  VARNEL_RUNTIME_TEXT(std::wstring, LowMemory);
  VARNEL_RUNTIME_TEXT(std::wstring, LowDisplayCard);
  VARNEL_RUNTIME_TEXT(std::wstring, LowDirectx);
  VARNEL_RUNTIME_TEXT(std::wstring, LowStorage);
  VARNEL_RUNTIME_TEXT(std::wstring, AutoStart);
  VARNEL_RUNTIME_TEXT(std::wstring, StartAfterGame);
  VARNEL_RUNTIME_TEXT(std::wstring, CloseType);
  VARNEL_RUNTIME_TEXT(std::wstring, SpeedLimit);
  VARNEL_RUNTIME_TEXT(std::wstring, UserUrl);
  VARNEL_RUNTIME_TEXT(std::wstring, PrivacyUrl);
  VARNEL_RUNTIME_TEXT(std::wstring, LanguageId);
  VARNEL_RUNTIME_TEXT(std::vector<DlcEntry>, DlcList);
  VARNEL_RUNTIME_INT(VcRedistSwitch, 1);
  VARNEL_RUNTIME_INT(VcRedistVersion1, 14);
  VARNEL_RUNTIME_INT(VcRedistVersion2, 40);
  VARNEL_RUNTIME_INT(VcRedistVersion3, 33810);
  VARNEL_RUNTIME_INT(VcRedistVersion4, 0);
  VARNEL_RUNTIME_TEXT(std::wstring, VcRedistDownloadUrl);
  VARNEL_RUNTIME_INT(VcRedistFlag, 1);
  VARNEL_RUNTIME_INT(GameLogSwitch, 0);
  // Stored compact by its writer: the settings file takes no line breaks.
  VARNEL_RUNTIME_TEXT(std::string, NetTryData);
  VARNEL_RUNTIME_INT(SlentSwitch, 0);
  VARNEL_RUNTIME_INT(EnableAutoDown, 1);
  VARNEL_RUNTIME_INT(ReserveGameSwitch, 0);
  VARNEL_RUNTIME_TEXT(std::string, AutoDownPath);
  VARNEL_RUNTIME_INT(FirstPopFeatureDonwDlg, 1);

 public:
  bool GameDownloadable() const { return m_gameDownloadable.load(); }
  void SetGameDownloadable(bool value) { m_gameDownloadable.store(value); }

 private:
  struct Snapshot;
  Snapshot TakeSnapshot() const;
  void SetFeatureDownKeys(CConfigFile& store) const;

  mutable std::mutex m_leaf;
  std::mutex m_vcRedistMutex;
  mutable std::mutex m_gameLogMutex;
  std::string m_gameLogPath;  // guarded by m_gameLogMutex
  std::atomic<bool> m_gameDownloadable{true};
  std::once_flag m_fallbackOnce;
  std::wstring m_fallbackLogFolder;
};

#undef VARNEL_RUNTIME_TEXT
#undef VARNEL_RUNTIME_INT
