// A promotion's picture from the file the server's download left: decoded
// only when its header declares a size the dialog may show.
#pragma once

#include <wx/image.h>

#include <string>

#include "window/geometry.h"

namespace window {

// The picture at `path` and its laid-out size (PromoPictureLayoutSize). An
// invalid image, with `laidOut` untouched, when the file is missing, larger
// than a download may be (10 MiB), no PNG, JPEG, GIF or BMP, declares a size
// the layout refuses (so a picture declaring 100,000 x 100,000 pixels is
// never decoded), cannot be decoded, or decodes to another size than its
// header declares.
wxImage ReadPromoPicture(const std::wstring& path, Size& laidOut);

// Makes sure wx can decode PNG, JPEG and GIF pictures (BMP it always can).
void EnsureImageHandlers();

}  // namespace window
