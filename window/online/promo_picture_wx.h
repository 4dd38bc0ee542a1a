// A promotion's picture from the file the server's download left: decoded
// only when its header declares a size the dialog may show, and then only
// the frame the dialog shows.
#pragma once

#include <wx/image.h>

#include <string>
#include <vector>

#include "window/frame/geometry.h"

namespace window {

// A picture file read and checked, not yet decoded.
struct PromoPictureSource {
  std::vector<unsigned char> bytes;  // what the decoder reads: for a GIF, its first frame alone
  Size declared;                     // the size the decoded picture must have
  Size laidOut;                      // PromoPictureLayoutSize of it
};

// Reads and checks the picture at `path` without decoding it. False when
// the file is missing, larger than a download may be (10 MiB), no PNG,
// JPEG, GIF or BMP, or declares a size the layout refuses (so a picture
// declaring 100,000 x 100,000 pixels, or a GIF any of whose frames is
// larger than the dialog may show, is never decoded). Cheap: the window's
// thread may call it.
bool CheckPromoPicture(const std::wstring& path, PromoPictureSource& source);

// Decodes a checked picture; invalid when it cannot be decoded or decodes
// to another size than declared. Safe on any thread (image handlers must
// have been added, EnsureImageHandlers); may take a moment, so the dialog
// runs it off the window's thread.
wxImage DecodePromoPicture(const PromoPictureSource& source);

// Makes sure wx can decode PNG, JPEG and GIF pictures (BMP it always can).
// Call it on the window's thread before decoding elsewhere.
void EnsureImageHandlers();

}  // namespace window
