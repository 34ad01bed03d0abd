// The archive client exported from libdownloader.so: 7z extraction and
// creation through the 7-Zip codec library (7z.so beside the program).
//
// Wide strings are zero-terminated wchar_t text (UTF-32 here). Messages go to
// standard output. Result codes: Compress 0-7, Uncompress 8-14 (see below).
#pragma once

#ifndef __cplusplus
#include <stdbool.h>
#include <stddef.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define ARCHIVE_EXPORT __attribute__((visibility("default")))

// percent: 0-100. user: the value given to Compress/Uncompress. Answering
// false asks the library to stop. Called on the library's threads.
typedef bool (*ArchiveProgressCallback)(float percent, int user);

// Loads "<program folder>/7z.so" (reloading it when already loaded) and
// resolves CreateObject. Waits for running archive operations.
ARCHIVE_EXPORT bool Initialize(void);
// Does nothing: the library stays loaded until the process ends.
ARCHIVE_EXPORT void Uninitialize(void);
// Results of Uncompress (values fixed by the interface).
enum {
  kUncompressNoArchive = 8,      // archive path null
  kUncompressNoFolder = 9,       // output folder null or empty
  kUncompressNotReady = 10,      // library not ready
  kUncompressUnreadable = 11,    // archive unreadable
  kUncompressNotAnArchive = 12,  // not a 7z archive (or encrypted headers)
  kUncompressFailed = 13,        // extraction failed or stopped, or an item failed
  kUncompressOk = 14,
};

// Results of Compress (values fixed by the interface).
enum {
  kCompressNoSource = 0,       // source null or missing
  kCompressNoArchivePath = 1,  // archive path null
  kCompressFileVanished = 2,   // a file vanished while collecting
  kCompressCannotCreate = 3,   // the archive path exists or cannot be created
  kCompressNotReady = 4,       // library not ready
  kCompressFailed = 5,         // update failed or stopped
  kCompressSkippedFiles = 6,   // written without files that could not be opened
  kCompressOk = 7,
};

// Extracts every item into outputFolder; a kUncompress result.
ARCHIVE_EXPORT int Uncompress(const wchar_t* archivePath, const wchar_t* outputFolder, ArchiveProgressCallback progress,
                              int user);
// Makes a new 7z archive of a file or of a folder's files; a kCompress result.
ARCHIVE_EXPORT int Compress(const wchar_t* source, const wchar_t* archivePath, ArchiveProgressCallback progress,
                            int user);

#ifdef __cplusplus
}
#endif
