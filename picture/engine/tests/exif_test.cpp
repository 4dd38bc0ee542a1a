// JPEG segments and EXIF blocks, on small hand-built files.
#include "picture/engine/exif.h"
#include "picture/engine/exif_listing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "picture/tests/test_support.h"

namespace picture {
namespace {

using Bytes = std::vector<uint8_t>;
using test::TestDir;
using test::W;

// Appends bytes in order; the helpers below build every hand-made file from it.
void Add(Bytes& o, const Bytes& b) { o.insert(o.end(), b.begin(), b.end()); }
// Writes the low 16 bits most significant byte first, the order used by the 'MM' blocks and JPEG
// lengths: 0x012C gives 0x01, 0x2C.
void Be16(Bytes& o, uint32_t v) { Add(o, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
// High half first, so 70000 (0x00011170) becomes 00 01 11 70.
void Be32(Bytes& o, uint32_t v) { Be16(o, v >> 16); Be16(o, v & 0xFFFF); }
void Text(Bytes& o, const std::string& s) { o.insert(o.end(), s.begin(), s.end()); }

// Wraps a payload as a JPEG marker segment whose 16-bit length counts its own two bytes but not
// the marker: a 65-byte payload gets length 67.
Bytes Segment(uint8_t marker, const Bytes& payload) {
  Bytes o{0xFF, marker};
  Be16(o, static_cast<uint32_t>(payload.size() + 2));
  Add(o, payload);
  return o;
}

// A big-endian EXIF block: Orientation 6, X/Y resolution 300/1, unit 3, and
// an Exif sub-directory holding its own X resolution entry.
Bytes ExifBlock(uint16_t orientation = 6) {
  // TIFF header: 'MM' byte order, 42, then the first directory at offset 8; all offsets inside the
  // block count from the 'M', not from the Exif prefix.
  Bytes t = {'M', 'M', 0, 42};
  Be32(t, 8);
  Be16(t, 5);
  // Each entry is 12 bytes: tag, type, count, then a 4-byte value field; a SHORT sits in its first
  // two bytes with zero padding, while a RATIONAL or LONG field holds an offset or value.
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value, bool shortValue) {
    Be16(t, tag);
    Be16(t, type);
    Be32(t, count);
    if (shortValue) {
      Be16(t, value);
      Be16(t, 0);
    } else {
      Be32(t, value);
    }
  };
  // 8 header bytes, 2 for the count, 5 entries of 12 and the 4-byte next offset give 74, so the
  // two rationals sit at 74 and 82 and the sub-directory at 90.
  const uint32_t data = 8 + 2 + 5 * 12 + 4;  // after the directory and its next offset
  entry(274, 3, 1, orientation, true);
  entry(282, 5, 1, data, false);
  entry(283, 5, 1, data + 8, false);
  entry(296, 3, 1, 3, true);
  entry(0x8769, 4, 1, data + 16, false);
  // A next-directory offset of 0 ends the chain, so there is no second directory and no thumbnail.
  Be32(t, 0);
  Be32(t, 300), Be32(t, 1), Be32(t, 300), Be32(t, 1);
  Be16(t, 1);
  // The sub-directory carries orientation tag 274 with 6, so a patch that reached past the first
  // directory would change it.
  entry(274, 3, 1, 6, true);
  Be32(t, 0);
  // The six-byte "Exif\0\0" prefix shifts every TIFF offset by 6 when indexing the returned bytes.
  Bytes block = {'E', 'x', 'i', 'f', 0, 0};
  Add(block, t);
  return block;
}

const Bytes kApp0 = Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
const Bytes kXmp = Segment(0xE1, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0});
// 65 bytes: one precision/table byte plus 64 table values.
const Bytes kDqt = Segment(0xDB, Bytes(65, 1));
// Frame header: precision 8, height 0x001E = 30, width 0x0028 = 40, one component; the size reader
// must report 40 by 30.
const Bytes kSof = Segment(0xC2, {8, 0, 30, 0, 40, 1, 1, 0x11, 0});
// A scan header with length 2, two bytes of scan data, then the end-of-image marker; every built
// file ends this way.
const Bytes kScan = {0xFF, 0xDA, 0, 2, 0x12, 0x34, 0xFF, 0xD9};

// Start-of-image marker first, then the segments in the order given, then the scan.
Bytes Jpeg(const std::vector<Bytes>& segments) {
  Bytes o{0xFF, 0xD8};
  for (const auto& s : segments) Add(o, s);
  Add(o, kScan);
  return o;
}

// The XMP segment is also APP1 (0xE1), so the extractor has to check the payload prefix rather
// than stop at the first 0xE1.
TEST(Exif, ExtractSkipsOtherApp1Segments) {
  const Bytes block = ExifBlock();
  const Bytes jpeg = Jpeg({kApp0, kXmp, Segment(0xE1, block)});
  Bytes out;
  ASSERT_TRUE(ExtractExifApp1(jpeg.data(), jpeg.size(), out));
  EXPECT_EQ(out, block);
  const Bytes plain = Jpeg({kApp0, kDqt});
  EXPECT_FALSE(ExtractExifApp1(plain.data(), plain.size(), out));
  EXPECT_TRUE(out.empty());
  // Cut short inside the segment, or no JPEG at all.
  EXPECT_FALSE(ExtractExifApp1(jpeg.data(), kApp0.size() + kXmp.size() + 10, out));
  // No start-of-image marker, so the data is rejected before any segment is read.
  const Bytes png = {0x89, 'P', 'N', 'G', 0, 0};
  EXPECT_FALSE(ExtractExifApp1(png.data(), png.size(), out));

  const std::string dir = TestDir("exif-read");
  test::WriteAll(dir + "/a.jpg", jpeg);
  EXPECT_TRUE(ReadExifBlock(W(dir + "/a.jpg"), out));
  EXPECT_EQ(out, block);
}

TEST(Exif, InsertPlacesOrReplacesTheApp1) {
  const Bytes block = ExifBlock();
  const Bytes app1 = Segment(0xE1, block);
  const Bytes oldExif = Segment(0xE1, ExifBlock(3));
  struct Case {
    const char* name;
    Bytes before, after;
  };
  // The new APP1 goes after APP0, or straight after start-of-image without one; an APP1 right
  // there is replaced whatever it holds, while one behind another segment is left in place.
  const std::vector<Case> cases = {
      {"after APP0", Jpeg({kApp0, kDqt}), Jpeg({kApp0, app1, kDqt})},
      {"no APP0", Jpeg({kDqt}), Jpeg({app1, kDqt})},
      {"replaces Exif", Jpeg({kApp0, oldExif, kDqt}), Jpeg({kApp0, app1, kDqt})},
      {"replaces XMP", Jpeg({kApp0, kXmp, kDqt}), Jpeg({kApp0, app1, kDqt})},
      {"keeps a later APP1", Jpeg({kApp0, kDqt, kXmp}), Jpeg({kApp0, app1, kDqt, kXmp})},
  };
  const std::string dir = TestDir("exif-insert");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/a.jpg";
    test::WriteAll(path, c.before);
    ASSERT_TRUE(InsertApp1Segment(W(path), block));
    EXPECT_EQ(test::ReadAll(path), c.after);
  }

  // The largest block that a segment length can hold.
  const std::string path = dir + "/size.jpg";
  const Bytes plain = Jpeg({kApp0});
  test::WriteAll(path, plain);
  // 65534 bytes plus the two length bytes would need 65536, beyond a 16-bit length, so the call
  // fails and the file stays as it was.
  EXPECT_FALSE(InsertApp1Segment(W(path), Bytes(65534, 7)));
  EXPECT_EQ(test::ReadAll(path), plain);
  EXPECT_TRUE(InsertApp1Segment(W(path), Bytes(65533, 7)));
  // 65533 gives length 65535; the file grows by the block plus marker and length, four bytes.
  EXPECT_EQ(test::ReadAll(path).size(), plain.size() + 65533 + 4);
  EXPECT_FALSE(InsertApp1Segment(W(path), {}));
  test::WriteAll(path, {'G', 'I', 'F', '8'});
  EXPECT_FALSE(InsertApp1Segment(W(path), block));
}

TEST(Exif, PatchSetsOrientationAndResolutionInTheFirstDirectoryOnly) {
  Bytes block = ExifBlock();
  // Expected result: orientation 1 (built via ExifBlock(1)), both resolutions 72/1 and unit 2, all
  // in place with no size change.
  PatchExifTags(block, 72);
  Bytes expected = ExifBlock(1);
  // X and Y resolution 72/1, unit 2; the sub-directory's orientation stays 6.
  const size_t data = 6 + 8 + 2 + 5 * 12 + 4;
  // The rational's numerator is four big-endian bytes; 300 is 00 00 01 2C, so clearing byte 2 and
  // setting byte 3 to 72 gives 72/1.
  expected[data + 3] = 72, expected[data + 2] = 0;
  expected[data + 11] = 72, expected[data + 10] = 0;
  // Fourth entry (unit, tag 296): its SHORT value's low byte is at entry offset 9, so 3 becomes 2.
  expected[6 + 8 + 2 + 3 * 12 + 9] = 2;
  EXPECT_EQ(block, expected);
  EXPECT_EQ(ReadExifOrientation(block.data(), block.size()), 1);

  Bytes broken = ExifBlock();
  // Spoiling the byte-order mark makes the block unparseable; patching then must leave every byte
  // untouched.
  broken[6] = 'X';
  const Bytes before = broken;
  PatchExifTags(broken, 72);
  EXPECT_EQ(broken, before);
}

// A big-endian EXIF block whose Exif sub-directory holds ExifImageWidth 640
// and ExifImageHeight 480 (SHORTs) and an ExifVersion.
Bytes ExifBlockWithSize() {
  Bytes t = {'M', 'M', 0, 42};
  Be32(t, 8);
  Be16(t, 1);
  // One entry pointing at the sub-directory at 8 + 2 + 12 + 4 = 26.
  Be16(t, 0x8769), Be16(t, 4), Be32(t, 1), Be32(t, 8 + 2 + 12 + 4);
  Be32(t, 0);
  Be16(t, 3);
  Be16(t, 0xA002), Be16(t, 3), Be32(t, 1), Be16(t, 640), Be16(t, 0);
  Be16(t, 0xA003), Be16(t, 3), Be32(t, 1), Be16(t, 480), Be16(t, 0);
  // Type 7 with count 4 keeps the four version characters inline in the value field.
  Be16(t, 0x9000), Be16(t, 7), Be32(t, 4), Text(t, "0230");
  Be32(t, 0);
  Bytes block = {'E', 'x', 'i', 'f', 0, 0};
  Add(block, t);
  return block;
}

TEST(Exif, ImageSizeTagsTakeTheWrittenSize) {
  // A side a SHORT holds stays a SHORT; a larger one turns its entry into a
  // LONG; nothing else changes.
  Bytes block = ExifBlockWithSize();
  // 70000 exceeds 65535, so only the width entry must switch from SHORT to LONG; 300 still fits a
  // SHORT.
  PatchExifImageSize(block, 70000, 300);
  Bytes expected = ExifBlockWithSize();
  // First sub-directory entry: 6 prefix + 26 + 2 count bytes = 34.
  const size_t sub = 6 + 8 + 2 + 12 + 4 + 2;
  // Low byte of the type field: 3 (SHORT) becomes 4 (LONG).
  expected[sub + 3] = 4;  // LONG
  expected[sub + 8] = 0, expected[sub + 9] = 1, expected[sub + 10] = 0x11, expected[sub + 11] = 0x70;
  // 300 = 0x012C as a SHORT in the next entry's value field.
  expected[sub + 12 + 8] = 1, expected[sub + 12 + 9] = 0x2C;
  EXPECT_EQ(block, expected);

  // A block whose sub-directory has no size entries, or one that does not
  // parse, stays.
  for (Bytes other : {ExifBlock(), Bytes{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 99}}) {
    // The second block's first-directory offset is 99, past its end.
    const Bytes before = other;
    PatchExifImageSize(other, 100, 100);
    EXPECT_EQ(other, before);
  }
}

TEST(Exif, InjectAndOrientationReaders) {
  const std::string dir = TestDir("exif-inject");
  const std::string path = dir + "/a.jpg";
  test::WriteAll(path, Jpeg({kApp0, kSof}));
  // The injected block says orientation 8, yet the written file reads back 1: injection patches
  // the tags as PatchExifTags does.
  ASSERT_TRUE(InjectExif(W(path), ExifBlock(8), 96));
  Bytes jpeg = test::ReadAll(path);
  EXPECT_EQ(ReadExifOrientation(jpeg.data(), jpeg.size()), 1);
  EXPECT_FALSE(InjectExif(W(path), {}, 96));

  Bytes block = ExifBlock(8);
  EXPECT_EQ(ReadExifOrientation(block.data(), block.size(), 3), 8);
  EXPECT_EQ(ReadExifOrientation(block.data(), block.size()), 3);

  // Frame header before the scan, not after it.
  const JpegSize size = GetJpegImageSize(jpeg);
  EXPECT_EQ(size.width, 40u);
  EXPECT_EQ(size.height, 30u);
  // The frame header is inserted before the final two bytes, behind the scan data, where the size
  // reader no longer looks, so it reports width 0.
  Bytes late = Jpeg({kApp0});
  late.insert(late.end() - 2, kSof.begin(), kSof.end());
  EXPECT_EQ(GetJpegImageSize(late).width, 0u);
  // Patching kept the length, so the stored APP1 payload is as long as a fresh ExifBlock.
  EXPECT_EQ(FindJpegMarker(jpeg, 0xE1).size(), ExifBlock().size());
  EXPECT_TRUE(FindJpegMarker(jpeg, 0xFE).empty());

  struct Compose {
    int operation, orientation, expected;
  };
  // Read off these cases: orientation 0 composes like 1, while an unknown operation (9) or
  // orientation (9) leaves the orientation as it was.
  for (const Compose& c : {Compose{1, 1, 6}, Compose{2, 6, 3}, Compose{3, 5, 7}, Compose{4, 1, 8},
                           Compose{6, 7, 8}, Compose{7, 2, 3}, Compose{1, 0, 6}, Compose{9, 4, 4},
                           Compose{1, 9, 9}})
    EXPECT_EQ(ComposeExifOrientation(c.operation, c.orientation), c.expected) << c.operation << " " << c.orientation;
}

// A HEIC-like container: ftyp, meta (hdlr, iinf with one "Exif" infe,
// iloc), then mdat holding the Exif item (4-byte TIFF offset, then the TIFF data).
Bytes Heic(int ilocVersion, int method) {
  // The item holds a 4-byte offset of 0 to the TIFF header, then the block without its Exif
  // prefix.
  const Bytes block = ExifBlock();
  Bytes item;
  Be32(item, 0);
  item.insert(item.end(), block.begin() + 6, block.end());

  auto box = [](const std::string& type, const Bytes& payload) {
    Bytes o;
    Be32(o, static_cast<uint32_t>(payload.size() + 8));
    Text(o, type);
    Add(o, payload);
    return o;
  };
  // Version 2 item info: item ID 7, protection index 0, type "Exif", and an empty null-terminated
  // name.
  Bytes infe = {2, 0, 0, 0};
  Be16(infe, 7), Be16(infe, 0);
  Text(infe, "Exif");
  infe.push_back(0);
  Bytes iinf = {0, 0, 0, 0};
  Be16(iinf, 1);
  Add(iinf, box("infe", infe));

  Bytes ftyp = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0});
  auto build = [&](uint32_t offset) {
    // 0x44 makes offsets and lengths 4 bytes each; 0x00 gives no base offset and no index field.
    Bytes iloc = {static_cast<uint8_t>(ilocVersion), 0, 0, 0, 0x44, 0x00};
    Be16(iloc, 1);
    // Item ID 7, the same ID the item info entry gave the Exif item.
    Be16(iloc, 7);
    // Construction method: 0 reads from the file offset; the test expects method 1 to be refused.
    if (ilocVersion >= 1) Be16(iloc, static_cast<uint32_t>(method));
    Be16(iloc, 0);
    Be16(iloc, 1);
    Be32(iloc, offset);
    Be32(iloc, static_cast<uint32_t>(item.size()));
    Bytes meta = {0, 0, 0, 0};
    Add(meta, box("hdlr", Bytes(25, 0)));
    Add(meta, box("iinf", iinf));
    Add(meta, box("iloc", iloc));
    Bytes file = ftyp;
    Add(file, box("meta", meta));
    return file;
  };
  // The offset fields have fixed width, so the file built with 0 has the final size; adding mdat's
  // 8-byte header points exactly at the item.
  const uint32_t offset = static_cast<uint32_t>(build(0).size() + 8);
  Bytes file = build(offset);
  Add(file, box("mdat", item));
  return file;
}

TEST(Exif, HeicItemIsFoundThroughItsLocation) {
  const std::string dir = TestDir("exif-heic");
  Bytes out;
  test::WriteAll(dir + "/a.heic", Heic(0, 0));
  ASSERT_TRUE(ReadExifBlock(W(dir + "/a.heic"), out));
  EXPECT_EQ(out, ExifBlock());
  test::WriteAll(dir + "/b.heic", Heic(1, 0));
  EXPECT_TRUE(ExtractHeicExif(W(dir + "/b.heic"), out));
  test::WriteAll(dir + "/c.heic", Heic(1, 1));
  EXPECT_FALSE(ExtractHeicExif(W(dir + "/c.heic"), out));
  EXPECT_TRUE(out.empty());
  Bytes cut = Heic(0, 0);
  cut.resize(cut.size() - 20);
  test::WriteAll(dir + "/d.heic", cut);
  // Cutting 20 bytes leaves the item's extent running past the file's end.
  EXPECT_FALSE(ExtractHeicExif(W(dir + "/d.heic"), out));
}

TEST(Exif, ThumbnailAndFileTimes) {
  const std::string dir = TestDir("exif-thumb");
  // ImageMagick writes no EXIF thumbnail; one made by hand: IFD0 with no
  // entries, IFD1 pointing at a small JPEG inside the block.
  ASSERT_TRUE(test::Run({test::kConvert, "-size", "16x12", "xc:red", dir + "/t.jpg"}));
  const Bytes thumb = test::ReadAll(dir + "/t.jpg");
  // Little-endian header, IFD0 at 8 with no entries and next offset 14, where IFD1 begins.
  Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 14, 0, 0, 0};
  // IFD1 count, two entries and next offset: the thumbnail bytes start at 44.
  const uint32_t at = 14 + 2 + 2 * 12 + 4;
  // Two entries; the first is tag 0x0201 (bytes 01 02), LONG, count 1: where the JPEG starts.
  Bytes ifd1 = {2, 0, 1, 2, 4, 0, 1, 0, 0, 0};
  for (int i = 0; i < 4; ++i) ifd1.push_back(static_cast<uint8_t>(at >> (8 * i)));
  // Tag 0x0202, LONG, count 1: the JPEG's length in bytes.
  Add(ifd1, {2, 2, 4, 0, 1, 0, 0, 0});
  for (int i = 0; i < 4; ++i) ifd1.push_back(static_cast<uint8_t>(thumb.size() >> (8 * i)));
  Add(ifd1, {0, 0, 0, 0});
  Add(t, ifd1);
  Add(t, thumb);
  Bytes block = {'E', 'x', 'i', 'f', 0, 0};
  Add(block, t);
  const Bytes jpeg = Jpeg({kApp0, Segment(0xE1, block), kSof});
  ExifThumbnail result;
  ASSERT_TRUE(LoadExifThumbnail(jpeg, result));
  EXPECT_EQ(result.kind, 6);
  EXPECT_EQ(result.picture.GetWidth(), 16u);
  EXPECT_EQ(result.size.width, 16u);
  EXPECT_EQ(result.size.height, 12u);
  // ExifBlock ends after its first directory, so there is no thumbnail to load.
  EXPECT_FALSE(LoadExifThumbnail(Jpeg({kApp0, Segment(0xE1, ExifBlock())}), result));

  test::WriteAll(dir + "/src", {1});
  test::WriteAll(dir + "/dst", {2});
  // utimensat takes access then modification time, so the source's modification time is 2000000.
  const struct timespec times[2] = {{1000000, 0}, {2000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/src").c_str(), times, 0), 0);
  ASSERT_TRUE(CopyFileTimes(W(dir + "/src"), W(dir + "/dst")));
  struct stat st{};
  ASSERT_EQ(stat((dir + "/dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 2000000);
  EXPECT_FALSE(CopyFileTimes(W(dir + "/none"), W(dir + "/dst")));
}

TEST(Exif, ListingOfTheDirectories) {
  // First directory: Make, Orientation, an unknown tag, the Exif directory
  // pointer; Exif directory: exposure time 1/250, F-number 2.8, aperture
  // value 3 (F2.8), flash 1.
  Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto le16 = [&](uint32_t v) { Add(t, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  auto le32 = [&](uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    le16(tag), le16(type), le32(count), le32(value);
  };
  // After the first directory: 8 + 2 + 4 entries of 12 + 4 = 62.
  const uint32_t exifAt = 8 + 2 + 4 * 12 + 4;
  const uint32_t rationals = exifAt + 2 + 4 * 12 + 4;
  le16(4);
  // Four ASCII bytes fit in the value field: 'C', 'a', 'm' and a terminating 0.
  entry(0x010F, 2, 4, 'C' | 'a' << 8 | 'm' << 16);
  entry(0x0112, 3, 1, 6);
  entry(0x1234, 3, 1, 9);
  entry(0x8769, 4, 1, exifAt);
  le32(0);
  le16(4);
  entry(0x829A, 5, 1, rationals);
  entry(0x829D, 5, 1, rationals + 8);
  entry(0x9202, 5, 1, rationals + 16);
  entry(0x9209, 3, 1, 1);
  le32(0);
  // Exposure 1/250, F-number 28/10 = 2.8, aperture 3/1.
  le32(1), le32(250), le32(28), le32(10), le32(3), le32(1);
  Bytes block = {'E', 'x', 'i', 'f', 0, 0};
  Add(block, t);
  // The comment segment is read up to its null byte, giving "hi".
  const Bytes jpeg = Jpeg({kApp0, Segment(0xE1, block), Segment(0xFE, {'h', 'i', 0, 'x'})});

  EXPECT_EQ(DumpExifText(jpeg),
            "  Maker                   Cam\n"
            "  Orientation             right top\n"
            "  Exposure time           1/250 seconds\n"
            "  Fnumber                 2.8\n"
            "  Aperture                F2.8\n"
            "  Flash                   Flash fired\n");
  const auto rows = DumpExifInfo(jpeg, true);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[2].label, " **unknow 1234 ");
  EXPECT_EQ(ReadJpegComment(jpeg), "hi");

  // An entry pointing outside the block ends the listing.
  Bytes broken = block;
  // Low byte of Make's value offset (little-endian, entry plus 8): 240, past the 146-byte block.
  broken[6 + 8 + 2 + 8] = 0xF0;  // Make's value offset far outside
  // Count 40 is longer than the 4-byte field, so the value must be read at that offset.
  broken[6 + 8 + 2 + 4] = 40;    // and long enough not to sit in the entry
  const auto bad = DumpExifInfo(Jpeg({Segment(0xE1, broken)}));
  ASSERT_FALSE(bad.empty());
  EXPECT_EQ(bad.back().label, "***wrong data***");
}

}  // namespace
}  // namespace picture
