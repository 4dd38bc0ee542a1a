// The measured side of picture_resize_bench: one picture loaded, resampled
// and saved as the command-line converter does it, in a process of its own
// so that its time and peak memory can be read from outside.
//
// picture_resize_tool IN OUT WIDTH HEIGHT METHOD [--hint]
// (formats by the files' extensions)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "picture/image_format.h"
#include "picture/ximage.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s IN OUT WIDTH HEIGHT METHOD [--hint]\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[3]), h = std::atoi(argv[4]), method = std::atoi(argv[5]);
  picture::CxImage img;
  if (argc > 6 && std::strcmp(argv[6], "--hint") == 0) img.SetDecodeSizeHint(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  const std::wstring in = platform::Utf8ToWide(argv[1]), out = platform::Utf8ToWide(argv[2]);
  if (!img.Load(in, static_cast<uint32_t>(picture::GetImageFormatFromExt(in)))) {
    std::fprintf(stderr, "load: %s\n", img.GetLastError());
    return 1;
  }
  if (!img.Resample2(w, h, method, picture::OM_REPEAT, nullptr, true)) return 1;
  img.SetJpegQuality(90);
  return img.Save(out, static_cast<uint32_t>(picture::GetImageFormatFromExt(out))) ? 0 : 1;
}
