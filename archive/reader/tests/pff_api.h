// libpff's entry points resolved by name from one library, for tests that
// hold two readers at once (ours and the system's) and compare them.
#pragma once

#include <dlfcn.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pfftest {

using H = intptr_t;

struct PffApi {
  void* module = nullptr;
  std::string name;
#define PFF_FN(ret, fn, ...) ret (*fn)(__VA_ARGS__) = nullptr;
#include "archive/reader/tests/pff_api_list.inc"
#undef PFF_FN

  bool Load(const std::string& path) {
    name = path;
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (module == nullptr) return false;
#define PFF_FN(ret, fn, ...)             \
  {                                      \
    void* s = dlsym(module, #fn);        \
    std::memcpy(&fn, &s, sizeof s);      \
  }
#include "archive/reader/tests/pff_api_list.inc"
#undef PFF_FN
    return true;
  }
};

// The error's text, freeing it.
inline std::string TakeError(const PffApi& api, H*& error) {
  std::string text;
  if (error != nullptr) {
    char buffer[2048] = {};
    if (api.libpff_error_sprint(error, buffer, sizeof buffer) > 0) text = buffer;
    api.libpff_error_free(&error);
  }
  return text;
}

}  // namespace pfftest
