// Stand-in for the Win32 registry calls (RegOpenKeyExW, RegCreateKeyExW,
// RegQueryValueExW, RegSetValueExW, RegDeleteValueW, RegCloseKey).
//
// Backed by one JSON file per root key, HKCU.json and HKLM.json, in
// ${XDG_CONFIG_HOME:-$HOME/.config}/varnel/registry/ (folder 0700, files 0600):
//   {"<key path>": {"<value name>": {"type": T, "data": D}}}
// Key paths keep "\" as their separator. String data (REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ) is a JSON string of exactly the stored UTF-16 units, a
// terminator included as \u0000; REG_DWORD a number; other types hex text.
// Data crosses these calls as UTF-16LE bytes, so byte counts are Windows' own.
//
// The files are read at every call (the launcher, the uploader and tools share
// them) under a shared lock on the folder; changes take the exclusive lock and
// replace the file atomically. Key paths and value names compare without
// letter case and keep their first spelling. A handle holds only its root and
// key path. Status codes are Win32's; a damaged file answers ERROR_BADDB and
// is never overwritten.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct RegKeyHandle;
using HKEY = RegKeyHandle*;

// Predefined roots: fixed values, never freed.
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;

constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

constexpr uint32_t REG_OPTION_NON_VOLATILE = 0;
constexpr uint32_t REG_CREATED_NEW_KEY = 1;
constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

constexpr int32_t ERROR_SUCCESS = 0;
constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
constexpr int32_t ERROR_ACCESS_DENIED = 5;
constexpr int32_t ERROR_INVALID_HANDLE = 6;
constexpr int32_t ERROR_INVALID_PARAMETER = 87;
constexpr int32_t ERROR_MORE_DATA = 234;
constexpr int32_t ERROR_BADDB = 1009;
constexpr int32_t ERROR_KEY_DELETED = 1018;

// subKey may be null or empty (the key itself). `result` gets a new handle to
// close with RegCloseKey.
int32_t RegOpenKeyExW(HKEY key, const wchar_t* subKey, uint32_t options, uint32_t access, HKEY* result);
// Creates the key and its missing parents. `disposition` may be null.
int32_t RegCreateKeyExW(HKEY key, const wchar_t* subKey, uint32_t reserved, wchar_t* keyClass, uint32_t options,
                        uint32_t access, const void* security, HKEY* result, uint32_t* disposition);
// Null or empty `name` is the key's default value. With `data` null only the
// size is reported; a buffer too small answers ERROR_MORE_DATA with the size.
int32_t RegQueryValueExW(HKEY key, const wchar_t* name, uint32_t* reserved, uint32_t* type, uint8_t* data,
                         uint32_t* byteCount);
int32_t RegSetValueExW(HKEY key, const wchar_t* name, uint32_t reserved, uint32_t type, const uint8_t* data,
                       uint32_t byteCount);
int32_t RegDeleteValueW(HKEY key, const wchar_t* name);
int32_t RegCloseKey(HKEY key);

// The folder the store lives in (also the firewall rule store's folder), and
// the file of a root ("" for a handle that is not a root).
std::string RegistryFolder();
std::string RegistryRootFile(HKEY root);

// Creates the registry folder (0700) when missing and takes group and other
// access away from an existing one. False with errno set.
bool EnsureRegistryFolder();

}  // namespace platform
