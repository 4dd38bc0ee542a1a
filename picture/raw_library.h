// LibRaw, opened the first time a camera RAW file is read: its library and
// the ones it brings (lcms2, OpenMP, JasPer's kin) cost a conversion of any
// other format time at start for nothing. Reached through LibRaw's C entry
// points, which dlsym can find, wrapped in one processor object per decode.
#pragma once

#include <cstdint>
#include <string>

#include <libraw/libraw.h>

#include "picture/lazy_library.h"

namespace picture {

#define PICTURE_RAW_FUNCTIONS(X)                                                                              \
  X(libraw_init) X(libraw_close) X(libraw_open_file_ex) X(libraw_unpack) X(libraw_unpack_thumb)               \
  X(libraw_dcraw_process) X(libraw_dcraw_make_mem_image) X(libraw_dcraw_make_mem_thumb)                       \
  X(libraw_dcraw_clear_mem) X(libraw_recycle) X(libraw_strerror)

struct RawLibrary {
  PICTURE_RAW_FUNCTIONS(PICTURE_LAZY_SLOT)
};

// The functions, or null when LibRaw cannot be opened.
const RawLibrary* GetRawLibrary();

// One LibRaw processor, made with no option flags and closed with the object.
// When LibRaw cannot be opened every step fails with kRawLibraryMissing.
class RawProcessor {
 public:
  RawProcessor();
  ~RawProcessor();
  RawProcessor(const RawProcessor&) = delete;
  RawProcessor& operator=(const RawProcessor&) = delete;

  // Each returns LIBRAW_SUCCESS (0) or LibRaw's error code.
  int OpenFile(const std::string& path, int64_t maxBufferedBytes);
  int Unpack();
  int UnpackThumb();
  int Process();
  // The developed picture or the embedded preview, or null; the caller
  // releases it with Release.
  libraw_processed_image_t* MakeImage();
  libraw_processed_image_t* MakeThumb();
  void Release(libraw_processed_image_t* image);
  // Frees what the last file left; the processor can open another.
  void Recycle();
  // The developing options; they take effect at the next Process.
  void SetOutput(int bitsPerSample, bool cameraWhiteBalance);
  // The larger of the sensor's and the developed picture's pixel counts, as
  // the opened file declares them (0 before a file is open): what unpacking
  // and developing cost in proportion to.
  uint64_t DeclaredPixels() const;
  // The text of an error code of the steps above.
  std::string ErrorText(int code) const;

 private:
  const RawLibrary* lib_;
  libraw_data_t* data_ = nullptr;
};

// What every step answers when LibRaw cannot be opened: outside LibRaw's own
// codes, which are small negative numbers.
inline constexpr int kRawLibraryMissing = -1000;

}  // namespace picture
