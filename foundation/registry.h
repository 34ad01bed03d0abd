// String values under the user's registry hive. The registry itself is
// platform/registry.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"
// The percent-encoders lived here once; their older callers still reach them
// through this header.
#include "foundation/urlencode.h"

class CRegistry {
 public:
  CRegistry();
  void SetRootKey(platform::HKEY root) { m_root = root; }

  // 0, or the status of the open or the query. On success a string value's
  // text goes to `text` and its type to `type`; any other type leaves `text`
  // untouched and `type` 0. A failure leaves `text` untouched.
  uint32_t ReadString(const std::wstring& subKey, const std::wstring& name, std::wstring& text, uint32_t& type);
  // Stores `text` as REG_SZ with its terminator, creating the key when missing.
  uint32_t WriteString(const std::wstring& subKey, const std::wstring& name, const std::wstring& text);
  // Opens the key with full access and removes the value: 0, 2 (key or value
  // missing), 5 (store not writable) or 1009 (store damaged).
  uint32_t DeleteValue(const std::wstring& subKey, const std::wstring& name);

 private:
  platform::HKEY m_root;
};
