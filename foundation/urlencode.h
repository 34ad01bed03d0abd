// The launcher's two percent-encoders: a strict one for query values and
// signature input, a lenient one for whole download URLs.
#pragma once

#include <string>

class CURLEncode {
 public:
  virtual ~CURLEncode() = default;
  // Keeps A-Z a-z 0-9 - . _ ~; every other byte becomes %XX (upper-case hex).
  std::string Encode(const std::string& bytes);
};

// Keeps every byte from '!' to '~' (so escapes and URL structure survive);
// blanks, control bytes and every byte of a non-ASCII character become %XX.
// Input is ANSI (UTF-8 here); invalid sequences come out as U+FFFD's bytes.
std::string EscapeUrl(const std::string& ansiText);
