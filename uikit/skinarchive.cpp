// Skin reader over libzip (from memory) or plain files.
#include "uikit/skinarchive.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <mutex>

namespace {

// Hands out skin files by name from one process-wide source: an open ZIP archive if there is one,
// else a folder prefix. Every public function locks the mutex in the shared state before touching
// the archive or folder. ReadSkinFile normalises the name, picks the source and leaves the size
// checks and reading to one of two helpers.
struct SkinState {
  std::mutex mutex;
  zip_t* archive = nullptr;
  std::string folder;
};

SkinState& State() {
  static SkinState state;
  return state;
}

// The caller holds the mutex. zip_discard drops the archive without writing anything back; nulling
// the pointer is what makes later reads use the folder.
void CloseArchive(SkinState& s) {
  if (s.archive != nullptr) zip_discard(s.archive);
  s.archive = nullptr;
}

bool ReadFromArchive(zip_t* archive, const std::string& name, std::string& bytes) {
  zip_stat_t info;
  zip_stat_init(&info);
  // libzip fills only the fields flagged in `valid`, so the size counts only with its flag set.
  if (zip_stat(archive, name.c_str(), 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE)) return false;
  if (info.size == 0 || info.size > kMaxSkinFileBytes) return false;
  zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
  if (file == nullptr) return false;
  // Allocated only after the cap check, so a declared size cannot ask for more than 4 MiB.
  std::string data(static_cast<size_t>(info.size), '\0');
  const zip_int64_t got = zip_fread(file, data.data(), info.size);
  zip_fclose(file);
  // An error (-1) or a short read fails the whole file; `bytes` is swapped in only when complete.
  if (got != static_cast<zip_int64_t>(info.size)) return false;
  bytes.swap(data);
  return true;
}

bool ReadFromFolder(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A failed tellg gives -1, which this refuses along with an empty file.
  if (size <= 0 || static_cast<uint64_t>(size) > kMaxSkinFileBytes) return false;
  in.seekg(0);
  std::string data(static_cast<size_t>(size), '\0');
  if (!in.read(data.data(), size)) return false;
  bytes.swap(data);
  return true;
}

}  // namespace

bool SetSkinZip(const void* bytes, size_t size) {
  SkinState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The old archive goes before the arguments are checked, so a null or unreadable ZIP also leaves
  // none open.
  CloseArchive(s);
  if (bytes == nullptr || size == 0) return false;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes, size, 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return false;
  }
  s.archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  // On success the archive owns the source; on failure it is still ours to free.
  if (s.archive == nullptr) zip_source_free(source);
  zip_error_fini(&error);
  return s.archive != nullptr;
}

void ClearSkinZip() {
  std::lock_guard<std::mutex> lock(State().mutex);
  CloseArchive(State());
}

bool HasSkinZip() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().archive != nullptr;
}

void SetSkinFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().folder = folder;
}

std::string GetSkinFolder() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().folder;
}

bool ReadSkinFile(const std::string& name, std::string& bytes) {
  bytes.clear();
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty()) return false;
  SkinState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // With an archive open, a name it lacks fails here and is not looked for in the folder. The lock
  // is held through the read so that the archive cannot be closed meanwhile.
  if (s.archive != nullptr) return ReadFromArchive(s.archive, path, bytes);
  return ReadFromFolder(s.folder + path, bytes);
}
