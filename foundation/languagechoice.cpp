// Language choice tables and lookups.
#include "foundation/languagechoice.h"

#include "foundation/productids.h"
#include "foundation/registry.h"
#include "platform/uilanguage.h"

// Picks the launcher's language code, preferring the one stored in the registry over the system's
// UI language, and turns codes into the forms the server takes.
const wchar_t* const LanguageCodes[14] = {L"zh-Hans", L"zh-Hant", L"en", L"ja", L"de", L"es", L"fr",
                                          L"id",      L"ko",      L"pt", L"th", L"vi", L"cn", L"zh"};
const std::map<uint16_t, std::wstring> LanguageIdMap = {
    {2052, L"zh-Hans"}, {1028, L"zh-Hant"}, {1033, L"en"}, {2057, L"en"}};
const std::map<std::wstring, std::wstring> LanguageNameMap = {
    {L"zh-Hant", L"繁體中文"}, {L"zh-Hans", L"简体中文"}, {L"en", L"English"}};

std::wstring GetSystemLanguage() {
  auto it = LanguageIdMap.find(platform::GetUserDefaultUILanguage());
  // An id outside the map, such as 1031 (German), gives zh-Hant.
  return it == LanguageIdMap.end() ? L"zh-Hant" : it->second;
}

std::wstring GetCurLanguage() {
  CRegistry registry;
  std::wstring value;
  uint32_t type = 0;
  // An empty stored value counts as no choice.
  if (registry.ReadString(product::kRegistryKeyW, L"Language", value, type) == 0 && !value.empty()) return value;
  return GetSystemLanguage();
}

std::wstring LanguageToServerCode(const std::wstring& code) {
  // Simplified Chinese goes out as "cn" and traditional as "zh"; other codes, such as "en", pass
  // through unchanged.
  if (code == L"zh-Hans") return L"cn";
  if (code == L"zh-Hant") return L"zh";
  return code;
}
