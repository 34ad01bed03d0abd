// Text, path and file helpers shared by the launcher and the uploader.
//
// Wide text is std::wstring (UTF-32 on Linux); narrow text is UTF-8, which is
// also the "ANSI code page" here. Paths use "/" as the separator. No function
// throws; failures are reported through results ("", false, 0 or -1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// ---- conversions and formatting (utils_text.cpp) --------------------------

// Invalid, overlong and surrogate sequences become U+FFFD; an embedded NUL ends the text.
std::string UnicodeToUtf8(const std::wstring& text);
std::wstring Utf8ToUnicode(const std::string& text);
// The ANSI code page is UTF-8 here: same bytes as UnicodeToUtf8.
std::string UnicodeToAnsi(const std::wstring& text);
std::string Utf8ToAnsi(const std::string& text);
// UTF-16 forms for formats that need them (registry byte counts, 7z.so item names).
std::u16string UnicodeToUtf16(const std::wstring& text);
std::wstring Utf16ToUnicode(const std::u16string& text);

// printf into a new text of exactly the formatted length (glibc rules: in the wide
// form %ls is wide text and %s narrow). A format error gives "".
std::wstring FormatWString(const wchar_t* format, ...);
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces every occurrence, never rescanning an inserted replacement.
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& find, const std::wstring& replacement);
// Lower-cases A to Z in place.
void ToLowerString(std::string& text);

// ---- program paths, folders and files (utils_paths.cpp) -------------------

// Full path of the running program (cached on first call).
const std::wstring& GetExePath();
// Folder of the running program, always ending with "/" (cached on first call).
const std::wstring& GetExeDirectory();
// The user's Documents folder joined with subPath (no separator added); the
// folder is created (0700) when missing. Returned even when creation failed.
std::wstring GetDocumentsSubFolder(const std::wstring& subPath);
// The user's Documents folder without a trailing separator.
std::wstring GetDocumentsFolder();
// Creates the folder and its missing parents; true when it exists at the end (also
// when another thread or process made a level meanwhile). A relative path whose
// first part is missing creates nothing and fails.
bool CreateMultiLevelDirectory(const std::wstring& path);
// False for ""; one trailing "/" is ignored ("/" itself is a folder).
bool IsDirectoryExist(const std::wstring& path);
// True when the path opens for reading and is not a folder.
bool IsFileReadable(const std::wstring& path);
// Opens an existing regular file for reading: a link at the last part of the
// path is refused, and a FIFO or device neither blocks the open nor is read.
// The descriptor (blocking, close-on-exec) or -1 with errno set: EINVAL when
// the path names something other than a regular file.
int OpenRegularFileForReading(const std::string& path);
// True only when nothing exists at the path after the call.
bool ForceDeleteFile(const std::wstring& path);
// Strips every trailing "/" and "\"; a path of separators that starts with "/" gives "/".
std::wstring TrimTrailingPathSeparators(const std::wstring& path);
// "%d.%d.%d.%d" from the file's embedded version record; "" when none.
std::wstring GetFileVersionString(const std::wstring& path);
// Size in bytes; 0 when the file cannot be opened.
double GetFileSize64(const std::wstring& path);
// Free GiB available to the user; -1 on failure (M untouched). M = free MiB, rounded down.
float GetDiskFreeSpaceGB(const std::wstring& path, double& freeMiB);
// The arithmetic of GetDiskFreeSpaceGB from a byte count.
float DiskFreeBytesToGB(uint64_t freeBytes, double& freeMiB);
// Folder picker (the dialog behind platform/folderpicker.h). "" when cancelled or the
// choice has no path; else the choice without one trailing "/", followed by
// "/" + subFolder + "/" when subFolder is not empty.
std::wstring BrowseForFolder(void* owner, const std::wstring& title, const std::wstring& initialFolder,
                             const std::wstring& subFolder);
// Depth-first search, in readdir order, for a folder named `name` (A-Z match a-z)
// below `folder`; links to folders are followed, each folder searched once. A
// folder that cannot be listed writes one line to standard error and is skipped.
std::wstring FindSubfolderPath(const std::wstring& name, const std::wstring& folder);
// Process id of the first process whose executable (A-Z lower-cased) equals the
// resolved path, or whose base name equals a bare file name; 0 if none.
uint32_t IsProcessRunning(const std::wstring& path);
// Opens an http(s) URL or an existing folder with xdg-open (x-www-browser when
// that cannot start), as one argument, never through a shell; anything else is
// reported on standard error and ignored. Does not wait for the handler.
void OpenUrl(const std::wstring& url);

// ---- versions, hex, Base64, digests (utils_codec.cpp) ---------------------

// True when version a is lower than b; r gets the order of the last pair compared.
bool CompareVersion(const std::wstring& a, const std::wstring& b, int& r);
// 16 bytes -> 32 upper-case hex digits.
std::string BytesToHexString(const unsigned char bytes[16]);
// Reads count bytes from 2*count characters: "0"-"9" and "A"-"F" only; any other
// character ends its byte with the digits read so far (none gives 0).
void HexStringToBytes(const char* text, unsigned char* out, size_t count);
// SHA-256 of the bytes in standard Base64 (44 characters).
std::string Sha256Base64(const std::string& bytes);
// Standard Base64 on one line to bytes; "" when nothing decodes.
std::string Base64Decode(const std::string& text);
// "-" to "+", "_" to "/", then "=" up to a multiple of 4 characters.
std::string Base64UrlToBase64(const std::string& text);
// Masks the middle of the URL's host with "*", dropping any user:pass@ first.
std::string MaskUrlHost(const std::string& url);

// ---- shared-memory text block (utils_shm.cpp) -----------------------------

// A handle on a named 256-byte shared-memory block. Only the handle of the
// process that created the block removes the name when it is closed: one
// that opened an existing block (a refused second launcher) leaves it to its
// owner.
class SharedMemoryBlock {
 public:
  SharedMemoryBlock(int fd, std::string name, bool created) : m_fd(fd), m_name(std::move(name)), m_created(created) {}
  ~SharedMemoryBlock();
  SharedMemoryBlock(const SharedMemoryBlock&) = delete;
  SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;
  int fd() const { return m_fd; }
  const std::string& name() const { return m_name; }
  bool created() const { return m_created; }

 private:
  int m_fd;
  std::string m_name;
  bool m_created;
};
using SharedMemoryHandle = std::unique_ptr<SharedMemoryBlock>;

// Writes {L, L, UTF-8 bytes} at the start of the named block ("/" + name, 0600),
// leaving the rest as it was. Null, with nothing written, when the text is over
// 248 bytes, the block belongs to another user or cannot be opened.
SharedMemoryHandle WriteSharedMemoryString(const std::wstring& text, const std::wstring& name);
