// libFuzzer target for the promotion picture path: what a promotion server's
// picture goes through before the window draws it (the header checks, the
// GIF's first frame, the kit's decoder of the declared format and the
// shrinking to the screen). Built and run by bench/fuzz.sh ("promo"), never
// in CI.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "window/online/promo_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  window::PromoPictureSource source;
  if (!window::CheckPromoPictureBytes(std::vector<unsigned char>(data, data + size), source)) return 0;
  // As on a screen of 1,024 x 768 with the dialog's text and buttons below.
  const double scale = std::min({1.0, 1024.0 / source.laidOut.width, 500.0 / source.laidOut.height});
  window::DecodePromoPicture(source, window::ShownPictureSize(source.declared, scale));
  return 0;
}
