// Pictures from other projects' test suites and crafted hostile files
// (picture/tests/corpus, see SOURCES there): hostile ones end quickly with an
// error and little memory, good ones decode to what an independent reader
// (ImageMagick) sees.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "picture/tests/bombs.h"
#include "picture/tests/test_support.h"
#include "picture/ximage.h"

namespace picture {
namespace {

using test::Corpus;

struct ChildRun {
  bool exited = false;
  int code = -1;
  long maxRssKb = 0;
};

// Runs `body` in a child process of its own, so that its peak memory can be
// read (wait4) and a hang ends at the alarm; the child's exit code is body's.
template <typename Body>
ChildRun InChild(Body&& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    _exit(body() ? 0 : 1);
  }
  ChildRun run;
  int status = 0;
  struct rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : -1;
    run.maxRssKb = usage.ru_maxrss;
  }
  return run;
}

TEST(HostileFiles, EndWithAnErrorInLittleMemory) {
  struct Case {
    const char* file;
    uint32_t type;
  };
  const Case cases[] = {
      {"png_huge_itxt_chunk.png", IMAGE_FORMAT_PNG}, {"png_huge_pcal_chunk.png", IMAGE_FORMAT_PNG},
      {"png_huge_scal_chunk.png", IMAGE_FORMAT_PNG}, {"png_huge_splt_chunk.png", IMAGE_FORMAT_PNG},
      {"png_huge_text_chunk.png", IMAGE_FORMAT_PNG}, {"png_huge_ztxt_chunk.png", IMAGE_FORMAT_PNG},
      {"png_width_2g.png", IMAGE_FORMAT_PNG},        {"png_idat_short.png", IMAGE_FORMAT_PNG},
      {"bmp_rle8_tall.bmp", IMAGE_FORMAT_BMP},       {"gif_frame_30000.gif", IMAGE_FORMAT_GIF},
      {"jpc_56430_tiles.j2k", IMAGE_FORMAT_JPC},     {"mng_canvas_16000.mng", IMAGE_FORMAT_MNG},
      {"mng_ihdr_wide_tall.mng", IMAGE_FORMAT_MNG},  {"mng_ihdr_2m_wide.mng", IMAGE_FORMAT_MNG},
      {"tiff_spp_24576.tif", IMAGE_FORMAT_TIF},      {"wmf_page_49943x184.wmf", IMAGE_FORMAT_WMF},
      {"pnm_plain_100000x3000.pgm", IMAGE_FORMAT_PNM},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = test::ReadAll(Corpus(c.file));
    ASSERT_FALSE(bytes.empty()) << c.file;
    // Its own decoder and format detection both refuse it, with a reason.
    const ChildRun run = InChild([&] {
      for (uint32_t type : {c.type, uint32_t{IMAGE_FORMAT_UNKNOWN}}) {
        CxImage pic;
        if (pic.Decode(bytes.data(), bytes.size(), type) || pic.GetLastError()[0] == '\0') return false;
      }
      return GetMemoryInUse() == 0;
    });
    EXPECT_TRUE(run.exited) << c.file;
    EXPECT_EQ(run.code, 0) << c.file;
    EXPECT_LT(run.maxRssKb, 200 * 1024) << c.file;
  }
}

TEST(Bombs, EndBeforeDecodingOrWhenTheirRowsAreFull) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t type;
    const char* reason;  // in the error text; null when a picture comes out
  };
  // 1.5 MB declaring 20000 x 20000 RGBA (1.6 GB of rows), 1.5 MB of deflate
  // TIFF declaring 40000 x 40000: over the pixel limit, refused unread. Then
  // 2 MB whose data inflates to 2 GiB, 32 times what their 4096 x 4096
  // header needs: the PNG stops at the first byte past its rows and says
  // why; libtiff inflates no more than the strip it was told of.
  const Case cases[] = {
      {"png 20000x20000", test::PngOfZeros(20000, 20000, 6, test::PngRowBytes(20000, 20000, 4)),
       IMAGE_FORMAT_PNG, "pixels pass the limit"},
      {"tiff 40000x40000", test::TiffOfZeros(40000, 40000, uint64_t{40000} * 40000), IMAGE_FORMAT_TIF,
       "pixels pass the limit"},
      {"png inflating past its rows", test::PngOfZeros(4096, 4096, 6, uint64_t{2} << 30), IMAGE_FORMAT_PNG,
       "holds more than the picture"},
      {"tiff inflating past its strip", test::TiffOfZeros(4096, 4096, uint64_t{2} << 30), IMAGE_FORMAT_TIF,
       nullptr},
      // 150 strips of 100 rows, every one pointing at the same 1.5 KB: the
      // file holds 1.5 KB of data for 225 megapixels.
      {"tiff strips sharing their data", test::TiffOfZeros(15000, 15000, 1'500'000, 100), IMAGE_FORMAT_TIF,
       "too short for the picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.bytes.size(), size_t{3} << 20);
    const ChildRun run = InChild([&] {
      CxImage pic;
      const bool ok = pic.Decode(c.bytes.data(), c.bytes.size(), c.type);
      if (c.reason) return !ok && std::string(pic.GetLastError()).find(c.reason) != std::string::npos;
      return ok && pic.GetWidth() == 4096;
    });
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);
    EXPECT_LT(run.maxRssKb, 200 * 1024);
  }
}

TEST(PixelLimit, APictureOrTheProcessMayLowerIt) {
  const size_t inUse = GetMemoryInUse();
  const std::vector<uint8_t> png = test::PngOfZeros(2000, 1000, 2, test::PngRowBytes(2000, 1000, 3));
  // A caller that does not trust the file passes a smaller limit with the
  // picture; format detection honours it too.
  for (uint32_t type : {uint32_t{IMAGE_FORMAT_PNG}, uint32_t{IMAGE_FORMAT_UNKNOWN}}) {
    CxImage limited;
    limited.SetMaxPixels(1'999'999);
    EXPECT_FALSE(limited.Decode(png.data(), png.size(), type));
    if (type == IMAGE_FORMAT_PNG) {
      EXPECT_NE(std::string(limited.GetLastError()).find("2000 x 1000 pixels pass the limit"), std::string::npos)
          << limited.GetLastError();
    }
    limited.SetMaxPixels(2'000'000);
    EXPECT_TRUE(limited.Decode(png.data(), png.size(), type)) << limited.GetLastError();
  }
  // A picture's own limit never raises the process's.
  const uint64_t saved = GetMaxPicturePixels();
  SetMaxPicturePixels(1'000'000);
  CxImage raised;
  raised.SetMaxPixels(5'000'000);
  EXPECT_EQ(raised.GetMaxPixels(), 1'000'000u);
  EXPECT_FALSE(raised.Decode(png.data(), png.size(), IMAGE_FORMAT_PNG));
  SetMaxPicturePixels(saved);
  EXPECT_EQ(GetMemoryInUse(), inUse);
}

TEST(BrokenFiles, GiveAPictureOrSayWhyInLittleMemory) {
  struct Case {
    const char* file;
    uint32_t type;
    bool picture;  // whether what can be read is still a picture
  };
  const Case cases[] = {
      {"gopng_invalid-crc32.png", IMAGE_FORMAT_PNG, false},
      {"gopng_invalid-noend.png", IMAGE_FORMAT_PNG, false},
      {"gopng_invalid-trunc.png", IMAGE_FORMAT_PNG, false},
      {"gopng_invalid-zlib.png", IMAGE_FORMAT_PNG, false},
      // A pixel index past the palette's end does not stop the picture.
      {"gopng_invalid-palette.png", IMAGE_FORMAT_PNG, true},
      // What arrived of a progressive JPEG is a whole, coarser picture.
      {"goimage_video-001.progressive.truncated.jpeg", IMAGE_FORMAT_JPG, true},
      // A 9 x 63,488 canvas (within what 166 bytes may paint) around a 9 x 7
      // picture.
      {"mng_canvas_9x63488.mng", IMAGE_FORMAT_MNG, true},
      // A metafile page within the vector picture limit is drawn whole.
      {"wmf_page_100x26162.wmf", IMAGE_FORMAT_WMF, true},
      // Lines stated 12 bytes long for 88 pixels, and data for 30 of its 52
      // lines: cut short, as Pillow finds too (ImageMagick fails on it as
      // well, with black where the data ran out).
      {"pillow_01r_00.pcx", IMAGE_FORMAT_PCX, false},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = test::ReadAll(Corpus(c.file));
    ASSERT_FALSE(bytes.empty()) << c.file;
    const ChildRun run = InChild([&] {
      CxImage pic;
      const bool ok = pic.Decode(bytes.data(), bytes.size(), c.type);
      if (ok != c.picture) return false;
      return ok ? pic.GetWidth() > 0 : pic.GetLastError()[0] != '\0';
    });
    EXPECT_TRUE(run.exited) << c.file;
    EXPECT_EQ(run.code, 0) << c.file;
    EXPECT_LT(run.maxRssKb, 200 * 1024) << c.file;
  }
}

TEST(MemoryBudget, RefusesWhatPassesItAndGivesBackWhatIsFreed) {
  const size_t saved = GetMemoryBudget();
  const size_t before = GetMemoryInUse();
  SetMemoryBudget(before + 3000000 + 100);
  {
    CxImage a, b;
    ASSERT_NE(a.Create(1000, 1000, 24), nullptr);  // 3,000,000 bytes: the whole budget
    EXPECT_EQ(b.Create(10, 10, 24), nullptr);
    EXPECT_NE(std::string(b.GetLastError()).find("memory limit"), std::string::npos);
    // Resampling needs room for its result too.
    EXPECT_FALSE(a.Resample2(500, 500));
    EXPECT_EQ(a.GetWidth(), 1000u);
  }
  EXPECT_EQ(GetMemoryInUse(), before);
  CxImage c;
  EXPECT_NE(c.Create(1000, 1000, 24), nullptr);
  SetMemoryBudget(saved);
}

struct Difference {
  bool sameSize = false;
  int colour = 0;  // the largest difference of a colour sample
  int alpha = 0;   // and of an alpha sample
};

// Our decoding of `file` against ImageMagick's of `reference`, pixel by pixel.
Difference CompareWithMagick(const std::string& file, int type, const std::string& reference) {
  Difference d;
  CxImage pic;
  EXPECT_TRUE(pic.Load(test::W(Corpus(file)), static_cast<uint32_t>(type))) << file << ": " << pic.GetLastError();
  std::vector<uint8_t> ours = pic.ToRgba();
  // A palette picture's transparent entry is kept as an index, not as alpha.
  if (pic.GetTransIndex() >= 0 && pic.GetBpp() <= 8) {
    const uint32_t w = pic.GetWidth(), h = pic.GetHeight();
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        if (pic.GetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y)) == pic.GetTransIndex())
          ours[(size_t{h - 1 - y} * w + x) * 4 + 3] = 0;
  }
  const std::vector<uint8_t> theirs = test::MagickRgba(Corpus(reference), type == IMAGE_FORMAT_PNG);
  d.sameSize = !ours.empty() && ours.size() == theirs.size();
  if (!d.sameSize) return d;
  for (size_t i = 0; i < ours.size(); i += 4) {
    d.alpha = std::max(d.alpha, std::abs(int{ours[i + 3]} - int{theirs[i + 3]}));
    if (ours[i + 3] == 0 && theirs[i + 3] == 0) continue;  // no colour to see
    for (size_t k = 0; k < 3; ++k) d.colour = std::max(d.colour, std::abs(int{ours[i + k]} - int{theirs[i + k]}));
  }
  return d;
}

struct SuiteCase {
  const char* file;
  int type;
  const char* reference;  // what ImageMagick reads for comparison
  int tolerance;          // for colour
  int alphaTolerance = 0;
};

void ExpectLikeMagick(const SuiteCase& c) {
  const Difference d = CompareWithMagick(c.file, c.type, c.reference);
  EXPECT_TRUE(d.sameSize) << c.file;
  EXPECT_LE(d.colour, c.tolerance) << c.file;
  EXPECT_LE(d.alpha, c.alphaTolerance) << c.file;
}

TEST(SuiteFiles, BitmapsOfEveryDepthMatchImageMagickAlphaIncluded) {
  // ImageMagick widens 4-bit samples by a shift (15 becomes 240), we by the
  // exact factor (255); it cannot read the RLE8 file, which holds the same
  // picture as the suite's uncompressed 8-bit one.
  const int bmp = IMAGE_FORMAT_BMP;
  const SuiteCase cases[] = {
      {"bmpjs_bit1.bmp", bmp, "bmpjs_bit1.bmp", 0},           {"bmpjs_bit4.bmp", bmp, "bmpjs_bit4.bmp", 0},
      {"bmpjs_bit4_RLE.bmp", bmp, "bmpjs_bit4_RLE.bmp", 0},   {"bmpjs_bit8.bmp", bmp, "bmpjs_bit8.bmp", 0},
      {"bmpjs_bit8_RLE.bmp", bmp, "bmpjs_bit8.bmp", 0},       {"bmpjs_bit16_565.bmp", bmp, "bmpjs_bit16_565.bmp", 2},
      {"bmpjs_bit16_a444.bmp", bmp, "bmpjs_bit16_a444.bmp", 17}, {"bmpjs_bit16_a555.bmp", bmp, "bmpjs_bit16_a555.bmp", 2},
      {"bmpjs_bit16_x444.bmp", bmp, "bmpjs_bit16_x444.bmp", 17}, {"bmpjs_bit16_x555.bmp", bmp, "bmpjs_bit16_x555.bmp", 2},
      {"bmpjs_bit24.bmp", bmp, "bmpjs_bit24.bmp", 0},         {"bmpjs_bit32.bmp", bmp, "bmpjs_bit32.bmp", 0},
      {"bmpjs_bit32_alpha.bmp", bmp, "bmpjs_bit32_alpha.bmp", 0},
      // Go's: 24 bits, a V5 header, 8 bits with a palette.
      {"goximage_video-001.bmp", bmp, "goximage_video-001.bmp", 0},
      {"goximage_yellow_rose-small.bmp", bmp, "goximage_yellow_rose-small.bmp", 0},
      {"goximage_yellow_rose-small-v5.bmp", bmp, "goximage_yellow_rose-small-v5.bmp", 0},
      {"goximage_colormap.bmp", bmp, "goximage_colormap.bmp", 0},
      // BMP Suite's: an OS/2 header of 16 bytes, a header of a size no
      // version has, a top-down run-length bitmap; each against the suite's
      // own picture of what it holds.
      {"bmpsuite_pal8os2v2-16.bmp", bmp, "bmpsuite_pal8.bmp", 0},
      {"bmpsuite_badheadersize.bmp", bmp, "bmpsuite_pal1.bmp", 0},
      {"bmpsuite_rletopdown.bmp", bmp, "bmpsuite_pal8.bmp", 0},
  };
  for (const SuiteCase& c : cases) ExpectLikeMagick(c);
}

// The PNG with a colour profile libpng finds fault with (the profile's
// header declares more bytes than it has): a grey suite picture with such an
// iCCP chunk after its header.
std::string PngWithFaultyProfile() {
  const std::vector<uint8_t> source = test::ReadAll(Corpus("pngsuite_basn0g08.png"));
  std::vector<uint8_t> profile(132, 0);
  profile[2] = 0x10;  // 4,096 bytes declared
  std::vector<uint8_t> packed(compressBound(profile.size()));
  uLongf packedSize = packed.size();
  compress(packed.data(), &packedSize, profile.data(), profile.size());
  std::vector<uint8_t> iccp = {'f', 'a', 'u', 'l', 't', 'y', 0, 0};
  iccp.insert(iccp.end(), packed.begin(), packed.begin() + static_cast<long>(packedSize));
  std::vector<uint8_t> png(source.begin(), source.begin() + 33);  // signature and IHDR
  test::PngChunk(png, "iCCP", iccp.data(), iccp.size());
  png.insert(png.end(), source.begin() + 33, source.end());
  const std::string path = test::TestDir("png-profile") + "/faulty-profile.png";
  test::WriteAll(path, png);
  return path;
}

TEST(SuiteFiles, PngSuiteMatchesImageMagick) {
  // Every colour type and depth, interlaced and not, palettes with
  // transparency, odd widths at depths below a byte. Then valid files
  // libpng warns about: two bytes after the compressed stream, every
  // ancillary chunk empty.
  const char* names[] = {"basn0g01", "basn0g02", "basn0g04", "basn0g08", "basn0g16", "basn2c08", "basn2c16",
                         "basn3p01", "basn3p02", "basn3p04", "basn3p08", "basn3p08-trns", "basn4a08", "basn4a16",
                         "basn6a08", "basn6a16", "basn0g01-30", "basn3p04-31i", "ftbwn3p08", "ftp0n0g08"};
  std::vector<std::string> files;
  for (const char* name : names) files.push_back(std::string("pngsuite_") + name + ".png");
  files.insert(files.end(), {"pillow_padded_idat.png", "libpng_empty_ancillary_chunks.png"});
  for (const std::string& file : files) {
    // 16-bit samples keep their high byte; ImageMagick rounds.
    const int rounding = file.find("16") != std::string::npos ? 1 : 0;
    ExpectLikeMagick({file.c_str(), IMAGE_FORMAT_PNG, file.c_str(), rounding, rounding});
  }
  const std::string faulty = PngWithFaultyProfile();
  CxImage pic;
  ASSERT_TRUE(pic.Load(test::W(faulty), IMAGE_FORMAT_PNG)) << pic.GetLastError();
  CxImage plain;
  ASSERT_TRUE(plain.Load(test::W(Corpus("pngsuite_basn0g08.png")), IMAGE_FORMAT_PNG));
  EXPECT_EQ(test::MaxDiff(pic, plain), 0);
}

TEST(SuiteFiles, JpegGifTiffTgaAndPcxFilesMatchImageMagick) {
  const int jpg = IMAGE_FORMAT_JPG, gif = IMAGE_FORMAT_GIF, tif = IMAGE_FORMAT_TIF, tga = IMAGE_FORMAT_TGA;
  const SuiteCase cases[] = {
      {"goimage_video-001.jpeg", jpg, "goimage_video-001.jpeg", 0},
      {"goimage_video-001.progressive.jpeg", jpg, "goimage_video-001.progressive.jpeg", 0},
      {"goimage_video-001.q50.420.jpeg", jpg, "goimage_video-001.q50.420.jpeg", 0},
      {"goimage_video-001.q50.444.progressive.jpeg", jpg, "goimage_video-001.q50.444.progressive.jpeg", 0},
      {"goimage_video-001.rgb.jpeg", jpg, "goimage_video-001.rgb.jpeg", 0},
      {"goimage_video-001.cmyk.jpeg", jpg, "goimage_video-001.cmyk.jpeg", 1},
      {"goimage_video-005.gray.jpeg", jpg, "goimage_video-005.gray.jpeg", 0},
      {"goimage_video-001.gif", gif, "goimage_video-001.gif", 0},
      {"goimage_video-001.interlaced.gif", gif, "goimage_video-001.interlaced.gif", 0},
      {"goimage_video-001.5bpp.gif", gif, "goimage_video-001.5bpp.gif", 0},
      {"goimage_triangle-001.gif", gif, "goimage_triangle-001.gif", 0},
      {"goximage_video-001-16bit.tiff", tif, "goximage_video-001-16bit.tiff", 0},
      {"goximage_video-001-gray.tiff", tif, "goximage_video-001-gray.tiff", 0},
      {"goximage_video-001-paletted.tiff", tif, "goximage_video-001-paletted.tiff", 0},
      {"goximage_video-001-tile-64x64.tiff", tif, "goximage_video-001-tile-64x64.tiff", 0},
      {"goximage_video-001-strip-64.tiff", tif, "goximage_video-001-strip-64.tiff", 0},
      {"goximage_bw-packbits.tiff", tif, "goximage_bw-packbits.tiff", 0},
      {"goximage_bw-gopher_ccittGroup4.tiff", tif, "goximage_bw-gopher_ccittGroup4.tiff", 0},
      {"goximage_no_rps.tiff", tif, "goximage_no_rps.tiff", 0},
      // Grey with alpha, run-length encoded, against the suite's own PNG.
      {"pillow_200x32_la_bl_rle.tga", tga, "pillow_200x32_la.png", 0},
      // 12-bit grey samples (ImageMagick rounds them a level differently);
      // 64-bit floating-point ones with a predictor.
      {"pillow_12bit.cropped.tif", tif, "pillow_12bit.cropped.tif", 1},
      {"libtiff_test_float64_predictor2_le_lzw.tif", tif, "libtiff_test_float64_predictor2_le_lzw.tif", 0},
  };
  for (const SuiteCase& c : cases) ExpectLikeMagick(c);
}

TEST(SuiteFiles, LabTiffsComeOutInTheirColours) {
  // L 50, a -100, b 0: Photoshop shows 0, 152, 117 (Pillow's tests say so).
  CxImage green;
  ASSERT_TRUE(green.Load(test::W(Corpus("pillow_lab-green.tif")), IMAGE_FORMAT_TIF)) << green.GetLastError();
  const RGBQUAD c = green.GetPixelColor(0, 0, false);
  EXPECT_NEAR(c.rgbRed, 0, 1);
  EXPECT_NEAR(c.rgbGreen, 152, 1);
  EXPECT_NEAR(c.rgbBlue, 117, 1);
  // The suite's portrait made Lab by a colour-managed conversion, against
  // the portrait itself: a mean difference of 13 levels before, under 2.5
  // now (8-bit Lab rounds saturated colours a little).
  CxImage lab, rgb;
  ASSERT_TRUE(lab.Load(test::W(Corpus("pillow_hopper.Lab.tif")), IMAGE_FORMAT_TIF)) << lab.GetLastError();
  ASSERT_TRUE(rgb.Load(test::W(Corpus("pillow_hopper.png")), IMAGE_FORMAT_PNG));
  EXPECT_LT(test::MeanDiff(lab, rgb), 2.5);
}

// A JP2 box: 32-bit length, type, payload.
void Box(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& payload) {
  const uint32_t n = static_cast<uint32_t>(payload.size() + 8);
  for (int s : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(n >> s));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), payload.begin(), payload.end());
}

TEST(SuiteFiles, PaletteJpeg2000ComesOutInItsColours) {
  // Indices 0 to 3 in a one-component code stream, and a JP2 whose pclr and
  // cmap boxes map them to red, green, blue and white.
  CxImage indices;
  ASSERT_NE(indices.Create(8, 4, 8), nullptr);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) indices.SetPixelIndex(x, y, static_cast<uint8_t>(x / 2));
  std::vector<uint8_t> stream;
  ASSERT_TRUE(indices.Encode(stream, IMAGE_FORMAT_JPC)) << indices.GetLastError();
  std::vector<uint8_t> jp2;
  Box(jp2, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
  Box(jp2, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
  std::vector<uint8_t> header;
  Box(header, "ihdr", {0, 0, 0, 4, 0, 0, 0, 8, 0, 1, 7, 7, 0, 0});
  Box(header, "colr", {1, 0, 0, 0, 0, 0, 16});
  Box(header, "pclr", {0, 4, 3, 7, 7, 7, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  Box(header, "cmap", {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2});
  Box(jp2, "jp2h", header);
  Box(jp2, "jp2c", stream);

  CxImage pic;
  ASSERT_TRUE(pic.Decode(jp2.data(), jp2.size(), IMAGE_FORMAT_JP2)) << pic.GetLastError();
  ASSERT_EQ(pic.GetBpp(), 24u);
  const RGBQUAD expected[] = {MakeRgb(255, 0, 0), MakeRgb(0, 255, 0), MakeRgb(0, 0, 255), MakeRgb(255, 255, 255)};
  for (int32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(pic.GetPixelColor(x, 1, false), expected[x / 2]) << x;
  }
  // The same file as ImageMagick reads it.
  const std::string path = test::TestDir("jp2-palette") + "/palette.jp2";
  test::WriteAll(path, jp2);
  const std::vector<uint8_t> theirs = test::MagickRgba(path);
  const std::vector<uint8_t> ours = pic.ToRgba();
  EXPECT_EQ(ours, theirs);
}

TEST(SuiteFiles, Jpeg2000OfFiveComponentsReadsAsImageMagickReadsIt) {
  // OpenJPEG's suite holds one (issue414.jp2); this one is made by
  // OpenJPEG's own encoder from five planes of known samples. Colour from
  // the first three, opacity from the fourth; the fifth is not shown.
  const std::string dir = test::TestDir("jp2-five");
  constexpr int kW = 64, kH = 32;
  std::vector<uint8_t> planes;
  for (int c = 0; c < 5; ++c)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) planes.push_back(static_cast<uint8_t>((x * 4 + y * 3 + c * 50) & 255));
  test::WriteAll(dir + "/five.raw", planes);
  ASSERT_TRUE(test::Run({"opj_compress", "-i", dir + "/five.raw", "-o", dir + "/five.jp2", "-F", "64,32,5,8,u", "-n", "3"}));
  CxImage pic;
  ASSERT_TRUE(pic.Load(test::W(dir + "/five.jp2"), IMAGE_FORMAT_JP2)) << pic.GetLastError();
  ASSERT_EQ(pic.GetWidth(), 64u);
  ASSERT_TRUE(pic.AlphaIsValid());
  EXPECT_EQ(pic.ToRgba(), test::MagickRgba(dir + "/five.jp2"));
  const RGBQUAD c = pic.GetPixelColor(1, kH - 1, true);
  EXPECT_EQ(c, (RGBQUAD{104, 54, 4, 154}));
}

}  // namespace
}  // namespace picture
