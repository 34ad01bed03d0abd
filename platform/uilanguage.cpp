// Locale name -> Windows LANGID.
#include "platform/uilanguage.h"

#include <cstdlib>

namespace platform {

// Matches the whole locale name first, then the language before "_": "de_AT.UTF-8" becomes
// "de_AT", then "de", and gives 0x0407. Chinese names must match whole, since the language alone
// cannot choose between their two ids.
uint16_t LanguageIdOfLocale(const std::string& locale) {
  // Drop ".codeset" and "@modifier".
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX" || name == "en_US" || name == "en") return 0x0409;
  if (name == "zh_CN" || name == "zh_SG") return 0x0804;
  if (name == "zh_TW" || name == "zh_HK" || name == "zh_MO") return 0x0404;
  if (name == "en_GB") return 0x0809;
  const std::string language = name.substr(0, name.find('_'));
  if (language == "ja") return 0x0411;
  if (language == "ko") return 0x0412;
  if (language == "de") return 0x0407;
  return 0;
}

uint16_t GetUserDefaultUILanguage() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(variable);
    // The first non-empty variable decides, even when its locale maps to 0; later ones are not
    // tried.
    if (value != nullptr && *value != '\0') return LanguageIdOfLocale(value);
  }
  return LanguageIdOfLocale("C");
}

}  // namespace platform
