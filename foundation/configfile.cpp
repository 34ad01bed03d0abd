// INI store: reader rules, atomic whole-file writes and the merge-on-save.
#include "foundation/configfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include "foundation/logger.h"
#include "foundation/productids.h"
#include "foundation/utils.h"
#include "platform/files.h"
#include "platform/lifetime.h"

namespace {

// Keeps INI settings as a map of sections to key maps, read from one file and written back whole.
// SetValue notes each changed key in m_changed, and Save, which the destructor also calls, carries
// just those keys over. For that, Save reads the target again into a second store, merges into it
// and writes it, all under a per-path mutex and a folder lock; reading outside those locks could
// lose another store's keys. The accessors at the end are GetValue and SetValue with fixed names.
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Gives Save the folder to lock: "a/b.conf" yields "a", "/b.conf" yields "/" and a bare file name
// yields ".".
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Saves of one path never overlap inside the process; FolderLock covers other processes.
std::mutex& SaveMutexFor(const std::string& path) {
  static std::mutex tableMutex;
  using Table = std::map<std::string, std::unique_ptr<std::mutex>>;
  static Table& table = platform::KeepUntilExit(std::make_unique<Table>());
  // Held for the lookup only. The caller locks the returned mutex after this one is released, so
  // saves of different paths do not wait for each other.
  std::lock_guard<std::mutex> guard(tableMutex);
  auto& slot = table[path];
  // Entries are never erased and each mutex has its own allocation, so the returned reference
  // stays valid while the table grows.
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The explicit length is needed: built from the literal alone, the string would end before the NUL
// and the check would miss it.
const std::string kLineBreakOrNul("\r\n\0", 3);

bool HasLineBreakOrNul(const std::string& text) { return text.find_first_of(kLineBreakOrNul) != std::string::npos; }

// For log lines: the refused characters shown as "?".
std::string Printable(std::string text) {
  for (char& c : text) {
    if (kLineBreakOrNul.find(c) != std::string::npos) c = '?';
  }
  return text;
}

}  // namespace

std::string CConfigFile::SettingsFilePath() {
  return UnicodeToUtf8(GetDocumentsSubFolder(Utf8ToUnicode(product::kDocumentsFolder))) + "default.conf";
}

CConfigFile::CConfigFile() {
  m_path = SettingsFilePath();
  int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
  // Reached only when the plain open fails. Without O_TRUNC, a file that another process creates
  // between the two calls keeps its content.
  if (fd < 0) fd = open(m_path.c_str(), O_RDONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  m_loaded = LoadFile(m_path);
}

CConfigFile::CConfigFile(const std::wstring& path) {
  m_path = path.empty() ? SettingsFilePath() : UnicodeToUtf8(path);
  m_loaded = LoadFile(m_path);
}

CConfigFile::~CConfigFile() {
  // Has to come before Clear, because the merge takes the values from m_sections. A failed write
  // is only logged here.
  Save("");
  Clear();
}

CConfigFile::KeyMap& CConfigFile::GetSection(const std::string& section) { return m_sections[section]; }

std::string CConfigFile::GetValue(const std::string& section, const std::string& key) {
  // Looking up a missing key inserts it, but m_modified stays as it was, so reading alone never
  // causes a write.
  return GetSection(section)[key];
}

bool CConfigFile::SetValue(const std::string& section, const std::string& key, const std::string& value) {
  if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) {
    VLOGA("[settings] refused a line break or NUL in [" + Printable(section) + "] " + Printable(key));
    return false;
  }
  std::string& current = GetSection(section)[key];
  // An equal value is not recorded, so Save leaves whatever the file holds for that key by then.
  // Setting a missing key to an empty text counts as equal too, since the lookup above has just
  // created it empty.
  if (current == value) return true;
  current = value;
  // Only the name is recorded; the merge fetches the value later, so the last of several calls
  // wins.
  m_changed[section].insert(key);
  m_modified = true;
  return true;
}

bool CConfigFile::LoadFile(const std::string& path) {
  // A store made without a path, such as the one in Save, takes the first path it loads.
  if (m_path.empty()) m_path = path;
  const std::string& source = path.empty() ? m_path : path;
  if (source.empty()) return false;
  // Keeps lines of this file out of a section left from an earlier load. After loading, a non-null
  // value tells Save that a section header was found.
  m_current = nullptr;
  std::string bytes;
  if (!platform::ReadFileBytes(source, bytes)) return false;

  size_t pos = 0;
  // Editors on Windows like to start UTF-8 files with a byte-order mark.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    const bool hasLf = end != std::string::npos;
    if (!hasLf) end = bytes.size();
    size_t lineEnd = end;
    // A CR is dropped only in front of a LF. A last line without LF keeps its CR, and the value
    // check below clears it if nothing else is there.
    if (hasLf && lineEnd > pos && bytes[lineEnd - 1] == '\r') --lineEnd;
    const std::string line = bytes.substr(pos, lineEnd - pos);
    pos = hasLf ? end + 1 : end;

    // Lines of one or two characters are skipped as well, so "a=" creates no key; GetValue returns
    // an empty text for it all the same.
    if (line.empty() || line.compare(0, 2, "//") == 0 || line.size() <= 2) continue;
    if (line[0] == '[') {
      size_t last = line.size() - 1;
      while (last > 0 && IsBlank(static_cast<unsigned char>(line[last]))) --last;
      if (last == 0) continue;  // "[" and blanks only: no name to take
      // The last non-blank character is taken as the closing bracket: in "[GAME]  " last is 5, and
      // four characters from index 1 give "GAME".
      KeyMap& section = m_sections[line.substr(1, last - 1)];
      // When a section appears twice, the later block replaces the earlier one entirely.
      section.clear();
      // Map elements do not move on insertion, so this pointer survives the sections added after
      // it.
      m_current = &section;
      continue;
    }
    if (m_current == nullptr) {
      // The line itself is dropped, but the flag makes Save write its own store instead of merging
      // into such a file.
      m_keyBeforeSection = true;
      continue;
    }
    // Leading '=' signs are skipped and the next one splits the line: "==a=b=c" gives key "a" and
    // value "b=c". A line without '=' becomes a key with an empty value.
    const size_t keyStart = line.find_first_not_of('=');
    if (keyStart == std::string::npos) continue;
    const size_t keyEnd = line.find('=', keyStart);
    std::string key = line.substr(keyStart, keyEnd == std::string::npos ? std::string::npos : keyEnd - keyStart);
    std::string value = keyEnd == std::string::npos ? std::string() : line.substr(keyEnd + 1);
    if (value == "\r" || value == "\r\n" || value == "\n") value.clear();
    (*m_current)[key] = value;
  }
  return true;
}

bool CConfigFile::WriteFile(const std::string& path) {
  const std::string& target = path.empty() ? m_path : path;
  std::string text;
  for (const auto& [name, keys] : m_sections) {
    // Sections that GetSection created on a mere lookup leave no bare header in the file.
    if (keys.empty()) continue;
    text += "[" + name + "]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  }
  if (target.empty() || !platform::AtomicReplace(target, text)) {
    // Read errno before anything else can change it. With an empty target no write was tried, so
    // ENOENT stands in.
    const int error = target.empty() ? ENOENT : errno;
    VLOGA("[settings] cannot write " + target + ": " + ErrnoText(error));
    return false;
  }
  return true;
}

void CConfigFile::MergeInto(CConfigFile& fresh) {
  for (const auto& [section, keys] : m_changed) {
    for (const auto& key : keys) {
      const std::string mine = GetValue(section, key);
      // Edits the map directly instead of calling SetValue, so fresh stays unmodified. Otherwise
      // its destructor would save again while Save still holds the mutex for this path, and would
      // block on it.
      std::string& theirs = fresh.GetSection(section)[key];
      if (theirs != mine) theirs = mine;
    }
  }
}

bool CConfigFile::Save(const std::string& path) {
  const std::string target = path.empty() ? m_path : path;
  if (!m_modified) return true;

  bool written;
  {
    std::lock_guard<std::mutex> inProcess(SaveMutexFor(target));
    platform::FolderLock acrossProcesses(FolderOf(target), platform::FolderLock::Mode::Exclusive);
    // This constructor touches no file and leaves the path empty.
    CConfigFile fresh{Fresh{}};
    const bool read = fresh.LoadFile(target);
    // Merging needs a file that was read, has a section header and has no key line ahead of the
    // first one. In the other cases this store's whole content replaces the file.
    if (read && fresh.m_current != nullptr && !fresh.m_keyBeforeSection) {
      MergeInto(fresh);
      written = fresh.WriteFile(target);
    } else {
      written = WriteFile(target);
    }
  }
  // Done whether or not the write worked, so another Save, the destructor's included, does nothing
  // until SetValue records a new change.
  m_changed.clear();
  m_modified = false;
  return written;
}

void CConfigFile::Clear() {
  // m_current points into m_sections and would dangle after the clear.
  m_current = nullptr;
  m_sections.clear();
}

// ---- accessors -----------------------------------------------------------

bool CConfigFile::SetGameSavePath(const std::string& value) { return SetValue("GAME", "gamesavepath", value); }
// The getters return the stored text unparsed, and an empty text when the key is missing. The
// setters return false only for a refused character; nothing reaches the file before Save.
std::string CConfigFile::GetLowStorage() { return GetValue("GAMECONFIG", "low_storage"); }
std::string CConfigFile::GetAutoStart() { return GetValue("SETTING", "auto_start"); }
bool CConfigFile::SetAutoStart(const std::string& value) { return SetValue("SETTING", "auto_start", value); }
std::string CConfigFile::GetStartAfterGame() { return GetValue("SETTING", "start_after_game"); }
bool CConfigFile::SetStartAfterGame(const std::string& value) { return SetValue("SETTING", "start_after_game", value); }
std::string CConfigFile::GetCloseType() { return GetValue("SETTING", "close_type"); }
bool CConfigFile::SetCloseType(const std::string& value) { return SetValue("SETTING", "close_type", value); }
std::string CConfigFile::GetSpeedLimit() { return GetValue("SETTING", "speed_limit"); }
bool CConfigFile::SetSpeedLimit(const std::string& value) { return SetValue("SETTING", "speed_limit", value); }
std::string CConfigFile::GetUserUrl() { return GetValue("SETTING", "user_url"); }
bool CConfigFile::SetUserUrl(const std::string& value) { return SetValue("SETTING", "user_url", value); }
std::string CConfigFile::GetPrivacyUrl() { return GetValue("SETTING", "privacy_url"); }
bool CConfigFile::SetPrivacyUrl(const std::string& value) { return SetValue("SETTING", "privacy_url", value); }
std::string CConfigFile::GetLanguage() { return GetValue("SETTING", "language"); }
bool CConfigFile::SetLanguage(const std::string& value) { return SetValue("SETTING", "language", value); }
std::string CConfigFile::GetVcRedistSwitch() { return GetValue("VC_REDIST", "switch"); }
std::string CConfigFile::GetVcRedistVersion1() { return GetValue("VC_REDIST", "version1"); }
std::string CConfigFile::GetVcRedistVersion2() { return GetValue("VC_REDIST", "version2"); }
std::string CConfigFile::GetVcRedistVersion3() { return GetValue("VC_REDIST", "version3"); }
std::string CConfigFile::GetVcRedistVersion4() { return GetValue("VC_REDIST", "version4"); }
std::string CConfigFile::GetVcRedistDownloadUrl() { return GetValue("VC_REDIST", "download_url"); }
std::string CConfigFile::GetVcRedistFlag() { return GetValue("VC_REDIST", "flag"); }
// Names are compared byte by byte, so the mixed case here must match the file exactly.
std::string CConfigFile::GetNetTryData() { return GetValue("NET_TRY", "NetTryData"); }
bool CConfigFile::SetNetTryData(const std::string& value) { return SetValue("NET_TRY", "NetTryData", value); }
std::string CConfigFile::GetSlentSwitch() { return GetValue("NET_TRY", "SlentSwitch"); }
bool CConfigFile::SetSlentSwitch(const std::string& value) { return SetValue("NET_TRY", "SlentSwitch", value); }
std::string CConfigFile::GetAutoDownPath() { return GetValue("FEATURE_DOWN", "AutoDownPath"); }
bool CConfigFile::SetAutoDownPath(const std::string& value) { return SetValue("FEATURE_DOWN", "AutoDownPath", value); }
std::string CConfigFile::GetEnableAutoDown() { return GetValue("FEATURE_DOWN", "EnableAutoDown"); }
bool CConfigFile::SetEnableAutoDown(const std::string& value) {
  return SetValue("FEATURE_DOWN", "EnableAutoDown", value);
}
std::string CConfigFile::GetReserveGameSwitch() { return GetValue("FEATURE_DOWN", "ReserveGameSwitch"); }
bool CConfigFile::SetReserveGameSwitch(const std::string& value) {
  return SetValue("FEATURE_DOWN", "ReserveGameSwitch", value);
}
std::string CConfigFile::GetFirstPopFeatureDonwDlg() { return GetValue("FEATURE_DOWN", "FirstPopFeatureDonwDlg"); }
bool CConfigFile::SetFirstPopFeatureDonwDlg(const std::string& value) {
  return SetValue("FEATURE_DOWN", "FirstPopFeatureDonwDlg", value);
}
// VC_REDIST has a "switch" key too; the section keeps the two apart.
std::string CConfigFile::GetGameLogSwitch() { return GetValue("GAME_LOG", "switch"); }
std::string CConfigFile::GetGameLogPath() { return GetValue("GAME_LOG", "path"); }
