// Writes a small starting corpus for every picture fuzz target: a picture
// encoded in each writable format, a PSD (raw and run-length) and a DNG.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <tiffio.h>

#include "picture/ximage.h"

using picture::CxImage;

namespace {

void Write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  // Only the last folder level is made, so the root must already exist (main makes it first); the
  // failure when the folder already exists is ignored.
  mkdir(dir.c_str(), 0755);
  FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Appends the low `bytes` bytes of `v`, most significant first: Be(o, 3, 2) pushes 0 then 3.
void Be(std::vector<uint8_t>& o, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> Psd(bool rle) {
  std::vector<uint8_t> o = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  // Three channels, 2 rows, 3 columns, 8 bits, RGB colour mode, then empty colour data, resources
  // and layer sections.
  Be(o, 3, 2); Be(o, 2, 4); Be(o, 3, 4); Be(o, 8, 2); Be(o, 3, 2);
  Be(o, 0, 4); Be(o, 0, 4); Be(o, 0, 4);
  Be(o, rle ? 1 : 0, 2);
  if (!rle) {
    // Raw data is 3 channels × 2 rows × 3 pixels = 18 bytes.
    for (int i = 0; i < 18; ++i) o.push_back(static_cast<uint8_t>(i * 13));
  } else {
    // Run-length data starts with one 2-byte count per row of each channel (3 × 2 = 6 rows); each
    // row is two bytes long.
    for (int i = 0; i < 6; ++i) Be(o, 2, 2);
    // In PackBits, 0xFE repeats the next byte three times, which fills one 3-pixel row.
    for (int i = 0; i < 6; ++i) { o.push_back(0xFE); o.push_back(static_cast<uint8_t>(i * 40)); }
  }
  return o;
}

// A placeable metafile with a filled rectangle.
std::vector<uint8_t> Wmf() {
  std::vector<uint8_t> o;
  auto w16 = [&](uint32_t v) { o.push_back(static_cast<uint8_t>(v)); o.push_back(static_cast<uint8_t>(v >> 8)); };
  auto w32 = [&](uint32_t v) { w16(v & 0xFFFF); w16(v >> 16); };
  w32(0x9AC6CDD7); w16(0); w16(0); w16(0); w16(100); w16(50); w16(96); w32(0);
  uint16_t sum = 0;
  // The checksum is the XOR of the header's first ten 16-bit words, which are the 20 bytes written
  // so far.
  for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(o[i] | (o[i + 1] << 8));
  w16(sum);
  const std::vector<std::vector<uint32_t>> records = {
      {0x020B, 0, 0}, {0x020C, 50, 100}, {0x02FC, 0, 0x00FF, 0, 0}, {0x012D, 0}, {0x041B, 40, 80, 10, 20}, {0x0000}};
  // The declared size of 40 words is the 9-word header plus records of 5+5+7+4+7+3 words; 7 is the
  // largest record.
  w16(1); w16(9); w16(0x0300); w32(40); w16(1); w32(7); w16(0);
  for (const auto& r : records) {
    // A record's size counts its 2-word size field plus the function word and the parameters,
    // which together are `r`.
    w32(2 + static_cast<uint32_t>(r.size()));
    for (uint32_t v : r) w16(v);
  }
  return o;
}

void Dng(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  // This is a 16×16 colour-filter-array image with one 16-bit sample per pixel; the 2×2 pattern
  // 0,1,1,2 is red, green, green, blue.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);
  static const uint8_t version[4] = {1, 4, 0, 0};
  TIFFSetField(t, TIFFTAG_DNGVERSION, version);
  static const uint16_t dim[2] = {2, 2};
  static const uint8_t pattern[4] = {0, 1, 1, 2};
  TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim);
  TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
  std::vector<uint16_t> row(16, 9000);
  for (uint32_t y = 0; y < 16; ++y) TIFFWriteScanline(t, row.data(), y, 0);
  TIFFClose(t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string root = argv[1];
  mkdir(root.c_str(), 0755);
  CxImage pic;
  pic.Create(9, 7, 24);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      pic.SetPixelColor(x, y, picture::MakeRgb(static_cast<uint8_t>(x * 28), static_cast<uint8_t>(y * 36), 90));
  CxImage pal(pic);
  pal.DecreaseBpp(8);
  CxImage alpha(pic);
  alpha.AlphaCreate();
  alpha.AlphaSet(128);
  const std::pair<int, const char*> formats[] = {{1, "bmp"}, {2, "gif"}, {3, "jpg"}, {4, "png"}, {5, "ico"},
                                                 {6, "tif"}, {7, "tga"}, {8, "pcx"}, {9, "wbmp"}, {11, "jp2"},
                                                 {12, "jpc"}, {13, "pgx"}, {14, "pnm"}, {15, "ras"}};
  for (const auto& [id, name] : formats) {
    int n = 0;
    // `n` advances even when an encoding fails, so a file name always tells its source: 0 is
    // plain, 1 is paletted and 2 has alpha.
    for (CxImage* src : {&pic, &pal, &alpha}) {
      std::vector<uint8_t> bytes;
      if (src->Encode(bytes, static_cast<uint32_t>(id))) {
        Write(root + "/" + name, std::to_string(n) + "." + name, bytes);
        Write(root + "/detect", std::string(name) + std::to_string(n), bytes);
      }
      ++n;
    }
  }
  Write(root + "/wmf", "page.wmf", Wmf());
  Write(root + "/psd", "raw.psd", Psd(false));
  Write(root + "/psd", "rle.psd", Psd(true));
  // TIFFOpen does not make folders, and Write is not used here.
  mkdir((root + "/raw").c_str(), 0755);
  Dng(root + "/raw/a.dng");
  return 0;
}
