#include "window/online/promo_picture_wx.h"

#include <algorithm>
#include <cstdlib>

namespace window {

wxImage ToWxImage(const PromoPixels& pixels) {
  if (!pixels.Valid()) return wxImage();
  // wxImage takes the buffer over and frees it with free().
  auto* data = static_cast<unsigned char*>(std::malloc(pixels.rgb.size()));
  if (data == nullptr) return wxImage();
  std::copy(pixels.rgb.begin(), pixels.rgb.end(), data);
  return wxImage(pixels.size.width, pixels.size.height, data);
}

}  // namespace window
