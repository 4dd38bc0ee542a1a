// JPEG segments and EXIF blocks: reading the block of a JPEG, camera RAW or
// HEIC source, patching orientation and resolution, splicing it into a
// written JPEG, and the marker readers of the thumbnail list.
//
// An EXIF block is the payload of a JPEG APP1 segment without marker and
// length: "Exif" 00 00, a TIFF header ("II" or "MM", 42, offset of the first
// directory), then the directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/ximage.h"

namespace picture {

// The EXIF block of a source file by its format id: HEIC containers box by
// box, camera RAW from a JPEG embedded preview, everything else as a JPEG of
// 5 to 67,108,863 bytes. The vector is emptied first.
bool ReadExifBlock(const std::wstring& path, std::vector<uint8_t>& block);

// The payload of the first APP1 segment that starts with "Exif" 00 00 and is
// longer than 5 bytes.
bool ExtractExifApp1(const uint8_t* data, size_t length, std::vector<uint8_t>& block);

// The EXIF item of a HEIC/HEIF file (from its "meta" box's item info and
// location), as an EXIF block.
bool ExtractHeicExif(const std::wstring& path, std::vector<uint8_t>& block);

// Sets Orientation 1, X/Y resolution dpi/1 and the unit inches in the first
// directory, in the block's own byte order. Blocks that do not parse are
// left alone.
void PatchExifTags(std::vector<uint8_t>& block, uint32_t dpi);

// Puts the block into the JPEG file as its APP1 segment: after the leading
// APP0 segments, replacing an APP1 found there. The file is replaced whole
// (a temporary file beside it, renamed), so a failure never leaves it cut.
bool InsertApp1Segment(const std::wstring& jpegPath, const std::vector<uint8_t>& block);

// Sets ExifImageWidth and ExifImageHeight (tags 0xA002 and 0xA003 of the
// EXIF sub-directory) where the block has them, to the size of the picture
// written: a SHORT too small for a side becomes a LONG. Blocks that do not
// parse are left alone.
void PatchExifImageSize(std::vector<uint8_t>& block, uint32_t width, uint32_t height);

// PatchExifTags, PatchExifImageSize when a size is given, then
// InsertApp1Segment, logged in the picture log.
bool InjectExif(const std::wstring& jpegPath, std::vector<uint8_t> block, uint32_t dpi, uint32_t width = 0,
                uint32_t height = 0);

// Access and modification times of the source set on the target.
bool CopyFileTimes(const std::wstring& source, const std::wstring& target);

// A copy of the payload of the first segment with `marker` before the start
// of scan; empty when there is none (or the data is no JPEG).
std::vector<uint8_t> FindJpegMarker(const std::vector<uint8_t>& jpeg, uint8_t marker);

struct JpegSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
// From the first frame header (SOF0-3, 5-7, 9-11, 13-15); 0 x 0 when none.
JpegSize GetJpegImageSize(const std::vector<uint8_t>& jpeg);

// The Orientation (tag 274) of an EXIF block, or of a JPEG's APP1 when the
// bytes start with FF; 0 when there is none. A `newValue` other than 0 is
// written into the entry (as a SHORT).
int ReadExifOrientation(uint8_t* data, size_t length, int newValue = 0);

// The orientation after an operation (1, 2 quarter turn clockwise; 3 half
// turn; 4, 5 quarter turn counter-clockwise; 6 mirror; 7 flip).
int ComposeExifOrientation(int operation, int orientation);

// The EXIF thumbnail of a JPEG file, decoded, with the orientation that
// applies to it (its own, else the picture's).
struct ExifThumbnail {
  CxImage picture;
  JpegSize size;
  int orientation = 0;
  int kind = 0;  // 6 once decoded
};
bool LoadExifThumbnail(const std::vector<uint8_t>& jpeg, ExifThumbnail& thumbnail);

}  // namespace picture
