#include "platform/DynamicLibrary.h"

#include "core/Unicode.h"
#include "platform/FileSystem.h"

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace vexlor::platform {

namespace {

// Open libraries by handle. Handles count up and are not reused, so a stale
// handle finds nothing instead of another library.
struct TLibraryTable {
  std::mutex Lock;
  std::map<HMODULE, void*> Libraries;
  HMODULE NextHandle = 1;
};

// The table is never destroyed: a holder in another translation unit may free
// its library while static objects are destroyed at exit, in an order no unit
// controls, and must still find the table whole.
TLibraryTable& Table() {
  static TLibraryTable& table = *new TLibraryTable;
  return table;
}

} // namespace

HMODULE LoadLibraryW(const std::u16string& devicePath) {
  const std::string host = HostPath(Utf16ToUtf8(devicePath));
  void* library = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library)
    return 0;
  TLibraryTable& table = Table();
  std::lock_guard lock(table.Lock);
  HMODULE handle = table.NextHandle++;
  while (handle == 0 || table.Libraries.count(handle))
    handle = table.NextHandle++;
  table.Libraries[handle] = library;
  return handle;
}

void* GetProcAddressW(HMODULE module, const std::u16string& name) {
  void* library = nullptr;
  {
    TLibraryTable& table = Table();
    std::lock_guard lock(table.Lock);
    const auto found = table.Libraries.find(module);
    if (found == table.Libraries.end())
      return nullptr;
    library = found->second;
  }
  return dlsym(library, Utf16ToUtf8(name).c_str());
}

bool FreeLibrary(HMODULE module) {
  void* library = nullptr;
  {
    TLibraryTable& table = Table();
    std::lock_guard lock(table.Lock);
    const auto found = table.Libraries.find(module);
    if (found == table.Libraries.end())
      return false;
    library = found->second;
    table.Libraries.erase(found);
  }
  return dlclose(library) == 0;
}

} // namespace vexlor::platform
