// File names for pictures cached from server URLs. The URL's last path part
// names the file, but a server can send anything there, so the name is made
// safe before it becomes a path: no folder parts, no control or shell
// characters, a bounded length, and never "", "." or "..".
#pragma once

#include <string>

// Last path part of the URL, query and fragment dropped; bytes outside
// [A-Za-z0-9._-] become "_"; at most 120 characters; "", "." or ".." give
// the URL's MD5 (32 lower-case hex digits).
std::string CacheFileName(const std::string& url);

// folder (ending in "/") + CacheFileName(url), or "" when the joined path
// would not lie directly inside the folder.
std::string CachePath(const std::string& folder, const std::string& url);
