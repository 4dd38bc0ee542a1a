/*
 * Reads a promotion picture file of at most 10 MiB and checks the size its header declares against
 * the dialog's layout before any decoding. It then decodes the bytes with wx and keeps the image
 * only when its real size matches the header. Image handlers are registered once, on first use.
 */
#include "window/promo_picture.h"

#include <wx/log.h>
#include <wx/mstream.h>

#include <fstream>
#include <optional>
#include <vector>

#include "platform/text.h"
#include "window/promo_layout.h"

namespace window {

void EnsureImageHandlers() {
  // A function-local static is initialised once, thread-safely, so wxInitAllImageHandlers runs
  // only on the first call.
  static const bool added = [] {
    wxInitAllImageHandlers();
    return true;
  }();
  (void)added;
}

wxImage ReadPromoPicture(const std::wstring& path, Size& laidOut) {
  if (path.empty()) return wxImage();
  std::ifstream in(platform::WideToUtf8(path), std::ios::binary);
  if (!in) return wxImage();
  constexpr size_t kMostBytes = 10u << 20;
  std::vector<unsigned char> bytes;
  std::vector<char> buffer(64 * 1024);
  // At most one 64 KiB block past the cap is read, enough to tell that a file exceeds 10 MiB
  // without reading all of it.
  while (in && bytes.size() <= kMostBytes) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + in.gcount());
  }
  if (bytes.size() > kMostBytes) return wxImage();
  const std::optional<Size> declared = ReadPictureHeaderSize(bytes);
  if (!declared) return wxImage();
  const std::optional<Size> layout = PromoPictureLayoutSize(declared->width, declared->height);
  if (!layout) return wxImage();
  EnsureImageHandlers();
  wxLogNull quiet;  // a damaged picture is the fallback's case, not the user's
  wxMemoryInputStream stream(bytes.data(), bytes.size());
  wxImage image(stream, wxBITMAP_TYPE_ANY);
  // A decode that disagrees with the header would have slipped past the layout check, so it is
  // refused too.
  if (!image.IsOk() || image.GetWidth() != declared->width || image.GetHeight() != declared->height) return wxImage();
  laidOut = *layout;
  return image;
}

}  // namespace window
