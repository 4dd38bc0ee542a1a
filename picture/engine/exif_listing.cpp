/*
 * Lists the EXIF metadata of a JPEG as label and value rows for display, and reads its comment
 * segment. DumpExifInfo takes the APP1 payload from FindJpegMarker and walks three directories in
 * turn: the first one, the EXIF sub-directory it points to, and the next directory, which holds
 * the thumbnail. ListDirectory checks each 12-byte entry against the block's bounds, looks its tag
 * up in kTags, and either formats a row through FormatValue or stores an offset in a Directory
 * slot for the caller. One shared flag stops the whole walk at the first malformed entry and adds
 * a final error row. DumpExifText turns the rows into aligned lines.
 */
#include "picture/engine/exif_listing.h"

#include <cmath>
#include <cstring>
#include <map>

#include "picture/engine/exif.h"
#include "platform/format.h"

namespace picture {

namespace {

// Any kind other than kPlain picks a special format in FormatValue. Such a kind on a non-rational
// entry gives a "format error" row, except kMakerNote, which is tried as a nested directory.
enum Kind { kPlain = 0, kAperture = 16, kExposure = 32, kShutter = 48, kMakerNote = 64, kFocal = 80 };

// Indexed by TagRow::unit. The trailing spaces of some entries are removed by TrimRight before the
// row is kept.
const char* const kUnits[] = {"", "mm", "inch", "bits", "pixels", "seconds", "bits/pixel ", "pixel/inch ",
                              "meters", "bytes"};

using Names = std::map<int, const char*>;

// One known tag. `names` turns integer values into text, and `unit` indexes kUnits.
struct TagRow {
  uint16_t tag;
  int kind;
  int unit;
  const Names* names;
  const char* label;  // null: the value goes to `slot`
  // Index into Directory::slot. It is only used when `label` is null, and then the entry is stored
  // as an offset, not listed.
  int slot;
};

const Names kOrientation = {{1, "top left"},     {2, "top right"},   {3, "bottom right"}, {4, "bottom left"},
                            {5, "left top"},     {6, "right top"},   {7, "right bottom"}, {8, "left bottom"}};
const Names kResUnit = {{2, "inch L"}, {3, "centimeter L"}};
const Names kCompression = {{1, "uncompressed"}, {6, "JPEG"}};
const Names kPhotometric = {{2, "RGB"}, {6, "YCbCr"}};
// Both keys are needed: a SHORT 0xFFFF is read unsigned as 65535, while an SSHORT is read as -1.
const Names kColorSpace = {{1, "sRGB"}, {-1, "uncalibred"}, {65535, "uncalibred"}};
const Names kPositioning = {{1, "centered L"}, {2, "co-sited L"}};
// Keys match only integer-typed entries, because FormatValue skips the name lookup for RATIONAL
// and SRATIONAL entries.
const Names kFlashStops = {{-2, "1/4 fl"}, {-1, "1/2 fl"}, {0, "1 fl"}, {1, "2 fl"},
                           {2, "4 fl"},    {3, "8 fl"},    {4, "15 fl"}, {5, "30 fl"}};
const Names kComponents = {{0, ""}, {1, "Y"}, {2, "Cb"}, {3, "Cr"}, {4, "R"}, {5, "G"}, {6, "B"}};
const Names kExposureProgram = {{0, "Not defined"}, {1, "Manual"}, {2, "Normal program"}, {3, "Aperture priority"},
                                {4, "Shutter priority"}, {5, "Creative program"}, {6, "Action program"},
                                {7, "Portrait mode"}, {8, "Landscape mode"}};
const Names kMetering = {{0, "Unknown"}, {1, "Average"}, {2, "Center weighted average"}, {3, "Spot"},
                         {4, "Multi spot"}, {5, "Pattern"}, {6, "Partial"}, {255, "Other"}};
const Names kLightSource = {{0, "Unknown"}, {1, "Daylight"}, {2, "Fluorescent"}, {3, "Tungsten"}, {4, "Flash"},
                            {9, "Fine weather"}, {10, "Cloudy weather"}, {11, "Shade"},
                            {12, "Daylight fluorescent"}, {13, "Day white fluorescent"},
                            {14, "Cool white fluorescent"}, {15, "White fluorescent"}, {17, "Standard light A"},
                            {18, "Standard light B"}, {19, "Standard light C"}, {20, "D55"}, {21, "D65"},
                            {22, "D75"}, {23, "D50"}, {24, "ISO studio tungsten"}, {255, "Other"}};
const Names kFlash = {{0x00, "Flash did not fire"}, {0x01, "Flash fired"}, {0x05, "Strobe return light not detected"},
                      {0x07, "Strobe return light detected"}, {0x09, "Flash fired, compulsory flash mode"},
                      {0x0D, "Flash fired, compulsory flash mode, return light not detected"},
                      {0x0F, "Flash fired, compulsory flash mode, return light detected"},
                      {0x10, "Flash did not fire, compulsory flash mode"}, {0x18, "Flash did not fire, auto mode"},
                      {0x19, "Flash fired, auto mode"}, {0x1D, "Flash fired, auto mode, return light not detected"},
                      {0x1F, "Flash fired, auto mode, return light detected"}, {0x20, "No flash function"},
                      {0x41, "Flash fired, red-eye reduction mode"}, {0x59, "Flash fired, auto mode, red-eye reduction mode"}};
const Names kSensing = {{1, "Not defined"}, {2, "One-chip color area sensor"}, {3, "Two-chip color area sensor"},
                        {4, "Three-chip color area sensor"}, {5, "Color sequential area sensor"},
                        {7, "Trilinear sensor"}, {8, "Color sequential linear sensor"}};
const Names kFileSource = {{3, "DSC"}};
const Names kSceneType = {{1, "Directly photographed"}};
const Names kCustomRendered = {{0, "Normal process"}, {1, "Custom process"}};
const Names kExposureMode = {{0, "Auto exposure"}, {1, "Manual exposure"}, {2, "Auto bracket"}};
const Names kWhiteBalance = {{0, "Auto white balance"}, {1, "Manual white balance"}};
const Names kSceneCapture = {{0, "Standard"}, {1, "Landscape"}, {2, "Portrait"}, {3, "Night scene"}};
const Names kGainControl = {{0, "None"}, {1, "Low gain up"}, {2, "High gain up"}, {3, "Low gain down"},
                            {4, "High gain down"}};
const Names kContrast = {{0, "Normal"}, {1, "Soft"}, {2, "Hard"}};
const Names kSaturation = {{0, "Normal"}, {1, "Low saturation"}, {2, "High saturation"}};
const Names kSharpness = {{0, "Normal"}, {1, "Soft"}, {2, "Hard"}};
const Names kDistanceRange = {{0, "Unknown"}, {1, "Macro"}, {2, "Close view"}, {3, "Distant view"}};

// Searched linearly in ListDirectory, and the first match wins. Rows with a null label feed
// Directory slots: 0x0201 and 0xA005 both write slot 4, so the one that comes later in a directory
// overwrites the earlier one.
const TagRow kTags[] = {
    {0x0006, 0, 0, nullptr, "Image Type", 0},
    {0x0007, 0, 0, nullptr, "Firmware Version", 0},
    {0x0008, 0, 0, nullptr, "Image number", 0},
    {0x0009, 0, 0, nullptr, "Owner name", 0},
    {0x000C, 0, 0, nullptr, "Camera serial number", 0},
    {0x0100, 0, 4, nullptr, "Image Width", 0},
    {0x0101, 0, 4, nullptr, "Image Height", 0},
    {0x0102, 0, 3, nullptr, "Bits per colors", 0},
    {0x0103, 0, 0, &kCompression, "Compression", 0},
    {0x0106, 0, 0, &kPhotometric, "Photometric interpret.", 0},
    {0x011C, 0, 0, nullptr, "Planar configuration", 0},
    {0x010E, 0, 0, nullptr, "Image description", 0},
    {0x010F, 0, 0, nullptr, "Maker", 0},
    {0x0110, 0, 0, nullptr, "Model", 0},
    {0x0111, 0, 0, nullptr, nullptr, 2},
    {0x0112, 0, 0, &kOrientation, "Orientation", 0},
    {0x0115, 0, 0, nullptr, "Samples per pixel", 0},
    {0x0116, 0, 0, nullptr, "ROWS_PER_STRIP", 0},
    {0x0117, 0, 0, nullptr, "STRIP_BYTE_COUNTS", 0},
    {0x011A, 0, 0, nullptr, "X Resolution", 0},
    {0x011B, 0, 0, nullptr, "Y Resolution", 0},
    {0x0128, 0, 0, &kResUnit, "Resolution unit", 0},
    {0x0131, 0, 0, nullptr, "Software", 0},
    {0x0132, 0, 0, nullptr, "DateTime", 0},
    {0x013E, 0, 0, nullptr, "White point", 0},
    {0x013F, 0, 0, nullptr, "Primary Chromaticities", 0},
    {0x0201, 0, 0, nullptr, nullptr, 4},
    {0x0202, 0, 0, nullptr, nullptr, 5},
    {0x0211, 0, 0, nullptr, "YCBCR_Coefficients", 0},
    {0x0212, 0, 0, nullptr, "YCbCr sub Sampling", 0},
    {0x0213, 0, 0, &kPositioning, "YCbCr_Positioning", 0},
    {0x0214, 0, 0, nullptr, "Reference Black White", 0},
    {0x8298, 0, 0, nullptr, "Copyright", 0},
    {0x829A, kExposure, 5, nullptr, "Exposure time", 0},
    {0x829D, 0, 0, nullptr, "Fnumber", 0},
    {0x8769, 0, 0, nullptr, nullptr, 1},
    {0x8822, 0, 0, &kExposureProgram, "Exposure program", 0},
    {0x8825, 0, 0, nullptr, nullptr, 3},
    {0x8827, 0, 0, nullptr, "Iso speed rating", 0},
    {0x9000, 0, 0, nullptr, "EXIF Version", 0},
    {0x9003, 0, 0, nullptr, "Org. dateTime", 0},
    {0x9004, 0, 0, nullptr, "Digit. dateTime", 0},
    {0x9101, 0, 0, &kComponents, "Component config.", 0},
    {0x9102, 0, 6, nullptr, "Compressed BPP", 0},
    {0x9201, kShutter, 5, nullptr, "Shutter speed", 0},
    {0x9202, kAperture, 0, nullptr, "Aperture", 0},
    {0x9203, 0, 0, &kFlashStops, "Brightness", 0},
    {0x9204, 0, 0, &kFlashStops, "Exposure bias", 0},
    {0x9205, kAperture, 0, nullptr, "Max aperture", 0},
    {0x9206, 0, 8, nullptr, "Subject distance", 0},
    {0x9207, 0, 0, &kMetering, "Metering mode", 0},
    {0x9208, 0, 0, &kLightSource, "Light source", 0},
    {0x9209, 0, 0, &kFlash, "Flash", 0},
    {0x920A, kFocal, 1, nullptr, "Focal length", 0},
    {0x927C, kMakerNote, 0, nullptr, "", 0},
    {0x9286, 0, 0, nullptr, "User comment", 0},
    {0xA000, 0, 0, nullptr, "FlashPix Version", 0},
    {0xA001, 0, 0, &kColorSpace, "Color space", 0},
    {0xA002, 0, 0, nullptr, "EXIF image width", 0},
    {0xA003, 0, 0, nullptr, "EXIF image height", 0},
    {0xA004, 0, 0, nullptr, "Related sound file", 0},
    {0xA005, 0, 0, nullptr, nullptr, 4},
    {0xA20E, 0, 0, nullptr, "FocalPlane X Res", 0},
    {0xA20F, 0, 0, nullptr, "FocalPlane Y Res", 0},
    {0xA210, 0, 0, &kResUnit, "FocalPlane Res unit", 0},
    {0xA215, 0, 0, nullptr, "Exposure index", 0},
    {0xA217, 0, 0, &kSensing, "Sensing methode", 0},
    {0xA300, 0, 0, &kFileSource, "File source", 0},
    {0xA301, 0, 0, &kSceneType, "Scene type", 0},
    {0xA401, 0, 0, &kCustomRendered, "Custom rendered", 0},
    {0xA402, 0, 0, &kExposureMode, "Exposure mode", 0},
    {0xA403, 0, 0, &kWhiteBalance, "White balance", 0},
    {0xA404, 0, 0, nullptr, "Digital zoom ratio", 0},
    {0xA405, 0, 0, nullptr, "Focal length 35mm film", 0},
    {0xA406, 0, 0, &kSceneCapture, "Scene capture type", 0},
    {0xA407, 0, 0, &kGainControl, "Gain control", 0},
    {0xA408, 0, 0, &kContrast, "Contrast", 0},
    {0xA409, 0, 0, &kSaturation, "Saturation", 0},
    {0xA40A, 0, 0, &kSharpness, "Sharpness", 0},
    {0xA40B, 0, 0, nullptr, "Device setting", 0},
    {0xA40C, 0, 0, &kDistanceRange, "Subject distance", 0},
};

// Byte size of each TIFF field type 1 to 10 (BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED,
// SSHORT, SLONG, SRATIONAL). ListDirectory rejects type 0 and types above 10 before a size is
// used.
const int kTypeSize[11] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8};

// All offsets are relative to the TIFF header, and `n` is the number of bytes from there to the
// end of the block. U16 and U32 do no bounds checks, so callers must verify the range first.
struct Reader {
  const uint8_t* t;  // TIFF header
  size_t n;
  // True for "MM" (big-endian) blocks, false for "II".
  bool big;
  // The bytes 01 02 read as 0x0102 when big is set and as 0x0201 otherwise.
  uint16_t U16(size_t at) const { return big ? static_cast<uint16_t>(t[at] << 8 | t[at + 1]) : static_cast<uint16_t>(t[at + 1] << 8 | t[at]); }
  uint32_t U32(size_t at) const {
    return big ? static_cast<uint32_t>(t[at]) << 24 | static_cast<uint32_t>(t[at + 1]) << 16 | static_cast<uint32_t>(t[at + 2]) << 8 | t[at + 3]
               : static_cast<uint32_t>(t[at + 3]) << 24 | static_cast<uint32_t>(t[at + 2]) << 16 | static_cast<uint32_t>(t[at + 1]) << 8 | t[at];
  }
};

// Slots: 0 next directory, 1 Exif directory, 2 strip offset, 3 GPS
// directory, 4 thumbnail offset / interoperability directory, 5 thumbnail length.
struct Directory {
  // Zero means the pointer was absent; DumpExifInfo only follows nonzero slots.
  uint32_t slot[6] = {};
};

// Removes the space that the integer and name formats leave after the last value, and the spaces
// inside unit strings.
void TrimRight(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Rounds to a power-of-ten step derived from v's magnitude, and `offset` shifts how many digits
// are kept. For v = 125.4 and offset -1.2: log10 gives 2.098, minus 1.2 is 0.898, the floor is 0,
// so the step is 1 and the result is 125. Values of zero or below come back unchanged, since their
// log is undefined.
double RoundToStep(double v, double offset) {
  if (v <= 0) return v;
  const double step = std::pow(10.0, std::floor(std::log10(v) + offset));
  return std::round(v / step) * step;
}

// Declared ahead because FormatValue calls it back for maker notes.
void ListDirectory(const Reader& r, uint32_t offset, bool showUnknown, std::vector<ExifRow>& rows, Directory& dir,
                   bool& wrong, int depth = 0);

// Precondition: `data` is the offset of `count` values of `type`, already checked by ListDirectory
// to lie inside r.n. An empty result makes the caller drop the row.
std::string FormatValue(const Reader& r, const TagRow& row, uint16_t type, uint32_t count, size_t data,
                        bool showUnknown, std::vector<ExifRow>& rows, bool& wrong, int depth) {
  const bool isSigned = type == 6 || type == 8 || type == 9 || type == 10;
  // Returns the i-th element widened to long long, sign-extended for SBYTE, SSHORT and SLONG.
  // Non-integer types give 0.
  auto integer = [&](uint32_t i) -> long long {
    switch (type) {
      case 1: return r.t[data + i];
      case 6: return static_cast<int8_t>(r.t[data + i]);
      case 3: return r.U16(data + 2 * i);
      case 8: return static_cast<int16_t>(r.U16(data + 2 * i));
      case 4: return r.U32(data + 4 * i);
      case 9: return static_cast<int32_t>(r.U32(data + 4 * i));
      default: return 0;
    }
  };
  // Divides the i-th numerator by its denominator, both read as signed for SRATIONAL. A zero
  // denominator yields 0.0, and the raw denominator is handed back when asked for.
  auto rational = [&](uint32_t i, uint32_t* denominator = nullptr) {
    const uint32_t a = r.U32(data + 8 * i), b = r.U32(data + 8 * i + 4);
    if (denominator) *denominator = b;
    if (b == 0) return 0.0;
    return isSigned ? static_cast<double>(static_cast<int32_t>(a)) / static_cast<int32_t>(b)
                    : static_cast<double>(a) / b;
  };
  const std::string unit = kUnits[row.unit];
  std::string v;
  // Each value becomes its name followed by a space, or the bare number padded with spaces when it
  // is unknown. Rational types skip the loop, so they return empty and are not listed.
  if (row.names) {
    for (uint32_t i = 0; i < count && (type != 5 && type != 10); ++i) {
      const long long value = integer(i);
      const auto it = row.names->find(static_cast<int>(value));
      v += it != row.names->end() ? std::string(it->second) + " " : platform::FormatText(" %lld ", value);
    }
    return v;
  }
  if (row.kind == kMakerNote) {
    // A maker note that reads as a directory is listed nested.
    if (data + 2 <= r.n && r.U16(data) <= 15 && depth == 0) {
      // The nested directory gets its own throwaway Directory, so pointers found inside a maker
      // note are never followed.
      Directory nested;
      // The maker note is walked with the same `wrong` flag, so a bad entry there also ends the
      // outer listing. The depth test allows only one level of nesting.
      ListDirectory(r, static_cast<uint32_t>(data), showUnknown, rows, nested, wrong, depth + 1);
    }
    return {};
  }
  if (row.kind == kAperture && (type == 5 || type == 10)) {
    // The APEX aperture value A gives the f-number 2^(A/2), rounded to one decimal. For A = 5,
    // 2^2.5 = 5.657 rounds to 5.7 and prints "F5.7"; for A = 4 it prints "F4".
    const double f = std::round(std::pow(2.0, rational(0) / 2) * 10) / 10;
    return platform::FormatText("F%.2g", f);
  }
  if (row.kind == kExposure && (type == 5 || type == 10)) {
    // Only the denominator is printed. An exposure stored as 1 and 250 gives "1/250 seconds".
    uint32_t den = 0;
    rational(0, &den);
    return platform::FormatText("1/%d ", static_cast<int>(den)) + unit;
  }
  if (row.kind == kShutter && (type == 5 || type == 10)) {
    // The APEX shutter value Tv gives t = 2^-Tv seconds. For Tv = 6.97, 1/t = 125.4 rounds to 125,
    // so the result is "1/125 seconds". For times above half a second, or when the rounded inverse
    // is not whole, it prints the time itself, such as "1 seconds" for Tv = 0.
    const double t = std::pow(2.0, -rational(0));
    const double inverse = t > 0 ? RoundToStep(1 / t, 0.8 - 2) : 0;
    if (t <= 0.5 && inverse == std::floor(inverse)) return platform::FormatText("1/%d ", static_cast<int>(inverse)) + unit;
    return platform::FormatText("%.4g", t) + " " + unit;
  }
  if (row.kind == kFocal && (type == 5 || type == 10)) {
    // Keeps about four significant digits. 50/1 gives "50 mm".
    return platform::FormatText("%g ", RoundToStep(rational(0), 0.8 - 4)) + unit;
  }
  if (row.kind != kPlain) return platform::FormatText("format error %04X", type);
  switch (type) {
    // Each value is followed by a space, then the unit. BitsPerSample as SHORT 8, 8, 8 gives "8 8
    // 8 bits".
    case 1: case 3: case 6: case 8:
      for (uint32_t i = 0; i < count; ++i) v += platform::FormatText("%lld ", integer(i));
      return v + unit;
    case 2: case 7:
      // Only printable ASCII (32 to 126) is kept, so NUL terminators and control bytes vanish.
      for (uint32_t i = 0; i < count; ++i) {
        const char c = static_cast<char>(r.t[data + i]);
        if (c >= 32 && c < 127) v += c;
      }
      return v;
    // Only the first value of a LONG, SLONG or rational entry is shown, however large its count.
    case 4: case 9:
      return platform::FormatText("%lld %s", integer(0), unit.c_str());
    case 5: case 10:
      return platform::FormatText("%g %s", rational(0), unit.c_str());
    default:
      return platform::FormatText("format error %04X", type);
  }
}

// Each entry is 12 bytes: tag, type, count, then either the value or an offset to it. Listing
// stops at the first malformed entry and sets `wrong`, and that also makes later calls return at
// once.
void ListDirectory(const Reader& r, uint32_t offset, bool showUnknown, std::vector<ExifRow>& rows, Directory& dir,
                   bool& wrong, int depth) {
  // The sum is widened so that an offset near 2^32 cannot wrap past the bounds test.
  if (wrong || static_cast<uint64_t>(offset) + 2 > r.n) return;
  const uint16_t count = r.U16(offset);
  for (uint16_t i = 0; i < count && !wrong; ++i) {
    const size_t at = offset + 2 + i * 12u;
    if (at + 12 > r.n) {
      wrong = true;
      break;
    }
    const uint16_t tag = r.U16(at), type = r.U16(at + 2);
    const uint32_t n = r.U32(at + 4);
    // Computed in 64 bits, since a count up to 2^32 times 8 bytes would overflow 32 bits.
    const uint64_t size = type <= 10 ? static_cast<uint64_t>(kTypeSize[type]) * n : 0;
    // Values of four bytes or fewer sit inside the entry itself, at its last four bytes.
    const size_t data = size <= 4 ? at + 8 : r.U32(at + 8);
    if (type == 0 || type > 10 || data + size > r.n) {
      wrong = true;
      break;
    }
    const TagRow* row = nullptr;
    for (const TagRow& t : kTags)
      if (t.tag == tag) {
        row = &t;
        break;
      }
    // Tags missing from kTags are skipped, or listed by number when showUnknown is set.
    if (!row) {
      if (showUnknown) rows.push_back({platform::FormatText(" **unknow %04x ", tag), ""});
      continue;
    }
    if (!row->label) {
      // A pointer entry is stored only when it is a SHORT or a LONG. Any other type gets an error
      // row and leaves the slot at 0.
      if (type == 3) dir.slot[row->slot] = r.U16(data);
      else if (type == 4) dir.slot[row->slot] = r.U32(data);
      else rows.push_back({platform::FormatText("format error %04x", tag), ""});
      continue;
    }
    std::string value = FormatValue(r, *row, type, n, data, showUnknown, rows, wrong, depth);
    TrimRight(value);
    if (!value.empty()) rows.push_back({row->label, value});
  }
  // The next-directory offset follows the entries. With 10 entries at offset 8 it is read at 8 + 2
  // + 120 = 130.
  const uint64_t next = offset + 2 + count * 12ull;
  // When there is no room for it, slot 0 stays 0, so no thumbnail directory is walked.
  if (!wrong && next + 4 <= r.n) dir.slot[0] = r.U32(static_cast<size_t>(next));
}

}  // namespace

// Returns no rows when the JPEG has no EXIF APP1 segment or its byte order mark is neither "II"
// nor "MM".
std::vector<ExifRow> DumpExifInfo(const std::vector<uint8_t>& jpeg, bool showUnknown) {
  std::vector<ExifRow> rows;
  const std::vector<uint8_t> app1 = FindJpegMarker(jpeg, 0xE1);
  // 14 bytes are the 6 of "Exif" 00 00 plus the 8 of a TIFF header, which is the least needed to
  // read the first offset.
  if (app1.size() < 14 || std::memcmp(app1.data(), "Exif\0\0", 6) != 0) return rows;
  // The Reader starts at the TIFF header, so every EXIF offset can be used as an index into it
  // directly.
  Reader r{app1.data() + 6, app1.size() - 6, app1[6] == 'M'};
  if (app1[6] != 'I' && app1[6] != 'M') return rows;
  bool wrong = false;
  Directory first;
  // Bytes 4 to 7 of the TIFF header hold the offset of the first directory.
  ListDirectory(r, r.U32(4), showUnknown, rows, first, wrong);
  if (first.slot[1] != 0) {
    Directory exif;
    ListDirectory(r, first.slot[1], showUnknown, rows, exif, wrong);
  }
  // The first directory's next pointer leads to the thumbnail directory, which is listed under its
  // own heading.
  if (first.slot[0] != 0 && !wrong) {
    rows.push_back({"=== Thombnail ===", ""});
    Directory thumb;
    ListDirectory(r, first.slot[0], showUnknown, rows, thumb, wrong);
    // Slots 4 and 5 are JPEGInterchangeFormat and its length. The thumbnail is only decoded when
    // it lies wholly inside the block.
    if (!wrong && thumb.slot[4] != 0 && thumb.slot[5] != 0 &&
        static_cast<uint64_t>(thumb.slot[4]) + thumb.slot[5] <= r.n) {
      const std::vector<uint8_t> bytes(r.t + thumb.slot[4], r.t + thumb.slot[4] + thumb.slot[5]);
      // The SOF0 payload holds precision, then height, then width (each two bytes, big-endian),
      // then the component count. A 160 x 120 colour thumbnail prints "160 x 120 pixels, 3 x 8
      // bits color".
      const std::vector<uint8_t> sof = FindJpegMarker(bytes, 0xC0);
      if (sof.size() >= 6)
        rows.push_back({"Thombnail size", platform::FormatText("%d x %d pixels, %d x %d bits color",
                                                               sof[3] << 8 | sof[4], sof[1] << 8 | sof[2], sof[5],
                                                               sof[0])});
    }
  }
  // The error row comes last, after whatever was listed before the bad entry.
  if (wrong) rows.push_back({"***wrong data***", ""});
  return rows;
}

// Headings and the error row stand alone on their lines. Other labels are indented two spaces and
// padded or cut to 24 characters so that the values line up.
std::string DumpExifText(const std::vector<uint8_t>& jpeg, bool showUnknown) {
  std::string text;
  for (const ExifRow& row : DumpExifInfo(jpeg, showUnknown)) {
    if (row.label == "=== Thombnail ===" || row.label == "***wrong data***") text += row.label + "\n";
    else if (row.label == "Thombnail size") text += "Thombnail size   " + row.value + "\n";
    else text += platform::FormatText("  %-24.24s", row.label.c_str()) + row.value + "\n";
  }
  return text;
}

// The payload of the first COM segment before the start of scan, cut at its first NUL. It is empty
// when there is no comment.
std::string ReadJpegComment(const std::vector<uint8_t>& jpeg) {
  const std::vector<uint8_t> bytes = FindJpegMarker(jpeg, 0xFE);
  std::string text(bytes.begin(), bytes.end());
  const size_t nul = text.find('\0');
  return nul == std::string::npos ? text : text.substr(0, nul);
}

}  // namespace picture
