// ASCII case mapping for protocol text: header names, schemes, hex digests,
// file-name extensions. Only 'A'-'Z' change; other bytes (UTF-8 included)
// stay as they are, whatever the locale.
#pragma once

#include <string>

namespace platform {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLower(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

}  // namespace platform
