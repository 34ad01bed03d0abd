// The callback of writing an archive (see update_callback.h).
#include "archive/update_callback.h"

#include <atomic>
#include <mutex>

#include "archive/com_object.h"
#include "archive/messages.h"
#include "archive/path_helpers.h"
#include "archive/progress_callback.h"
#include "archive/sevenzip_library.h"

namespace archive {

namespace {

// Overwrites the value without freeing what it held, so it suits only a slot that owns nothing
// yet. uhVal spans all eight bytes of the union, so zeroing it also clears the pointer, time and
// bool views.
void SetEmpty(PROPVARIANT* value) {
  value->vt = VT_EMPTY;
  value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
  value->uhVal = 0;
}

// ---- update callback ----------------------------------------------------------------

class CArchiveUpdateCallback final
    : public CProgressCallback<CArchiveUpdateCallback, IArchiveUpdateCallback2, ICryptoGetTextPassword2> {
 public:
  // Only a reference to items is kept, so the vector must outlive the callback and stay unchanged
  // while the library works through its indices.
  CArchiveUpdateCallback(const std::vector<ArchiveItem>& items, ArchiveProgressCallback progress, int user)
      : CProgressCallback("Source", progress, user), m_items(items) {}

  // Hands out a copy made under the lock, so the caller can walk the list without holding the
  // mutex.
  std::vector<std::wstring> failedFiles() {
    std::lock_guard<std::mutex> lock(m_failedMutex);
    return m_failedFiles;
  }

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    // Both interface bases carry their own IUnknown. The identity query goes through the same base
    // as the update interfaces, so it yields the same pointer each time.
    if (iid == IID_IUnknown || iid == IID_IArchiveUpdateCallback || iid == IID_IArchiveUpdateCallback2) {
      return Answer(object, static_cast<IArchiveUpdateCallback2*>(this));
    }
    return Answer(object, iid == IID_ICryptoGetTextPassword2 ? static_cast<ICryptoGetTextPassword2*>(this) : nullptr);
  }

  HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps, uint32_t* indexInArchive) override {
    if (index >= m_items.size()) return E_INVALIDARG;
    // Each item is declared new in both data and properties, and index -1 (0xFFFFFFFF) says that
    // no item of an older archive stands behind it.
    if (newData) *newData = 1;
    if (newProps) *newProps = 1;
    if (indexInArchive) *indexInArchive = static_cast<uint32_t>(-1);
    return S_OK;
  }

  HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) override {
    if (!value) return E_INVALIDARG;
    SetEmpty(value);
    // Answered before the index check, so this property reads false even for an index past the end
    // of the list.
    if (propId == kpidIsAnti) {
      value->vt = VT_BOOL;
      value->boolVal = VARIANT_FALSE;
      return S_OK;
    }
    if (index >= m_items.size()) return E_INVALIDARG;
    const ArchiveItem& item = m_items[index];
    try {
      switch (propId) {
        case kpidPath: {
          // The string must come from the library's own allocator because the library frees it. vt
          // is set only after the allocation succeeds, so a failure leaves the value VT_EMPTY.
          BSTR text = LoadedLibrary().sysAllocString(ToLibraryName(item.name).c_str());
          if (!text) return E_OUTOFMEMORY;
          value->vt = VT_BSTR;
          value->bstrVal = text;  // freed by the library
          break;
        }
        case kpidIsDir:
          value->vt = VT_BOOL;
          value->boolVal = (item.attributes & kAttrDirectory) ? VARIANT_TRUE : VARIANT_FALSE;
          break;
        case kpidSize:
          value->vt = VT_UI8;
          value->uhVal = item.size;
          break;
        case kpidAttrib:
          value->vt = VT_UI4;
          value->ulVal = item.attributes;
          break;
        case kpidCTime:
          // Without a birth time the value stays VT_EMPTY and the call still succeeds, so the
          // zeroed FILETIME is not passed on as a date in 1601.
          if (item.hasCreationTime) {
            value->vt = VT_FILETIME;
            value->filetime = item.creationTime;
          }
          break;
        case kpidATime:
          value->vt = VT_FILETIME;
          value->filetime = item.lastAccessTime;
          break;
        case kpidMTime:
          value->vt = VT_FILETIME;
          value->filetime = item.lastWriteTime;
          break;
        // Properties this callback does not supply are answered with S_OK and VT_EMPTY rather than
        // an error.
        default:
          break;
      }
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT GetStream(uint32_t index, ISequentialInStream** inStream) override {
    if (!inStream) return E_INVALIDARG;
    *inStream = nullptr;
    if (index >= m_items.size()) return E_INVALIDARG;
    const ArchiveItem& item = m_items[index];
    // A folder has no data: success with a null stream.
    if (item.attributes & kAttrDirectory) return S_OK;
    try {
      ComPtr<CInFileStream> stream = MakeComObject<CInFileStream>();
      // The file is opened only when the library asks for it, so one that vanished or became
      // unreadable after the list was built is noticed here. It is recorded and skipped, and the
      // update carries on.
      if (!stream->OpenRead(item.fullPath)) {
        {
          std::lock_guard<std::mutex> lock(m_failedMutex);
          m_failedFiles.push_back(item.fullPath);
          m_failedErrors.push_back(LastError());
        }
        Print("\n\nWARNING: can't open file\n");
        return S_FALSE;  // the library leaves this file out
      }
      // This extra reference is the library's; the local ComPtr gives up its own on return.
      stream->AddRef();
      *inStream = static_cast<IInStream*>(stream.get());
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT SetOperationResult(int32_t) override {
    m_needBeClosed = true;
    return S_OK;
  }

  // No volume sizes are configured: one archive file.
  HRESULT GetVolumeSize(uint32_t, uint64_t*) override { return S_FALSE; }

  HRESULT GetVolumeStream(uint32_t index, ISequentialOutStream** volumeStream) override {
    if (!volumeStream) return E_INVALIDARG;
    *volumeStream = nullptr;
    try {
      // Volumes count from 1 with at least two digits: index 0 gives "01", index 9 gives "10" and
      // index 99 gives "100".
      std::wstring number = std::to_wstring(index + 1);
      if (number.size() < 2) number.insert(0, 2 - number.size(), L'0');
      ComPtr<COutFileStream> stream = MakeComObject<COutFileStream>();
      if (!stream->OpenWrite(m_volumeName + L"." + number + m_volumeExtension,
                             COutFileStream::Disposition::CreateNew)) {
        // The errno travels in the low 16 bits, so EACCES (13) becomes 0x8007000D.
        return HResultFromErrno(LastError());
      }
      stream->AddRef();
      *volumeStream = stream.get();
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  // Archives are written without encryption.
  HRESULT CryptoGetTextPassword2(int32_t* passwordIsDefined, BSTR* password) override {
    if (passwordIsDefined) *passwordIsDefined = 0;
    // A string is allocated even though no password is defined, since the library frees the one it
    // receives.
    if (password) {
      *password = LoadedLibrary().sysAllocString(L"");
      if (!*password) return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  // The private destructor keeps other code from deleting the object or placing it on the stack;
  // the reference-counting base needs friendship to destroy it.
  friend ComObject;
  ~CArchiveUpdateCallback() = default;

  const std::vector<ArchiveItem>& m_items;
  // Guards both failure lists, which grow together so that equal positions describe the same file.
  std::mutex m_failedMutex;
  std::vector<std::wstring> m_failedFiles;
  std::vector<int> m_failedErrors;
  std::atomic<bool> m_needBeClosed{false};
  std::wstring m_volumeName;
  std::wstring m_volumeExtension;
};

}  // namespace

// Compress's steps from the library onwards: kCompressNotReady, kCompressFailed,
// kCompressSkippedFiles or kCompressOk.
int UpdateWithLibrary(COutFileStream& archiveStream, const std::vector<ArchiveItem>& items,
                      ArchiveProgressCallback progress, int user, std::vector<std::wstring>* failedFiles) {
  ComPtr<IOutArchive> handler;
  // Reads the loaded library's function pointers, as the callback does later, so the caller must
  // hold LibraryMutex() for this whole call.
  if (!CreateHandler(IID_IOutArchive, handler)) return kCompressNotReady;
  ComPtr<CArchiveUpdateCallback> callback = MakeComObject<CArchiveUpdateCallback>(items, progress, user);
  HRESULT result;
  try {
    result = handler->UpdateItems(&archiveStream, static_cast<uint32_t>(items.size()), callback.get());
  } catch (...) {
    result = E_FAIL;
  }
  // S_FALSE counts as failure too, and *failedFiles is then left untouched.
  if (result != S_OK) return kCompressFailed;
  std::vector<std::wstring> failed = callback->failedFiles();
  // Assigned even when nothing failed, so entries from an earlier call do not linger.
  if (failedFiles) *failedFiles = failed;
  if (failed.empty()) return kCompressOk;
  for (const std::wstring& path : failed) {
    Print("\n");
    PrintErrorWithPath("Error for file", path);
  }
  return kCompressSkippedFiles;
}

}  // namespace archive
