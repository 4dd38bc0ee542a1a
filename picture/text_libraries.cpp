#include "picture/text_libraries.h"

#include <string>

#include "picture/lazy_library.h"

namespace picture {

const TextLibraries* GetTextLibraries() {
  static const TextLibraries* const libraries = []() -> const TextLibraries* {
    static TextLibraries table{};
    static const char* const names[] = {
#define PICTURE_TEXT_NAME(name) #name,
        PICTURE_TEXT_FUNCTIONS(PICTURE_TEXT_NAME)
#undef PICTURE_TEXT_NAME
    };
    static_assert(sizeof(TextLibraries) == sizeof(names) / sizeof(names[0]) * sizeof(void*));
    void* slots[sizeof(names) / sizeof(names[0])] = {};
    std::string why;
    if (!OpenLazyLibraries({"libcairo.so.2", "libgobject-2.0.so.0", "libpango-1.0.so.0", "libpangocairo-1.0.so.0"},
                           names, slots, sizeof(names) / sizeof(names[0]), why)) {
      return nullptr;
    }
    size_t i = 0;
#define PICTURE_TEXT_FILL(name) table.name = reinterpret_cast<decltype(table.name)>(slots[i++]);
    PICTURE_TEXT_FUNCTIONS(PICTURE_TEXT_FILL)
#undef PICTURE_TEXT_FILL
    return &table;
  }();
  return libraries;
}

}  // namespace picture
