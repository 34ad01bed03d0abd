// The four unmangled exports of libdownloader.so's archive client. Nothing
// may throw out of them.
#include "archive/archive.h"
#include "archive/archive_client.h"

extern "C" {

bool Initialize(void) {
  try {
    return archive::InitializeLibrary();
  } catch (...) {
    return false;
  }
}

void Uninitialize(void) {}

int Uncompress(const wchar_t* archivePath, const wchar_t* outputFolder, ArchiveProgressCallback progress, int user) {
  try {
    return archive::UncompressArchive(archivePath, outputFolder, progress, user);
  } catch (...) {
    return kUncompressFailed;
  }
}

int Compress(const wchar_t* source, const wchar_t* archivePath, ArchiveProgressCallback progress, int user) {
  try {
    return archive::CompressSource(source, archivePath, progress, user);
  } catch (...) {
    return kCompressFailed;
  }
}

}  // extern "C"
