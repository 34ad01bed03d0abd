// Which UI language the launcher shows: the language tables, the user's
// system language and the choice saved in the registry.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// UI-language tables.
extern const wchar_t* const LanguageCodes[14];
extern const std::map<uint16_t, std::wstring> LanguageIdMap;
extern const std::map<std::wstring, std::wstring> LanguageNameMap;

// The code of the user's UI language; "zh-Hant" when it has no row.
std::wstring GetSystemLanguage();
// Registry value "Language" of SOFTWARE\varnelmtolvane; the system language
// when missing or empty.
std::wstring GetCurLanguage();
// "zh-Hans" -> "cn", "zh-Hant" -> "zh", anything else unchanged (case-sensitive).
std::wstring LanguageToServerCode(const std::wstring& code);
