/*
 * Fills a function table from the cairo, GObject, Pango and PangoCairo shared libraries, one name
 * per slot.
 */
#include "picture/text_libraries.h"

#include "picture/lazy_library.h"

namespace picture {

const TextLibraries* GetTextLibraries() {
  static const char* const names[] = {PICTURE_TEXT_FUNCTIONS(PICTURE_LAZY_NAME)};
  return LazyTable<TextLibraries>(
      {"libcairo.so.2", "libgobject-2.0.so.0", "libpango-1.0.so.0", "libpangocairo-1.0.so.0"}, names);
}

}  // namespace picture
