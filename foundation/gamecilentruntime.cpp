// Runtime settings: load and saves through CConfigFile, the game-version file,
// the game-log folder and the extraction record file.
#include "foundation/gamecilentruntime.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <set>
#include <system_error>
#include <unistd.h>

#include "buildconfig.h"
#include "foundation/aescipher.h"
#include "foundation/configfile.h"
#include "foundation/deployconfig.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "platform/files.h"

namespace {

const char kAppId[] = "varnelmtolvane";
const int kMaxDlcCount = 1024;
const size_t kMaxRecordLine = 1024 * 1024;

std::string ToUtf8(const std::wstring& text) { return UnicodeToUtf8(text); }
std::wstring ToWide(const std::string& text) { return Utf8ToUnicode(text); }

std::wstring JoinFolder(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty() || folder.back() == L'/') return folder + name;
  return folder + L"/" + name;
}

// A server-given folder must stay inside the game folder.
bool IsContainedRelativePath(const std::string& path) {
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

bool FileOpensForReading(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool ReadAllBytes(const std::string& path, std::string& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

bool IsUpperHexBlocks(const std::string& line) {
  if (line.empty() || line.size() % 32 != 0) return false;
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The records' cipher key comes from deploy.conf unless one is already set.
bool HaveCipherKey() {
  if (!AesCipher::HasConfiguredKey()) DeployConfig::Instance();
  return AesCipher::HasConfiguredKey();
}

std::string IntText(int value) { return std::to_string(value); }

}  // namespace

int ParseIntOrDefault(const std::string& text, int defaultValue) {
  if (text.empty()) return defaultValue;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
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
  return listed.count(L"6828") != 0;
}

// ---- object --------------------------------------------------------------

struct CGameCilentRuntime::Snapshot {
  std::wstring gameSavePath, gameVersion, downloadSpeed, bgImagePath, gamePackagePath, gamePackageMd5;
  std::wstring gameConfig[12];
  std::wstring autoStart, startAfterGame, closeType, speedLimit, userUrl, privacyUrl, languageId;
  std::vector<DlcEntry> dlcList;
  std::string netTryData, autoDownPath;
};

CGameCilentRuntime* CGameCilentRuntime::GetInstance() {
  static CGameCilentRuntime* const instance = std::make_unique<CGameCilentRuntime>().release();
  return instance;
}

CGameCilentRuntime::CGameCilentRuntime() { LoadConfig(); }

namespace {
const char* const kGameConfigKeys[12] = {"re_os",  "re_cpu",  "re_memory",  "re_display_card",  "re_directx",  "re_storage",
                                         "low_os", "low_cpu", "low_memory", "low_display_card", "low_directx", "low_storage"};
}  // namespace

CGameCilentRuntime::Snapshot CGameCilentRuntime::TakeSnapshot() const {
  std::lock_guard<std::mutex> leaf(m_leaf);
  Snapshot s;
  s.gameSavePath = m_GameSavePath;
  s.gameVersion = m_GameVersion;
  s.downloadSpeed = m_DownloadSpeed;
  s.bgImagePath = m_BgImagePath;
  s.gamePackagePath = m_GamePackagePath;
  s.gamePackageMd5 = m_GamePackageMd5;
  const std::wstring* gameConfig[12] = {&m_ReOs,  &m_ReCpu,  &m_ReMemory,  &m_ReDisplayCard,  &m_ReDirectx,  &m_ReStorage,
                                        &m_LowOs, &m_LowCpu, &m_LowMemory, &m_LowDisplayCard, &m_LowDirectx, &m_LowStorage};
  for (int i = 0; i < 12; ++i) s.gameConfig[i] = *gameConfig[i];
  s.autoStart = m_AutoStart;
  s.startAfterGame = m_StartAfterGame;
  s.closeType = m_CloseType;
  s.speedLimit = m_SpeedLimit;
  s.userUrl = m_UserUrl;
  s.privacyUrl = m_PrivacyUrl;
  s.languageId = m_LanguageId;
  s.dlcList = m_DlcList;
  s.netTryData = m_NetTryData;
  s.autoDownPath = m_AutoDownPath;
  return s;
}

void CGameCilentRuntime::LoadConfig() {
  CConfigFile store;
  const std::string gameSavePath = store.GetValue("GAME", "gamesavepath");
  SetGameSavePath(ToWide(gameSavePath));
  SetDownloadSpeed(ToWide(store.GetValue("DOWNLOAD", "speed")));
  SetBgImagePath(ToWide(store.GetValue("BGIMAGE", "imagepath")));
  SetGamePackagePath(ToWide(store.GetValue("GAME", "gamepackagepath")));
  SetGamePackageMd5(ToWide(store.GetValue("GAME", "gamepackagemd5")));
  std::wstring gameConfig[12];
  for (int i = 0; i < 12; ++i) gameConfig[i] = ToWide(store.GetValue("GAMECONFIG", kGameConfigKeys[i]));
  {
    std::lock_guard<std::mutex> leaf(m_leaf);
    std::wstring* members[12] = {&m_ReOs,  &m_ReCpu,  &m_ReMemory,  &m_ReDisplayCard,  &m_ReDirectx,  &m_ReStorage,
                                 &m_LowOs, &m_LowCpu, &m_LowMemory, &m_LowDisplayCard, &m_LowDirectx, &m_LowStorage};
    for (int i = 0; i < 12; ++i) *members[i] = gameConfig[i];
  }
  SetAutoStart(ToWide(store.GetAutoStart()));
  SetStartAfterGame(ToWide(store.GetStartAfterGame()));
  SetCloseType(ToWide(store.GetCloseType()));
  SetSpeedLimit(ToWide(store.GetSpeedLimit()));
  SetUserUrl(ToWide(store.GetUserUrl()));
  SetPrivacyUrl(ToWide(store.GetPrivacyUrl()));
  SetLanguageId(ToWide(store.GetLanguage()));

  SetNetTryData(store.GetNetTryData());
  SetSlentSwitch(ParseIntOrDefault(store.GetSlentSwitch(), 0));

  SetVcRedistSwitch(ParseIntOrDefault(store.GetVcRedistSwitch(), 1));
  SetVcRedistVersion1(ParseIntOrDefault(store.GetVcRedistVersion1(), 14));
  SetVcRedistVersion2(ParseIntOrDefault(store.GetVcRedistVersion2(), 40));
  SetVcRedistVersion3(ParseIntOrDefault(store.GetVcRedistVersion3(), 33810));
  SetVcRedistVersion4(ParseIntOrDefault(store.GetVcRedistVersion4(), 0));
  SetVcRedistDownloadUrl(ToWide(StringOrDefault(store.GetVcRedistDownloadUrl(), VARNEL_VC_REDIST_DEFAULT_URL)));
  SetVcRedistFlag(ParseIntOrDefault(store.GetVcRedistFlag(), 1));

  std::wstring gameVersion;
  if (!gameSavePath.empty()) ReadGameVersionIni(gameVersion, GameVersionIniPath(ToWide(gameSavePath)));
  SetGameVersion(gameVersion);

  SetEnableAutoDown(ParseIntOrDefault(store.GetEnableAutoDown(), 1));
  const std::string autoDownDefault = ToUtf8(GetExeDirectory()) + kAppId + " Game/";
  SetAutoDownPath(StringOrDefault(store.GetAutoDownPath(), autoDownDefault));
  SetReserveGameSwitch(ParseIntOrDefault(store.GetReserveGameSwitch(), 0));
  SetFirstPopFeatureDonwDlg(ParseIntOrDefault(store.GetFirstPopFeatureDonwDlg(), 1));

  SetGameLogSwitch(ParseIntOrDefault(store.GetGameLogSwitch(), 0));
  SetGameLogPath(store.GetGameLogPath());
}

void CGameCilentRuntime::SaveConfig() {
  const Snapshot s = TakeSnapshot();
  const int slentSwitch = SlentSwitch();
  CConfigFile store;
  store.SetGameSavePath(ToUtf8(s.gameSavePath));
  store.SetValue("DOWNLOAD", "speed", ToUtf8(s.downloadSpeed));
  store.SetValue("BGIMAGE", "imagepath", ToUtf8(s.bgImagePath));
  store.SetValue("GAME", "gamepackagepath", ToUtf8(s.gamePackagePath));
  store.SetValue("GAME", "gamepackagemd5", ToUtf8(s.gamePackageMd5));
  for (int i = 0; i < 12; ++i) store.SetValue("GAMECONFIG", kGameConfigKeys[i], ToUtf8(s.gameConfig[i]));
  store.SetAutoStart(ToUtf8(s.autoStart));
  store.SetStartAfterGame(ToUtf8(s.startAfterGame));
  store.SetCloseType(ToUtf8(s.closeType));
  store.SetSpeedLimit(ToUtf8(s.speedLimit));
  store.SetUserUrl(ToUtf8(s.userUrl));
  store.SetPrivacyUrl(ToUtf8(s.privacyUrl));
  store.SetLanguage(ToUtf8(s.languageId));
  store.SetNetTryData(s.netTryData);
  store.SetSlentSwitch(IntText(slentSwitch));
  SetFeatureDownKeys(store);
  if (!s.gameSavePath.empty()) WriteGameVersionIni(GameVersionIniPath(s.gameSavePath), s.gameVersion);
  store.Save("");
}

void CGameCilentRuntime::SetFeatureDownKeys(CConfigFile& store) const {
  store.SetAutoDownPath(AutoDownPath());
  store.SetEnableAutoDown(IntText(EnableAutoDown()));
  store.SetReserveGameSwitch(IntText(ReserveGameSwitch()));
  store.SetFirstPopFeatureDonwDlg(IntText(FirstPopFeatureDonwDlg()));
}

void CGameCilentRuntime::SaveFeatureDownConfig(CConfigFile* store) {
  if (store != nullptr) {
    SetFeatureDownKeys(*store);
    return;
  }
  CConfigFile own;
  SetFeatureDownKeys(own);
  own.Save("");
}

void CGameCilentRuntime::SaveCloudSwitchConfig() {
  CConfigFile store;
  store.SetValue("VC_REDIST", "switch", IntText(VcRedistSwitch()));
  store.SetValue("VC_REDIST", "version1", IntText(VcRedistVersion1()));
  store.SetValue("VC_REDIST", "version2", IntText(VcRedistVersion2()));
  store.SetValue("VC_REDIST", "version3", IntText(VcRedistVersion3()));
  store.SetValue("VC_REDIST", "version4", IntText(VcRedistVersion4()));
  store.SetValue("VC_REDIST", "download_url", ToUtf8(VcRedistDownloadUrl()));
  store.SetValue("VC_REDIST", "flag", IntText(VcRedistFlag()));
  {
    std::lock_guard<std::mutex> gameLog(m_gameLogMutex);
    store.SetValue("GAME_LOG", "path", m_gameLogPath);
    store.SetValue("GAME_LOG", "switch", IntText(GameLogSwitch()));
  }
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
  std::call_once(m_fallbackOnce, [this] {
    std::string base;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
      base = dataHome;
    } else if (home != nullptr && home[0] != '\0') {
      base = std::string(home) + "/.local/share";
    }
    m_fallbackLogFolder = ToWide(base) + L"/VarnelGame/Sablethorn";
  });

  const std::wstring gameFolder = GameSavePath();
  if (gameFolder.empty()) return m_fallbackLogFolder;

  if (GameLogSwitch() == 1) {
    std::string logPath = GameLogPath();
    if (!logPath.empty()) {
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
  if (IsListedProjectNumber()) {
    const std::wstring candidate = JoinFolder(gameFolder, L"LocalPersistentData/");
    if (IsDirectoryExist(candidate)) return candidate;
  }
  return m_fallbackLogFolder;
}

// ---- game-version file ---------------------------------------------------

std::wstring CGameCilentRuntime::GameVersionIniPath(const std::wstring& gameFolder) {
  return JoinFolder(gameFolder, ToWide(std::string(kAppId) + "_config.ini"));
}

void CGameCilentRuntime::ReadGameVersionIni(std::wstring& gameVersion, const std::wstring& path) {
  std::vector<DlcEntry> dlcList;
  gameVersion.clear();
  const std::string narrowPath = ToUtf8(path);
  if (!path.empty() && FileOpensForReading(narrowPath)) {
    CConfigFile store(path);
    gameVersion = ToWide(store.GetValue("GAME", "gameversion"));
    int count = ParseIntOrDefault(store.GetValue("COUNT", "DLCNUM"), 0);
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
  SetDlcList(dlcList);
}

void CGameCilentRuntime::WriteGameVersionIni(const std::wstring& path, const std::wstring& gameVersion) {
  if (gameVersion.empty() || path.empty()) return;
  const std::string narrowPath = ToUtf8(path);
  if (!FileOpensForReading(narrowPath)) {
    const int fd = open(narrowPath.c_str(), O_RDONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  const std::vector<DlcEntry> dlcList = DlcList();
  CConfigFile store(path);
  store.SetValue("GAME", "gameversion", ToUtf8(gameVersion));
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
  records.clear();
  const std::string narrowPath = ToUtf8(path);
  std::string bytes;
  if (path.empty() || !ReadAllBytes(narrowPath, bytes)) {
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
    if (end == std::string::npos) end = bytes.size();
    size_t lineEnd = end;
    if (lineEnd > pos && bytes[lineEnd - 1] == '\r') --lineEnd;
    const size_t length = lineEnd - pos;
    ++lineNumber;
    bool good = false;
    if (length <= kMaxRecordLine) {
      const std::string line = bytes.substr(pos, length);
      std::string plain;
      PackageRecord record;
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
