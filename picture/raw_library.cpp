/*
 * Wraps LibRaw's C entry points, looked up by name through LazyTable, in RawProcessor. The
 * constructor makes one libraw_data_t only when the table is found, and each step forwards to it
 * or answers kRawLibraryMissing (or null) when there is none. A decode runs OpenFile, Unpack or
 * UnpackThumb, Process, then MakeImage or MakeThumb, whose result goes back through Release.
 */
#include "picture/raw_library.h"

#include <algorithm>

namespace picture {

const RawLibrary* GetRawLibrary() {
  // The names come from the same list that declares the RawLibrary slots, so each name lines up
  // with its slot.
  static const char* const names[] = {PICTURE_RAW_FUNCTIONS(PICTURE_LAZY_NAME)};
  return LazyTable<RawLibrary>({"libraw_r.so.20"}, names);
}

RawProcessor::RawProcessor() : lib_(GetRawLibrary()) {
  if (lib_) data_ = lib_->libraw_init(0);
}

RawProcessor::~RawProcessor() {
  // data_ is only set when lib_ was found, so lib_ is valid here.
  if (data_) lib_->libraw_close(data_);
}

int RawProcessor::OpenFile(const std::string& path, int64_t maxBufferedBytes) {
  return data_ ? lib_->libraw_open_file_ex(data_, path.c_str(), maxBufferedBytes) : kRawLibraryMissing;
}

int RawProcessor::Unpack() { return data_ ? lib_->libraw_unpack(data_) : kRawLibraryMissing; }

int RawProcessor::UnpackThumb() { return data_ ? lib_->libraw_unpack_thumb(data_) : kRawLibraryMissing; }

int RawProcessor::Process() { return data_ ? lib_->libraw_dcraw_process(data_) : kRawLibraryMissing; }

libraw_processed_image_t* RawProcessor::MakeImage() {
  int err = 0;
  // The error code is dropped; failure shows only as a null result.
  return data_ ? lib_->libraw_dcraw_make_mem_image(data_, &err) : nullptr;
}

libraw_processed_image_t* RawProcessor::MakeThumb() {
  int err = 0;
  return data_ ? lib_->libraw_dcraw_make_mem_thumb(data_, &err) : nullptr;
}

void RawProcessor::Release(libraw_processed_image_t* image) {
  if (image && lib_) lib_->libraw_dcraw_clear_mem(image);
}

void RawProcessor::Recycle() {
  if (data_) lib_->libraw_recycle(data_);
}

void RawProcessor::SetOutput(int bitsPerSample, bool cameraWhiteBalance) {
  if (!data_) return;
  data_->params.output_bps = bitsPerSample;
  data_->params.use_camera_wb = cameraWhiteBalance ? 1 : 0;
}

uint64_t RawProcessor::DeclaredPixels() const {
  if (!data_) return 0;
  const libraw_image_sizes_t& s = data_->sizes;
  // Widened to 64 bits before multiplying so large sensor sizes cannot overflow.
  return std::max(uint64_t{s.raw_width} * s.raw_height, uint64_t{s.width} * s.height);
}

std::string RawProcessor::ErrorText(int code) const {
  if (code == kRawLibraryMissing || !lib_) return "the camera RAW library cannot be loaded";
  return lib_->libraw_strerror(code);
}

}  // namespace picture
