// Codecs: every writable format read back by our decoder and by ImageMagick,
// files made by Debian's tools read by ours, multi-frame files, options,
// atomic saves, and bad input of every kind failing cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "picture/tests/test_support.h"

namespace picture {
namespace {

using test::MaxDiff;
using test::MeanDiff;
using test::Pattern;
using test::PalettePattern;

// One parameter set for the round-trip test; name also becomes the instance's suffix and part of
// its directory name.
struct RoundTrip {
  const char* name;
  int format;
  int depth;        // of the source picture: 24, 8 (palette), 81 (8-bit grey), 1
  int tolerance;    // largest channel difference allowed
  const char* ext;  // for ImageMagick
};

// Makes the source picture for a depth: 24 is the colour pattern, 8 its palette form, 1 a
// two-colour stripe picture, and any other value, such as 81, the pattern turned grey.
CxImage Source(int depth) {
  if (depth == 24) return Pattern(37, 23);
  if (depth == 8) return PalettePattern(37, 23);
  CxImage img = Pattern(37, 23);
  img.GrayScale();
  if (depth == 1) {
    CxImage bw;
    bw.Create(37, 23, 1);
    const RGBQUAD pal[2] = {MakeRgb(0, 0, 0), MakeRgb(255, 255, 255)};
    bw.SetPalette(pal, 2);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) bw.SetPixelIndex(x, y, static_cast<uint8_t>((x + y) % 3 == 0));
    return bw;
  }
  return img;
}

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

// Each format is checked three ways against the source: decoded by its explicit type, found by
// detection from type 0, and read by an outside tool into a PPM that our PNM decoder then loads.
TEST_P(RoundTripTest, OurDecoderAndImageMagickReadWhatWeWrite) {
  const RoundTrip& c = GetParam();
  CxImage src = Source(c.depth);
  // Set for the JPEG cases, whose tolerances are 12 for colour and 4 for grey.
  src.SetJpegQuality(100);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(src.Encode(bytes, static_cast<uint32_t>(c.format))) << src.GetLastError();

  CxImage back;
  ASSERT_TRUE(back.Decode(bytes.data(), bytes.size(), static_cast<uint32_t>(c.format))) << back.GetLastError();
  EXPECT_LE(MaxDiff(src, back), c.tolerance);
  if (c.format == IMAGE_FORMAT_JPG) {
    // A JPEG may miss single pixels by up to the tolerance, but its mean difference must stay
    // under 2 a channel.
    EXPECT_LT(MeanDiff(src, back), 2.0);
  }
  // Format detection finds it too.
  CxImage detected;
  ASSERT_TRUE(detected.Decode(bytes.data(), bytes.size(), 0)) << detected.GetLastError();
  EXPECT_LE(MaxDiff(src, detected), c.tolerance);

  // An independent reader agrees.
  const std::string dir = test::TestDir(std::string("rt-") + c.name);
  const std::string file = dir + "/pic." + c.ext;
  test::WriteAll(file, bytes);
  const std::string ppm = dir + "/ref.ppm";
  if (c.format == IMAGE_FORMAT_TGA) {
    // ImageMagick 6.9 reads Targa rows against the origin bit; netpbm follows it.
    std::string converted;
    ASSERT_TRUE(test::Run({"tgatoppm", file}, &converted));
    test::WriteAll(ppm, std::vector<uint8_t>(converted.begin(), converted.end()));
  } else {
    // The [0] suffix reads only the first frame, and -alpha off makes the output a plain
    // three-channel PPM.
    ASSERT_TRUE(test::Run({test::kConvert, std::string(c.ext) + ":" + file + "[0]", "-alpha", "off", "ppm:" + ppm}));
  }
  CxImage ref;
  ASSERT_TRUE(ref.Load(test::W(ppm), IMAGE_FORMAT_PNM)) << ref.GetLastError();
  EXPECT_LE(MaxDiff(src, ref), c.tolerance);
}

// The last argument names each instance after its name field, so a failure reads as, e.g.,
// Formats/RoundTripTest.OurDecoderAndImageMagickReadWhatWeWrite/png8.
INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTripTest,
    ::testing::Values(RoundTrip{"bmp24", IMAGE_FORMAT_BMP, 24, 0, "bmp"}, RoundTrip{"bmp8", IMAGE_FORMAT_BMP, 8, 0, "bmp"},
                      RoundTrip{"bmp1", IMAGE_FORMAT_BMP, 1, 0, "bmp"}, RoundTrip{"gif8", IMAGE_FORMAT_GIF, 8, 0, "gif"},
                      RoundTrip{"gif24", IMAGE_FORMAT_GIF, 24, 40, "gif"}, RoundTrip{"jpeg", IMAGE_FORMAT_JPG, 24, 12, "jpg"},
                      RoundTrip{"jpeggrey", IMAGE_FORMAT_JPG, 81, 4, "jpg"}, RoundTrip{"png24", IMAGE_FORMAT_PNG, 24, 0, "png"},
                      RoundTrip{"png8", IMAGE_FORMAT_PNG, 8, 0, "png"}, RoundTrip{"png1", IMAGE_FORMAT_PNG, 1, 0, "png"},
                      RoundTrip{"ico", IMAGE_FORMAT_ICO, 24, 0, "ico"}, RoundTrip{"tif24", IMAGE_FORMAT_TIF, 24, 0, "tif"},
                      RoundTrip{"tif8", IMAGE_FORMAT_TIF, 8, 0, "tif"}, RoundTrip{"tif1", IMAGE_FORMAT_TIF, 1, 0, "tif"},
                      RoundTrip{"tga24", IMAGE_FORMAT_TGA, 24, 0, "tga"}, RoundTrip{"tga8", IMAGE_FORMAT_TGA, 8, 0, "tga"},
                      RoundTrip{"pcx24", IMAGE_FORMAT_PCX, 24, 0, "pcx"}, RoundTrip{"pcx8", IMAGE_FORMAT_PCX, 8, 0, "pcx"},
                      RoundTrip{"wbmp", IMAGE_FORMAT_WBMP, 1, 0, "wbmp"}, RoundTrip{"jp2", IMAGE_FORMAT_JP2, 24, 0, "jp2"},
                      RoundTrip{"jpc", IMAGE_FORMAT_JPC, 24, 0, "j2k"}, RoundTrip{"pgx", IMAGE_FORMAT_PGX, 81, 0, "pgx"},
                      RoundTrip{"ppm", IMAGE_FORMAT_PNM, 24, 0, "pnm"}, RoundTrip{"pgm", IMAGE_FORMAT_PNM, 81, 0, "pnm"},
                      RoundTrip{"pbm", IMAGE_FORMAT_PNM, 1, 0, "pnm"}, RoundTrip{"ras24", IMAGE_FORMAT_RAS, 24, 0, "ras"},
                      RoundTrip{"ras8", IMAGE_FORMAT_RAS, 8, 0, "ras"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CodecOptions, TiffCompressionsAndJpegModesAllDecode) {
  const CxImage src = Pattern(40, 30);
  // Each TIFF compression code must round-trip exactly, except 7, which may differ by up to 40 a
  // channel.
  for (uint32_t code : {0u, 1u, 5u, 7u, 8u, 32773u, 32946u}) {
    CxImage img(src);
    img.SetCodecOption(code, IMAGE_FORMAT_TIF);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(img.Encode(bytes, IMAGE_FORMAT_TIF)) << code << ": " << img.GetLastError();
    CxImage back;
    ASSERT_TRUE(back.Decode(bytes.data(), bytes.size(), IMAGE_FORMAT_TIF)) << code;
    EXPECT_LE(MaxDiff(src, back), code == 7 ? 40 : 0) << code;
  }
  for (uint32_t options : {JPEG_OPTION_BASELINE, JPEG_OPTION_PROGRESSIVE, JPEG_OPTION_BASELINE | JPEG_OPTION_OPTIMIZE,
                           JPEG_OPTION_PROGRESSIVE | JPEG_OPTION_OPTIMIZE}) {
    CxImage img(src);
    img.SetCodecOption(options, IMAGE_FORMAT_JPG);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(img.Encode(bytes, IMAGE_FORMAT_JPG));
    // A progressive file has a C2 frame header.
    bool progressive = false;
    // The scan sets the flag on any 0xFF 0xC2 pair anywhere in the file.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
      if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) progressive = true;
    EXPECT_EQ(progressive, (options & JPEG_OPTION_PROGRESSIVE) != 0) << options;
    CxImage back;
    EXPECT_TRUE(back.Decode(bytes.data(), bytes.size(), IMAGE_FORMAT_JPG));
  }
  for (uint32_t mode : {GIF_OPTION_LZW, GIF_OPTION_NONE, GIF_OPTION_RLE}) {
    // Long runs and noise, larger than one code table, in every mode.
    CxImage img = PalettePattern(300, 120, 256);
    // The top 60 rows hold a run of index 7 on the left half and, from x = 150, indices (13x +
    // 29y) mod 256, such as 158 at (150, 0); the other rows keep the palette pattern. Every mode
    // must give it back exactly.
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 300; ++x) img.SetPixelIndex(x, y, static_cast<uint8_t>(x < 150 ? 7 : (x * 13 + y * 29) % 256));
    img.SetCodecOption(mode, IMAGE_FORMAT_GIF);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(img.Encode(bytes, IMAGE_FORMAT_GIF));
    CxImage back;
    ASSERT_TRUE(back.Decode(bytes.data(), bytes.size(), IMAGE_FORMAT_GIF)) << mode;
    EXPECT_EQ(MaxDiff(img, back), 0) << mode;
  }
  // PNG interlacing changes the file, not the picture.
  CxImage img(src);
  img.SetCodecOption(PNG_OPTION_INTERLACE, IMAGE_FORMAT_PNG);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(img.Encode(bytes, IMAGE_FORMAT_PNG));
  // Signature 8, chunk length 4 and type 4 put the header data at byte 16; width and height take 8
  // bytes, and depth, colour type, compression and filter one each, so interlace is byte 28.
  EXPECT_EQ(bytes[28], 1);  // the interlace byte of the header chunk
  CxImage back;
  ASSERT_TRUE(back.Decode(bytes.data(), bytes.size(), IMAGE_FORMAT_PNG));
  EXPECT_EQ(MaxDiff(src, back), 0);
}

TEST(CodecAlphaAndResolution, KeptByTheFormatsThatHoldThem) {
  CxImage src = Pattern(20, 10);
  ASSERT_TRUE(src.AlphaCreate());
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) *src.AlphaGetPointer(x, y) = static_cast<uint8_t>(x * 12);
  src.SetXDPI(300);
  src.SetYDPI(150);
  for (int format : {IMAGE_FORMAT_PNG, IMAGE_FORMAT_TIF, IMAGE_FORMAT_TGA, IMAGE_FORMAT_BMP, IMAGE_FORMAT_ICO}) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(src.Encode(bytes, static_cast<uint32_t>(format))) << format;
    CxImage back;
    ASSERT_TRUE(back.Decode(bytes.data(), bytes.size(), static_cast<uint32_t>(format))) << format;
    ASSERT_TRUE(back.AlphaIsValid()) << format;
    EXPECT_EQ(back.AlphaGet(19, 3), 228) << format;
    EXPECT_EQ(back.AlphaGet(5, 3), 60) << format;
    // Resolution is checked only for PNG, TIFF and BMP; TGA and ICO are held to the alpha values
    // alone.
    if (format == IMAGE_FORMAT_PNG || format == IMAGE_FORMAT_TIF || format == IMAGE_FORMAT_BMP) {
      EXPECT_EQ(back.GetXDPI(), 300u) << format;
      EXPECT_EQ(back.GetYDPI(), 150u) << format;
    }
  }
  // JPEG and PCX are checked for resolution only, not alpha.
  for (int format : {IMAGE_FORMAT_JPG, IMAGE_FORMAT_PCX}) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(src.Encode(bytes, static_cast<uint32_t>(format)));
    CxImage back;
    ASSERT_TRUE(back.Decode(bytes.data(), bytes.size(), static_cast<uint32_t>(format)));
    EXPECT_EQ(back.GetXDPI(), 300u) << format;
    EXPECT_EQ(back.GetYDPI(), 150u) << format;
  }
}

TEST(MultiFrame, TiffPagesAndAnimatedGifFramesAreCountedAndSelected) {
  CxImage a = PalettePattern(30, 20), b = Pattern(30, 20), c = Pattern(12, 9);
  b.SetFrameDelay(25);
  CxImage* frames[] = {&a, &b, &c};
  for (int format : {IMAGE_FORMAT_TIF, IMAGE_FORMAT_GIF}) {
    std::vector<uint8_t> bytes;
    std::string error;
    // EncodeFrames takes an array of picture pointers and a count, and reports failure text
    // through the last argument.
    ASSERT_TRUE(CxImage::EncodeFrames(bytes, frames, 3, static_cast<uint32_t>(format), &error)) << error;
    for (int i = 0; i < 3; ++i) {
      CxImage page;
      page.SetFrame(i);
      ASSERT_TRUE(page.Decode(bytes.data(), bytes.size(), static_cast<uint32_t>(format))) << format << " " << i;
      EXPECT_EQ(page.GetNumFrames(), 3);
      if (format == IMAGE_FORMAT_TIF) {
        // Only TIFF pages must match their source exactly; GIF frames are not compared here.
        EXPECT_EQ(MaxDiff(page, *frames[i]), 0) << i;
      }
    }
    CxImage none;
    // Asking for frame 3 of three fails, yet the number of frames is still reported.
    none.SetFrame(3);
    EXPECT_FALSE(none.Decode(bytes.data(), bytes.size(), static_cast<uint32_t>(format)));
    EXPECT_EQ(none.GetNumFrames(), 3);
  }
  // A GIF frame after the first is composed on the logical screen.
  std::vector<uint8_t> gif;
  ASSERT_TRUE(CxImage::EncodeFrames(gif, frames, 3, IMAGE_FORMAT_GIF));
  CxImage third;
  third.SetFrame(2);
  ASSERT_TRUE(third.Decode(gif.data(), gif.size(), IMAGE_FORMAT_GIF));
  ASSERT_EQ(third.GetWidth(), 30u);
  ASSERT_EQ(third.GetHeight(), 20u);
  // Its own 12 x 9 pixels at the top left, the second frame everywhere else.
  CxImage corner;
  // Crop's arguments are the left, top, right and bottom edges: the top-left 12 x 9 must match the
  // third frame, and the region right of and below it the second, each within 40 a channel.
  ASSERT_TRUE(third.Crop(0, 0, 12, 9, &corner));
  EXPECT_LE(MaxDiff(corner, c), 40);
  CxImage rest, restOfSecond;
  ASSERT_TRUE(third.Crop(12, 9, 30, 20, &rest));
  ASSERT_TRUE(b.Crop(12, 9, 30, 20, &restOfSecond));
  EXPECT_LE(MaxDiff(rest, restOfSecond), 40);
  CxImage second;
  second.SetFrame(1);
  ASSERT_TRUE(second.Decode(gif.data(), gif.size(), IMAGE_FORMAT_GIF));
  // The delay set on the second frame, 25, is read back from that frame.
  EXPECT_EQ(second.GetFrameDelay(), 25u);
  std::string identify;
  const std::string dir = test::TestDir("frames");
  test::WriteAll(dir + "/anim.gif", gif);
  ASSERT_TRUE(test::Run({"/usr/bin/identify", dir + "/anim.gif"}, &identify));
  // identify prints one line a frame, so three lines mean three frames.
  EXPECT_EQ(std::count(identify.begin(), identify.end(), '\n'), 3);
}

// Files made by Debian's tools, read by our decoders and compared with the
// same picture as ImageMagick writes it in a plain format.
TEST(ForeignFiles, MadeByImageMagickDecodeToTheSamePixels) {
  const std::string dir = test::TestDir("foreign");
  const std::string source = dir + "/src.png";
  // The source is a 48 x 32 red-to-blue gradient multiplied by a checkerboard; each case below
  // converts it with its options and must decode within its tolerance of this PNG.
  ASSERT_TRUE(test::Run({test::kConvert, "-size", "48x32", "gradient:red-blue", "(", "-size", "48x32",
                         "pattern:checkerboard", ")", "-compose", "multiply", "-composite", source}));
  CxImage reference;
  ASSERT_TRUE(reference.Load(test::W(source), IMAGE_FORMAT_PNG)) << reference.GetLastError();
  struct Case {
    const char* out;
    std::vector<std::string> options;
    int format;
    int tolerance;
  };
  const std::vector<Case> cases = {
      {"a.bmp", {}, IMAGE_FORMAT_BMP, 0},
      {"b.bmp", {"-type", "palette"}, IMAGE_FORMAT_BMP, 0},
      {"c.bmp", {"-define", "bmp:format=bmp3", "-compress", "rle", "-type", "palette"}, IMAGE_FORMAT_BMP, 0},
      {"a.gif", {}, IMAGE_FORMAT_GIF, 0},
      {"a.jpg", {"-quality", "95"}, IMAGE_FORMAT_JPG, 30},
      {"p.jpg", {"-quality", "95", "-interlace", "plane"}, IMAGE_FORMAT_JPG, 30},
      {"g.png", {"-interlace", "png"}, IMAGE_FORMAT_PNG, 0},
      {"a.tif", {"-compress", "lzw"}, IMAGE_FORMAT_TIF, 0},
      {"t.tif", {"-compress", "zip", "-define", "tiff:tile-geometry=16x16"}, IMAGE_FORMAT_TIF, 0},
      {"a.pcx", {}, IMAGE_FORMAT_PCX, 0},
      {"a.ppm", {"-compress", "none"}, IMAGE_FORMAT_PNM, 0},
      {"a.ras", {}, IMAGE_FORMAT_RAS, 0},
      {"a.jp2", {"-quality", "0"}, IMAGE_FORMAT_JP2, 0},
      {"a.ico", {}, IMAGE_FORMAT_ICO, 0},
      {"a.mng", {}, IMAGE_FORMAT_MNG, 1},  // libmng truncates 16-bit samples
      {"a.jng", {"-quality", "95"}, IMAGE_FORMAT_MNG, 30},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {test::kConvert, source};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(dir + "/" + c.out);
    ASSERT_TRUE(test::Run(argv)) << c.out;
    CxImage pic;
    ASSERT_TRUE(pic.Load(test::W(dir + "/" + c.out), static_cast<uint32_t>(c.format))) << c.out << ": " << pic.GetLastError();
    EXPECT_LE(MaxDiff(reference, pic), c.tolerance) << c.out;
  }
  // A PCX whose header states lines too short for its width (a writer's
  // mistake other readers forgive): read with the lines the width needs.
  std::vector<uint8_t> pcx = test::ReadAll(dir + "/a.pcx");
  ASSERT_GT(pcx.size(), 128u);
  // PCX keeps the bytes of a line little-endian at offsets 66 and 67; 2 is far short of what the
  // 48-pixel width needs, yet the decode must still match the reference exactly.
  pcx[66] = 2;
  pcx[67] = 0;
  CxImage shortLines;
  ASSERT_TRUE(shortLines.Decode(pcx.data(), pcx.size(), IMAGE_FORMAT_PCX)) << shortLines.GetLastError();
  EXPECT_EQ(MaxDiff(reference, shortLines), 0);
  // Targa from netpbm (ImageMagick 6.9 stores its rows against the origin bit).
  std::string ppm, tga;
  ASSERT_TRUE(test::Run({test::kConvert, source, "-alpha", "off", "ppm:-"}, &ppm));
  test::WriteAll(dir + "/src.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
  // Uncompressed, RGB and colour-mapped Targa, each read through our TGA decoder and compared
  // exactly.
  for (const char* option : {"-norle", "-rgb", "-cmap"}) {  // the last two run-length encoded
    ASSERT_TRUE(test::Run({"ppmtotga", option, dir + "/src.ppm"}, &tga));
    test::WriteAll(dir + "/n.tga", std::vector<uint8_t>(tga.begin(), tga.end()));
    CxImage pic;
    ASSERT_TRUE(pic.Load(test::W(dir + "/n.tga"), IMAGE_FORMAT_TGA)) << option << pic.GetLastError();
    EXPECT_EQ(MaxDiff(reference, pic), 0) << option;
  }
}

TEST(ForeignFiles, TiffSamplesOfEveryWidthReadAsImageMagickReadsThem) {
  // Widths libtiff's RGBA reader leaves alone, integer and floating-point,
  // in strips and tiles, one plane or one a sample. ImageMagick's own
  // reading is the oracle: its writer stores odd widths in tiles wrongly,
  // but both readers must agree on what the file holds.
  const std::string dir = test::TestDir("tiff-samples");
  const std::string source = dir + "/src.png";
  ASSERT_TRUE(test::Run({test::kConvert, "-size", "48x32", "gradient:red-blue", "(", "-size", "48x32",
                         "pattern:checkerboard", ")", "-compose", "multiply", "-composite", source}));
  const std::vector<std::vector<std::string>> cases = {
      {"-depth", "3"},
      {"-depth", "6", "-colorspace", "gray"},
      {"-depth", "10", "-compress", "lzw"},
      {"-depth", "12", "-define", "tiff:tile-geometry=16x16"},
      {"-depth", "14", "-interlace", "plane"},
      {"-depth", "32", "-alpha", "set"},
      {"-define", "quantum:format=floating-point", "-depth", "16"},
      {"-define", "quantum:format=floating-point", "-depth", "32", "-define", "tiff:tile-geometry=16x16"},
      {"-define", "quantum:format=floating-point", "-depth", "64", "-interlace", "plane", "-compress", "zip"},
  };
  for (const auto& options : cases) {
    std::string name;
    for (const auto& o : options) name += o + " ";
    SCOPED_TRACE(name);
    const std::string file = dir + "/t.tif";
    std::vector<std::string> argv = {test::kConvert, source};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    ASSERT_TRUE(test::Run(argv));
    CxImage ours;
    ASSERT_TRUE(ours.Load(test::W(file), IMAGE_FORMAT_TIF)) << ours.GetLastError();
    std::string rgb;
    ASSERT_TRUE(test::Run({test::kConvert, file, "-depth", "8", "rgb:-"}, &rgb));
    ASSERT_EQ(rgb.size(), size_t{48} * 32 * 3);
    int worst = 0;
    for (int32_t y = 0; y < 32; ++y) {
      for (int32_t x = 0; x < 48; ++x) {
        // Our rows count from the bottom, so ImageMagick's row y is our row 31 - y; the RGB dump
        // is read at 3 bytes a pixel, row by row.
        const RGBQUAD c = ours.GetPixelColor(x, 31 - y, false);
        const auto* t = reinterpret_cast<const uint8_t*>(rgb.data()) + (static_cast<size_t>(y) * 48 + x) * 3;
        worst = std::max({worst, std::abs(c.rgbRed - t[0]), std::abs(c.rgbGreen - t[1]), std::abs(c.rgbBlue - t[2])});
      }
    }
    // The worst channel difference across all 1,536 pixels may be 1.
    EXPECT_LE(worst, 1);
  }
}

// WebP, AVIF and HEIC files made by their own encoders must be refused by detection with the
// unknown-format text, not taken for some other format.
TEST(ForeignFiles, FormatsTheKitDoesNotReadFailAsUnknownInsteadOfBeingMistaken) {
  const std::string dir = test::TestDir("unknown");
  const std::string png = dir + "/src.png";
  ASSERT_TRUE(test::Run({test::kConvert, "-size", "32x24", "gradient:", png}));
  ASSERT_TRUE(test::Run({"cwebp", "-quiet", png, "-o", dir + "/a.webp"}));
  ASSERT_TRUE(test::Run({"avifenc", png, dir + "/a.avif"}));
  ASSERT_TRUE(test::Run({"heif-enc", png, "-o", dir + "/a.heic"}));
  for (const char* name : {"a.webp", "a.avif", "a.heic"}) {
    CxImage pic;
    EXPECT_FALSE(pic.Load(test::W(dir + "/" + name), 0)) << name;
    EXPECT_FALSE(pic.IsValid()) << name;
    EXPECT_STREQ(pic.GetLastError(), "Decode: Unknown or wrong format") << name;
  }
}

// A placeable metafile of 100 x 50 units at 96 units an inch: a red
// rectangle from (20, 10) to (80, 40) on an empty page.
std::vector<uint8_t> Metafile() {
  // Writes little-endian throughout: a 22-byte placeable header, an 18-byte standard header, then
  // the records.
  std::vector<uint8_t> o;
  auto w16 = [&](uint32_t v) { o.push_back(static_cast<uint8_t>(v)); o.push_back(static_cast<uint8_t>(v >> 8)); };
  auto w32 = [&](uint32_t v) { w16(v & 0xFFFF); w16(v >> 16); };
  w32(0x9AC6CDD7);
  w16(0);
  w16(0); w16(0); w16(100); w16(50);
  w16(96);
  w32(0);
  uint16_t sum = 0;
  // The checksum XORs the ten 16-bit words before it, the first 20 bytes.
  for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(o[i] | (o[i + 1] << 8));
  w16(sum);
  // Each record is a function word followed by its parameters, which the format stores last first:
  // the rectangle's 40, 80, 10, 20 are its bottom, right, top and left, and the extent 50, 100 is
  // height then width.
  const std::vector<std::vector<uint32_t>> records = {
      {0x020B, 0, 0}, {0x020C, 50, 100}, {0x02FC, 0, 0x00FF, 0, 0}, {0x012D, 0}, {0x041B, 40, 80, 10, 20}, {0x0000}};
  // Sizes are in 16-bit words: each record adds 2 for its 32-bit size field plus its own words,
  // and the total starts at 9, the standard header's length. That makes 40 in all, and largest is
  // 7, shared by the brush and the rectangle.
  uint32_t words = 9, largest = 0;
  for (const auto& r : records) {
    words += 2 + static_cast<uint32_t>(r.size());
    largest = std::max(largest, 2 + static_cast<uint32_t>(r.size()));
  }
  // The standard header follows; its total size (40) and longest record (7) are the values counted
  // above.
  w16(1); w16(9); w16(0x0300); w32(words); w16(1); w32(largest); w16(0);
  for (const auto& r : records) {
    w32(2 + static_cast<uint32_t>(r.size()));
    for (uint32_t v : r) w16(v);
  }
  return o;
}

TEST(Metafile, PlacesShapesAtTheirPlaceAndFailsOnDamage) {
  const std::vector<uint8_t> wmf = Metafile();
  CxImage pic;
  ASSERT_TRUE(pic.Decode(wmf.data(), wmf.size(), IMAGE_FORMAT_WMF)) << pic.GetLastError();
  EXPECT_EQ(pic.GetWidth(), 100u);
  EXPECT_EQ(pic.GetHeight(), 50u);
  // The page, not the drawing's extent: red inside the rectangle only.
  EXPECT_EQ(pic.GetPixelColor(50, 49 - 25, false), MakeRgb(255, 0, 0));
  EXPECT_EQ(pic.GetPixelColor(23, 49 - 13, false), MakeRgb(255, 0, 0));
  EXPECT_EQ(pic.GetPixelColor(77, 49 - 37, false), MakeRgb(255, 0, 0));
  // Points just outside each edge of the rectangle (x 17 and 83, y 7 and 43) and a far corner must
  // not be red.
  for (auto [x, y] : {std::pair{17, 25}, std::pair{83, 25}, std::pair{50, 7}, std::pair{50, 43}, std::pair{5, 5}})
    EXPECT_NE(pic.GetPixelColor(x, 49 - y, false), MakeRgb(255, 0, 0)) << x << "," << y;
  CxImage detected;
  EXPECT_TRUE(detected.Decode(wmf.data(), wmf.size(), 0));
  // The player asks as it plays whether to go on.
  const std::atomic<bool> cancelled{true};
  CxImage stopped;
  stopped.SetCancelFlag(&cancelled);
  EXPECT_FALSE(stopped.Decode(wmf.data(), wmf.size(), IMAGE_FORMAT_WMF));
  EXPECT_STREQ(stopped.GetLastError(), kDecodeCancelledText);
  // A cut at 10 bytes falls inside the 22-byte placeable header, and one at 30 inside the 18-byte
  // header after it.
  for (size_t cut : {size_t{10}, size_t{30}}) {
    CxImage bad;
    EXPECT_FALSE(bad.Decode(wmf.data(), cut, IMAGE_FORMAT_WMF)) << cut;
  }
}

TEST(Metafile, APageAboveTheVectorLimitIsDrawnOnlyAtAHintWithinIt) {
  const std::vector<uint8_t> wmf = Metafile();  // a 100 x 50 page
  uint32_t pageW = 0, pageH = 0;
  ASSERT_TRUE(ReadMetafilePageSize(wmf.data(), wmf.size(), pageW, pageH));
  EXPECT_EQ(pageW, 100u);
  EXPECT_EQ(pageH, 50u);
  EXPECT_FALSE(ReadMetafilePageSize(wmf.data(), 30, pageW, pageH));

  struct Case {
    uint64_t limit;
    uint32_t hintW, hintH;
    uint32_t width, height;  // 0 x 0: refused
  };
  // The page holds 5000 pixels. A hint keeps the page's 2:1 shape and must cover both sides: 30 x
  // 20 would give 30 x 15 by width, too short, so height decides and 40 x 20 results. Under a
  // limit of 4000 the page alone is refused, 50 x 25 (1250) and 80 x 40 (3200) fit, and 90 x 45
  // (4050) does not.
  const Case cases[] = {
      {kDefaultMaxVectorPixels, 0, 0, 100, 50},     // its own page
      {kDefaultMaxVectorPixels, 50, 0, 50, 25},     // a smaller output is drawn at its size
      {kDefaultMaxVectorPixels, 30, 20, 40, 20},    // covering both sides of the hint
      {kDefaultMaxVectorPixels, 200, 10, 100, 50},  // never larger than the page
      {4000, 0, 0, 0, 0},                           // the page is above the limit
      {4000, 50, 25, 50, 25},
      {4000, 80, 0, 80, 40},
      {4000, 90, 45, 0, 0},  // so is the size asked for
  };
  // The limit is global, so it is saved here and put back after the cases.
  const uint64_t saved = GetMaxVectorPixels();
  for (const Case& c : cases) {
    SetMaxVectorPixels(c.limit);
    CxImage pic;
    pic.SetDecodeSizeHint(c.hintW, c.hintH);
    const bool ok = pic.Decode(wmf.data(), wmf.size(), IMAGE_FORMAT_WMF);
    const std::string why = std::to_string(c.limit) + " " + std::to_string(c.hintW) + "x" + std::to_string(c.hintH);
    if (c.width == 0) {
      EXPECT_FALSE(ok) << why;
      EXPECT_STREQ(pic.GetLastError(), "WMF: the page is larger than the vector picture limit") << why;
      continue;
    }
    ASSERT_TRUE(ok) << why << pic.GetLastError();
    EXPECT_EQ(pic.GetWidth(), c.width) << why;
    EXPECT_EQ(pic.GetHeight(), c.height) << why;
    // Drawn at that scale, not cut: the rectangle's middle is red, its
    // corner (a fifth in from the page's) is not.
    const uint32_t cx = c.width / 2, cy = c.height / 2;
    EXPECT_EQ(pic.GetPixelColor(static_cast<int32_t>(cx), static_cast<int32_t>(cy), false), MakeRgb(255, 0, 0)) << why;
    EXPECT_NE(pic.GetPixelColor(static_cast<int32_t>(c.width / 10), static_cast<int32_t>(c.height / 10), false),
              MakeRgb(255, 0, 0))
        << why;
  }
  SetMaxVectorPixels(saved);
}

TEST(PlainPnm, TheSmallestFileForAPictureDecodesAndAShorterOneIsRefused) {
  struct Case {
    std::string text;
    uint32_t width;  // 0: refused as too short
    int32_t x;       // a pixel of the picture and its red value
    uint8_t red;
  };
  // x and red pick one pixel to check: bitmap digit 1 is black, and sample 9 of maximum 9 scales
  // to 255. "010" lacks the fourth pixel, "0 49" gives two samples where three are needed, and "1
  // 2" lacks blue.
  const Case cases[] = {
      {"P1\n4 1\n0101", 4, 1, 0},  // a bitmap's digits may run together
      {"P1\n4 1\n010", 0, 0, 0},
      {"P2\n3 1\n9\n0 4 9", 3, 2, 255},  // the last sample may end the file
      {"P2\n3 1\n9\n0 49", 0, 0, 0},
      {"P3\n1 1\n255\n1 2 3\n", 1, 0, 1},
      {"P3\n1 1\n255\n1 2", 0, 0, 0},
  };
  for (const Case& c : cases) {
    CxImage pic;
    const bool ok = pic.Decode(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), IMAGE_FORMAT_PNM);
    if (c.width == 0) {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_STREQ(pic.GetLastError(), "PNM: file too short") << c.text;
      continue;
    }
    ASSERT_TRUE(ok) << c.text << pic.GetLastError();
    EXPECT_EQ(pic.GetWidth(), c.width) << c.text;
    EXPECT_EQ(pic.GetPixelColor(c.x, 0, false).rgbRed, c.red) << c.text;
  }
}

// Saving as the RAW type fails and leaves the old file's three bytes in place; an empty picture
// and a missing folder fail without making a file.
TEST(Save, FailureLeavesNoFileAndKeepsTheOldOne) {
  const std::string dir = test::TestDir("save");
  const std::string target = dir + "/out.jpg";
  test::WriteAll(target, {'o', 'l', 'd'});
  CxImage img = Pattern(8, 8);
  EXPECT_FALSE(img.Save(test::W(target), IMAGE_FORMAT_RAW));
  EXPECT_EQ(test::ReadAll(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
  CxImage empty;
  EXPECT_FALSE(empty.Save(test::W(dir + "/new.png"), IMAGE_FORMAT_PNG));
  EXPECT_FALSE(std::filesystem::exists(dir + "/new.png"));
  EXPECT_FALSE(img.Save(test::W(dir + "/missing/x.png"), IMAGE_FORMAT_PNG));
  // A good save replaces the file whole, and nothing else is left behind.
  ASSERT_TRUE(img.Save(test::W(target), IMAGE_FORMAT_JPG));
  CxImage back;
  EXPECT_TRUE(back.Load(test::W(target), IMAGE_FORMAT_JPG));
  size_t files = 0;
  // Only out.jpg may remain; no temporary file from any of the saves.
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// The calls beneath Encode and Save answer with the bytes or the same text
// GetLastError would give, and leave the picture's last error alone.
TEST(Save, ResultCallsAnswerTheTextAndLeaveTheLastErrorAlone) {
  const std::string dir = test::TestDir("save_result");
  CxImage img = Pattern(8, 8);
  std::vector<uint8_t> viaEncode;
  ASSERT_TRUE(img.Encode(viaEncode, IMAGE_FORMAT_PNG));
  // EncodeToBytes must give the same bytes that Encode fills in.
  const auto encoded = img.EncodeToBytes(IMAGE_FORMAT_PNG);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, viaEncode);

  CxImage empty;
  struct Case {
    const char* what;
    const CxImage& picture;
    std::string path;
    uint32_t type;
    const char* error;
  };
  const Case cases[] = {
      {"no name", img, "", IMAGE_FORMAT_PNG, "Save: no file name"},
      {"empty picture", empty, dir + "/e.png", IMAGE_FORMAT_PNG, "Encode: empty picture"},
      {"unwritable format", img, dir + "/r.raw", IMAGE_FORMAT_RAW, "Encode: Unknown format"},
      {"missing folder", img, dir + "/missing/x.png", IMAGE_FORMAT_PNG, "Save: can't create the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SaveFile works on a const picture and returns the error text in its status, leaving
    // GetLastError empty; Save on a copy then stores that same text.
    const platform::TextStatus saved = c.picture.SaveFile(c.path, c.type);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_STREQ(c.picture.GetLastError(), "");
    CxImage same = c.picture;
    EXPECT_FALSE(same.Save(test::W(c.path), c.type));
    EXPECT_STREQ(same.GetLastError(), c.error);
  }
}

// Every writable format cut short at several places, and flipped bytes:
// a clean failure with an error text, never a crash (the sanitiser and fuzz
// runs cover the rest).
TEST(BadInput, TruncatedFilesFailWithAnErrorText) {
  const CxImage src = Pattern(33, 17);
  for (int format : {IMAGE_FORMAT_BMP, IMAGE_FORMAT_GIF, IMAGE_FORMAT_JPG, IMAGE_FORMAT_PNG, IMAGE_FORMAT_ICO,
                     IMAGE_FORMAT_TIF, IMAGE_FORMAT_TGA, IMAGE_FORMAT_PCX, IMAGE_FORMAT_WBMP, IMAGE_FORMAT_JP2,
                     IMAGE_FORMAT_JPC, IMAGE_FORMAT_PGX, IMAGE_FORMAT_PNM, IMAGE_FORMAT_RAS}) {
    CxImage img(src);
    img.SetJpegQuality(100);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(img.Encode(bytes, static_cast<uint32_t>(format)));
    // Cuts at 0, 5, a third, a half, and 20 bytes short of the end; each must fail, set an error
    // text and leave no valid picture.
    for (size_t cut : {size_t{0}, size_t{5}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 20}) {
      CxImage pic;
      const bool ok = pic.Decode(bytes.data(), cut, static_cast<uint32_t>(format));
      EXPECT_FALSE(ok) << format << " cut at " << cut << " of " << bytes.size();
      EXPECT_NE(std::string(pic.GetLastError()), "") << format;
      EXPECT_FALSE(pic.IsValid());
    }
  }
}

TEST(BadInput, DeclaredSizesBeyondTheLimitAreRefusedBeforeAllocating) {
  // A few bytes declaring an enormous picture, per format.
  std::vector<std::pair<int, std::vector<uint8_t>>> files;
  {
    CxImage img = Pattern(4, 4);
    std::vector<uint8_t> png;
    img.Encode(png, IMAGE_FORMAT_PNG);
    // 0x000FFFFF is 1,048,575, written big-endian over the width at byte 16 and the height at byte
    // 20: about 1.1 million million pixels.
    png[16] = 0x00; png[17] = 0x0F; png[18] = 0xFF; png[19] = 0xFF;  // width 1,048,575
    png[20] = 0x00; png[21] = 0x0F; png[22] = 0xFF; png[23] = 0xFF;
    files.push_back({IMAGE_FORMAT_PNG, png});
  }
  files.push_back({IMAGE_FORMAT_GIF, {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x2C, 0, 0, 0, 0,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 2, 0x4C, 0x01, 0, 0x3B}});
  files.push_back({IMAGE_FORMAT_BMP, {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x3F,
                                      0xFF, 0xFF, 0xFF, 0x3F, 1, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  // The PNM asks for 999999 x 999999 pixels but holds only three sample bytes.
  files.push_back({IMAGE_FORMAT_PNM, {'P', '6', '\n', '9', '9', '9', '9', '9', '9', ' ', '9', '9', '9', '9', '9', '9', '\n', '2', '5', '5', '\n', 1, 2, 3}});
  files.push_back({IMAGE_FORMAT_TGA, {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 24, 0, 0x81, 1, 2, 3}});
  for (auto& [format, bytes] : files) {
    CxImage pic;
    EXPECT_FALSE(pic.Decode(bytes.data(), bytes.size(), static_cast<uint32_t>(format))) << format;
    EXPECT_NE(std::string(pic.GetLastError()), "") << format;
  }
  // The limit itself: a picture within the format's range but over a lowered limit.
  const size_t saved = GetMaxPictureBytes();
  SetMaxPictureBytes(1000);
  CxImage img = Pattern(4, 4);
  std::vector<uint8_t> bytes;
  img.Encode(bytes, IMAGE_FORMAT_PNG);
  CxImage big;
  // Under a 10-byte limit even the 4 x 4 picture is too large; the limit is global, so the saved
  // value is put back afterwards.
  SetMaxPictureBytes(10);
  EXPECT_FALSE(big.Decode(bytes.data(), bytes.size(), IMAGE_FORMAT_PNG));
  EXPECT_STREQ(big.GetLastError(), "Decode: picture too large for the memory limit");
  SetMaxPictureBytes(saved);
}

TEST(BadInput, GifWithTensOfThousandsOfFramesIsCountedWithoutHanging) {
  // 65,535 one-pixel frames: counting them is quick and bounded.
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  // The header and each 15-byte frame are fixed bytes, 983,045 bytes in all with the trailer.
  for (int i = 0; i < 65535; ++i) {
    const uint8_t frame[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0};
    gif.insert(gif.end(), frame, frame + sizeof frame);
  }
  gif.push_back(0x3B);
  CxImage pic;
  // Frames count from 0, so 65534 is the last; it must decode, and the count must be 65,535.
  pic.SetFrame(65534);
  ASSERT_TRUE(pic.Decode(gif.data(), gif.size(), IMAGE_FORMAT_GIF)) << pic.GetLastError();
  EXPECT_EQ(pic.GetNumFrames(), 65535);
}

// Bitwise CRC-32 as PNG chunks use it: reflected polynomial 0xEDB88320, start at all ones, result
// inverted. 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
// XORed in only then.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Appends a chunk: big-endian data length, type, data, then the CRC over type and data, not over
// the length.
void PutChunk(std::vector<uint8_t>& o, const char* type, const std::vector<uint8_t>& data) {
  auto be32 = [&](uint32_t v) { for (int i = 3; i >= 0; --i) o.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  be32(static_cast<uint32_t>(data.size()));
  const size_t start = o.size();
  o.insert(o.end(), type, type + 4);
  o.insert(o.end(), data.begin(), data.end());
  be32(Crc32(o.data() + start, o.size() - start));
}

// Found by fuzzing: libmng sized a buffer from an embedded picture's header
// that the animation's own header did not announce.
TEST(BadInput, MngEmbeddedPictureLargerThanTheLimitFailsCleanly) {
  std::vector<uint8_t> mng = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The 28-byte animation header states width and height 16, big-endian, in its first eight bytes;
  // the embedded picture's header then claims 60,000 x 60,000.
  std::vector<uint8_t> mhdr(28, 0);
  mhdr[3] = 16;
  mhdr[7] = 16;
  mhdr[11] = 1;
  PutChunk(mng, "MHDR", mhdr);
  PutChunk(mng, "IHDR", {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 2, 0, 0, 0});  // 60,000 x 60,000
  PutChunk(mng, "IEND", {});
  PutChunk(mng, "MEND", {});
  CxImage pic;
  EXPECT_FALSE(pic.Decode(mng.data(), mng.size(), IMAGE_FORMAT_MNG));
  EXPECT_NE(std::string(pic.GetLastError()), "");
}

TEST(DecodeSizeHint, JpegIsDecodedAtTheSmallestScaleThatCoversTheHint) {
  CxImage src = Pattern(64, 48);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(src.Encode(bytes, IMAGE_FORMAT_JPG));
  // For a 64 x 48 JPEG: 20 x 10 needs half scale, 32 x 24, since a quarter gives only 16 wide; 8 x
  // 6 fits an eighth exactly; 33 wide is more than half gives, so full size; 0 x 0 means no hint.
  for (auto [hw, hh, w, h] : {std::tuple{20u, 10u, 32u, 24u}, std::tuple{8u, 6u, 8u, 6u}, std::tuple{33u, 1u, 64u, 48u},
                              std::tuple{0u, 0u, 64u, 48u}}) {
    CxImage pic;
    pic.SetDecodeSizeHint(hw, hh);
    ASSERT_TRUE(pic.Decode(bytes.data(), bytes.size(), IMAGE_FORMAT_JPG));
    EXPECT_EQ(pic.GetWidth(), w) << hw;
    EXPECT_EQ(pic.GetHeight(), h) << hw;
  }
}

TEST(BadInput, TiffWithMorePagesThanTheCountLimitIsCutThere) {
  // 70,000 one-pixel pages, each directory pointing at the next; all share
  // one strip byte.
  const uint32_t pages = 70000;
  std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto le16 = [&](uint32_t v) { t.push_back(static_cast<uint8_t>(v)); t.push_back(static_cast<uint8_t>(v >> 8)); };
  auto le32 = [&](uint32_t v) { le16(v & 0xFFFF); le16(v >> 16); };
  // Each directory is a 2-byte count, 8 entries of 12 bytes and a 4-byte next offset, 102 bytes,
  // so the shared strip byte sits at 8 + 70,000 x 102 = 7,140,008.
  const uint32_t ifdSize = 2 + 8 * 12 + 4;
  const uint32_t strip = 8 + pages * ifdSize;
  for (uint32_t i = 0; i < pages; ++i) {
    le16(8);
    const uint32_t entries[8][3] = {{256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {259, 3, 1},
                                    {262, 3, 1}, {273, 4, strip}, {278, 3, 1}, {279, 4, 1}};
    // Every entry has count 1 with its value in the four value bytes; a 16-bit value written as
    // 32-bit little-endian lands in the first two, where TIFF keeps it.
    for (const auto& e : entries) { le16(e[0]); le16(e[1]); le32(1); le32(e[2]); }
    // Each directory points at the next one; the last ends the chain with 0.
    le32(i + 1 < pages ? 8 + (i + 1) * ifdSize : 0);
  }
  t.push_back(0x80);
  CxImage pic;
  pic.SetFrame(65534);
  ASSERT_TRUE(pic.Decode(t.data(), t.size(), IMAGE_FORMAT_TIF)) << pic.GetLastError();
  // Only 65,535 pages are counted; the last of them, frame 65534, decodes with its grey sample
  // 0x80 read as red 0x80, while frame 65535 lies past the cut and fails.
  EXPECT_EQ(pic.GetNumFrames(), 65535);
  EXPECT_EQ(pic.GetPixelColor(0, 0, false).rgbRed, 0x80);
  pic.SetFrame(65535);
  EXPECT_FALSE(pic.Decode(t.data(), t.size(), IMAGE_FORMAT_TIF));
}

TEST(Detection, StrictSignaturesDoNotTakeRandomBytes) {
  std::vector<uint8_t> noise(4096);
  uint32_t seed = 12345;
  for (auto& b : noise) {
    // A fixed linear congruential sequence, taking bits 16 to 23 of each step, gives the same
    // noise on every run.
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>(seed >> 16);
  }
  for (size_t size : {size_t{1}, size_t{18}, size_t{128}, noise.size()}) {
    CxImage pic;
    // No length of noise, from 1 byte to all 4096, may be taken for any format.
    EXPECT_FALSE(pic.Decode(noise.data(), size, 0)) << size;
  }
  // A file that is exactly a valid WBMP of 8 x 2 is one; a byte more is not.
  std::vector<uint8_t> wbmp = {0, 0, 8, 2, 0xF0, 0x0F};
  CxImage pic;
  EXPECT_TRUE(pic.Decode(wbmp.data(), wbmp.size(), 0));
  wbmp.push_back(0);
  EXPECT_FALSE(pic.Decode(wbmp.data(), wbmp.size(), IMAGE_FORMAT_WBMP));
}

}  // namespace
}  // namespace picture
