// UTF-8 to and from wide text. Two decoders, for two jobs:
//
// - Utf8ToWide replaces: every ill-formed sequence becomes U+FFFD and the rest
//   goes on. Use it for text a person reads (labels, log lines, settings
//   values, registry data): something always shows.
// - Utf8ToWideStrict refuses: any ill-formed byte, truncated sequence,
//   overlong form, surrogate (U+D800-U+DFFF) or value above U+10FFFF fails the
//   whole text. Use it for paths and names that must map back to the same bytes
//   (file names, archive items, keys): a replaced character would name
//   another file.
//
// Both keep embedded NULs.
#pragma once

#include <string>

namespace platform {

// Unpaired surrogates and values above U+10FFFF are written as U+FFFD.
std::string WideToUtf8(const std::wstring& text);
// For display: ill-formed sequences become U+FFFD.
std::wstring Utf8ToWide(const std::string& text);
// For paths: false (out emptied) when the text is not well-formed UTF-8.
bool Utf8ToWideStrict(const std::string& text, std::wstring& out);

}  // namespace platform
