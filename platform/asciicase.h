// ASCII case mapping: A-Z and a-z only, whatever the locale; every other byte
// (UTF-8 sequences included) is left as it is.
#pragma once

#include <string>

namespace platform {

// Lower-cases A to Z in place.
void ToLowerAscii(std::string& text);

}  // namespace platform
