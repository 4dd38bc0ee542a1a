/*
 * Decodes a camera raw file through RawProcessor: it opens the file, refuses a picture whose
 * declared pixel count passes GetMaxPixels, then unpacks and develops it. A three-colour result is
 * written as binary PPM to a private temporary file, decoded by the PNM decoder and deleted. The
 * WritePpm helpers write the header and samples for one- or three-colour bitmaps.
 */
#include "picture/camera_raw.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstdio>

#include "picture/raw_library.h"
#include "picture/ximage.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace picture {
namespace {

void WritePpmFile(libraw_processed_image_t* image, const std::string& path) {
  if (!image || image->type != LIBRAW_IMAGE_BITMAP) return;
  if (image->colors != 1 && image->colors != 3) {
    std::fputs("Only monochrome and 3-color images supported for PPM output\n", stdout);
    return;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  // The magic is colors / 2 + 5, which gives P5 (greymap) for 1 colour and P6 (pixmap) for 3. The
  // maximum sample is (1 << bits) - 1: 255 for 8 bits, 65535 for 16.
  std::fprintf(f, "P%d\n%d %d\n%d\n", image->colors / 2 + 5, image->width, image->height, (1 << image->bits) - 1);
  // PNM stores 16-bit samples big-endian, so on a little-endian host each byte pair is swapped in
  // the image's own buffer. The bound i + 1 < data_size leaves an odd last byte alone.
  if (image->bits == 16 && std::endian::native == std::endian::little) {
    for (unsigned i = 0; i + 1 < image->data_size; i += 2) std::swap(image->data[i], image->data[i + 1]);
  }
  std::fwrite(image->data, 1, image->data_size, f);
  std::fclose(f);
}

}  // namespace

void WritePpm(libraw_processed_image_t* image, const std::wstring& path) {
  WritePpmFile(image, platform::NarrowPath(path));
}

void WritePpmNamed(libraw_processed_image_t* image, const std::string& baseName) {
  if (!image) return;
  const std::string base = baseName.substr(0, 1023);
  WritePpmFile(image, base + (image->colors == 1 ? ".pgm" : ".ppm"));
}

bool CxImage::DecodeCameraRaw() {
  const std::wstring path(szFileName);
  // Each call has its own processor: LibRaw's state is per object, and the
  // thread-safe build keeps no globals.
  RawProcessor raw;
  int rc = raw.OpenFile(platform::NarrowPath(path), kRawMaxBufferedBytes);
  // The limit is checked before Unpack, so an oversized picture is never unpacked.
  if (rc == LIBRAW_SUCCESS && raw.DeclaredPixels() > GetMaxPixels()) {
    raw.Recycle();
    lastError_ = "RAW: the picture's " + std::to_string(raw.DeclaredPixels()) + " pixels pass the limit of " +
                 std::to_string(GetMaxPixels()) + " pixels";
    return false;
  }
  if (rc == LIBRAW_SUCCESS) rc = raw.Unpack();
  if (rc != LIBRAW_SUCCESS) {
    raw.Recycle();
    lastError_ = "RAW: " + raw.ErrorText(rc);
    return false;
  }
  raw.Process();
  libraw_processed_image_t* image = raw.MakeImage();
  bool loaded = false;
  if (image && image->type == LIBRAW_IMAGE_BITMAP && image->colors == 3) {
    const std::string folder = platform::PrivateTempFolder();
    std::string temp = folder + "/IMGppXXXXXX";
    // mkstemp replaces the XXXXXX in place, hence temp.data(). An empty folder gives -1 and the
    // error below.
    const int fd = folder.empty() ? -1 : mkstemp(temp.data());
    if (fd >= 0) {
      // Only the unique name is needed: WritePpm and CxIOFile each reopen the file by path.
      close(fd);
      WritePpm(image, platform::WidenPath(temp));
      // Decoded straight as a portable any-map: a detection fallback would
      // only run every decoder (and LibRaw) again on our own file.
      CxIOFile file;
      loaded = file.Open(temp, "rb") && Decode(&file, IMAGE_FORMAT_PNM);
      // The temporary file is removed whether or not decoding succeeded.
      unlink(temp.c_str());
    } else {
      lastError_ = "RAW: can't create a temporary file";
    }
  } else {
    lastError_ = "RAW: the developed picture is not a three-colour bitmap";
  }
  raw.Release(image);
  raw.Recycle();
  return loaded;
}

}  // namespace picture
