// Every colour space, sample width and alpha kind a format allows, read as an
// independent decoder reads it: sYCC JPEG 2000 against OpenJPEG's own tool,
// TIFF against ImageMagick and libvips (premultiplied alpha against the
// picture it was made from), PCX and BMP kinds against ImageMagick. Pictures
// are compared as they are seen, by their PSNR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "picture/tests/test_support.h"

namespace picture {
namespace {

using test::Corpus;
using test::SeenPsnr;

constexpr double kMinPsnr = 40.0;

std::vector<uint8_t> OursRgba(const std::string& path, uint32_t type, int frame = 0) {
  CxImage pic;
  pic.SetFrame(frame);
  EXPECT_TRUE(pic.Load(test::W(path), type)) << path << ": " << pic.GetLastError();
  return pic.ToRgba();
}

TEST(ColourSpaces, SyccJpeg2000MatchesOpenJpegsOwnDecoder) {
  // The colour differences sub-sampled 4:2:0, 4:2:2 and not at all; the
  // last a 720 x 243 photograph at 4:2:2.
  const std::string dir = test::TestDir("sycc");
  for (const char* name : {"openjpeg_issue411-ycc420.jp2", "openjpeg_issue411-ycc422.jp2",
                           "openjpeg_issue411-ycc444.jp2", "openjpeg_file409752.jp2"}) {
    const std::string reference = dir + "/" + name + ".png";
    ASSERT_TRUE(test::Run({"opj_decompress", "-i", Corpus(name), "-o", reference})) << name;
    EXPECT_GT(SeenPsnr(OursRgba(Corpus(name), IMAGE_FORMAT_JP2), test::MagickRgba(reference, true)), kMinPsnr)
        << name;
  }
  // The 4:2:0 code stream alone, without the file's colour box: sub-sampled
  // colour differences are taken for sYCC, as OpenJPEG's tool takes them.
  const std::vector<uint8_t> jp2 = test::ReadAll(Corpus("openjpeg_issue411-ycc420.jp2"));
  const char kStream[] = {'j', 'p', '2', 'c'};
  const auto box = std::search(jp2.begin(), jp2.end(), std::begin(kStream), std::end(kStream));
  ASSERT_NE(box, jp2.end());
  const std::string stream = dir + "/ycc420.j2k", reference = dir + "/ycc420.j2k.png";
  test::WriteAll(stream, std::vector<uint8_t>(box + 4, jp2.end()));
  ASSERT_TRUE(test::Run({"opj_decompress", "-i", stream, "-o", reference}));
  EXPECT_GT(SeenPsnr(OursRgba(stream, IMAGE_FORMAT_JPC), test::MagickRgba(reference, true)), kMinPsnr);
}

// A little-endian uncompressed TIFF, for kinds no tool here writes: one
// strip, or with `separate` one strip a plane (`data` holds the planes one
// after the other); `extraSample` is the ExtraSamples value of the last
// sample (0 for none).
struct TiffLayout {
  uint16_t bps = 8, spp = 1, photometric = 1, sampleFormat = 1;
  bool separate = false;
  uint16_t extraSample = 0;
};

std::vector<uint8_t> PlainTiff(uint32_t w, uint32_t h, const TiffLayout& l, const std::vector<uint8_t>& data,
                               const std::vector<uint16_t>& colourMap = {}) {
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const uint32_t strips = l.separate ? l.spp : 1;
  const auto stripBytes = static_cast<uint32_t>(data.size() / strips);
  std::vector<Entry> entries = {{256, 4, 1, w},     {257, 4, 1, h},           {258, 3, 1, l.bps},
                                {259, 3, 1, 1},     {262, 3, 1, l.photometric}, {273, 4, strips, 0},
                                {277, 3, 1, l.spp}, {278, 4, 1, h},           {279, 4, strips, stripBytes},
                                {284, 3, 1, l.separate ? 2u : 1u}, {339, 3, 1, l.sampleFormat}};
  if (!colourMap.empty()) entries.push_back({320, 3, static_cast<uint32_t>(colourMap.size()), 0});
  if (l.extraSample) entries.push_back({338, 3, 1, l.extraSample});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  // After the directory: the colour map, the strip offsets and byte counts
  // of several strips, then the samples.
  const uint32_t mapAt = 8 + 2 + static_cast<uint32_t>(entries.size()) * 12 + 4;
  const uint32_t offsetsAt = mapAt + static_cast<uint32_t>(colourMap.size()) * 2;
  const uint32_t countsAt = offsetsAt + (strips > 1 ? strips * 4 : 0);
  const uint32_t dataAt = countsAt + (strips > 1 ? strips * 4 : 0);
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) { out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  put16(static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    if (e.tag == 273) put32(strips > 1 ? offsetsAt : dataAt);
    else if (e.tag == 279 && strips > 1) put32(countsAt);
    else if (e.tag == 320) put32(mapAt);
    else put32(e.value);
  }
  put32(0);
  for (uint16_t v : colourMap) put16(v);
  if (strips > 1) {
    for (uint32_t i = 0; i < strips; ++i) put32(dataAt + i * stripBytes);
    for (uint32_t i = 0; i < strips; ++i) put32(stripBytes);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// 16-bit indices into a 65,536-entry colour map.
std::vector<uint8_t> Palette16Tiff(uint32_t w, uint32_t h) {
  std::vector<uint16_t> map(3 * 65536);
  for (uint32_t i = 0; i < 65536; ++i) {
    map[i] = static_cast<uint16_t>(i * 7919);
    map[65536 + i] = static_cast<uint16_t>(i * 104729);
    map[2 * 65536 + i] = static_cast<uint16_t>(i);
  }
  std::vector<uint8_t> data;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t index = (x * 1000 + y * 37) & 0xFFFF;
      data.insert(data.end(), {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)});
    }
  return PlainTiff(w, h, {.bps = 16, .photometric = 3}, data, map);
}

// 32-bit signed grey from far below zero to far above it.
std::vector<uint8_t> SignedGreyTiff(uint32_t w, uint32_t h) {
  std::vector<uint8_t> data;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const auto v = static_cast<int32_t>((static_cast<int64_t>(x) * 4294967295LL / (w - 1)) - 2147483648LL +
                                          static_cast<int64_t>(y) * 1000);
      const auto u = static_cast<uint32_t>(v);
      data.insert(data.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                               static_cast<uint8_t>(u >> 24)});
    }
  return PlainTiff(w, h, {.bps = 32, .sampleFormat = 2}, data);
}

// 24-bit RGB samples (stored least significant byte first, as the file's
// byte order says) of a picture, and that picture as rows of RGBA.
std::vector<uint8_t> Rgb24Tiff(const CxImage& pic, std::vector<uint8_t>& rgba) {
  rgba = pic.ToRgba();
  std::vector<uint8_t> data;
  for (size_t i = 0; i < rgba.size(); i += 4)
    for (size_t k = 0; k < 3; ++k) data.insert(data.end(), {rgba[i + k], rgba[i + k], rgba[i + k]});
  return PlainTiff(pic.GetWidth(), pic.GetHeight(), {.bps = 24, .spp = 3, .photometric = 2}, data);
}

// libvips's reading of signed samples, spread from the most negative value
// (black) to the most positive (white).
std::vector<uint8_t> VipsSignedGrey(const std::string& path) {
  const std::string csv = path + ".csv";
  if (!test::Run({"vips", "csvsave", path, csv})) return {};
  const std::vector<uint8_t> text = test::ReadAll(csv);
  std::istringstream in(std::string(text.begin(), text.end()));
  std::vector<uint8_t> rgba;
  long long v = 0;
  while (in >> v) {
    const auto grey = static_cast<uint8_t>((static_cast<double>(v) + 2147483648.0) * 255.0 / 4294967295.0 + 0.5);
    rgba.insert(rgba.end(), {grey, grey, grey, 255});
  }
  return rgba;
}

TEST(TiffKinds, EverySampleWidthAndColourKindMatchesAnIndependentReader) {
  const std::string dir = test::TestDir("tiff-kinds");
  // The source of the pictures ImageMagick writes.
  const std::string source = dir + "/source.png";
  ASSERT_TRUE(test::Run({test::kConvert, "-size", "48x32", "plasma:fractal", "-seed", "3", source}));
  auto magickMade = [&](const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> argv = {test::kConvert, source};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(dir + "/" + name);
    EXPECT_TRUE(test::Run(argv)) << name;
    return dir + "/" + name;
  };
  const std::string palette16 = dir + "/palette16.tif", signed32 = dir + "/signed32.tif", rgb24 = dir + "/rgb24.tif";
  test::WriteAll(palette16, Palette16Tiff(40, 24));
  test::WriteAll(signed32, SignedGreyTiff(40, 24));
  // No reader here takes 24-bit samples (ImageMagick reads them a byte
  // off, libtiff's and libvips's readers refuse them): this one is checked
  // against the picture it holds.
  std::vector<uint8_t> rgb24Source;
  test::WriteAll(rgb24, Rgb24Tiff(test::Pattern(40, 24), rgb24Source));

  struct Case {
    std::string path;
    int frame;
    std::vector<uint8_t> reference;
  };
  const std::string rgba4444 = Corpus("twelvemonkeys_lzw-rgba-4444.tif");
  const std::string flower4 = Corpus("twelvemonkeys_flower-rgb-contig-04.tif");
  const std::string cmyk16Pillow = Corpus("pillow_tiff_strip_cmyk_16l_jpeg.tif");
  const std::string rgb2 = magickMade("rgb2.tif", {"-depth", "2"});
  const std::string cmyk8Jpeg = magickMade("cmyk8-jpeg.tif", {"-colorspace", "CMYK", "-compress", "JPEG"});
  const std::string cmyk16 = magickMade("cmyk16-lzw.tif", {"-colorspace", "CMYK", "-depth", "16", "-compress", "LZW"});
  const Case cases[] = {
      // RGB of 2, 4 and 24 bits a sample, RGBA of 4 bits with associated
      // alpha.
      {flower4, 0, test::MagickRgba(flower4)},
      {rgba4444, 0, test::MagickRgba(rgba4444 + "[0]")},
      {rgb2, 0, test::MagickRgba(rgb2)},
      {rgb24, 0, rgb24Source},
      // 16-bit CMYK, uncompressed and LZW; 8-bit CMYK JPEG-compressed.
      {cmyk16Pillow, 0, test::MagickRgba(cmyk16Pillow)},
      {cmyk16, 0, test::MagickRgba(cmyk16)},
      {cmyk8Jpeg, 0, test::MagickRgba(cmyk8Jpeg)},
      // 16-bit RGB in planes with associated alpha.
      {Corpus("pillow_tiff_strip_planar_16bit_RGBa.tiff"), 0,
       test::MagickRgba(Corpus("pillow_tiff_strip_planar_16bit_RGBa.tiff"))},
      {palette16, 0, test::MagickRgba(palette16)},
      {signed32, 0, VipsSignedGrey(signed32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " page " + std::to_string(c.frame));
    ASSERT_FALSE(c.reference.empty());
    EXPECT_GT(SeenPsnr(OursRgba(c.path, IMAGE_FORMAT_TIF, c.frame), c.reference), kMinPsnr);
  }
  // The flower at 24 bits a sample is the flower at 4 bits, but for the
  // four bits' steps.
  const std::vector<uint8_t> flower24 = OursRgba(Corpus("twelvemonkeys_flower-rgb-contig-24.tif"), IMAGE_FORMAT_TIF);
  const std::vector<uint8_t> flower4Pixels = test::MagickRgba(flower4);
  ASSERT_EQ(flower24.size(), flower4Pixels.size());
  int worst = 0;
  for (size_t i = 0; i < flower24.size(); ++i) worst = std::max(worst, std::abs(flower24[i] - flower4Pixels[i]));
  EXPECT_LE(worst, 17);
}

// A picture with alpha as 16-bit RGBA in four planes, premultiplied or not.
std::vector<uint8_t> Rgba16Planes(const CxImage& pic, bool premultiplied) {
  const std::vector<uint8_t> rgba = pic.ToRgba();
  const size_t pixels = rgba.size() / 4;
  std::vector<uint8_t> data(pixels * 8);
  for (size_t i = 0; i < pixels; ++i)
    for (size_t k = 0; k < 4; ++k) {
      const uint32_t alpha = rgba[4 * i + 3] * 257u;
      uint32_t v = rgba[4 * i + k] * 257u;
      if (premultiplied && k < 3) v = (v * alpha + 32767) / 65535;
      data[(k * pixels + i) * 2] = static_cast<uint8_t>(v);
      data[(k * pixels + i) * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
  const TiffLayout layout{.bps = 16, .spp = 4, .photometric = 2, .separate = true,
                          .extraSample = static_cast<uint16_t>(premultiplied ? 1 : 2)};
  return PlainTiff(pic.GetWidth(), pic.GetHeight(), layout, data);
}

TEST(TiffKinds, AlphaOfEitherKindComesOutAsTheSourceInEveryLayout) {
  // Colours under every opacity from 0 to 255, written with associated
  // (premultiplied) and unassociated alpha, 8 and 16 bits, samples together
  // in strips and in tiles and in planes, LZW and PackBits; then grey. Read back, each shows
  // its source: premultiplied colours are divided back out (they came out
  // darkened, 22 dB), unassociated ones are left alone.
  const std::string dir = test::TestDir("tiff-alpha");
  CxImage source = test::Pattern(64, 48);
  ASSERT_TRUE(source.AlphaCreate());
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) *source.AlphaGetPointer(x, y) = static_cast<uint8_t>((x * 4 + y * 5) & 255);
  const std::string png = dir + "/source.png";
  ASSERT_TRUE(source.Save(test::W(png), IMAGE_FORMAT_PNG)) << source.GetLastError();
  const std::vector<uint8_t> expected = source.ToRgba();
  for (const char* alpha : {"associated", "unassociated"})
    for (const char* depth : {"8", "16"}) {
      // ImageMagick premultiplies correctly with the samples together only
      // (in planes it multiplies green twice and blue three times), and
      // tiffcp lays out in planes 8-bit samples only: 16-bit planes are
      // written here, premultiplied as ImageMagick does it.
      const std::string made = dir + "/" + alpha + "-" + depth + ".tif";
      ASSERT_TRUE(test::Run({test::kConvert, png, "-define", std::string("tiff:alpha=") + alpha, "-depth", depth,
                             "-compress", "None", made}));
      const bool associated = std::string(alpha) == "associated";
      const std::string planes16 = dir + "/" + alpha + "-16-planes.tif";
      test::WriteAll(planes16, Rgba16Planes(source, associated));
      for (const char* layout : {"strips", "planes", "tiles"})
        for (const char* compression : {"lzw", "packbits"}) {
          const std::string name = std::string(alpha) + "-" + depth + "-" + layout + "-" + compression;
          SCOPED_TRACE(name);
          const std::string tif = dir + "/" + name + ".tif";
          const bool planes = std::string(layout) == "planes";
          std::vector<std::string> argv = {"tiffcp", "-p", planes ? "separate" : "contig", "-c", compression};
          if (std::string(layout) == "tiles") argv.push_back("-t");
          argv.insert(argv.end(), {planes && std::string(depth) == "16" ? planes16 : made, tif});
          ASSERT_TRUE(test::Run(argv));
          EXPECT_GT(SeenPsnr(OursRgba(tif, IMAGE_FORMAT_TIF), expected), kMinPsnr);
        }
    }
  // Grey with associated alpha.
  const std::string grey = dir + "/grey.png";
  ASSERT_TRUE(test::Run({test::kConvert, png, "-colorspace", "gray", grey}));
  for (const char* depth : {"8", "16"}) {
    const std::string tif = dir + "/grey-" + depth + ".tif";
    ASSERT_TRUE(test::Run({test::kConvert, grey, "-define", "tiff:alpha=associated", "-depth", depth, tif}));
    EXPECT_GT(SeenPsnr(OursRgba(tif, IMAGE_FORMAT_TIF), test::MagickRgba(grey)), kMinPsnr) << depth;
  }
  // A page whose first row is its bottom and first column its right stands
  // as libtiff's own reader (tiff2rgba) turns it.
  const std::string turned = dir + "/turned.tif", upright = dir + "/upright.tif";
  ASSERT_TRUE(test::Run({test::kConvert, png, "-orient", "bottom-right", "-depth", "16", turned}));
  ASSERT_TRUE(test::Run({"tiff2rgba", turned, upright}));
  EXPECT_GT(SeenPsnr(OursRgba(turned, IMAGE_FORMAT_TIF), test::MagickRgba(upright)), kMinPsnr);
}

// A PCX of `planes` planes of one bit each, run-length encoded, with a
// sixteen-colour header palette.
std::vector<uint8_t> PlanarPcx(uint32_t w, uint32_t h, uint8_t planes) {
  std::vector<uint8_t> out(128, 0);
  const uint32_t bytesPerLine = ((w + 7) / 8 + 1) & ~1u;
  out[0] = 10, out[1] = 5, out[2] = 1, out[3] = 1;
  out[8] = static_cast<uint8_t>(w - 1), out[9] = static_cast<uint8_t>((w - 1) >> 8);
  out[10] = static_cast<uint8_t>(h - 1), out[11] = static_cast<uint8_t>((h - 1) >> 8);
  for (int i = 0; i < 16; ++i) {
    out[16 + 3 * i] = static_cast<uint8_t>(i * 17);
    out[17 + 3 * i] = static_cast<uint8_t>(255 - i * 13);
    out[18 + 3 * i] = static_cast<uint8_t>((i * 71) & 255);
  }
  out[65] = planes;
  out[66] = static_cast<uint8_t>(bytesPerLine), out[67] = static_cast<uint8_t>(bytesPerLine >> 8);
  out[68] = 1;
  for (uint32_t y = 0; y < h; ++y)
    for (uint8_t p = 0; p < planes; ++p)
      for (uint32_t b = 0; b < bytesPerLine; ++b) {
        uint8_t byte = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) {
          const uint32_t x = b * 8 + bit, index = (x / 3 + y) % (1u << planes);
          if (x < w && ((index >> p) & 1)) byte |= static_cast<uint8_t>(0x80 >> bit);
        }
        if (byte >= 0xC0) out.push_back(0xC1);
        out.push_back(byte);
      }
  return out;
}

TEST(PcxKinds, CgaAndEgaPlanesMatchImageMagick) {
  // CGA's four colours from the header palette; EGA's colours from two and
  // three planes of one bit.
  const std::string dir = test::TestDir("pcx-kinds");
  std::vector<std::string> files = {Corpus("twelvemonkeys_CGA_FSD.PCX")};
  for (const uint8_t planes : {uint8_t{2}, uint8_t{3}}) {
    files.push_back(dir + "/planes" + std::to_string(planes) + ".pcx");
    test::WriteAll(files.back(), PlanarPcx(37, 11, planes));
  }
  for (const std::string& file : files)
    EXPECT_GT(SeenPsnr(OursRgba(file, IMAGE_FORMAT_PCX), test::MagickRgba(file)), kMinPsnr) << file;

  // A layout the decoder has no way for is named as such.
  std::vector<uint8_t> twoPlanesOf8 = PlanarPcx(8, 2, 2);
  twoPlanesOf8[3] = 8;
  CxImage pic;
  EXPECT_FALSE(pic.Decode(twoPlanesOf8.data(), twoPlanesOf8.size(), IMAGE_FORMAT_PCX));
  EXPECT_STREQ(pic.GetLastError(), "PCX: 2 planes of 8 bits a pixel are not supported");
}

TEST(BmpKinds, AV5BitmapWithoutBitFieldsShowsItsFourthByteAsPadding) {
  // Its header lists an alpha mask of one bit; without bit fields the byte
  // is no opacity, as ImageMagick (and libvips through it) reads it.
  const std::string file = Corpus("imagers_V5_A8_R8_G8_B8_Rgb_BadMask.bmp");
  EXPECT_EQ(OursRgba(file, IMAGE_FORMAT_BMP), test::MagickRgba(file));
}

}  // namespace
}  // namespace picture
