/*
 * Looks up an embedded picture by resource number with a linear scan, returning the first match.
 */
#include "window/common/resources.h"

namespace window {

const EmbeddedPicture* FindEmbeddedPicture(int number) {
  for (const EmbeddedPicture& picture : EmbeddedPictures()) {
    if (picture.number == number) return &picture;
  }
  return nullptr;
}

}  // namespace window
