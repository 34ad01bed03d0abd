/*
 * Rewrites a string in place byte by byte, shifting capitals by a fixed offset: 'Q' becomes 'q'.
 */
#include "platform/asciicase.h"

#include <algorithm>

namespace platform {

void ToLowerAscii(std::string& text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
}

}  // namespace platform
