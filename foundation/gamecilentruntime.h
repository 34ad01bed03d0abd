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

// Every setting the settings file keeps, once; the accessors, the load, the
// snapshot and the saves are all made from this list.
//   X(kind, type, Name, section, key, default, save)
//   kind     TEXT (copied in and out under the leaf mutex) or INT (atomic)
//   type     std::wstring (UTF-8 in the file), std::string (stored as is) or int
//   default  what an empty or missing key loads as (an expression of
//            gamecilentruntime.cpp, where the list is expanded)
//   save     Full (SaveConfig), FeatureDown (SaveConfig and SaveFeatureDownConfig)
//            or Cloud (SaveCloudSwitchConfig only)
// Names and keys are kept as given (SlentSwitch, FirstPopFeatureDonwDlg): other
// versions read the same file.
#define VARNEL_RUNTIME_SETTINGS(X)                                                                             \
  X(TEXT, std::wstring, GameSavePath, "GAME", "gamesavepath", "", Full)                                        \
  X(TEXT, std::wstring, DownloadSpeed, "DOWNLOAD", "speed", "", Full)                                          \
  X(TEXT, std::wstring, BgImagePath, "BGIMAGE", "imagepath", "", Full)                                         \
  X(TEXT, std::wstring, GamePackagePath, "GAME", "gamepackagepath", "", Full)                                  \
  X(TEXT, std::wstring, GamePackageMd5, "GAME", "gamepackagemd5", "", Full)                                    \
  X(TEXT, std::wstring, ReOs, "GAMECONFIG", "re_os", "", Full)                                                 \
  X(TEXT, std::wstring, ReCpu, "GAMECONFIG", "re_cpu", "", Full)                                               \
  X(TEXT, std::wstring, ReMemory, "GAMECONFIG", "re_memory", "", Full)                                         \
  X(TEXT, std::wstring, ReDisplayCard, "GAMECONFIG", "re_display_card", "", Full)                              \
  X(TEXT, std::wstring, ReDirectx, "GAMECONFIG", "re_directx", "", Full)                                       \
  X(TEXT, std::wstring, ReStorage, "GAMECONFIG", "re_storage", "", Full)                                       \
  X(TEXT, std::wstring, LowOs, "GAMECONFIG", "low_os", "", Full)                                               \
  X(TEXT, std::wstring, LowCpu, "GAMECONFIG", "low_cpu", "", Full)                                             \
  X(TEXT, std::wstring, LowMemory, "GAMECONFIG", "low_memory", "", Full)                                       \
  X(TEXT, std::wstring, LowDisplayCard, "GAMECONFIG", "low_display_card", "", Full)                            \
  X(TEXT, std::wstring, LowDirectx, "GAMECONFIG", "low_directx", "", Full)                                     \
  X(TEXT, std::wstring, LowStorage, "GAMECONFIG", "low_storage", "", Full)                                     \
  X(TEXT, std::wstring, AutoStart, "SETTING", "auto_start", "", Full)                                          \
  X(TEXT, std::wstring, StartAfterGame, "SETTING", "start_after_game", "", Full)                               \
  X(TEXT, std::wstring, CloseType, "SETTING", "close_type", "", Full)                                          \
  X(TEXT, std::wstring, SpeedLimit, "SETTING", "speed_limit", "", Full)                                        \
  X(TEXT, std::wstring, UserUrl, "SETTING", "user_url", "", Full)                                              \
  X(TEXT, std::wstring, PrivacyUrl, "SETTING", "privacy_url", "", Full)                                        \
  X(TEXT, std::wstring, LanguageId, "SETTING", "language", "", Full)                                           \
  /* Stored compact by its writer: the settings file takes no line breaks. */                                  \
  X(TEXT, std::string, NetTryData, "NET_TRY", "NetTryData", "", Full)                                          \
  X(INT, int, SlentSwitch, "NET_TRY", "SlentSwitch", 0, Full)                                                  \
  X(TEXT, std::string, AutoDownPath, "FEATURE_DOWN", "AutoDownPath", DefaultAutoDownPath(), FeatureDown)       \
  X(INT, int, EnableAutoDown, "FEATURE_DOWN", "EnableAutoDown", 1, FeatureDown)                                \
  X(INT, int, ReserveGameSwitch, "FEATURE_DOWN", "ReserveGameSwitch", 0, FeatureDown)                          \
  X(INT, int, FirstPopFeatureDonwDlg, "FEATURE_DOWN", "FirstPopFeatureDonwDlg", 1, FeatureDown)                \
  X(INT, int, VcRedistSwitch, "VC_REDIST", "switch", 1, Cloud)                                                 \
  X(INT, int, VcRedistVersion1, "VC_REDIST", "version1", 14, Cloud)                                            \
  X(INT, int, VcRedistVersion2, "VC_REDIST", "version2", 40, Cloud)                                            \
  X(INT, int, VcRedistVersion3, "VC_REDIST", "version3", 33810, Cloud)                                         \
  X(INT, int, VcRedistVersion4, "VC_REDIST", "version4", 0, Cloud)                                             \
  X(TEXT, std::wstring, VcRedistDownloadUrl, "VC_REDIST", "download_url", VARNEL_VC_REDIST_DEFAULT_URL, Cloud) \
  X(INT, int, VcRedistFlag, "VC_REDIST", "flag", 1, Cloud)                                                     \
  X(INT, int, GameLogSwitch, "GAME_LOG", "switch", 0, Cloud)

// Texts are copied under the leaf mutex.
#define VARNEL_RUNTIME_TEXT(Type, Name, Default) \
 public:                                         \
  Type Name() const {                            \
    std::lock_guard<std::mutex> leaf(m_leaf);    \
    return m_##Name;                             \
  }                                              \
  void Set##Name(const Type& value) {            \
    std::lock_guard<std::mutex> leaf(m_leaf);    \
    m_##Name = value;                            \
  }                                              \
                                                 \
 private:                                        \
  Type m_##Name

#define VARNEL_RUNTIME_INT(Type, Name, Default)         \
 public:                                                \
  Type Name() const { return m_##Name.load(); }         \
  void Set##Name(Type value) { m_##Name.store(value); } \
                                                        \
 private:                                               \
  std::atomic<Type> m_##Name { Default }

#define VARNEL_RUNTIME_ACCESSORS(kind, Type, Name, section, key, Default, save) \
  VARNEL_RUNTIME_##kind(Type, Name, Default);

// "Cilent" is kept as given: callers and stored settings know the class by it.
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
  VARNEL_RUNTIME_SETTINGS(VARNEL_RUNTIME_ACCESSORS)
  // From the game-version file, not the settings file.
  VARNEL_RUNTIME_TEXT(std::wstring, GameVersion, );
  VARNEL_RUNTIME_TEXT(std::vector<DlcEntry>, DlcList, );

 public:
  bool GameDownloadable() const { return m_gameDownloadable.load(); }
  void SetGameDownloadable(bool value) { m_gameDownloadable.store(value); }

 private:
  enum class Save { Full, FeatureDown, Cloud };
  struct Snapshot;
  Snapshot TakeSnapshot() const;
  // The keys of one save, from the snapshot.
  static void WriteKeys(CConfigFile& store, Save save, const Snapshot& snapshot);

  mutable std::mutex m_leaf;
  std::mutex m_vcRedistMutex;
  mutable std::mutex m_gameLogMutex;
  std::string m_gameLogPath;  // guarded by m_gameLogMutex
  std::atomic<bool> m_gameDownloadable{true};
  std::once_flag m_fallbackOnce;
  std::wstring m_fallbackLogFolder;
};

#undef VARNEL_RUNTIME_ACCESSORS
#undef VARNEL_RUNTIME_TEXT
#undef VARNEL_RUNTIME_INT
