/*
 * Turns the program's embedded PNG pictures into wx bitmaps: EnsureImageHandlers registers wx's
 * PNG decoder once, and LoadResourceBitmap decodes a picture from memory, rescaling it to a square
 * when a side is given.
 */
#include "window/online/resource_bitmap_wx.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "window/common/resources.h"

namespace window {

void EnsureImageHandlers() {
  // A function-local static is initialised only once, even across threads, so the handler is added
  // a single time.
  static const bool added = [] {
    wxImage::AddHandler(new wxPNGHandler);
    return true;
  }();
  (void)added;
}

wxBitmap LoadResourceBitmap(int number, int side) {
  EnsureImageHandlers();
  const EmbeddedPicture* picture = FindEmbeddedPicture(number);
  if (picture == nullptr) return wxBitmap();
  wxLogNull quiet;
  wxMemoryInputStream stream(picture->data, picture->size);
  wxImage image(stream, wxBITMAP_TYPE_PNG);
  if (!image.IsOk()) return wxBitmap();
  if (side > 0 && (image.GetWidth() != side || image.GetHeight() != side)) {
    image.Rescale(side, side, wxIMAGE_QUALITY_HIGH);
  }
  return wxBitmap(image);
}

}  // namespace window
