// The extended picture: its file name and EXIF orientation, the load
// fallback, and camera RAW through LibRaw (DNG files written here with libtiff).
#include <gtest/gtest.h>

#include <cstring>

#include <libraw/libraw.h>
#include <tiffio.h>

#include "picture/camera_raw.h"
#include "picture/tests/dng_fixture.h"
#include "picture/tests/test_support.h"
#include "platform/known_folders.h"

namespace picture {
namespace {

// A JPEG whose APP1 EXIF block has the orientation tag (or none when 0).
std::vector<uint8_t> JpegWithOrientation(int orientation) {
  // The picture is encoded once as a plain JPEG; with no orientation those bytes are returned as
  // they are, otherwise a new start marker and an APP1 segment holding the block below are put in
  // front of them.
  CxImage img = test::Pattern(16, 8);
  std::vector<uint8_t> jpeg;
  img.Encode(jpeg, IMAGE_FORMAT_JPG);
  if (!orientation) return jpeg;
  std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                               0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
  // A JPEG segment length counts its own two bytes, so it is the block size plus 2, here 34; only
  // the low length byte is set, the high one is 0.
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1, 0, static_cast<uint8_t>(exif.size() + 2)};
  out.insert(out.end(), exif.begin(), exif.end());
  // Starting two bytes in drops the encoder's own start-of-image marker, so the file holds just
  // the one written above.
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// One picture is loaded again and again: an explicit JPEG load sets the orientation from the EXIF
// block, or 0 when the file has none, while a load by detection (type 0) and a PNG load leave
// whatever value is already there.
TEST(ExtendedPicture, OrientationFollowsOnlyExplicitJpegDecodes) {
  const std::string dir = test::TestDir("orientation");
  test::WriteAll(dir + "/six.jpg", JpegWithOrientation(6));
  test::WriteAll(dir + "/none.jpg", JpegWithOrientation(0));
  CxImage png = test::Pattern(4, 4);
  ASSERT_TRUE(png.Save(test::W(dir + "/a.png"), IMAGE_FORMAT_PNG));

  CxImage img;
  EXPECT_EQ(img.nExifOrientation, 1);
  ASSERT_TRUE(img.Load(test::W(dir + "/a.png"), IMAGE_FORMAT_PNG));
  EXPECT_EQ(img.nExifOrientation, 1);
  ASSERT_TRUE(img.Load(test::W(dir + "/six.jpg"), IMAGE_FORMAT_JPG));
  EXPECT_EQ(img.nExifOrientation, 6);
  img.nExifOrientation = 4;
  ASSERT_TRUE(img.Load(test::W(dir + "/six.jpg"), 0));  // found by detection: kept
  EXPECT_EQ(img.nExifOrientation, 4);
  ASSERT_TRUE(img.Load(test::W(dir + "/none.jpg"), IMAGE_FORMAT_JPG));
  EXPECT_EQ(img.nExifOrientation, 0);
  ASSERT_TRUE(img.Load(test::W(dir + "/a.png"), IMAGE_FORMAT_PNG));
  EXPECT_EQ(img.nExifOrientation, 0);  // other formats leave it

  img.nExifOrientation = 8;
  CxImage copy;
  // Copy carries the orientation across but not the file name, which stays with the picture that
  // was loaded.
  copy.Copy(img);
  EXPECT_EQ(copy.nExifOrientation, 8);
  EXPECT_STREQ(copy.szFileName, L"");
  EXPECT_EQ(std::wstring(img.szFileName), test::W(dir + "/a.png"));
  // Transfer leaves the target's own two members alone.
  CxImage target;
  target.nExifOrientation = 3;
  // After Transfer the target holds pixels, as IsValid shows, yet keeps its own orientation of 3
  // rather than the copy's 8.
  target.Transfer(copy);
  EXPECT_EQ(target.nExifOrientation, 3);
  EXPECT_TRUE(target.IsValid());
}

// Each file holds PNG bytes under another extension; loading it with the PSD, AVIF or RAW type
// still gives the exact pixels, so a typed load that fails goes on to detection.
TEST(ExtendedPicture, LoadFallsBackToDetectionAndKeepsLongNamesOut) {
  const std::string dir = test::TestDir("fallback");
  CxImage png = test::Pattern(6, 5);
  for (const char* name : {"x.psd", "x.avif", "x.nef"}) ASSERT_TRUE(png.Save(test::W(dir + "/" + name), IMAGE_FORMAT_PNG));
  for (auto [name, type] : {std::pair{"x.psd", IMAGE_FORMAT_PSD}, std::pair{"x.avif", IMAGE_FORMAT_AVIF},
                            std::pair{"x.nef", IMAGE_FORMAT_RAW}}) {
    CxImage img;
    ASSERT_TRUE(img.Load(test::W(dir + "/" + name), static_cast<uint32_t>(type))) << name << img.GetLastError();
    EXPECT_EQ(test::MaxDiff(img, png), 0) << name;
  }
  CxImage missing;
  EXPECT_FALSE(missing.Load(test::W(dir + "/nope.png"), IMAGE_FORMAT_PNG));
  EXPECT_FALSE(missing.IsValid());
  // The name part is 240 'a's plus '.png', 244 characters; it is checked only where the file
  // system accepted the save.
  const std::string longName = dir + "/" + std::string(300, 'a') .substr(0, 240) + ".png";
  if (png.Save(test::W(longName), IMAGE_FORMAT_PNG)) {
    CxImage img;
    EXPECT_TRUE(img.Load(test::W(longName), IMAGE_FORMAT_PNG));
    EXPECT_STREQ(img.szFileName, L"");  // longer than the member: not stored, never cut
  }
  CxImage none;
  // The cast picks the file-handler overload of Decode.
  EXPECT_FALSE(none.Decode(static_cast<CxFile*>(nullptr), IMAGE_FORMAT_PNG));
  EXPECT_STREQ(none.GetLastError(), "null file handler");
  std::vector<uint8_t> bytes;
  png.Encode(bytes, IMAGE_FORMAT_PNG);
  // Valid PNG bytes given type 16 are refused with the unknown-format text.
  EXPECT_FALSE(none.Decode(bytes.data(), bytes.size(), 16));
  EXPECT_STREQ(none.GetLastError(), "Decode: Unknown or wrong format");
}

// Builds a processed image in one calloc block, header and samples together, with data bytes
// counting 0, 1, 2 and so on modulo 256, so every output byte can be predicted; e.g. 4 x 2 x 3
// colours x 1 byte gives 24 bytes. The caller frees it with std::free.
libraw_processed_image_t* MakeImage(uint16_t w, uint16_t h, uint16_t colors, uint16_t bits) {
  const unsigned size = static_cast<unsigned>(w) * h * colors * (bits / 8);
  auto* img = static_cast<libraw_processed_image_t*>(std::calloc(1, sizeof(libraw_processed_image_t) + size));
  img->type = LIBRAW_IMAGE_BITMAP;
  img->width = w;
  img->height = h;
  img->colors = colors;
  img->bits = bits;
  img->data_size = size;
  for (unsigned i = 0; i < size; ++i) img->data[i] = static_cast<uint8_t>(i);
  return img;
}

TEST(WritePpm, WritesTheHeaderAndSamplesMostSignificantByteFirst) {
  const std::string dir = test::TestDir("ppm");
  libraw_processed_image_t* rgb = MakeImage(4, 2, 3, 8);
  WritePpm(rgb, test::W(dir + "/a.ppm"));
  std::vector<uint8_t> bytes = test::ReadAll(dir + "/a.ppm");
  const std::string header = "P6\n4 2\n255\n";
  ASSERT_EQ(bytes.size(), header.size() + 24);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(header.size())), header);
  // With 24 data bytes counting from 0, the last sample written is 23.
  EXPECT_EQ(bytes.back(), 23);
  std::free(rgb);

  libraw_processed_image_t* grey = MakeImage(2, 1, 1, 16);  // samples 0x0100 and 0x0302 little-endian
  WritePpm(grey, test::W(dir + "/b.pgm"));
  bytes = test::ReadAll(dir + "/b.pgm");
  const std::string greyHeader = "P5\n2 1\n65535\n";
  ASSERT_EQ(bytes.size(), greyHeader.size() + 4);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(greyHeader.size())), greyHeader);
  // Data bytes 0, 1, 2, 3 read as little-endian samples 0x0100 and 0x0302; written most
  // significant byte first they become 1, 0, 3, 2.
  EXPECT_EQ((std::vector<uint8_t>(bytes.end() - 4, bytes.end())), (std::vector<uint8_t>{1, 0, 3, 2}));
  std::free(grey);

  // Two colours a pixel, a JPEG image type and a null image each leave no file at all.
  libraw_processed_image_t* two = MakeImage(2, 2, 2, 8);
  WritePpm(two, test::W(dir + "/c.ppm"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/c.ppm"));
  two->colors = 3;
  two->type = LIBRAW_IMAGE_JPEG;
  WritePpm(two, test::W(dir + "/d.ppm"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/d.ppm"));
  WritePpm(nullptr, test::W(dir + "/e.ppm"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/e.ppm"));
  std::free(two);
}

TEST(CameraRaw, DngDevelopsToA24BitPictureByTypeOrByDetection) {
  const std::string dir = test::TestDir("raw");
  test::WriteDng(dir + "/a.dng", false);
  CxImage img;
  ASSERT_TRUE(img.Load(test::W(dir + "/a.dng"), IMAGE_FORMAT_RAW)) << img.GetLastError();
  EXPECT_EQ(img.GetBpp(), 24u);
  EXPECT_GE(img.GetWidth(), 60u);
  EXPECT_GE(img.GetHeight(), 44u);
  EXPECT_EQ(std::wstring(img.szFileName), test::W(dir + "/a.dng"));  // not the temporary file's name
  CxImage detected;
  ASSERT_TRUE(detected.Load(test::W(dir + "/a.dng"), 0)) << detected.GetLastError();
  EXPECT_EQ(test::MaxDiff(img, detected), 0);
  // The temporary developed file is gone.
  const std::string temp = platform::PrivateTempFolder();
  ASSERT_FALSE(temp.empty());
  for (const auto& e : std::filesystem::directory_iterator(temp))
    EXPECT_NE(e.path().filename().string().rfind("IMGpp", 0), 0u) << e.path();
}

// A monochrome DNG and 5000 bytes of 0x5A under a .nef name both fail to load as RAW, the second
// with some error text.
TEST(CameraRaw, MonochromeAndNonRawFilesGiveNoPicture) {
  const std::string dir = test::TestDir("rawbad");
  test::WriteDng(dir + "/mono.dng", true);
  CxImage mono;
  EXPECT_FALSE(mono.Load(test::W(dir + "/mono.dng"), IMAGE_FORMAT_RAW));
  EXPECT_FALSE(mono.IsValid());
  test::WriteAll(dir + "/junk.nef", std::vector<uint8_t>(5000, 0x5A));
  CxImage junk;
  EXPECT_FALSE(junk.Load(test::W(dir + "/junk.nef"), IMAGE_FORMAT_RAW));
  EXPECT_NE(std::string(junk.GetLastError()), "");
}

}  // namespace
}  // namespace picture
