// The PSD reader on documents built here byte by byte.
#include <gtest/gtest.h>


#include "picture/psd_reader.h"
#include "picture/tests/test_support.h"

namespace picture {
namespace {

void Be16(std::vector<uint8_t>& o, uint32_t v) { o.push_back(static_cast<uint8_t>(v >> 8)); o.push_back(static_cast<uint8_t>(v)); }
void Be32(std::vector<uint8_t>& o, uint32_t v) { Be16(o, v >> 16); Be16(o, v & 0xFFFF); }

struct Doc {
  uint32_t channels = 3, width = 2, height = 1, depth = 8, mode = 3;
  std::vector<uint8_t> colorData;
  std::vector<uint8_t> layerSection;
  uint32_t compression = 0;
  std::vector<uint8_t> data;  // image data after the compression code
};

std::vector<uint8_t> Build(const Doc& d) {
  std::vector<uint8_t> o = {'8', 'B', 'P', 'S'};
  Be16(o, 1);
  o.insert(o.end(), 6, 0);
  Be16(o, d.channels);
  Be32(o, d.height);
  Be32(o, d.width);
  Be16(o, d.depth);
  Be16(o, d.mode);
  Be32(o, static_cast<uint32_t>(d.colorData.size()));
  o.insert(o.end(), d.colorData.begin(), d.colorData.end());
  Be32(o, 4);  // image resources, skipped
  o.insert(o.end(), {'j', 'u', 'n', 'k'});
  Be32(o, static_cast<uint32_t>(d.layerSection.size()));
  o.insert(o.end(), d.layerSection.begin(), d.layerSection.end());
  Be16(o, d.compression);
  o.insert(o.end(), d.data.begin(), d.data.end());
  return o;
}

std::vector<uint8_t> Read(const Doc& d, PsdReader** keep = nullptr) {
  static int n = 0;
  const std::string path = test::TestDir("psd") + "/d" + std::to_string(n++) + ".psd";
  test::WriteAll(path, Build(d));
  auto* r = new PsdReader(test::W(path));
  std::vector<uint8_t> rgb;
  if (r->IsComplete()) rgb.assign(r->Rgb(), r->Rgb() + size_t{r->Width()} * r->Height() * 3);
  if (keep) *keep = r;
  else delete r;
  return rgb;
}

TEST(PsdReader, ColourModesConvertToRgb) {
  Doc rgba;  // four channels: the alpha plane is ignored
  rgba.channels = 4;
  rgba.data = {10, 20, 30, 40, 50, 60, 200, 201};
  EXPECT_EQ(Read(rgba), (std::vector<uint8_t>{10, 30, 50, 20, 40, 60}));

  Doc grey16;
  grey16.mode = 1;
  grey16.channels = 1;
  grey16.depth = 16;
  grey16.data = {0xAB, 0xCD, 0x12, 0x34};
  EXPECT_EQ(Read(grey16), (std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 0x12, 0x12, 0x12}));

  Doc duotone = grey16;
  duotone.mode = 8;
  EXPECT_EQ(Read(duotone), Read(grey16));

  Doc cmyk;
  cmyk.mode = 4;
  cmyk.channels = 4;
  cmyk.data = {255, 0, 255, 0, 255, 0, 255, 255};  // C, M, Y, K planes of two pixels
  EXPECT_EQ(Read(cmyk), (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));

  Doc indexed;
  indexed.mode = 2;
  indexed.channels = 1;
  indexed.colorData.assign(768, 0);
  indexed.colorData[5] = 11;
  indexed.colorData[256 + 5] = 22;
  indexed.colorData[512 + 5] = 33;
  indexed.data = {5, 0};
  EXPECT_EQ(Read(indexed), (std::vector<uint8_t>{11, 22, 33, 0, 0, 0}));
  indexed.colorData.clear();  // no colour table: the index as grey
  EXPECT_EQ(Read(indexed), (std::vector<uint8_t>{5, 5, 5, 0, 0, 0}));

  Doc bitmap;  // 10 pixels wide: two bytes a row, exactly ten pixels out
  bitmap.mode = 0;
  bitmap.channels = 1;
  bitmap.depth = 1;
  bitmap.width = 10;
  bitmap.data = {0b10000000, 0b01000000};
  const std::vector<uint8_t> bits = Read(bitmap);
  ASSERT_EQ(bits.size(), 30u);
  EXPECT_EQ(bits[0], 0);      // set bit: black
  EXPECT_EQ(bits[3], 255);    // clear bit: white
  EXPECT_EQ(bits[27], 0);     // the tenth pixel: second byte, second bit
  EXPECT_EQ(bits[24], 255);

  Doc lab;  // L 255 (100), a and b neutral: white
  lab.mode = 9;
  lab.data = {255, 0, 128, 128, 128, 128};
  const std::vector<uint8_t> white = Read(lab);
  ASSERT_EQ(white.size(), 6u);
  EXPECT_GE(white[0], 253);
  EXPECT_GE(white[2], 253);
  EXPECT_EQ(white[3], 0);  // L 0: black
}

TEST(PsdReader, RunLengthRowsUnpackAndStopAtTheBuffer) {
  Doc d;
  d.mode = 1;
  d.channels = 1;
  d.width = 5;
  d.height = 2;
  d.compression = 1;
  // Row 0: 0xFF 0x20 gives two bytes 0x20, then 0x02 copies three bytes.
  // Row 1: 0x80 repeats 129 times: more than the buffer holds, so it stops.
  d.data = {0, 6, 0, 2, 0xFF, 0x20, 0x02, 1, 2, 3, 0x80, 9};
  EXPECT_EQ(Read(d), (std::vector<uint8_t>{0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 1, 1, 1, 2, 2, 2, 3, 3, 3,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Doc shortRaw;  // a cut image data section still converts, with zeros
  shortRaw.data = {7};
  EXPECT_EQ(Read(shortRaw), (std::vector<uint8_t>{7, 0, 0, 0, 0, 0}));
}

TEST(PsdReader, SizesCompressionAndMissingFiles) {
  Doc wide;
  wide.mode = 1;
  wide.channels = 1;
  wide.width = 29999;
  EXPECT_EQ(Read(wide).size(), 29999u * 3);
  wide.width = 30000;
  PsdReader* r = nullptr;
  EXPECT_TRUE(Read(wide, &r).empty());
  EXPECT_EQ(r->Width(), 0u);
  EXPECT_EQ(r->ErrorCode(), -4);
  delete r;
  Doc huge;  // 29,999 x 29,999 x 24 channels of 16 bits: refused before allocating
  huge.channels = 24;
  huge.depth = 16;
  huge.width = huge.height = 29999;
  EXPECT_TRUE(Read(huge, &r).empty());
  EXPECT_FALSE(r->IsComplete());
  delete r;
  Doc packed;
  packed.compression = 2;
  EXPECT_TRUE(Read(packed, &r).empty());
  EXPECT_EQ(r->ErrorCode(), -5);
  delete r;
  Doc badColour;  // a colour mode data length beyond the file
  badColour.colorData.assign(10, 0);
  std::vector<uint8_t> bytes = Build(badColour);
  bytes[29] = 0x7F;
  const std::string path = test::TestDir("psdbad") + "/x.psd";
  test::WriteAll(path, bytes);
  PsdReader bad(test::W(path));
  EXPECT_FALSE(bad.IsComplete());
  EXPECT_THROW(PsdReader(test::W(path + ".missing")), PsdOpenError);
  // Repairs: an unknown mode reads as RGB, a bad channel count as the mode's.
  Doc odd;
  odd.mode = 5;
  odd.channels = 0;
  odd.depth = 3;
  odd.data = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Read(odd, &r), (std::vector<uint8_t>{1, 3, 5, 2, 4, 6}));
  EXPECT_EQ(r->Channels(), 3u);
  EXPECT_EQ(r->Depth(), 8u);
  EXPECT_EQ(r->Sample(1, 0, 2), 6);
  EXPECT_EQ(r->Sample(2, 0, 0), 0);
  EXPECT_EQ(r->Sample(0, 0, 7), 0);
  delete r;
}

TEST(PsdReader, APictureItsFileCannotFillIsRefusedButACutOneConverts) {
  // 64 bytes declaring 4729 x 4729 Lab: refused before any pixel is made.
  PsdReader tiny(test::W(test::Corpus("psd_lab_4729.psd")));
  EXPECT_FALSE(tiny.IsComplete());
  EXPECT_EQ(tiny.ErrorCode(), -4);
  EXPECT_EQ(tiny.Width(), 0u);
  // 1000 x 1000 grey with a tenth of its raw data: cut, yet within what the
  // file could hold packed, so it converts with zeros after the cut.
  Doc cut;
  cut.mode = 1;
  cut.channels = 1;
  cut.width = cut.height = 1000;
  cut.data.assign(100000, 9);
  const std::vector<uint8_t> rgb = Read(cut);
  ASSERT_EQ(rgb.size(), 3000000u);
  EXPECT_EQ(rgb[3 * 99999], 9);
  EXPECT_EQ(rgb[3 * 100000], 0);
}

TEST(PsdReader, LayerRecordsAreWalkedAndOneLayerCanBeRead) {
  Doc d;
  std::vector<uint8_t> info;
  Be16(info, 1);  // one layer
  Be32(info, 0); Be32(info, 0); Be32(info, 1); Be32(info, 2);  // bounds 1 x 2
  Be16(info, 3);
  for (int c = 0; c < 3; ++c) { Be16(info, static_cast<uint32_t>(c)); Be32(info, 4); }
  info.insert(info.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 0, 0});
  Be32(info, 0);  // no extra data
  for (int c = 0; c < 3; ++c) { Be16(info, 0); info.push_back(static_cast<uint8_t>(10 * c + 1)); info.push_back(static_cast<uint8_t>(10 * c + 2)); }
  std::vector<uint8_t> section;
  Be32(section, static_cast<uint32_t>(info.size()));
  section.insert(section.end(), info.begin(), info.end());
  d.layerSection = section;
  d.data = {1, 2, 3, 4, 5, 6};
  PsdReader* r = nullptr;
  EXPECT_EQ(Read(d, &r), (std::vector<uint8_t>{1, 3, 5, 2, 4, 6}));
  ASSERT_EQ(r->Layers().size(), 1u);
  EXPECT_EQ(r->Layers()[0].right, 2);
  ASSERT_TRUE(r->ReadLayer(0));
  EXPECT_EQ(std::vector<uint8_t>(r->Rgb(), r->Rgb() + 6), (std::vector<uint8_t>{1, 11, 21, 2, 12, 22}));
  delete r;
}

}  // namespace
}  // namespace picture
