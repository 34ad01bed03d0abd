// Stand-in for GetUserDefaultUILanguage: the Windows language id of the
// locale in LC_ALL, else LC_MESSAGES, else LANG.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// zh_CN/zh_SG 0x0804, zh_TW/zh_HK/zh_MO 0x0404, en_US and C/POSIX 0x0409,
// en_GB 0x0809, ja 0x0411, ko 0x0412, de 0x0407; anything else 0.
uint16_t GetUserDefaultUILanguage();
// The same table for one locale name ("zh_CN.UTF-8", "C").
uint16_t LanguageIdOfLocale(const std::string& locale);

}  // namespace platform
