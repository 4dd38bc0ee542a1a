// The window's pictures (icons and bitmaps by resource number), built into
// the program from res/.
#pragma once

#include <cstddef>
#include <span>

namespace window {

struct EmbeddedPicture {
  int number;                 // the resource number the code names
  const unsigned char* data;  // PNG bytes
  size_t size;
};

// Every picture, ordered by file name.
std::span<const EmbeddedPicture> EmbeddedPictures();

// The picture of `number`; null when there is none.
const EmbeddedPicture* FindEmbeddedPicture(int number);

}  // namespace window
