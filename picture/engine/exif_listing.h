// A readable listing of a JPEG's EXIF directories (first directory, the Exif
// directory, the thumbnail's directory) and the JPEG comment reader. Nothing
// in the program shows them yet; they are kept for the picture information
// views.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace picture {

struct ExifRow {
  std::string label;
  std::string value;
};

// The rows of the listing. Headings have an empty value: "=== Thombnail ==="
// before the thumbnail's directory. With `showUnknown`, tags missing from the
// table are listed as " **unknow XXXX ". A directory entry whose data lies
// outside the block ends the listing with the row "***wrong data***".
std::vector<ExifRow> DumpExifInfo(const std::vector<uint8_t>& jpeg, bool showUnknown = false);

// The same as text lines: the label as "  %-24.24s" followed by the value.
std::string DumpExifText(const std::vector<uint8_t>& jpeg, bool showUnknown = false);

// The JPEG comment segment (FE) as text (its bytes up to the first 0).
std::string ReadJpegComment(const std::vector<uint8_t>& jpeg);

}  // namespace picture
