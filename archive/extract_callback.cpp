// The callbacks of reading an archive (see extract_callback.h).
#include "archive/extract_callback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "archive/archive_client.h"
#include "archive/com_object.h"
#include "archive/messages.h"
#include "archive/path_helpers.h"
#include "archive/progress_callback.h"
#include "archive/sevenzip_library.h"

namespace archive {

namespace {

// Drives the library through opening and extracting an archive and supplies the objects it calls
// back into. One extract callback serves a whole run: for each item GetStream reads name and
// properties and creates the file or folder, PrepareOperation notes the mode, the library writes
// to the returned stream, and SetOperationResult applies time and permissions and closes it.
// Members carry the item's state between these calls, so the order matters. Descriptors of the
// output folder and the last folder used stay open across items. A failed item is flagged, and
// ExtractAll turns the flag into a failure at the end.
constexpr uint64_t kMaxSignatureSearch = 8u << 20;

// Returns null for a code without a text, and the caller then prints the bare number.
const char* OperationResultText(int32_t result) {
  switch (result) {
    case 1:
      return "Unsupported Method";
    case 2:
      return "Data Error";
    case 3:
      return "CRC Failed";
    case 4:
      return "Unavailable data";
    case 5:
      return "Unexpected end of data";
    case 6:
      return "There are some data after the end of the payload data";
    case 7:
      return "Is not archive";
    case 8:
      return "Headers Error";
    default:
      return nullptr;
  }
}

// Sole owner of one file descriptor, closed on destruction; -1 stands for none. Copying is
// disabled because two owners would close the same number twice.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  // Closes the held descriptor before taking the new one, so fd must not be the descriptor already
  // held.
  void reset(int fd = -1) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }
  // Gives up ownership without closing; the caller must close the result or pass it to another
  // owner.
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  int get() const { return m_fd; }

 private:
  int m_fd = -1;
};

// Clears a value the library handed us.
class PropVariantGuard {
 public:
  // Starting as VT_EMPTY means the destructor has nothing to clear if the library fails before
  // filling the value in.
  PropVariantGuard() {
    value.vt = VT_EMPTY;
    value.uhVal = 0;
    value.wReserved1 = value.wReserved2 = value.wReserved3 = 0;
  }
  ~PropVariantGuard() {
    // The value is cleared by the library's own function, since the library allocated what it
    // points to, such as the text of a VT_BSTR.
    if (value.vt != VT_EMPTY && LoadedLibrary().variantClear) LoadedLibrary().variantClear(&value);
  }
  PropVariantGuard(const PropVariantGuard&) = delete;
  PropVariantGuard& operator=(const PropVariantGuard&) = delete;
  PROPVARIANT value;
};

// ---- open callback ---------------------------------------------------------------

class CArchiveOpenCallback final
    : public ComObject<CArchiveOpenCallback, IArchiveOpenCallback, ICryptoGetTextPassword> {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback) {
      // With several interface bases each has its own address inside the object, so the cast must
      // pick the exact base. IUnknown is answered through one fixed base to give the same pointer
      // each time.
      return Answer(object, static_cast<IArchiveOpenCallback*>(this));
    }
    return Answer(object, iid == IID_ICryptoGetTextPassword ? static_cast<ICryptoGetTextPassword*>(this) : nullptr);
  }
  HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
  HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }
  HRESULT CryptoGetTextPassword(BSTR* password) override {
    if (password) *password = nullptr;
    Print("\nPassword is not defined\n");
    return E_ABORT;
  }

 private:
  friend ComObject;
  ~CArchiveOpenCallback() = default;
};

// ---- extract callback --------------------------------------------------------------

class CArchiveExtractCallback final
    : public CProgressCallback<CArchiveExtractCallback, IArchiveExtractCallback, ICryptoGetTextPassword> {
 public:
  CArchiveExtractCallback(IInArchive* archive, std::wstring outputFolder, ArchiveProgressCallback progress, int user)
      : CProgressCallback("Archive", progress, user), m_archive(archive), m_outputFolder(std::move(outputFolder)) {}

  bool anyItemFailed() const { return m_anyItemFailed; }

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IArchiveExtractCallback) {
      return Answer(object, static_cast<IArchiveExtractCallback*>(this));
    }
    return Answer(object, iid == IID_ICryptoGetTextPassword ? static_cast<ICryptoGetTextPassword*>(this) : nullptr);
  }

  HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) override {
    try {
      return GetStreamImpl(index, outStream, askExtractMode);
    } catch (...) {
      return E_FAIL;
    }
  }

  HRESULT PrepareOperation(int32_t askExtractMode) override {
    // Remembered for SetOperationResultImpl, which changes permissions only in extract mode.
    m_extractMode = askExtractMode == kAskExtract;
    if (askExtractMode == kAskTest) Print("Testing     ");
    if (askExtractMode == kAskSkip) Print("Skipping    ");
    return S_OK;
  }

  HRESULT SetOperationResult(int32_t operationResult) override {
    try {
      return SetOperationResultImpl(operationResult);
    } catch (...) {
      return E_FAIL;
    }
  }

  HRESULT CryptoGetTextPassword(BSTR* password) override {
    if (password) *password = nullptr;
    Print("\nPassword is not defined\n");
    return E_ABORT;
  }

 private:
  friend ComObject;
  ~CArchiveExtractCallback() = default;

  // Prepares one item. S_OK with a null stream means there is nothing to write (a folder, a
  // skipped item, or a mode other than extract), while an error code makes the library stop the
  // whole extraction.
  HRESULT GetStreamImpl(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) {
    if (!outStream) return E_INVALIDARG;
    *outStream = nullptr;
    // Dropped before anything can return early; otherwise SetOperationResult could apply this
    // item's outcome to the previous item's file or folder.
    m_outStream.Reset();
    m_folderFd.reset();
    m_itemReady = false;

    {
      PropVariantGuard prop;
      if (m_archive->GetProperty(index, kpidPath, &prop.value) != S_OK) return E_FAIL;
      if (prop.value.vt == VT_EMPTY) {
        // An item stored without a name still needs one, so it is extracted under this fixed name.
        m_itemPath = L"[Content]";
      } else if (prop.value.vt == VT_BSTR) {
        m_itemPath = FromLibraryName(prop.value.bstrVal);
      } else {
        return E_FAIL;
      }
    }
    if (askExtractMode != kAskExtract) return S_OK;

    HRESULT result = ReadItemProperties(index);
    if (result != S_OK) return result;

    std::vector<std::wstring> components;
    if (!NormaliseItemPath(m_itemPath, components)) {
      // Only this item is left out. m_itemReady stays false and no stream is returned, so the
      // remaining items are still extracted.
      Print("Skipped item with an unsafe path: " + NarrowPath(m_itemPath) + "\n");
      return S_OK;
    }
    // m_diskPath serves messages only; the files are made from the narrow components relative to a
    // descriptor. With output folder "/out/" and components "a" and "b.txt" it becomes
    // "/out/a/b.txt".
    m_diskPath = m_outputFolder;
    std::vector<std::string> narrow;
    for (size_t i = 0; i < components.size(); ++i) {
      if (i) m_diskPath += L'/';
      m_diskPath += components[i];
      narrow.push_back(NarrowPath(components[i]));
    }

    if (m_isDir) {
      int folderFd = OpenFolderChain(narrow, narrow.size());
      if (folderFd < 0) {
        PrintErrorWithPath("Can not open output file", m_diskPath);
        return E_ABORT;
      }
      // Duplicated because the chain's descriptor belongs to the cache, or is the root itself, and
      // must not be closed with this item. The copy lasts until SetOperationResult sets the
      // folder's mode.
      m_folderFd.reset(fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
      m_itemReady = true;
      return S_OK;
    }

    int parentFd = OpenFolderChain(narrow, narrow.size() - 1);
    if (parentFd < 0) {
      PrintErrorWithPath("Can not open output file", m_diskPath);
      return E_ABORT;
    }
    ComPtr<COutFileStream> stream = MakeComObject<COutFileStream>();
    if (!stream->CreateAt(parentFd, narrow.back())) {
      // Relies on CreateAt leaving errno from its failed open; only an existing entry is worth a
      // second try.
      if (errno != EEXIST) {
        PrintErrorWithPath("Can not open output file", m_diskPath);
        return E_ABORT;
      }
      // Whatever is there (a read-only file, a link, a hard link) is replaced,
      // never written through. Trying the create first spares fresh
      // extractions one call per file.
      if (unlinkat(parentFd, narrow.back().c_str(), 0) != 0 && errno != ENOENT) {
        PrintErrorWithPath("Can not delete output file", m_diskPath);
        return E_ABORT;
      }
      if (!stream->CreateAt(parentFd, narrow.back())) {
        PrintErrorWithPath("Can not open output file", m_diskPath);
        return E_ABORT;
      }
    }
    // This reference belongs to the library, which releases it when done; the one in m_outStream
    // is kept for SetOperationResult.
    stream->AddRef();
    *outStream = stream.get();
    m_outStream = std::move(stream);
    m_itemReady = true;
    return S_OK;
  }

  // Fills the item's attributes, folder flag and modification time. A missing property (VT_EMPTY)
  // leaves its default, and a value of an unexpected type fails the item. The flags are cleared
  // first so that nothing carries over from the previous item.
  HRESULT ReadItemProperties(uint32_t index) {
    m_attribDefined = false;
    m_isDir = false;
    m_mtimeDefined = false;
    {
      PropVariantGuard prop;
      if (m_archive->GetProperty(index, kpidAttrib, &prop.value) != S_OK) return E_FAIL;
      if (prop.value.vt == VT_UI4) {
        m_attrib = prop.value.ulVal;
        m_attribDefined = true;
      } else if (prop.value.vt != VT_EMPTY) {
        return E_FAIL;
      }
    }
    {
      PropVariantGuard prop;
      if (m_archive->GetProperty(index, kpidIsDir, &prop.value) != S_OK) return E_FAIL;
      if (prop.value.vt == VT_BOOL) {
        m_isDir = prop.value.boolVal != VARIANT_FALSE;
      } else if (prop.value.vt != VT_EMPTY) {
        return E_FAIL;
      }
    }
    {
      PropVariantGuard prop;
      if (m_archive->GetProperty(index, kpidMTime, &prop.value) != S_OK) return E_FAIL;
      if (prop.value.vt == VT_FILETIME) {
        m_mtime = prop.value.filetime;
        m_mtimeDefined = true;
      } else if (prop.value.vt != VT_EMPTY) {
        return E_FAIL;
      }
    }
    {
      PropVariantGuard prop;
      if (m_archive->GetProperty(index, kpidSize, &prop.value) != S_OK) return E_FAIL;
      // The size is only checked for an acceptable type; its value is not used.
      if (prop.value.vt != VT_EMPTY && prop.value.vt != VT_UI8 && prop.value.vt != VT_UI4) return E_FAIL;
    }
    return S_OK;
  }

  // The output folder itself may be a link: the caller chose it. It is made
  // when missing.
  int RootFd() {
    // Opened once and then reused, so later items stay below the same folder even if its path is
    // renamed or replaced meanwhile.
    if (m_rootFd.get() >= 0) return m_rootFd.get();
    std::string root = NarrowPath(m_outputFolder);
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && CreateFolderTree(m_outputFolder)) {
      fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    m_rootFd.reset(fd);
    return fd;
  }

  // Opens (making what is missing) the first `depth` components below the
  // output folder without following any link. The last folder's descriptor is
  // kept, so the items of one folder cost no extra calls. -1 on failure.
  int OpenFolderChain(const std::vector<std::string>& components, size_t depth) {
    int root = RootFd();
    if (root < 0) return -1;
    std::vector<std::string> wanted(components.begin(), components.begin() + depth);
    if (wanted.empty()) return root;
    if (m_cachedFd.get() >= 0 && wanted == m_cachedComponents) return m_cachedFd.get();

    size_t level = 0;
    int base = root;
    // Resumes from the cached folder when it is an ancestor of the wanted one. With {a, b} cached,
    // {a, b, c} starts at level 2 and opens only c; {a, d} starts again from the root.
    if (m_cachedFd.get() >= 0 && m_cachedComponents.size() < wanted.size() &&
        std::equal(m_cachedComponents.begin(), m_cachedComponents.end(), wanted.begin())) {
      level = m_cachedComponents.size();
      base = m_cachedFd.get();
    }
    // Owns only folders opened during this call; the root and the cached folder stay with their
    // members, so an early return closes just the new ones.
    UniqueFd current;
    for (; level < wanted.size(); ++level) {
      const char* name = wanted[level].c_str();
      const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int next = openat(base, name, flags);
      if (next < 0 && errno == ENOENT) {
        // EEXIST is accepted because the folder may have appeared since the failed open; the
        // second openat still refuses a link or a file.
        if (mkdirat(base, name, 0777) != 0 && errno != EEXIST) return -1;
        next = openat(base, name, flags);
      }
      if (next < 0) return -1;  // ELOOP (a link) or ENOTDIR (a file) included
      // The previous level is closed only now, after the next one has been opened relative to it.
      current.reset(next);
      base = next;
    }
    // The cache is replaced only after the whole chain is open, because base may be the cached
    // descriptor until then. The loop has run at least once here, as wanted is longer than the
    // resumed chain or starts from the root, so current holds a descriptor.
    m_cachedFd.reset(current.release());
    m_cachedComponents = wanted;
    return m_cachedFd.get();
  }

  // Finishes the item begun by GetStream. A bad result is printed and flagged, yet the file is
  // still given its time and mode and closed, and the library is told to go on unless that close
  // fails.
  HRESULT SetOperationResultImpl(int32_t operationResult) {
    if (operationResult != kOpResultOK) {
      m_anyItemFailed = true;
      const char* text = OperationResultText(operationResult);
      Print(std::string("  :  ") +
            (text ? std::string("Error : ") + text : "Error #" + std::to_string(operationResult)) + "\n");
    }
    HRESULT result = S_OK;
    if (m_outStream) {
      int fd = m_outStream->fd();
      if (m_mtimeDefined) {
        // Set after the library's writes, which would otherwise move the modification time again.
        // UTIME_OMIT leaves the access time as it is.
        timespec times[2] = {{0, UTIME_OMIT}, TimespecFromFileTime(m_mtime)};
        futimens(fd, times);
      }
      if (m_extractMode && m_attribDefined) {
        mode_t current = 0666;
        struct stat st {};
        // Without Unix mode bits in the attributes, the new mode is worked out from the one the
        // file has now.
        if (!(m_attrib & kAttrUnixExtension) && fstat(fd, &st) == 0) current = st.st_mode;
        fchmod(fd, ExtractedMode(m_attrib, current, m_umask));
      }
      // Closed explicitly because the library may still hold a reference, and because an error
      // reported only at close must reach the library.
      result = m_outStream->Close();
      m_outStream.Reset();
    } else if (m_itemReady && m_isDir && m_extractMode && m_attribDefined && (m_attrib & kAttrUnixExtension) &&
               m_folderFd.get() >= 0) {
      // Folders keep u+rwx: their files come after them.
      fchmod(m_folderFd.get(), ExtractedMode(m_attrib, 0, m_umask) | S_IRWXU);
    }
    m_folderFd.reset();
    m_itemReady = false;
    return result;
  }

  IInArchive* m_archive;        // owned by UncompressArchive, which outlives Extract
  std::wstring m_outputFolder;  // ends with '/'

  UniqueFd m_rootFd;
  // Descriptor of the folder named by m_cachedComponents, relative to the root. The two change
  // together, and the names count only while the descriptor is not -1.
  UniqueFd m_cachedFd;
  std::vector<std::string> m_cachedComponents;

  std::wstring m_itemPath;  // as stored in the archive
  std::wstring m_diskPath;
  bool m_extractMode = false;
  // fchmod ignores the umask; extracted modes are masked with it as the 7z tool does.
  const mode_t m_umask = ProcessUmask();
  uint32_t m_attrib = 0;
  bool m_attribDefined = false;
  bool m_isDir = false;
  FILETIME m_mtime{0, 0};
  bool m_mtimeDefined = false;
  bool m_itemReady = false;  // GetStream made the item's file or folder
  ComPtr<COutFileStream> m_outStream;
  UniqueFd m_folderFd;
  // Atomic because the library may call back from its own threads.
  std::atomic<bool> m_anyItemFailed{false};
};

}  // namespace

bool OpenArchive(IInArchive* handler, IInStream* stream) {
  ComPtr<CArchiveOpenCallback> openCallback = MakeComObject<CArchiveOpenCallback>();
  // Bounds how far into the stream the handler searches for the start of an archive: 8u << 20 is
  // 8388608 bytes.
  const uint64_t maxStart = kMaxSignatureSearch;
  return handler->Open(stream, &maxStart, openCallback.get()) == S_OK;
}

int ExtractAll(IInArchive* handler, const std::wstring& outputFolder, ArchiveProgressCallback progress, int user) {
  // This reference keeps the callback alive after the library releases its own, so the failure
  // flag can be read below.
  ComPtr<CArchiveExtractCallback> callback =
      MakeComObject<CArchiveExtractCallback>(handler, outputFolder, progress, user);
  HRESULT result;
  try {
    // A null index list with a count of -1 asks for all items, and the 0 selects extracting
    // instead of testing.
    result = handler->Extract(nullptr, static_cast<uint32_t>(-1), 0, callback.get());
  } catch (...) {
    result = E_FAIL;
  }
  if (result != S_OK) return kUncompressFailed;
  // The library reports per-item failures (a CRC error) and still answers S_OK.
  if (callback->anyItemFailed()) return kUncompressFailed;
  return kUncompressOk;
}

}  // namespace archive
