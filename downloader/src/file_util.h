// File helpers of the library: UTF-8 paths, pre-sized files, parent folders.
// Files are opened without following a final symlink and must be regular.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace DOWNLOADER {

// Kept for parity with the wide-path API; paths stay UTF-8 here. Up to the
// first NUL, strictly decoded (platform/utf8.h); "" when not well-formed.
std::wstring Utf8ToWide(const std::string& text);
// Size by seeking to the end; the stream is left there. 0 for no stream.
int64_t GetStreamSize(FILE* file);
// 64-bit seek from the start; 0 on success, -1 for no stream.
int SeekFile(FILE* file, int64_t offset);
// fopen-like; modes "rb", "rb+", "wb", "wb+". Refuses symlinks and non-regular
// files. nullptr when path or mode is empty or the open fails.
FILE* OpenFileUtf8(const std::string& path, const std::string& mode);
// As OpenFileUtf8(path, "wb"), but the file is (and stays) readable by its owner only.
FILE* CreatePrivateFileUtf8(const std::string& path);
// The part before the last '/' or '\\'; "" when there is none.
std::string GetParentPath(const std::string& path);
// True when the folder exists afterwards; "" is true at once.
bool CreateParentDirectories(const std::string& folder);
// A stream on a file of exactly `size` bytes at position 0. For size 0 the
// empty file is made and *created is true but no stream is returned.
FILE* CreateFileWithSize(const std::string& path, int64_t size, bool* created = nullptr);
// A stream on the file, created or cut to 0 bytes.
FILE* CreateEmptyFile(const std::string& path);

}  // namespace DOWNLOADER
