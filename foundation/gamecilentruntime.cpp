// Runtime settings: load and saves through CConfigFile, the game-version file,
// the game-log folder and the extraction record file.
#include "foundation/gamecilentruntime.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <system_error>

#include "buildconfig.h"
#include "foundation/aescipher.h"
#include "foundation/configfile.h"
#include "foundation/deployconfig.h"
#include "foundation/logger.h"
#include "foundation/productids.h"
#include "foundation/utils.h"
#include "platform/files.h"
#include "platform/lifetime.h"

namespace {

// Keeps the launcher's settings in memory and moves them between the object, the settings file,
// the game-version file and the enciphered record file. The header's setting list is expanded here
// into the snapshot's members, the copy, the load and the saves, so these stay in step when a
// setting is added. A load goes through the setters one at a time, and the game folder must be set
// before the game-version file can be found. A save works from a copy, so no text lock is held
// while files are written. The record functions use none of the object's members, only the
// process-wide cipher key.
const int kMaxDlcCount = 1024;
// Counted in hex digits, two to a byte, so one record holds at most 512 KiB of cipher bytes.
const size_t kMaxRecordLine = 1024 * 1024;

std::string ToUtf8(const std::wstring& text) { return UnicodeToUtf8(text); }
std::wstring ToWide(const std::string& text) { return Utf8ToUnicode(text); }

std::wstring JoinFolder(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty() || folder.back() == L'/') return folder + name;
  return folder + L"/" + name;
}

// A server-given folder must stay inside the game folder.
bool IsContainedRelativePath(const std::string& path) {
  // An absolute path is refused at once. After that each part between slashes is compared whole:
  // "a/../b" fails at its second part, while "a..b" and "..a/b" pass.
  if (path.empty() || path[0] == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Never waits for a writer when a FIFO lies there.
bool FileOpensForReading(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// 32 hex digits are one 16-byte AES block, so 64 digits pass and 33 do not. Lower-case digits and
// an empty line are refused too.
bool IsUpperHexBlocks(const std::string& line) {
  if (line.empty() || line.size() % 32 != 0) return false;
  return std::all_of(line.begin(), line.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The records' cipher key comes from deploy.conf unless one is already set.
bool HaveCipherKey() {
  // Instance() is called only for its side effect of handing over the key. The second check tells
  // whether that gave one.
  if (!AesCipher::HasConfiguredKey()) DeployConfig::Instance();
  return AesCipher::HasConfiguredKey();
}

std::string IntText(int value) { return std::to_string(value); }

// A setting's text in the file to its member type and back.
template <typename T>
struct SettingText;
// The primary template has no body, so a setting of a type without a specialisation fails to
// compile.
template <>
struct SettingText<std::wstring> {
  static std::wstring Load(const std::string& text, const std::string& defaultValue) {
    return ToWide(StringOrDefault(text, defaultValue));
  }
  static std::string Store(const std::wstring& value) { return ToUtf8(value); }
};
template <>
struct SettingText<std::string> {
  static std::string Load(const std::string& text, const std::string& defaultValue) {
    return StringOrDefault(text, defaultValue);
  }
  static std::string Store(const std::string& value) { return value; }
};
template <>
struct SettingText<int> {
  static int Load(const std::string& text, int defaultValue) { return ParseIntOrDefault(text, defaultValue); }
  static std::string Store(int value) { return IntText(value); }
};

// Where downloads go unless the user chose: beside the launcher.
std::string DefaultAutoDownPath() { return ToUtf8(GetExeDirectory()) + product::kAppId + " Game/"; }

}  // namespace

int ParseIntOrDefault(const std::string& text, int defaultValue) {
  if (text.empty()) return defaultValue;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // One sign at most is taken, and i++ steps over it inside the comparison. " -12x" gives -12,
  // while "--5" stops at the second sign and gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Holding the value at 2147483648 keeps long long from overflowing on long digit runs, and
    // still lets a negated value reach INT_MIN. "99999999999" ends as 2147483647 and
    // "-99999999999" as -2147483648.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;  // saturate
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::string StringOrDefault(const std::string& text, const std::string& defaultValue) {
  return text.empty() ? defaultValue : text;
}

bool IsListedProjectNumber() {
  static const std::set<std::wstring> listed = {ToWide(VARNEL_LISTED_PROJECT_NUMBER)};
  return listed.count(product::kGameIdW) != 0;
}

// ---- object --------------------------------------------------------------

struct CGameCilentRuntime::Snapshot {
// Integers are plain members here, not atomics, so a snapshot can be returned by value. The
// game-log path is left out because GameLogMutex guards it, and the DLC list because
// WriteGameVersionIni fetches it itself.
#define VARNEL_SNAPSHOT_MEMBER(kind, Type, Name, section, key, Default, save) Type Name;
  VARNEL_RUNTIME_SETTINGS(VARNEL_SNAPSHOT_MEMBER)
#undef VARNEL_SNAPSHOT_MEMBER
  std::wstring GameVersion;
};

CGameCilentRuntime* CGameCilentRuntime::GetInstance() {
  // The static is initialised once even when several threads arrive first. The constructor reads
  // the files, so the others wait for that load.
  static CGameCilentRuntime& instance = platform::KeepUntilExit(std::make_unique<CGameCilentRuntime>());
  return &instance;
}

CGameCilentRuntime::CGameCilentRuntime() { LoadConfig(); }

CGameCilentRuntime::Snapshot CGameCilentRuntime::TakeSnapshot() const {
  // One lock covers the whole copy, so no text can change halfway through it. Integers are set
  // without this lock, so one may still change while the copy runs.
  std::lock_guard<std::mutex> leaf(m_leaf);
  Snapshot s;
#define VARNEL_SNAPSHOT_COPY(kind, Type, Name, section, key, Default, save) s.Name = m_##Name;
  VARNEL_RUNTIME_SETTINGS(VARNEL_SNAPSHOT_COPY)
#undef VARNEL_SNAPSHOT_COPY
  s.GameVersion = m_GameVersion;
  return s;
}

void CGameCilentRuntime::WriteKeys(CConfigFile& store, Save save, const Snapshot& s) {
// The last macro parameter is called group, not save, because the body uses the function's own
// parameter save. With equal names the preprocessor would replace that one as well and the
// comparison would break.
#define VARNEL_SAVE_KEY(kind, Type, Name, section, key, Default, group) \
  if (save == Save::group) store.SetValue(section, key, SettingText<Type>::Store(s.Name));
  VARNEL_RUNTIME_SETTINGS(VARNEL_SAVE_KEY)
#undef VARNEL_SAVE_KEY
}

void CGameCilentRuntime::LoadConfig() {
  CConfigFile store;
#define VARNEL_LOAD_KEY(kind, Type, Name, section, key, Default, save) \
  Set##Name(SettingText<Type>::Load(store.GetValue(section, key), Default));
  VARNEL_RUNTIME_SETTINGS(VARNEL_LOAD_KEY)
#undef VARNEL_LOAD_KEY

  std::wstring gameVersion;
  // This relies on the list expansion above having set GameSavePath. Without a game folder the
  // version is set to empty.
  const std::wstring gameSavePath = GameSavePath();
  if (!gameSavePath.empty()) ReadGameVersionIni(gameVersion, GameVersionIniPath(gameSavePath));
  SetGameVersion(gameVersion);

  // GAME_LOG path lives under GameLogMutex, outside the list.
  SetGameLogPath(store.GetGameLogPath());
}

void CGameCilentRuntime::SaveConfig() {
  const Snapshot s = TakeSnapshot();
  CConfigFile store;
  WriteKeys(store, Save::Full, s);
  // The groups do not overlap, so a full save needs this second pass to include the FEATURE_DOWN
  // keys.
  WriteKeys(store, Save::FeatureDown, s);
  if (!s.GameSavePath.empty()) WriteGameVersionIni(GameVersionIniPath(s.GameSavePath), s.GameVersion);
  store.Save("");
}

void CGameCilentRuntime::SaveFeatureDownConfig(CConfigFile* store) {
  if (store != nullptr) {
    // A store passed in is only filled. Its owner has to call Save, which lets these keys go out
    // together with the owner's other changes.
    WriteKeys(*store, Save::FeatureDown, TakeSnapshot());
    return;
  }
  CConfigFile own;
  WriteKeys(own, Save::FeatureDown, TakeSnapshot());
  own.Save("");
}

void CGameCilentRuntime::SaveCloudSwitchConfig() {
  CConfigFile store;
  {
    // The path and switch are one pair: both are read under GameLogMutex.
    std::lock_guard<std::mutex> gameLog(m_gameLogMutex);
    // TakeSnapshot locks the leaf mutex inside GameLogMutex, which is the permitted order. The
    // path below is read from the member directly, since GameLogPath() would lock GameLogMutex a
    // second time and deadlock.
    WriteKeys(store, Save::Cloud, TakeSnapshot());
    store.SetValue("GAME_LOG", "path", m_gameLogPath);
  }
  // The block above has ended, so GameLogMutex is not held during the file write.
  store.Save("");
}

void CGameCilentRuntime::SetGameLogPath(const std::string& path) {
  std::lock_guard<std::mutex> gameLog(m_gameLogMutex);
  m_gameLogPath = path;
}

std::string CGameCilentRuntime::GameLogPath() const {
  std::lock_guard<std::mutex> gameLog(m_gameLogMutex);
  return m_gameLogPath;
}

std::wstring CGameCilentRuntime::GetGameLogPath() {
  // The fallback folder is written only in here, and each caller passes through call_once before
  // reading it, so the reads below need no lock. Later changes to the environment have no effect.
  std::call_once(m_fallbackOnce, [this] {
    std::string base;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask. With HOME=/home/u
    // and no usable XDG_DATA_HOME the base is /home/u/.local/share.
    if (dataHome != nullptr && dataHome[0] == '/') {
      base = dataHome;
    } else if (home != nullptr && home[0] != '\0') {
      base = std::string(home) + "/.local/share";
    }
    m_fallbackLogFolder = ToWide(base) + L"/VarnelGame/" + product::kProductNameW;
  });

  const std::wstring gameFolder = GameSavePath();
  if (gameFolder.empty()) return m_fallbackLogFolder;

  if (GameLogSwitch() == 1) {
    std::string logPath = GameLogPath();
    if (!logPath.empty()) {
      // Backslashes must become slashes before the containment check, which splits on '/' only;
      // "..\x" would otherwise pass as a single harmless-looking part. With game folder "/g",
      // "Saved\Logs" becomes "/g/Saved/Logs/".
      std::replace(logPath.begin(), logPath.end(), '\\', '/');
      if (IsContainedRelativePath(logPath)) {
        std::wstring candidate = JoinFolder(gameFolder, ToWide(logPath));
        if (candidate.back() != L'/') candidate += L'/';
        if (IsDirectoryExist(candidate)) return candidate;
      } else {
        VLOGA("[settings] ignored a game-log path that leaves the game folder: " + logPath);
      }
    }
  }
  // Also reached when the configured folder was refused or does not exist, so that setting can
  // fail without losing this candidate.
  if (IsListedProjectNumber()) {
    const std::wstring candidate = JoinFolder(gameFolder, L"LocalPersistentData/");
    if (IsDirectoryExist(candidate)) return candidate;
  }
  return m_fallbackLogFolder;
}

// ---- game-version file ---------------------------------------------------

std::wstring CGameCilentRuntime::GameVersionIniPath(const std::wstring& gameFolder) {
  return JoinFolder(gameFolder, ToWide(std::string(product::kAppId) + "_config.ini"));
}

void CGameCilentRuntime::ReadGameVersionIni(std::wstring& gameVersion, const std::wstring& path) {
  std::vector<DlcEntry> dlcList;
  gameVersion.clear();
  const std::string narrowPath = ToUtf8(path);
  if (!path.empty() && FileOpensForReading(narrowPath)) {
    CConfigFile store(path);
    gameVersion = ToWide(store.GetValue("GAME", "gameversion"));
    int count = ParseIntOrDefault(store.GetValue("COUNT", "DLCNUM"), 0);
    // The count comes from the file and could be as high as 2147483647, with two lookups for each
    // entry. Zero or a negative count simply skips the loop.
    if (count > kMaxDlcCount) {
      VLOGA("[settings] DLCNUM " + std::to_string(count) + " in " + narrowPath + " capped at " +
            std::to_string(kMaxDlcCount));
      count = kMaxDlcCount;
    }
    for (int i = 1; i <= count; ++i) {
      const std::string section = "DLC" + std::to_string(i);
      std::string version = store.GetValue(section, "version");
      dlcList.emplace_back(std::move(version), store.GetValue(section, "product_id"));
    }
  }
  // Runs on every path, so an unreadable file leaves an empty list, not the previous one. The list
  // is built locally and set in one step, so other threads never see it half filled.
  SetDlcList(dlcList);
}

void CGameCilentRuntime::WriteGameVersionIni(const std::wstring& path, const std::wstring& gameVersion) {
  if (gameVersion.empty() || path.empty()) return;
  const std::string narrowPath = ToUtf8(path);
  if (!FileOpensForReading(narrowPath)) {
    // Creates a missing file for the owner only, before CConfigFile opens it. There is no O_TRUNC,
    // so content that appeared in the meantime is kept.
    const int fd = open(narrowPath.c_str(), O_RDONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  const std::vector<DlcEntry> dlcList = DlcList();
  CConfigFile store(path);
  store.SetValue("GAME", "gameversion", ToUtf8(gameVersion));
  // No section is removed here; this count bounds what ReadGameVersionIni looks at. After a list
  // shrinks from three entries to two, a leftover DLC3 section is not read.
  store.SetValue("COUNT", "DLCNUM", std::to_string(dlcList.size()));
  for (size_t i = 0; i < dlcList.size(); ++i) {
    const std::string section = "DLC" + std::to_string(i + 1);
    store.SetValue(section, "version", dlcList[i].first);
    store.SetValue(section, "product_id", dlcList[i].second);
  }
  store.Save("");
}

// ---- extraction record file ----------------------------------------------

int CGameCilentRuntime::ReadPackageRecords(const std::wstring& path, std::vector<PackageRecord>& records) {
  // Cleared before the first check, so a failed read cannot leave old entries behind. A result of
  // 0 can mean an empty file, an unreadable one or a missing key.
  records.clear();
  const std::string narrowPath = ToUtf8(path);
  std::string bytes;
  if (path.empty() || !platform::ReadFileBytes(narrowPath, bytes)) {
    VLOGA("[records] cannot read " + narrowPath);
    return 0;
  }
  if (!HaveCipherKey()) {
    VLOGA("[records] no cipher key configured (deploy.conf SECRETS cipher_key); cannot read " + narrowPath);
    return 0;
  }
  AesCipher cipher;
  size_t pos = 0;
  int lineNumber = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    // A last line without a line break is still read; pos then moves past the end and the loop
    // stops.
    if (end == std::string::npos) end = bytes.size();
    size_t lineEnd = end;
    // WritePackageRecords ends its lines with "\r\n", and the '\r' would fail the hex check.
    if (lineEnd > pos && bytes[lineEnd - 1] == '\r') --lineEnd;
    const size_t length = lineEnd - pos;
    ++lineNumber;
    bool good = false;
    // An overlong line is neither copied nor deciphered, only logged as damaged.
    if (length <= kMaxRecordLine) {
      const std::string line = bytes.substr(pos, length);
      std::string plain;
      PackageRecord record;
      // The cheap shape check comes first, then decryption, then JSON, and the first failure skips
      // the rest. A blank line fails the shape check and is logged like other damaged lines.
      if (IsUpperHexBlocks(line) && cipher.DecryptString(line, plain) && PackageRecordFromJson(plain, record)) {
        records.push_back(std::move(record));
        good = true;
      }
    }
    if (!good) VLOGA("[records] skipped damaged line " + std::to_string(lineNumber) + " of " + narrowPath);
    pos = end + 1;
  }
  return static_cast<int>(records.size());
}

int CGameCilentRuntime::WritePackageRecords(const std::wstring& path, std::vector<PackageRecord> records) {
  const std::string narrowPath = ToUtf8(path);
  if (path.empty()) {
    VLOGA("[records] no record file to write");
    return -1;
  }
  if (!HaveCipherKey()) {
    VLOGA("[records] no cipher key configured (deploy.conf SECRETS cipher_key); cannot write " + narrowPath);
    return -1;
  }
  AesCipher cipher;
  std::string text;
  for (const auto& record : records) {
    std::string hex;
    // The whole text is built before the file is touched, so one failing record stops the save
    // with the old file intact. An empty list writes an empty file and returns 0.
    if (!cipher.EncryptString(PackageRecordToJson(record), hex)) {
      VLOGA("[records] cannot encipher a record for " + narrowPath);
      return -1;
    }
    text += hex + "\r\n";
  }
  if (!platform::AtomicReplace(narrowPath, text)) {
    VLOGA("[records] cannot write " + narrowPath + ": " + std::error_code(errno, std::generic_category()).message());
    return -1;
  }
  return static_cast<int>(records.size());
}
