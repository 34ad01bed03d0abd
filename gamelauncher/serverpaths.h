// Checks of names the servers give that become paths or parts of file names:
// package file names taken from URLs, the game program and version texts.
#pragma once

#include <string>

// The URL's last "/" part without query and fragment. False (name "") when that
// part is "", "." or "..", or holds "\", NUL or a control character.
bool PackageFileNameFromUrl(const std::string& url, std::string& name);
// <game folder><file name of url>; "" when the name is refused.
std::wstring PackagePathForUrl(const std::wstring& gameFolder, const std::string& url);
// [0-9A-Za-z._-]{1,64}, neither "." nor "..".
bool IsSafeVersionText(const std::string& version);
// A relative program path without ".." parts, "\" read as "/"; normalized gets
// the "/" form without "." and empty parts (".\\bin\\game" -> "bin/game").
// False for "", absolute paths, and paths that name the game folder itself
// (".", "./") or a folder (a trailing separator).
bool IsSafeGameExe(const std::string& exe, std::string* normalized = nullptr);
