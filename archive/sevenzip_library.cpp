// Loading 7z.so from the program's folder: a guard owns the dlopen handle
// until every function the client needs is found.
#include "archive/sevenzip_library.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string>

#include "archive/archive_client.h"
#include "archive/messages.h"
#include "platform/processstart.h"

namespace archive {

namespace {

struct DlClose {
  void operator()(void* handle) const { dlclose(handle); }
};
using DlHandle = std::unique_ptr<void, DlClose>;

std::shared_mutex g_libraryMutex;
Library g_library;

}  // namespace

std::shared_mutex& LibraryMutex() { return g_libraryMutex; }

const Library& LoadedLibrary() { return g_library; }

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
  DlHandle handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle) {
    Print("\nCan not load 7-zip library\n");
    return false;
  }
  Library library;
  library.createObject = reinterpret_cast<CreateObjectFunc>(dlsym(handle.get(), "CreateObject"));
  library.sysAllocString = reinterpret_cast<SysAllocStringFunc>(dlsym(handle.get(), "SysAllocString"));
  library.sysFreeString = reinterpret_cast<SysFreeStringFunc>(dlsym(handle.get(), "SysFreeString"));
  library.variantClear = reinterpret_cast<VariantClearFunc>(dlsym(handle.get(), "VariantClear"));
  if (!library.createObject || !library.sysAllocString || !library.sysFreeString || !library.variantClear) {
    Print("\nCan not get CreateObject\n");
    return false;
  }
  // Complete: the process keeps it until exit.
  library.handle = handle.release();
  g_library = library;
  return true;
}

}  // namespace archive
