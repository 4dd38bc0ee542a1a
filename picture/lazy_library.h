// Shared libraries opened the first time one of their functions is needed,
// so that a run which never needs them (a PNG conversion needs no text
// drawing, no metafile player and no camera RAW developer) does not pay for
// loading them, and the libraries they bring, at start.
//
// Each user declares its table of functions once, from an X-macro list:
//
//   #define FOO_FUNCTIONS(X) X(foo_open) X(foo_close)
//   struct FooLibrary { FOO_FUNCTIONS(PICTURE_LAZY_SLOT) };
//   const FooLibrary* GetFooLibrary() {
//     static const char* const names[] = {FOO_FUNCTIONS(PICTURE_LAZY_NAME)};
//     return LazyTable<FooLibrary>({"libfoo.so.1"}, names);
//   }
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>

namespace picture {

#define PICTURE_LAZY_SLOT(name) decltype(&::name) name;
#define PICTURE_LAZY_NAME(name) #name,

// Opens `sonames` in order and resolves each of `names` (count of them) into
// `slots` from whichever library holds it. False, with the reason in `why`,
// when a library or a function is missing; the libraries stay loaded.
bool OpenLazyLibraries(std::initializer_list<const char*> sonames, const char* const* names, void** slots,
                       size_t count, std::string& why);

// The table of `Table`'s functions, opened on the first call (from any
// thread) and kept for the life of the process; null, on this and every later
// call, when a library or a function is missing.
template <typename Table, size_t N>
const Table* LazyTable(std::initializer_list<const char*> sonames, const char* const (&names)[N]) {
  static_assert(sizeof(Table) == N * sizeof(void*), "one name for every function of the table");
  static const Table* const table = [&]() -> const Table* {
    static Table filled{};
    void* slots[N] = {};
    std::string why;
    if (!OpenLazyLibraries(sonames, names, slots, N, why)) return nullptr;
    // dlsym hands out functions as data pointers; POSIX makes the two
    // interchangeable.
    std::memcpy(static_cast<void*>(&filled), slots, sizeof slots);
    return &filled;
  }();
  return table;
}

}  // namespace picture
