// The loaded 7z.so: its handle and the four functions the client calls, loaded
// by Initialize and kept until the process ends.
#pragma once

#include <shared_mutex>

#include "archive/file_streams.h"
#include "archive/sevenzip_abi.h"

namespace archive {

struct Library {
  void* handle = nullptr;
  CreateObjectFunc createObject = nullptr;
  SysAllocStringFunc sysAllocString = nullptr;
  SysFreeStringFunc sysFreeString = nullptr;
  VariantClearFunc variantClear = nullptr;
};

// Operations hold it shared for their whole run; Initialize takes it
// exclusively, so a reload never pulls the library from under an operation.
std::shared_mutex& LibraryMutex();
// The library as Initialize left it (all null when not loaded); read it
// under LibraryMutex().
const Library& LoadedLibrary();

// A 7z format handler for interfaceId; false when the library is not loaded
// or makes none.
template <typename T>
bool CreateHandler(const GUID& interfaceId, ComPtr<T>& handler) {
  const Library& library = LoadedLibrary();
  if (!library.createObject) return false;
  void* object = nullptr;
  if (library.createObject(&CLSID_Format7z, &interfaceId, &object) != S_OK || !object) return false;
  *handler.Receive() = static_cast<T*>(object);
  return true;
}

}  // namespace archive
