// CRegistry: string values under one root through the platform registry.
#include "foundation/registry.h"

#include <vector>

#include "foundation/logger.h"
#include "platform/regtext.h"

namespace {

using namespace platform;

// Logs where the damaged store lives; never a value.
int32_t Reported(int32_t status, HKEY root) {
  // Only the damaged-store status is logged. Every status is passed back unchanged, so callers can
  // wrap their return value in this call.
  if (status == ERROR_BADDB) {
    VLOGA("registry store is damaged and left as it is: " + RegistryRootFile(root));
  }
  return status;
}

}  // namespace

// Reads and writes go to the current user's hive until SetRootKey names another root.
CRegistry::CRegistry() : m_root(HKEY_CURRENT_USER) {}

uint32_t CRegistry::ReadString(const std::wstring& subKey, const std::wstring& name, std::wstring& text,
                               uint32_t& type) {
  HKEY key = nullptr;
  int32_t status = RegOpenKeyExW(m_root, subKey.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(Reported(status, m_root));

  // Cleared only once the key is open: a failed open leaves the caller's type as it was, while a
  // failed query or a non-string value leaves it 0.
  type = 0;
  uint32_t valueType = 0;
  uint32_t byteCount = 260;
  std::vector<uint8_t> buffer(byteCount, 0);
  status = RegQueryValueExW(key, name.c_str(), nullptr, &valueType, buffer.data(), &byteCount);
  // The first query has put the needed size in byteCount, so the second one offers that many
  // bytes.
  if (status == ERROR_MORE_DATA) {
    buffer.assign(static_cast<size_t>(byteCount) * 2, 0);
    status = RegQueryValueExW(key, name.c_str(), nullptr, &valueType, buffer.data(), &byteCount);
  }
  if (status != ERROR_SUCCESS) {
    RegCloseKey(key);
    return static_cast<uint32_t>(Reported(status, m_root));
  }

  if (valueType == REG_SZ || valueType == REG_EXPAND_SZ || valueType == REG_MULTI_SZ) {
    std::u16string units;
    // Units are stored low byte first, so 41 00 gives U+0041. Stopping at i + 1 < byteCount
    // ignores an odd last byte instead of reading past the data.
    for (uint32_t i = 0; i + 1 < byteCount; i += 2) {
      units.push_back(static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8)));
    }
    // Only a real terminator is dropped: a value stored without one keeps its last character.
    if (!units.empty() && units.back() == 0) units.pop_back();
    text = Utf16ToWide(units);
    type = valueType;
  }
  RegCloseKey(key);
  return ERROR_SUCCESS;
}

uint32_t CRegistry::WriteString(const std::wstring& subKey, const std::wstring& name, const std::wstring& text) {
  HKEY key = nullptr;
  int32_t status =
      RegCreateKeyExW(m_root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(Reported(status, m_root));

  std::u16string units = WideToUtf16(text);
  // The terminator is part of the stored size: "ab" becomes 3 units and is written as 6 bytes.
  units.push_back(0);
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size()));
  RegCloseKey(key);
  return static_cast<uint32_t>(Reported(status, m_root));
}

uint32_t CRegistry::DeleteValue(const std::wstring& subKey, const std::wstring& name) {
  HKEY key = nullptr;
  // The key is opened, not created, so deleting from a missing key reports an error and leaves no
  // empty key behind.
  int32_t status = RegOpenKeyExW(m_root, subKey.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(Reported(status, m_root));
  status = RegDeleteValueW(key, name.c_str());
  RegCloseKey(key);
  return static_cast<uint32_t>(Reported(status, m_root));
}
