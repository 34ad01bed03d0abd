// Reading an archive: the callbacks 7z.so calls while it opens one (no
// password is ever given) and while it extracts its items below the output
// folder.
//
// Item names from an archive are outside input: every extracted item goes
// through NormaliseItemPath, and files and folders are made with
// openat/mkdirat below the output folder's descriptor with O_NOFOLLOW, so no
// name and no link met on the way can put a file outside that folder.
//
// No C++ exception crosses into 7z.so: each callback catches at its edge.
#pragma once

#include <string>

#include "archive/archive.h"
#include "archive/file_streams.h"
#include "archive/sevenzip_abi.h"

namespace archive {

// Opens stream as an archive with handler; false when the library refuses it.
bool OpenArchive(IInArchive* handler, IInStream* stream);
// Extracts every item of the opened archive into outputFolder (ending with
// '/'): kUncompressOk, or kUncompressFailed when the library failed or stopped
// or any item failed.
int ExtractAll(IInArchive* handler, const std::wstring& outputFolder, ArchiveProgressCallback progress, int user);

}  // namespace archive
