// Translated texts used as formats, checked against their arguments (see
// textformat.h).
#include "gamelauncher/textformat.h"

#include <cwchar>
#include <cwctype>
#include <vector>

#include "foundation/logger.h"
#include "uikit/skinresourcemanager.h"

namespace {

// One conversion found by Parse. The range is half-open, so FormatChecked copies the plain text
// between two conversions by cutting from one end to the next begin. The kind stays '?' unless a
// permitted letter is read, which is how unknown conversions are refused.
struct Conversion {
  size_t begin = 0, end = 0;  // [begin, end) in the format
  char kind = '?';            // 'd' integer, 'f' floating, 's' text, '%' literal
  std::wstring spec;          // flags, width and precision without the length
};

// Scans left to right and resumes at the end of each conversion, so the second sign of "%%" is not
// read again as a new start. "%5.1f%%" gives an 'f' with spec "5.1f" and then a '%'. A lone "%" at
// the end stays '?'.
std::vector<Conversion> Parse(const std::wstring& format) {
  std::vector<Conversion> found;
  for (size_t at = format.find(L'%'); at != std::wstring::npos; at = format.find(L'%', at)) {
    Conversion c;
    c.begin = at;
    size_t p = at + 1;
    if (p < format.size() && format[p] == L'%') {
      c.kind = '%';
      c.end = p + 1;
      found.push_back(c);
      at = c.end;
      continue;
    }
    while (p < format.size() && wcschr(L"-+ #0", format[p]) != nullptr && format[p] != L'\0') c.spec += format[p++];
    while (p < format.size() && iswdigit(format[p])) c.spec += format[p++];
    if (p < format.size() && format[p] == L'.') {
      c.spec += format[p++];
      while (p < format.size() && iswdigit(format[p])) c.spec += format[p++];
    }
    while (p < format.size() && (format[p] == L'l' || format[p] == L'h')) ++p;
    if (p < format.size()) {
      const wchar_t k = format[p++];
      if (wcschr(L"diuxX", k) != nullptr)
        c.kind = 'd';
      else if (wcschr(L"feEgG", k) != nullptr)
        c.kind = 'f';
      else if (k == L's' || k == L'S')
        c.kind = 's';
      // The length written in the format was skipped, and integers get "ll" to match the long long
      // passed to swprintf. "%02d" becomes "02lld"; 'i' and 'u' both become "lld".
      if (c.kind == 'd')
        c.spec += (k == L'i' || k == L'u') ? L"lld" : (std::wstring(L"ll") + k);
      else if (c.kind == 'f')
        c.spec += k;
    }
    c.end = p;
    // A width or precision past two digits is no text of ours.
    size_t run = 0;
    // Digits are counted in unbroken runs, and a '.' restarts the count: "10.10" passes, "100"
    // does not. A zero flag counts too, so "010" is refused.
    for (wchar_t ch : c.spec) {
      run = iswdigit(ch) ? run + 1 : 0;
      if (run > 2) c.kind = '?';
    }
    found.push_back(c);
    at = c.end;
  }
  return found;
}

}  // namespace

std::string FormatKinds(const std::wstring& format) {
  std::string kinds;
  for (const Conversion& c : Parse(format)) kinds += c.kind;
  return kinds;
}

// Checks the whole format before producing output, so a bad conversion never reaches swprintf and
// no half-formatted text is returned.
std::wstring FormatChecked(const std::wstring& key, const std::wstring& format, std::initializer_list<FormatArg> args) {
  const std::vector<Conversion> conversions = Parse(format);
  size_t needed = 0;
  bool ok = true;
  for (const Conversion& c : conversions) {
    if (c.kind == '%') continue;
    if (c.kind == '?' || needed >= args.size()) {
      ok = false;
      break;
    }
    const FormatArg& arg = *(args.begin() + needed++);
    const char expected = arg.kind == FormatArg::kInt ? 'd' : (arg.kind == FormatArg::kDouble ? 'f' : 's');
    if (c.kind != expected) ok = false;
  }
  // The count catches arguments left over; the loop has already caught conversions without an
  // argument.
  if (!ok || needed != args.size()) {
    VLOG(L"text does not fit its arguments, shown unformatted: " + key);
    return format;
  }
  std::wstring out;
  size_t last = 0, next = 0;
  for (const Conversion& c : conversions) {
    out += format.substr(last, c.begin - last);
    last = c.end;
    if (c.kind == '%') {
      out += L'%';
      continue;
    }
    const FormatArg& arg = *(args.begin() + next++);
    if (arg.kind == FormatArg::kText) {
      // Width and precision of a text are kept simple: the text as it is.
      out += arg.s;
      continue;
    }
    wchar_t buffer[128] = {};
    const std::wstring spec = L"%" + c.spec;
    if (arg.kind == FormatArg::kInt)
      swprintf(buffer, 128, spec.c_str(), static_cast<long long>(arg.i));
    else
      swprintf(buffer, 128, spec.c_str(), arg.d);
    out += buffer;  // at most 99 wide, so it fits
  }
  out += format.substr(last);
  return out;
}

// The key serves twice, for the table lookup and as the name in the log.
std::wstring FormatText(const wchar_t* key, std::initializer_list<FormatArg> args) {
  return FormatChecked(key, GetSkinResourceManager()->LookupText(key), args);
}
