// Translated texts used as formats. A translation is outside input: its
// conversions must match the arguments in number, order and kind, else the
// text is shown as it stands and the key is logged.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

struct FormatArg {
  enum Kind { kInt, kDouble, kText };
  FormatArg(int value) : kind(kInt), i(value) {}
  FormatArg(int64_t value) : kind(kInt), i(value) {}
  FormatArg(double value) : kind(kDouble), d(value) {}
  FormatArg(const std::wstring& value) : kind(kText), s(value) {}
  FormatArg(const wchar_t* value) : kind(kText), s(value) {}
  Kind kind;
  int64_t i = 0;
  double d = 0;
  std::wstring s;
};

// Formats with the checked rules above; key names the text in the log.
std::wstring FormatChecked(const std::wstring& key, const std::wstring& format, std::initializer_list<FormatArg> args);
// The language table's text for key, formatted the same way.
std::wstring FormatText(const wchar_t* key, std::initializer_list<FormatArg> args);
// The kinds of a format's conversions, e.g. "ds" ('%' for "%%"); "?" for one not allowed.
std::string FormatKinds(const std::wstring& format);
