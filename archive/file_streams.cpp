// File streams handed to 7z.so; see file_streams.h.
#include "archive/file_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "archive/path_helpers.h"

namespace archive {

namespace {

// Wraps file descriptors as the reference-counted streams that the library reads from and writes
// to. Each stream owns at most one descriptor, with -1 for none: opening closes the one held
// before, and the destructor closes what is left. Reading, writing and seeking use the descriptor
// without checking it, so a successful open must come first. Their system errors come back as an
// HRESULT made from errno, whereas the open methods return false.
std::atomic<WriteFunction> g_write{&::write};

HRESULT LastErrorResult() { return HResultFromErrno(errno); }

// Shared by both stream classes. The origin indexes kWhence, hence the range check first. Origin 2
// with offset -10 in a 100-byte file gives position 90.
HRESULT SeekFd(int fd, int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  if (seekOrigin > 2) return STG_E_INVALIDFUNCTION;
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t position = lseek(fd, static_cast<off_t>(offset), kWhence[seekOrigin]);
  if (position < 0) return LastErrorResult();
  if (newPosition) *newPosition = static_cast<uint64_t>(position);
  return S_OK;
}

// Uses the file's birth time where the file system reports one, and otherwise the time of its last
// status change.
FILETIME BirthTimeOrChange(int fd, const struct stat& st) {
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    timespec t{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
    return FileTimeFromTimespec(t);
  }
  return FileTimeFromTimespec(st.st_ctim);
}

}  // namespace

// Null restores the system's write. The setting is shared by all output streams in the process.
void SetWriteFunctionForTesting(WriteFunction function) { g_write = function ? function : &::write; }

// ---- CInFileStream ----------------------------------------------------------

CInFileStream::~CInFileStream() {
  if (m_fd >= 0) close(m_fd);
}

bool CInFileStream::OpenRead(const std::wstring& path) {
  if (m_fd >= 0) {
    int old = m_fd;
    // Cleared before closing, so a failed close is not repeated by the destructor on a number that
    // may already be in use elsewhere.
    m_fd = -1;
    if (close(old) != 0) return false;
  }
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the check below then
  // rejects whatever is not a regular file.
  int fd = open(NarrowPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // st starts zeroed, so a failed fstat does not look like a folder and its errno is kept. The
    // value is saved because close may overwrite errno.
    int error = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
    close(fd);
    errno = error;
    return false;
  }
  m_fd = fd;
  return true;
}

HRESULT CInFileStream::QueryInterface(const GUID& iid, void** object) {
  void* found = nullptr;
  if (iid == IID_IUnknown || iid == IID_IInStream || iid == IID_ISequentialInStream) {
    found = static_cast<IInStream*>(this);
  } else if (iid == IID_IStreamGetSize) {
    found = static_cast<IStreamGetSize*>(this);
  } else if (iid == IID_IStreamGetProps) {
    found = static_cast<IStreamGetProps*>(this);
  } else if (iid == IID_IStreamGetProps2) {
    found = static_cast<IStreamGetProps2*>(this);
  }
  return Answer(object, found);
}

HRESULT CInFileStream::Read(void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize) *processedSize = 0;
  // One call may deliver less than was asked for, so callers must go by processedSize. Zero bytes
  // with S_OK for a non-zero size is the end of the file.
  size_t want = std::min(size, kMaxIoChunk);
  ssize_t got;
  do {
    got = read(m_fd, data, want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return LastErrorResult();
  if (processedSize) *processedSize = static_cast<uint32_t>(got);
  return S_OK;
}

HRESULT CInFileStream::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  return SeekFd(m_fd, offset, seekOrigin, newPosition);
}

HRESULT CInFileStream::GetSize(uint64_t* size) {
  struct stat st {};
  if (fstat(m_fd, &st) != 0) return LastErrorResult();
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return S_OK;
}

HRESULT CInFileStream::GetProps(uint64_t* size, FILETIME* cTime, FILETIME* aTime, FILETIME* mTime, uint32_t* attrib) {
  struct stat st {};
  if (fstat(m_fd, &st) != 0) return LastErrorResult();
  if (size) *size = static_cast<uint64_t>(st.st_size);
  if (cTime) *cTime = BirthTimeOrChange(m_fd, st);
  if (aTime) *aTime = FileTimeFromTimespec(st.st_atim);
  if (mTime) *mTime = FileTimeFromTimespec(st.st_mtim);
  if (attrib) *attrib = AttributesFromStat(st);
  return S_OK;
}

HRESULT CInFileStream::GetProps2(StreamFileProps* props) {
  if (!props) return E_INVALIDARG;
  struct stat st {};
  if (fstat(m_fd, &st) != 0) return LastErrorResult();
  props->Size = static_cast<uint64_t>(st.st_size);
  props->VolID = static_cast<uint64_t>(st.st_dev);
  props->FileID_Low = static_cast<uint64_t>(st.st_ino);
  props->FileID_High = 0;
  props->NumLinks = 1;
  props->Attrib = AttributesFromStat(st);
  props->CTime = BirthTimeOrChange(m_fd, st);
  props->ATime = FileTimeFromTimespec(st.st_atim);
  props->MTime = FileTimeFromTimespec(st.st_mtim);
  return S_OK;
}

// ---- COutFileStream -----------------------------------------------------------

COutFileStream::~COutFileStream() {
  if (m_fd >= 0) close(m_fd);
}

// O_EXCL means the file is always a new one. CreateNew fails if the name is taken, while
// CreateAlways removes the old entry first instead of truncating it, so other hard links to the
// old file keep their content.
bool COutFileStream::OpenWrite(const std::wstring& path, Disposition disposition) {
  if (m_fd >= 0 && Close() != S_OK) return false;
  std::string narrow = NarrowPath(path);
  int flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (disposition == Disposition::CreateAlways) {
    if (unlink(narrow.c_str()) != 0 && errno != ENOENT) return false;
    flags |= O_WRONLY;
  } else {
    flags |= O_RDWR;
  }
  int fd = open(narrow.c_str(), flags, 0666);
  if (fd < 0) return false;
  m_fd = fd;
  m_bytesWritten = 0;
  return true;
}

bool COutFileStream::CreateAt(int dirFd, const std::string& name) {
  if (m_fd >= 0 && Close() != S_OK) return false;
  int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  m_fd = fd;
  m_bytesWritten = 0;
  return true;
}

// Closing a stream that is not open succeeds, so it can be repeated. The descriptor counts as gone
// even when close reports an error.
HRESULT COutFileStream::Close() {
  if (m_fd < 0) return S_OK;
  int fd = m_fd;
  m_fd = -1;
  if (close(fd) != 0) return LastErrorResult();
  return S_OK;
}

HRESULT COutFileStream::QueryInterface(const GUID& iid, void** object) {
  const bool known = iid == IID_IUnknown || iid == IID_IOutStream || iid == IID_ISequentialOutStream;
  return Answer(object, known ? static_cast<IOutStream*>(this) : nullptr);
}

// Repeats until all bytes are written: if 10 are asked for and the system takes 6, the next call
// offers the other 4. After an error, processedSize still tells how many bytes were written before
// it.
HRESULT COutFileStream::Write(const void* data, uint32_t size, uint32_t* processedSize) {
  const char* bytes = static_cast<const char*>(data);
  uint32_t total = 0;
  HRESULT result = S_OK;
  WriteFunction writeCall = g_write.load();
  while (total < size) {
    size_t piece = std::min(size - total, kMaxIoChunk);
    ssize_t written = writeCall(m_fd, bytes + total, piece);
    if (written < 0) {
      if (errno == EINTR) continue;
      result = LastErrorResult();
      break;
    }
    // Stopping here prevents an endless loop when no progress is made; the caller sees S_OK with a
    // short count.
    if (written == 0) break;
    total += static_cast<uint32_t>(written);
  }
  m_bytesWritten += total;
  if (processedSize) *processedSize = total;
  return result;
}

HRESULT COutFileStream::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  return SeekFd(m_fd, offset, seekOrigin, newPosition);
}

HRESULT COutFileStream::SetSize(uint64_t newSize) {
  // ftruncate leaves the file position where it was.
  return ftruncate(m_fd, static_cast<off_t>(newSize)) == 0 ? S_OK : E_FAIL;
}

}  // namespace archive
