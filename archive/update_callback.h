// Writing an archive: the callback 7z.so calls for each item while it makes
// a new 7z archive, and the update that drives it.
//
// No C++ exception crosses into 7z.so: each callback catches at its edge.
#pragma once

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_client.h"
#include "archive/file_streams.h"

namespace archive {

// Compress's steps from the library onwards: kCompressNotReady, kCompressFailed,
// kCompressSkippedFiles or kCompressOk.
int UpdateWithLibrary(COutFileStream& archiveStream, const std::vector<ArchiveItem>& items,
                      ArchiveProgressCallback progress, int user, std::vector<std::wstring>* failedFiles);

}  // namespace archive
