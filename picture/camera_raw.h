// Camera RAW through LibRaw: the developed picture is written to a temporary
// binary PGM/PPM file (WritePpm) and loaded from there as a portable any-map.
#pragma once

#include <string>

#include <libraw/libraw_types.h>

namespace picture {

// Writes a LibRaw bitmap image as binary PGM (one colour) or PPM (three).
// Nothing is written for a missing image, an image that is not a bitmap, or
// one with another number of colours (a notice goes to standard output then).
// 16-bit samples are stored most significant byte first; on this host that
// means swapping them in the image's own buffer. No result: the caller tests
// the file.
void WritePpm(libraw_processed_image_t* image, const std::wstring& path);

// The same, to "<baseName>.pgm" or "<baseName>.ppm" (the base name cut to
// 1,023 characters).
void WritePpmNamed(libraw_processed_image_t* image, const std::string& baseName);

// The largest RAW file LibRaw keeps in memory while decoding.
inline constexpr long long kRawMaxBufferedBytes = 262144000;

}  // namespace picture
