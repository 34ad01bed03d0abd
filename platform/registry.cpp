// Registry calls over the JSON root files of the registry folder.
#include "platform/registry.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/jsonstore.h"
#include "platform/regtext.h"

namespace platform {

// Implements registry-style calls on two JSON documents, one per root. A handle holds just a root
// index, a path and access bits, so each open, create or value call starts a JsonStoreSession,
// loads and checks the whole document and looks the key up again by path. Changes are saved
// through that same session. Keys are flat members named by their full backslash-joined path, not
// nested objects, and key and value names match without letter case. RegCloseKey frees opened
// handles, while the two roots are static objects.
struct RegKeyHandle {
  int root;           // 0 HKCU, 1 HKLM
  std::wstring path;  // components joined by "\", as the caller spelled them
  uint32_t access;
  bool predefined;
};

namespace {

RegKeyHandle g_currentUser{0, L"", KEY_ALL_ACCESS, true};
RegKeyHandle g_localMachine{1, L"", KEY_ALL_ACCESS, true};

// Indexed by RegKeyHandle::root, so the order must follow the numbers given there.
const char* const kRootFiles[] = {"HKCU.json", "HKLM.json"};

bool IsStringType(uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Empty components are dropped: "\A\\B\" gives A and B, and an empty path gives no parts.
std::vector<std::wstring> SplitPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Joins only the first count parts, which lets RegCreateKeyExW ask for each parent level in turn.
std::wstring JoinPath(const std::vector<std::wstring>& parts, size_t count) {
  std::wstring out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += L'\\';
    out += parts[i];
  }
  return out;
}

// Splitting and rejoining normalises the path: a handle at "A" with subKey "\B\\C\" gives "A\B\C".
// A null or empty subKey names the handle's own key.
std::wstring FullPath(const RegKeyHandle* key, const wchar_t* subKey) {
  std::wstring path = key->path;
  if (subKey != nullptr && *subKey != 0) {
    if (!path.empty()) path += L'\\';
    path += subKey;
  }
  const std::vector<std::wstring> parts = SplitPath(path);
  return JoinPath(parts, parts.size());
}

// Member of `object` whose name equals `name` without letter case; "" and
// false when none.
bool FindMember(const Json::Value& object, const std::wstring& name, std::string& memberName) {
  if (!object.isObject()) return false;
  // A linear scan, because JSON member lookup is case-sensitive. Callers get the stored spelling
  // back and index the document with that.
  const std::wstring folded = FoldCase(name);
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string member = it.name();
    if (FoldCase(Utf8ToWide(member)) == folded) {
      memberName = member;
      return true;
    }
  }
  return false;
}

// An empty string passes, as that is how zero bytes are stored; an odd length fails, since a byte
// takes two digits.
bool IsHex(const std::string& text) {
  if (text.size() % 2 != 0) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// {"<key>": {"<value>": {"type": T, "data": D}}} with D fitting T.
bool IsValidLayout(const Json::Value& doc) {
  if (doc.isNull()) return true;
  if (!doc.isObject()) return false;
  for (const auto& keyName : doc.getMemberNames()) {
    const Json::Value& key = doc[keyName];
    if (!key.isObject()) return false;
    for (const auto& valueName : key.getMemberNames()) {
      const Json::Value& value = key[valueName];
      // With exactly two members and "type" among them, a missing "data" reads as null and fails
      // the checks below.
      if (!value.isObject() || value.size() != 2 || !value["type"].isUInt()) return false;
      const uint32_t type = value["type"].asUInt();
      const Json::Value& data = value["data"];
      if (IsStringType(type)) {
        if (!data.isString()) return false;
      } else if (type == REG_DWORD) {
        if (!data.isUInt()) return false;
      } else if (!data.isString() || !IsHex(data.asString())) {
        return false;
      }
    }
  }
  return true;
}

// After a zero status callers may read types and data without checking them again. A bad layout
// returns ERROR_BADDB, so a changing call leaves before its Save and the file is not overwritten.
int32_t LoadRoot(const JsonStoreSession& session, int root, Json::Value& doc) {
  const int32_t status = session.Load(kRootFiles[root], doc);
  if (status != 0) return status;
  if (!IsValidLayout(doc)) return ERROR_BADDB;
  if (doc.isNull()) doc = Json::Value(Json::objectValue);
  return ERROR_SUCCESS;
}

// The stored spelling of a key path; the root itself is "".
bool FindKey(const Json::Value& doc, const std::wstring& path, std::string& keyName) {
  // The root counts as found even when the document has no member for it, so callers still test
  // that its values are an object.
  if (path.empty()) {
    keyName.clear();
    return true;
  }
  return FindMember(doc, path, keyName);
}

// High digit first: the bytes 0x1F 0xA0 become "1fa0".
std::string EncodeBytesAsHex(const uint8_t* data, uint32_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (uint32_t i = 0; i < count; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

// Expects a character that IsHex accepted; whatever fails the first two ranges is taken as A to F.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The value's data as Windows returns it.
std::vector<uint8_t> StoredBytes(const Json::Value& value) {
  const uint32_t type = value["type"].asUInt();
  const Json::Value& data = value["data"];
  std::vector<uint8_t> bytes;
  if (IsStringType(type)) {
    // UTF-16 units go out low byte first, so "A" gives 41 00. No terminator is appended; one
    // appears only if it was part of the stored text.
    for (const char16_t unit : WideToUtf16(Utf8ToWide(data.asString()))) {
      bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
  } else if (type == REG_DWORD) {
    const uint32_t number = data.asUInt();
    // Little-endian: 0x12345678 gives 78 56 34 12.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(number >> (8 * i)));
  } else {
    const std::string hex = data.asString();
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<uint8_t>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1])));
    }
  }
  return bytes;
}

// A null name and an empty one both mean the unnamed value.
std::wstring ValueName(const wchar_t* name) { return name == nullptr ? std::wstring() : std::wstring(name); }

}  // namespace

// RegistryRootFile compares these pointers, so a handle opened on a root with a null subKey is not
// recognised as that root there.
const HKEY HKEY_CURRENT_USER = &g_currentUser;
const HKEY HKEY_LOCAL_MACHINE = &g_localMachine;

// An empty XDG_CONFIG_HOME is treated like an unset one. Without HOME as well, the path starts at
// "/.config".
std::string RegistryFolder() {
  const char* config = getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && *config != 0) {
    base = config;
  } else {
    const char* home = getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/varnel/registry";
}

std::string RegistryRootFile(HKEY root) {
  if (root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE) {
    return RegistryFolder() + "/" + kRootFiles[root->root];
  }
  return "";
}

bool EnsureRegistryFolder() {
  const std::string folder = RegistryFolder();
  // Every missing level is made private.
  if (!MakeFolderTree(folder, 0700)) return false;
  // Never readable by others; the owner's own bits are left as they are.
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return false;
  // The mask covers group and others: 0755 leaves 055, so chmod sets 0700, while 0500 passes
  // unchanged.
  if ((st.st_mode & 077) == 0) return true;
  return chmod(folder.c_str(), st.st_mode & 0700) == 0;
}

// The result is written only on success, and the caller then owns the handle until RegCloseKey.
// The access bits are recorded as given and tested later by the value calls.
int32_t RegOpenKeyExW(HKEY key, const wchar_t* subKey, uint32_t /*options*/, uint32_t access, HKEY* result) {
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  const std::wstring path = FullPath(key, subKey);
  JsonStoreSession session(JsonStoreSession::Mode::Read);
  Json::Value doc;
  const int32_t status = LoadRoot(session, key->root, doc);
  if (status != 0) return status;
  std::string keyName;
  // The key must exist now, but the handle keeps only its path. If the key disappears later, the
  // value calls answer ERROR_KEY_DELETED.
  if (!FindKey(doc, path, keyName)) return ERROR_FILE_NOT_FOUND;
  *result = std::make_unique<RegKeyHandle>(RegKeyHandle{key->root, path, access, false}).release();
  return ERROR_SUCCESS;
}

int32_t RegCreateKeyExW(HKEY key, const wchar_t* subKey, uint32_t /*reserved*/, wchar_t* /*keyClass*/,
                        uint32_t /*options*/, uint32_t access, const void* /*security*/, HKEY* result,
                        uint32_t* disposition) {
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  const std::vector<std::wstring> parts = SplitPath(FullPath(key, subKey));
  JsonStoreSession session(JsonStoreSession::Mode::Change);
  Json::Value doc;
  int32_t status = LoadRoot(session, key->root, doc);
  if (status != 0) return status;

  // Walk down the path, keeping the stored spelling of every existing level.
  bool created = false;
  std::wstring spelled;
  // With "Software" stored and "software\Foo\Bar" requested, spelled becomes "Software", then
  // "Software\Foo" and "Software\Foo\Bar"; the last two are added as empty objects. A root path
  // has no parts, so the loop is skipped and the key counts as existing.
  for (size_t i = 1; i <= parts.size(); ++i) {
    std::string keyName;
    if (FindMember(doc, JoinPath(parts, i), keyName)) {
      spelled = Utf8ToWide(keyName);
    } else {
      spelled = spelled.empty() ? parts[i - 1] : spelled + L'\\' + parts[i - 1];
      doc[WideToUtf8(spelled)] = Json::Value(Json::objectValue);
      created = true;
    }
  }
  // One save covers all new levels. If it fails, the caller gets the status and no handle.
  if (created) {
    status = session.Save(kRootFiles[key->root], doc);
    if (status != 0) return status;
  }
  *result =
      std::make_unique<RegKeyHandle>(RegKeyHandle{key->root, JoinPath(parts, parts.size()), access, false}).release();
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

int32_t RegQueryValueExW(HKEY key, const wchar_t* name, uint32_t* /*reserved*/, uint32_t* type, uint8_t* data,
                         uint32_t* byteCount) {
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if (data != nullptr && byteCount == nullptr) return ERROR_INVALID_PARAMETER;
  if ((key->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  JsonStoreSession session(JsonStoreSession::Mode::Read);
  Json::Value doc;
  const int32_t status = LoadRoot(session, key->root, doc);
  if (status != 0) return status;
  std::string keyName;
  if (!FindKey(doc, key->path, keyName)) return ERROR_KEY_DELETED;
  const Json::Value& values = doc[keyName];
  std::string valueName;
  if (!values.isObject() || !FindMember(values, ValueName(name), valueName)) return ERROR_FILE_NOT_FOUND;

  const Json::Value& value = values[valueName];
  const std::vector<uint8_t> bytes = StoredBytes(value);
  // Set before the size check, so the type is reported even with ERROR_MORE_DATA.
  if (type != nullptr) *type = value["type"].asUInt();
  if (byteCount == nullptr) return ERROR_SUCCESS;
  const auto size = static_cast<uint32_t>(bytes.size());
  // A null data pointer skips this and just asks for the size. For a stored REG_DWORD and a 2-byte
  // buffer, the call reports 4 and leaves the buffer untouched.
  if (data != nullptr && *byteCount < size) {
    *byteCount = size;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && size > 0) std::copy(bytes.begin(), bytes.end(), data);
  *byteCount = size;
  return ERROR_SUCCESS;
}

int32_t RegSetValueExW(HKEY key, const wchar_t* name, uint32_t /*reserved*/, uint32_t type, const uint8_t* data,
                       uint32_t byteCount) {
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if (data == nullptr && byteCount > 0) return ERROR_INVALID_PARAMETER;
  // Together with the null check above, this lets the REG_DWORD branch read data[0] to data[3].
  if (type == REG_DWORD && byteCount != 4) return ERROR_INVALID_PARAMETER;
  if ((key->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;

  Json::Value stored(Json::objectValue);
  stored["type"] = type;
  if (IsStringType(type)) {
    std::u16string units;
    // Takes pairs, low byte first, and drops an odd last byte: 5 bytes give 2 units. Zero units
    // are kept like any others.
    for (uint32_t i = 0; i + 1 < byteCount; i += 2) {
      units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    stored["data"] = WideToUtf8(Utf16ToWide(units));
  } else if (type == REG_DWORD) {
    stored["data"] =
        static_cast<uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24));
  } else {
    stored["data"] = EncodeBytesAsHex(data, byteCount);
  }

  JsonStoreSession session(JsonStoreSession::Mode::Change);
  Json::Value doc;
  const int32_t status = LoadRoot(session, key->root, doc);
  if (status != 0) return status;
  std::string keyName;
  if (!FindKey(doc, key->path, keyName)) {
    // Writing through a stale handle does not bring its key back.
    if (!key->path.empty()) return ERROR_KEY_DELETED;
    doc[keyName] = Json::Value(Json::objectValue);
  }
  Json::Value& values = doc[keyName];
  std::string valueName;
  // An existing value keeps its stored spelling: setting "path" replaces "Path" instead of adding
  // a second member that differs only in case.
  if (!FindMember(values, ValueName(name), valueName)) valueName = WideToUtf8(ValueName(name));
  values[valueName] = stored;
  return session.Save(kRootFiles[key->root], doc);
}

int32_t RegDeleteValueW(HKEY key, const wchar_t* name) {
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if ((key->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  JsonStoreSession session(JsonStoreSession::Mode::Change);
  Json::Value doc;
  const int32_t status = LoadRoot(session, key->root, doc);
  if (status != 0) return status;
  std::string keyName;
  if (!FindKey(doc, key->path, keyName)) return key->path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  Json::Value& values = doc[keyName];
  std::string valueName;
  // For a root without a member, the lookup above adds a null to the loaded copy only; returning
  // here leaves the file as it was.
  if (!values.isObject() || !FindMember(values, ValueName(name), valueName)) return ERROR_FILE_NOT_FOUND;
  // The key stays, even when this was its last value.
  values.removeMember(valueName);
  return session.Save(kRootFiles[key->root], doc);
}

// Closing a root succeeds and does nothing. An opened handle is deleted, so it must not be used or
// closed again.
int32_t RegCloseKey(HKEY key) {
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if (!key->predefined) std::unique_ptr<RegKeyHandle> owned(key);  // handles come from make_unique
  return ERROR_SUCCESS;
}

}  // namespace platform
