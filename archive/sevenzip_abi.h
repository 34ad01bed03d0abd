// Our own declarations of the COM-style interfaces that 7z.so speaks, as its
// Linux build lays them out (SysV x86-64).
//
// The library's IUnknown has no virtual destructor: slots 0-2 are
// QueryInterface, AddRef and Release, then each interface's methods in order.
// The interface structs therefore get a protected non-virtual destructor (no
// vtable slot, and no delete through an interface pointer); only an
// implementation's Release deletes.
//
// Everything lives in our namespace with hidden visibility: 7z.so exports its
// own IUnknown typeinfo, GetLastError, SysAllocString and friends, and calls
// them through the PLT, so a same-named symbol of ours would replace its own.
#pragma once

#include <cstdint>
#include <cstring>

namespace archive {

using HRESULT = int32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
// A length-prefixed wide string owned by whoever the contract says; allocate
// and free only through the library's SysAllocString/SysFreeString.
using BSTR = wchar_t*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);

// 0x80070000 | errno, or E_FAIL when there is no error number.
inline HRESULT HResultFromErrno(int error) {
  return error == 0 ? E_FAIL : static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu));
}

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// 100 ns units since 1601-01-01.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI4 = 19,
  VT_UI8 = 21,
  VT_FILETIME = 64,
};

constexpr int16_t VARIANT_TRUE = -1;
constexpr int16_t VARIANT_FALSE = 0;

struct PROPVARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    BSTR bstrVal;
    uint32_t ulVal;
    uint64_t uhVal;
    FILETIME filetime;
    int16_t boolVal;
  };
};
static_assert(sizeof(PROPVARIANT) == 16, "PROPVARIANT is 16 bytes");

// Item property ids used here.
enum : PROPID {
  kpidPath = 3,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidAttrib = 9,
  kpidCTime = 10,
  kpidATime = 11,
  kpidMTime = 12,
  kpidIsAnti = 21,
};

// Ask modes of IArchiveExtractCallback and its operation results.
enum : int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };
enum : int32_t { kOpResultOK = 0 };

// {23170F69-40C1-278A-0000-00gg00ss0000}
constexpr GUID SevenZipIid(uint8_t group, uint8_t sub) {
  return GUID{0x23170F69u, 0x40C1, 0x278A, {0, 0, 0, group, 0, sub, 0, 0}};
}

constexpr GUID IID_IUnknown{0x00000000u, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IProgress = SevenZipIid(0x00, 0x05);
constexpr GUID IID_ISequentialInStream = SevenZipIid(0x03, 0x01);
constexpr GUID IID_ISequentialOutStream = SevenZipIid(0x03, 0x02);
constexpr GUID IID_IInStream = SevenZipIid(0x03, 0x03);
constexpr GUID IID_IOutStream = SevenZipIid(0x03, 0x04);
constexpr GUID IID_IStreamGetSize = SevenZipIid(0x03, 0x06);
constexpr GUID IID_IStreamGetProps = SevenZipIid(0x03, 0x08);
constexpr GUID IID_IStreamGetProps2 = SevenZipIid(0x03, 0x09);
constexpr GUID IID_ICryptoGetTextPassword = SevenZipIid(0x05, 0x10);
constexpr GUID IID_ICryptoGetTextPassword2 = SevenZipIid(0x05, 0x11);
constexpr GUID IID_IArchiveOpenCallback = SevenZipIid(0x06, 0x10);
constexpr GUID IID_IArchiveExtractCallback = SevenZipIid(0x06, 0x20);
constexpr GUID IID_IInArchive = SevenZipIid(0x06, 0x60);
constexpr GUID IID_IArchiveUpdateCallback = SevenZipIid(0x06, 0x80);
constexpr GUID IID_IArchiveUpdateCallback2 = SevenZipIid(0x06, 0x82);
constexpr GUID IID_IOutArchive = SevenZipIid(0x06, 0xA0);
// Class of the 7z format handler.
constexpr GUID CLSID_Format7z{0x23170F69u, 0x40C1, 0x278A, {0x10, 0, 0, 0x01, 0x10, 0x07, 0, 0}};

// Exported by 7z.so.
using CreateObjectFunc = int32_t (*)(const GUID* classId, const GUID* interfaceId, void** object);
using SysAllocStringFunc = BSTR (*)(const wchar_t* text);
using SysFreeStringFunc = void (*)(BSTR text);
using VariantClearFunc = HRESULT (*)(PROPVARIANT* value);

struct IUnknown {
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct ISequentialInStream : IUnknown {
  virtual HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) = 0;

 protected:
  ~ISequentialInStream() = default;
};

struct ISequentialOutStream : IUnknown {
  virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) = 0;

 protected:
  ~ISequentialOutStream() = default;
};

// Seek origins: 0 begin, 1 current, 2 end.
struct IInStream : ISequentialInStream {
  virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;

 protected:
  ~IInStream() = default;
};

struct IOutStream : ISequentialOutStream {
  virtual HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) = 0;
  virtual HRESULT SetSize(uint64_t newSize) = 0;

 protected:
  ~IOutStream() = default;
};

struct IStreamGetSize : IUnknown {
  virtual HRESULT GetSize(uint64_t* size) = 0;

 protected:
  ~IStreamGetSize() = default;
};

// Every output pointer may be null.
struct IStreamGetProps : IUnknown {
  virtual HRESULT GetProps(uint64_t* size, FILETIME* cTime, FILETIME* aTime, FILETIME* mTime, uint32_t* attrib) = 0;

 protected:
  ~IStreamGetProps() = default;
};

struct StreamFileProps {
  uint64_t Size;
  uint64_t VolID;
  uint64_t FileID_Low;
  uint64_t FileID_High;
  uint32_t NumLinks;
  uint32_t Attrib;
  FILETIME CTime;
  FILETIME ATime;
  FILETIME MTime;
};

struct IStreamGetProps2 : IUnknown {
  virtual HRESULT GetProps2(StreamFileProps* props) = 0;

 protected:
  ~IStreamGetProps2() = default;
};

struct IProgress : IUnknown {
  virtual HRESULT SetTotal(uint64_t total) = 0;
  // completed may be null.
  virtual HRESULT SetCompleted(const uint64_t* completed) = 0;

 protected:
  ~IProgress() = default;
};

struct IArchiveOpenCallback : IUnknown {
  virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
  virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;

 protected:
  ~IArchiveOpenCallback() = default;
};

struct IArchiveExtractCallback : IProgress {
  virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) = 0;
  virtual HRESULT PrepareOperation(int32_t askExtractMode) = 0;
  virtual HRESULT SetOperationResult(int32_t operationResult) = 0;

 protected:
  ~IArchiveExtractCallback() = default;
};

// The returned BSTR is freed by the library.
struct ICryptoGetTextPassword : IUnknown {
  virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;

 protected:
  ~ICryptoGetTextPassword() = default;
};

struct ICryptoGetTextPassword2 : IUnknown {
  virtual HRESULT CryptoGetTextPassword2(int32_t* passwordIsDefined, BSTR* password) = 0;

 protected:
  ~ICryptoGetTextPassword2() = default;
};

struct IInArchive : IUnknown {
  virtual HRESULT Open(IInStream* stream, const uint64_t* maxCheckStartPosition, IArchiveOpenCallback* callback) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetNumberOfItems(uint32_t* numItems) = 0;
  // The caller clears the value (VariantClear).
  virtual HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
  // indices null and numItems (uint32_t)-1: every item.
  virtual HRESULT Extract(const uint32_t* indices, uint32_t numItems, int32_t testMode,
                          IArchiveExtractCallback* callback) = 0;
  virtual HRESULT GetArchiveProperty(PROPID propId, PROPVARIANT* value) = 0;
  virtual HRESULT GetNumberOfProperties(uint32_t* numProps) = 0;
  virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* propId, VARTYPE* varType) = 0;
  virtual HRESULT GetNumberOfArchiveProperties(uint32_t* numProps) = 0;
  virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* propId, VARTYPE* varType) = 0;

 protected:
  ~IInArchive() = default;
};

struct IArchiveUpdateCallback : IProgress {
  virtual HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps, uint32_t* indexInArchive) = 0;
  // The library clears the value it receives.
  virtual HRESULT GetProperty(uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
  virtual HRESULT GetStream(uint32_t index, ISequentialInStream** inStream) = 0;
  virtual HRESULT SetOperationResult(int32_t operationResult) = 0;

 protected:
  ~IArchiveUpdateCallback() = default;
};

struct IArchiveUpdateCallback2 : IArchiveUpdateCallback {
  virtual HRESULT GetVolumeSize(uint32_t index, uint64_t* size) = 0;
  virtual HRESULT GetVolumeStream(uint32_t index, ISequentialOutStream** volumeStream) = 0;

 protected:
  ~IArchiveUpdateCallback2() = default;
};

struct IOutArchive : IUnknown {
  virtual HRESULT UpdateItems(ISequentialOutStream* outStream, uint32_t numItems, IArchiveUpdateCallback* callback) = 0;
  virtual HRESULT GetFileTimeType(uint32_t* type) = 0;

 protected:
  ~IOutArchive() = default;
};

}  // namespace archive
