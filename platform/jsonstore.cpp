// Folder lock, read and atomic replace of the JSON files in the registry folder.
#include "platform/jsonstore.h"

#include <json/writer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/jsonread.h"
#include "platform/registry.h"

namespace platform {

// The constructor reports failure through status(). It ends in one of three states: folder locked,
// folder missing (Read only, status 0, no lock), or an error status.
JsonStoreSession::JsonStoreSession(Mode mode) : m_folder(RegistryFolder()) {
  if (mode == Mode::Change) {
    if (!EnsureRegistryFolder()) {
      m_status = ERROR_ACCESS_DENIED;
      return;
    }
  } else {
    struct stat st {};
    if (stat(m_folder.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        m_folderMissing = true;
        return;
      }
      m_status = ERROR_ACCESS_DENIED;
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      m_status = ERROR_ACCESS_DENIED;
      return;
    }
  }
  // Change takes the lock exclusively for the session's whole life, so no other session's write
  // can fall between its Load and its Save. Readers share theirs.
  m_lock = std::make_unique<FolderLock>(m_folder,
                                        mode == Mode::Change ? FolderLock::Mode::Exclusive : FolderLock::Mode::Shared);
  if (!m_lock->locked()) m_status = ERROR_ACCESS_DENIED;
}

std::string JsonStoreSession::PathOf(const std::string& fileName) const { return m_folder + "/" + fileName; }

int32_t JsonStoreSession::Load(const std::string& fileName, Json::Value& doc) const {
  doc = Json::Value();
  if (m_status != 0) return m_status;
  if (m_folderMissing) return ERROR_SUCCESS;
  const int fd = open(PathOf(fileName).c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is an empty store: success with a null doc. An existing file of zero bytes is
  // not, since it fails the strict parse below and gives ERROR_BADDB.
  if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return ERROR_ACCESS_DENIED;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);

  // Only ever written by Save: anything looser is a damaged file.
  if (!ReadJsonText(bytes, doc, nullptr, JsonSyntax::kStrict) || !doc.isObject()) {
    // Needed for a root that is an array: it parses well in strict mode and would otherwise be
    // handed back along with the error.
    doc = Json::Value();
    return ERROR_BADDB;
  }
  return ERROR_SUCCESS;
}

int32_t JsonStoreSession::Save(const std::string& fileName, const Json::Value& doc) const {
  // The lock is tested as well as the status, because a Read session on a missing folder has
  // status 0 but no lock.
  if (m_status != 0 || !m_lock) return ERROR_ACCESS_DENIED;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  std::string bytes = Json::writeString(builder, doc);
  bytes.push_back('\n');
  return AtomicReplace(PathOf(fileName), bytes) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace platform
