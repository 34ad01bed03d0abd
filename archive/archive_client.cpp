// Archive client: loads 7z.so from the program's folder and drives its 7z
// handler to extract (Uncompress) and create (Compress) archives, with the
// callback objects the library calls back into.
//
// Item names from an archive are outside input: every extracted item goes
// through NormaliseItemPath, and files and folders are made with
// openat/mkdirat below the output folder's descriptor with O_NOFOLLOW, so no
// name and no link met on the way can put a file outside that folder.
//
// No C++ exception crosses into 7z.so: each callback catches at its edge.
#include "archive/archive_client.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "archive/com_object.h"
#include "archive/path_helpers.h"
#include "platform/processstart.h"

namespace archive {

namespace {

constexpr uint64_t kMaxSignatureSearch = 8u << 20;

struct Library {
  void* handle = nullptr;
  CreateObjectFunc createObject = nullptr;
  SysAllocStringFunc sysAllocString = nullptr;
  SysFreeStringFunc sysFreeString = nullptr;
  VariantClearFunc variantClear = nullptr;
};

// Operations hold it shared for their whole run; Initialize takes it
// exclusively, so a reload never pulls the library from under an operation.
std::shared_mutex g_libraryMutex;
Library g_library;

void Print(const std::string& text) {
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

void PrintErrorWithPath(const char* message, const std::wstring& path) {
  Print(std::string("Error: ") + message + "\n" + NarrowPath(path) + "\n");
}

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

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  void reset(int fd = -1) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }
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
  PropVariantGuard() {
    value.vt = VT_EMPTY;
    value.uhVal = 0;
    value.wReserved1 = value.wReserved2 = value.wReserved3 = 0;
  }
  ~PropVariantGuard() {
    if (value.vt != VT_EMPTY && g_library.variantClear) g_library.variantClear(&value);
  }
  PropVariantGuard(const PropVariantGuard&) = delete;
  PropVariantGuard& operator=(const PropVariantGuard&) = delete;
  PROPVARIANT value;
};

void SetEmpty(PROPVARIANT* value) {
  value->vt = VT_EMPTY;
  value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
  value->uhVal = 0;
}

// ---- open callback ---------------------------------------------------------------

class CArchiveOpenCallback final
    : public ComObject<CArchiveOpenCallback, IArchiveOpenCallback, ICryptoGetTextPassword> {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback) {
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

// The progress half shared by extraction and creation: the library's total is
// printed, then completions reach the caller's callback as percents.
template <typename Derived, typename... Interfaces>
class CProgressCallback : public ComObject<Derived, Interfaces...> {
 public:
  HRESULT SetTotal(uint64_t total) override {
    m_total = total;
    Print(std::string(m_totalLabel) + " total size[" + std::to_string(total) + "]\n");
    return S_OK;
  }

  HRESULT SetCompleted(const uint64_t* completed) override {
    if (!m_progress || !completed) return S_OK;
    return m_progress(ProgressPercent(*completed, m_total), m_user) ? S_OK : S_FALSE;
  }

 protected:
  CProgressCallback(const char* totalLabel, ArchiveProgressCallback progress, int user)
      : m_totalLabel(totalLabel), m_progress(progress), m_user(user) {}
  ~CProgressCallback() = default;

 private:
  const char* m_totalLabel;  // "Archive" or "Source"
  ArchiveProgressCallback m_progress;
  int m_user;
  std::atomic<uint64_t> m_total{0};
};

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

  HRESULT GetStreamImpl(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) {
    if (!outStream) return E_INVALIDARG;
    *outStream = nullptr;
    m_outStream.Reset();
    m_folderFd.reset();
    m_itemReady = false;

    {
      PropVariantGuard prop;
      if (m_archive->GetProperty(index, kpidPath, &prop.value) != S_OK) return E_FAIL;
      if (prop.value.vt == VT_EMPTY) {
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
      Print("Skipped item with an unsafe path: " + NarrowPath(m_itemPath) + "\n");
      return S_OK;
    }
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
    stream->AddRef();
    *outStream = stream.get();
    m_outStream = std::move(stream);
    m_itemReady = true;
    return S_OK;
  }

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
      if (prop.value.vt != VT_EMPTY && prop.value.vt != VT_UI8 && prop.value.vt != VT_UI4) return E_FAIL;
    }
    return S_OK;
  }

  // The output folder itself may be a link: the caller chose it. It is made
  // when missing.
  int RootFd() {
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
    if (m_cachedFd.get() >= 0 && m_cachedComponents.size() < wanted.size() &&
        std::equal(m_cachedComponents.begin(), m_cachedComponents.end(), wanted.begin())) {
      level = m_cachedComponents.size();
      base = m_cachedFd.get();
    }
    UniqueFd current;
    for (; level < wanted.size(); ++level) {
      const char* name = wanted[level].c_str();
      const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int next = openat(base, name, flags);
      if (next < 0 && errno == ENOENT) {
        if (mkdirat(base, name, 0777) != 0 && errno != EEXIST) return -1;
        next = openat(base, name, flags);
      }
      if (next < 0) return -1;  // ELOOP (a link) or ENOTDIR (a file) included
      current.reset(next);
      base = next;
    }
    m_cachedFd.reset(current.release());
    m_cachedComponents = wanted;
    return m_cachedFd.get();
  }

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
        timespec times[2] = {{0, UTIME_OMIT}, TimespecFromFileTime(m_mtime)};
        futimens(fd, times);
      }
      if (m_extractMode && m_attribDefined) {
        mode_t current = 0666;
        struct stat st {};
        if (!(m_attrib & kAttrUnixExtension) && fstat(fd, &st) == 0) current = st.st_mode;
        fchmod(fd, ExtractedMode(m_attrib, current, m_umask));
      }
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
  std::atomic<bool> m_anyItemFailed{false};
};

// ---- update callback ----------------------------------------------------------------

class CArchiveUpdateCallback final
    : public CProgressCallback<CArchiveUpdateCallback, IArchiveUpdateCallback2, ICryptoGetTextPassword2> {
 public:
  CArchiveUpdateCallback(const std::vector<ArchiveItem>& items, ArchiveProgressCallback progress, int user)
      : CProgressCallback("Source", progress, user), m_items(items) {}

  std::vector<std::wstring> failedFiles() {
    std::lock_guard<std::mutex> lock(m_failedMutex);
    return m_failedFiles;
  }

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IArchiveUpdateCallback || iid == IID_IArchiveUpdateCallback2) {
      return Answer(object, static_cast<IArchiveUpdateCallback2*>(this));
    }
    return Answer(object, iid == IID_ICryptoGetTextPassword2 ? static_cast<ICryptoGetTextPassword2*>(this) : nullptr);
  }

  HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps, uint32_t* indexInArchive) override {
    if (index >= m_items.size()) return E_INVALIDARG;
    if (newData) *newData = 1;
    if (newProps) *newProps = 1;
    if (indexInArchive) *indexInArchive = static_cast<uint32_t>(-1);
    return S_OK;
  }

  HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) override {
    if (!value) return E_INVALIDARG;
    SetEmpty(value);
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
          BSTR text = g_library.sysAllocString(ToLibraryName(item.name).c_str());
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
    if (item.attributes & kAttrDirectory) return S_OK;
    try {
      ComPtr<CInFileStream> stream = MakeComObject<CInFileStream>();
      if (!stream->OpenRead(item.fullPath)) {
        {
          std::lock_guard<std::mutex> lock(m_failedMutex);
          m_failedFiles.push_back(item.fullPath);
          m_failedErrors.push_back(LastError());
        }
        Print("\n\nWARNING: can't open file\n");
        return S_FALSE;  // the library leaves this file out
      }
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
      std::wstring number = std::to_wstring(index + 1);
      if (number.size() < 2) number.insert(0, 2 - number.size(), L'0');
      ComPtr<COutFileStream> stream = MakeComObject<COutFileStream>();
      if (!stream->OpenWrite(m_volumeName + L"." + number + m_volumeExtension,
                             COutFileStream::Disposition::CreateNew)) {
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
    if (password) {
      *password = g_library.sysAllocString(L"");
      if (!*password) return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  friend ComObject;
  ~CArchiveUpdateCallback() = default;

  const std::vector<ArchiveItem>& m_items;
  std::mutex m_failedMutex;
  std::vector<std::wstring> m_failedFiles;
  std::vector<int> m_failedErrors;
  std::atomic<bool> m_needBeClosed{false};
  std::wstring m_volumeName;
  std::wstring m_volumeExtension;
};

template <typename T>
bool CreateHandler(const GUID& interfaceId, ComPtr<T>& handler) {
  if (!g_library.createObject) return false;
  void* object = nullptr;
  if (g_library.createObject(&CLSID_Format7z, &interfaceId, &object) != S_OK || !object) return false;
  *handler.Receive() = static_cast<T*>(object);
  return true;
}

// Compress's steps from the library onwards: kCompressNotReady, kCompressFailed,
// kCompressSkippedFiles or kCompressOk.
int UpdateWithLibrary(COutFileStream& archiveStream, const std::vector<ArchiveItem>& items,
                      ArchiveProgressCallback progress, int user, std::vector<std::wstring>* failedFiles) {
  ComPtr<IOutArchive> handler;
  if (!CreateHandler(IID_IOutArchive, handler)) return kCompressNotReady;
  ComPtr<CArchiveUpdateCallback> callback = MakeComObject<CArchiveUpdateCallback>(items, progress, user);
  HRESULT result;
  try {
    result = handler->UpdateItems(&archiveStream, static_cast<uint32_t>(items.size()), callback.get());
  } catch (...) {
    result = E_FAIL;
  }
  if (result != S_OK) return kCompressFailed;
  std::vector<std::wstring> failed = callback->failedFiles();
  if (failedFiles) *failedFiles = failed;
  if (failed.empty()) return kCompressOk;
  for (const std::wstring& path : failed) {
    Print("\n");
    PrintErrorWithPath("Error for file", path);
  }
  return kCompressSkippedFiles;
}

}  // namespace

// ---- names and progress ----------------------------------------------------------

std::wstring ToLibraryName(const std::wstring& name) {
  std::wstring units;
  units.reserve(name.size());
  for (wchar_t c : name) {
    uint32_t cp = static_cast<uint32_t>(c);
    if (cp > 0xFFFF && cp <= 0x10FFFF) {
      cp -= 0x10000;
      units += static_cast<wchar_t>(0xD800 + (cp >> 10));
      units += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else if (cp > 0x10FFFF) {
      units += static_cast<wchar_t>(0xFFFD);
    } else {
      units += c;
    }
  }
  return units;
}

std::wstring FromLibraryName(const wchar_t* units) {
  std::wstring name;
  if (!units) return name;
  for (const wchar_t* p = units; *p; ++p) {
    uint32_t unit = static_cast<uint32_t>(*p);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      uint32_t low = static_cast<uint32_t>(p[1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        name += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++p;
        continue;
      }
      name += static_cast<wchar_t>(0xFFFD);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      name += static_cast<wchar_t>(0xFFFD);
    } else {
      name += *p;
    }
  }
  return name;
}

bool NormaliseItemPath(const std::wstring& name, std::vector<std::wstring>& components) {
  components.clear();
  std::wstring path = name;
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
  }
  if (path.empty() || path[0] == L'/') return false;
  bool driveLetter = (path[0] >= L'a' && path[0] <= L'z') || (path[0] >= L'A' && path[0] <= L'Z');
  if (path.size() >= 2 && driveLetter && path[1] == L':') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L'/', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring component = path.substr(start, end - start);
    if (component == L"..") {
      components.clear();
      return false;
    }
    if (!component.empty() && component != L".") components.push_back(component);
    start = end + 1;
  }
  return !components.empty();
}

float ProgressPercent(uint64_t completed, uint64_t total) {
  if (total == 0) return 100.0f;
  double percent = static_cast<double>(completed) * 100.0 / static_cast<double>(total);
  if (percent < 0.0) percent = 0.0;
  if (percent > 100.0) percent = 100.0;
  return static_cast<float>(percent);
}

// ---- folder scan --------------------------------------------------------------------

void CollectFolderFiles(const std::wstring& folder, std::vector<std::wstring>& list) {
  FileFinder finder;
  FileFindInfo info;
  bool found = finder.FindFirst(folder + L"*", info);
  while (found) {
    if (info.attributes & kAttrArchive) {
      list.push_back(folder + info.name);
    } else if (info.IsDir() && info.name != L"." && info.name != L"..") {
      CollectFolderFiles(folder + info.name + L"/", list);
    }
    found = finder.FindNext(info);
  }
}

// ---- operations -----------------------------------------------------------------------

bool InitializeLibrary() {
  std::unique_lock<std::shared_mutex> lock(g_libraryMutex);
  std::string path = platform::SelfExecutableFolder() + "7z.so";

  if (g_library.handle) {
    void* old = g_library.handle;
    g_library = Library();
    if (dlclose(old) != 0) {
      Print("\nCan not load 7-zip library\n");
      return false;
    }
  }
  // No RTLD_DEEPBIND (the sanitizers refuse it); our names are hidden instead.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    Print("\nCan not load 7-zip library\n");
    return false;
  }
  Library library;
  library.handle = handle;
  library.createObject = reinterpret_cast<CreateObjectFunc>(dlsym(handle, "CreateObject"));
  library.sysAllocString = reinterpret_cast<SysAllocStringFunc>(dlsym(handle, "SysAllocString"));
  library.sysFreeString = reinterpret_cast<SysFreeStringFunc>(dlsym(handle, "SysFreeString"));
  library.variantClear = reinterpret_cast<VariantClearFunc>(dlsym(handle, "VariantClear"));
  if (!library.createObject || !library.sysAllocString || !library.sysFreeString || !library.variantClear) {
    dlclose(handle);
    Print("\nCan not get CreateObject\n");
    return false;
  }
  g_library = library;
  return true;
}

int UncompressArchive(const wchar_t* archivePath, const wchar_t* outputFolder, ArchiveProgressCallback progress,
                      int user) {
  if (!archivePath) return kUncompressNoArchive;
  if (!outputFolder) return kUncompressNoFolder;
  // An empty folder would become "/" once the separator is appended.
  if (!*outputFolder) return kUncompressNoFolder;
  std::shared_lock<std::shared_mutex> lock(g_libraryMutex);

  ComPtr<IInArchive> handler;
  if (!CreateHandler(IID_IInArchive, handler)) return kUncompressNotReady;

  ComPtr<CInFileStream> stream = MakeComObject<CInFileStream>();
  if (!stream->OpenRead(archivePath)) return kUncompressUnreadable;

  ComPtr<CArchiveOpenCallback> openCallback = MakeComObject<CArchiveOpenCallback>();
  const uint64_t maxStart = kMaxSignatureSearch;
  if (handler->Open(stream.get(), &maxStart, openCallback.get()) != S_OK) {
    handler->Close();
    return kUncompressNotAnArchive;
  }

  std::wstring folder = outputFolder;
  if (!IsPathSeparator(folder.back())) folder += L'/';
  ComPtr<CArchiveExtractCallback> callback =
      MakeComObject<CArchiveExtractCallback>(handler.get(), folder, progress, user);
  HRESULT result;
  try {
    result = handler->Extract(nullptr, static_cast<uint32_t>(-1), 0, callback.get());
  } catch (...) {
    result = E_FAIL;
  }
  handler->Close();
  if (result != S_OK) return kUncompressFailed;
  // The library reports per-item failures (a CRC error) and still answers S_OK.
  if (callback->anyItemFailed()) return kUncompressFailed;
  return kUncompressOk;
}

int CompressSource(const wchar_t* source, const wchar_t* archivePath, ArchiveProgressCallback progress, int user) {
  if (!source) return kCompressNoSource;
  if (!archivePath) return kCompressNoArchivePath;
  std::shared_lock<std::shared_mutex> lock(g_libraryMutex);

  std::wstring full;
  if (!MakeFullPath(source, full) || full.empty()) return kCompressNoSource;
  const bool trailingSeparator = IsPathSeparator(full.back());
  std::wstring withoutSeparator = full;
  if (trailingSeparator && withoutSeparator.size() > 1) withoutSeparator.pop_back();

  std::vector<std::wstring> paths;
  std::wstring base;
  std::wstring prefix;
  FileFindInfo sourceInfo;
  struct stat st {};
  if (!trailingSeparator && sourceInfo.Find(full) && !sourceInfo.IsDir() && (sourceInfo.attributes & kAttrArchive)) {
    size_t sep = full.find_last_of(L"/\\");
    if (sep == std::wstring::npos) return kCompressNoSource;
    base = full.substr(0, sep + 1);
    paths.push_back(full);
  } else if (stat(NarrowPath(withoutSeparator).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // The source folder itself may be a link: the caller chose it.
    size_t sep = withoutSeparator.find_last_of(L"/\\");
    if (sep == std::wstring::npos) return kCompressNoSource;
    if (!trailingSeparator) prefix = withoutSeparator.substr(sep + 1);
    base = IsPathSeparator(withoutSeparator.back()) ? withoutSeparator : withoutSeparator + L"/";
    CollectFolderFiles(base, paths);
  } else {
    return kCompressNoSource;
  }

  ComPtr<COutFileStream> archiveStream = MakeComObject<COutFileStream>();
  if (!archiveStream->OpenWrite(archivePath, COutFileStream::Disposition::CreateNew)) return kCompressCannotCreate;

  std::vector<ArchiveItem> items;
  items.reserve(paths.size());
  for (const std::wstring& path : paths) {
    FileFindInfo info;
    if (!info.Find(path)) return kCompressFileVanished;
    ArchiveItem item;
    std::wstring name = path.substr(base.size());
    item.name = prefix.empty() ? name : prefix + L"/" + name;
    item.fullPath = path;
    item.attributes = info.attributes;
    item.size = info.size;
    item.creationTime = info.creationTime;
    item.hasCreationTime = info.hasCreationTime;
    item.lastAccessTime = info.lastAccessTime;
    item.lastWriteTime = info.lastWriteTime;
    items.push_back(std::move(item));
  }
  return UpdateWithLibrary(*archiveStream.get(), items, progress, user, nullptr);
}

}  // namespace archive
