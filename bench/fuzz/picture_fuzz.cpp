// libFuzzer target for one picture decoder, chosen at build time by
// FUZZ_FORMAT (a kit format id; 0 runs format detection, 22 the PSD reader,
// 19 the camera RAW step). Built and run by bench/fuzz.sh, never in CI.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture/psd_reader.h"
#include "picture/ximage.h"
#include "platform/text.h"

#ifndef FUZZ_FORMAT
#error "FUZZ_FORMAT must name the decoder"
#endif

namespace {

// Decoders whose interface is a path get the input through a file.
std::string FileOf(const uint8_t* data, size_t size) {
  static const std::string path = "/dev/shm/picture-fuzz-" + std::to_string(getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Keep every allocation far below libFuzzer's memory limit, so a declared
  // size the kit accepts can never look like a leak or an out-of-memory crash.
  picture::SetMaxPictureBytes(size_t{64} << 20);
  // And all buffers of one decode together, as in a conversion.
  picture::SetMemoryBudget(size_t{512} << 20);
  // A metafile costs in proportion to the page it declares; under the
  // sanitisers a page at the converter's limit takes seconds that belong to
  // finding faults.
  picture::SetMaxVectorPixels(uint64_t{1} << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace picture;
  if (FUZZ_FORMAT == IMAGE_FORMAT_PSD) {
    try {
      PsdReader reader(platform::Utf8ToWide(FileOf(data, size)));
      if (reader.IsComplete() && reader.Width() && reader.Rgb()[0] == 1) reader.Sample(0, 0, 0);
      if (!reader.Layers().empty()) reader.ReadLayer(0);
    } catch (const PsdOpenError&) {
    }
    return 0;
  }
  CxImage img;
  if (FUZZ_FORMAT == IMAGE_FORMAT_RAW) {
    img.Load(platform::Utf8ToWide(FileOf(data, size)), IMAGE_FORMAT_RAW);
  } else {
    for (int32_t frame : {0, 1}) {
      img.SetFrame(frame);
      img.Decode(data, size, FUZZ_FORMAT);
    }
  }
  // Whatever decoded must be a consistent picture for the transforms too.
  // Only small ones: a transform costs in proportion to the picture, and
  // under the sanitisers a quarter-megapixel resample takes seconds that
  // belong to the decoders.
  if (img.IsValid() && uint64_t{img.GetWidth()} * img.GetHeight() < (1u << 16)) {
    img.Resample2(7, 5, IM_BICUBIC2, OM_REPEAT, nullptr, true);
    std::vector<uint8_t> out;
    img.Encode(out, IMAGE_FORMAT_PNG);
  }
  return 0;
}
