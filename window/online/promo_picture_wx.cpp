#include "window/online/promo_picture_wx.h"

#include <wx/log.h>
#include <wx/mstream.h>

#include <fstream>
#include <optional>
#include <vector>

#include "platform/path_text.h"
#include "platform/text.h"
#include "window/online/promo_layout.h"

namespace window {

void EnsureImageHandlers() {
  static const bool added = [] {
    wxInitAllImageHandlers();
    return true;
  }();
  (void)added;
}

bool CheckPromoPicture(const std::wstring& path, PromoPictureSource& source) {
  if (path.empty()) return false;
  std::ifstream in(platform::ToFsPath(path), std::ios::binary);
  if (!in) return false;
  constexpr size_t kMostBytes = 10u << 20;
  std::vector<unsigned char> bytes;
  std::vector<char> buffer(64 * 1024);
  while (in && bytes.size() <= kMostBytes) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + in.gcount());
  }
  if (bytes.size() > kMostBytes) return false;
  // A GIF's blocks are walked once, for its size and for its first frame.
  const std::optional<GifLayout> gif = ScanGif(bytes);
  const std::optional<Size> declared = gif ? gif->canvas : ReadPictureHeaderSize(bytes);
  if (!declared) return false;
  const std::optional<Size> layout = PromoPictureLayoutSize(declared->width, declared->height);
  if (!layout) return false;
  // The decoder of GIF pictures reads every frame of a file, and a file of
  // 10 MiB holds hundreds of large ones: it is given the shown frame alone.
  if (gif) bytes = FirstGifFrame(bytes, *gif);
  source.bytes = std::move(bytes);
  source.declared = *declared;
  source.laidOut = *layout;
  return true;
}

wxImage DecodePromoPicture(const PromoPictureSource& source) {
  wxLogNull quiet;  // a damaged picture is the fallback's case, not the user's
  wxMemoryInputStream stream(source.bytes.data(), source.bytes.size());
  wxImage image(stream, wxBITMAP_TYPE_ANY);
  if (!image.IsOk() || image.GetWidth() != source.declared.width || image.GetHeight() != source.declared.height) {
    return wxImage();
  }
  return image;
}

}  // namespace window
