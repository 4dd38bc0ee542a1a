// A promotion's decoded picture as wx draws it: wx gets pixels, never the
// server's bytes.
#pragma once

#include <wx/image.h>

#include "window/online/promo_picture.h"

namespace window {

// The pixels as a wx picture; invalid when they are.
wxImage ToWxImage(const PromoPixels& pixels);

}  // namespace window
