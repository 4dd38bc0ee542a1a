/*
 * Loads each library in turn with RTLD_NOW | RTLD_GLOBAL, then looks up every name in the handles
 * in load order, so the first library that exports a symbol supplies it. No handle is closed,
 * neither on success nor on failure.
 */
#include "picture/lazy_library.h"

#include <dlfcn.h>

#include <vector>

namespace picture {

bool OpenLazyLibraries(std::initializer_list<const char*> sonames, const char* const* names, void** slots,
                       size_t count, std::string& why) {
  std::vector<void*> handles;
  for (const char* soname : sonames) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      const char* reason = dlerror();
      why = reason ? reason : soname;
      return false;
    }
    handles.push_back(handle);
  }
  for (size_t i = 0; i < count; ++i) {
    // Reset first, so a failed lookup leaves null rather than an earlier value.
    slots[i] = nullptr;
    for (void* handle : handles) {
      if ((slots[i] = dlsym(handle, names[i])) != nullptr) break;
    }
    if (!slots[i]) {
      why = std::string("missing function ") + names[i];
      return false;
    }
  }
  return true;
}

}  // namespace picture
