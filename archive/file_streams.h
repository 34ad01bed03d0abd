// The file streams 7z.so reads archives and source files from and writes
// archives and extracted files to.
//
// Replaces CreateFileW (open, O_CLOEXEC), ReadFile/WriteFile (read/write, at
// most 4 MiB per call, EINTR retried), SetFilePointer (lseek), SetEndOfFile
// (ftruncate), GetFileInformationByHandle (fstat/statx) and CloseHandle
// (close, never retried: Linux releases the descriptor even when close fails).
// Reference counts are atomic: the library reads input streams on its own threads.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "archive/com_object.h"
#include "archive/sevenzip_abi.h"

namespace archive {

constexpr uint32_t kMaxIoChunk = 4u << 20;  // bytes per read/write call

// Seam for tests: the write call streams use (default ::write).
using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
void SetWriteFunctionForTesting(WriteFunction function);

// Owns a reference obtained from the library or handed to it.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* object) : m_object(object) {
    if (m_object) m_object->AddRef();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      m_object = other.m_object;
      other.m_object = nullptr;
    }
    return *this;
  }
  ~ComPtr() { Reset(); }
  void Reset() {
    if (m_object) m_object->Release();
    m_object = nullptr;
  }
  // For out parameters that already carry a reference.
  T** Receive() {
    Reset();
    return &m_object;
  }
  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};

// A new reference-counted object held by one reference; it deletes itself
// in Release when the last reference goes.
template <typename T, typename... Args>
ComPtr<T> MakeComObject(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

class CInFileStream final
    : public ComObject<CInFileStream, IInStream, IStreamGetSize, IStreamGetProps, IStreamGetProps2> {
 public:
  CInFileStream() = default;
  CInFileStream(const CInFileStream&) = delete;
  CInFileStream& operator=(const CInFileStream&) = delete;

  // An existing regular file, read-only (FIFOs and devices are refused without blocking).
  bool OpenRead(const std::wstring& path);

  HRESULT QueryInterface(const GUID& iid, void** object) override;
  HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) override;
  HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
  HRESULT GetSize(uint64_t* size) override;
  HRESULT GetProps(uint64_t* size, FILETIME* cTime, FILETIME* aTime, FILETIME* mTime, uint32_t* attrib) override;
  HRESULT GetProps2(StreamFileProps* props) override;

 private:
  friend ComObject;
  ~CInFileStream();
  int m_fd = -1;
};

class COutFileStream final : public ComObject<COutFileStream, IOutStream> {
 public:
  enum class Disposition {
    CreateAlways,  // an existing entry (a link too) is unlinked, never written through
    CreateNew,     // fails when anything exists at the path
  };

  COutFileStream() = default;
  COutFileStream(const COutFileStream&) = delete;
  COutFileStream& operator=(const COutFileStream&) = delete;

  bool OpenWrite(const std::wstring& path, Disposition disposition);
  // A new file `name` inside the open folder dirFd (nothing may be there).
  bool CreateAt(int dirFd, const std::string& name);
  // Releases the descriptor; the close error as an HRESULT.
  HRESULT Close();
  int fd() const { return m_fd; }
  uint64_t bytesWritten() const { return m_bytesWritten; }

  HRESULT QueryInterface(const GUID& iid, void** object) override;
  HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override;
  HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
  HRESULT SetSize(uint64_t newSize) override;

 private:
  friend ComObject;
  ~COutFileStream();
  int m_fd = -1;
  uint64_t m_bytesWritten = 0;
};

}  // namespace archive
