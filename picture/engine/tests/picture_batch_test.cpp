// The per-file picture step and the Preview on real files made by
// ImageMagick and cwebp, checked with identify.
#include "picture/engine/picture_batch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "picture/engine/exif.h"
#include "picture/engine/work_files.h"
#include "picture/tests/test_support.h"

namespace picture {
namespace {

using test::TestDir;
using test::W;

// Runs identify with the given format and returns what it printed. The Run result is not checked,
// so a failed run shows up as a mismatched string in the caller's EXPECT_EQ rather than as a
// failure here.
std::string Identify(const std::string& format, const std::string& path) {
  std::string out;
  test::Run({"/usr/bin/identify", "-format", format, path}, &out);
  return out;
}

// lstat does not follow links, and it needs no read permission on the file itself, so a file with
// mode 0 still counts as present.
bool Exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// A minimal EXIF block: Make "Cam", an orientation, and an Exif
// sub-directory giving the picture's size as 64 x 48.
std::vector<uint8_t> ExifBlock(uint16_t orientation) {
  // Six bytes of the APP1 "Exif" prefix, then a little-endian ("II", 42) TIFF header whose first
  // directory sits at offset 8. All offsets below count from the 'I', not from the 'E'.
  std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto le16 = [&](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  // Writes the low half first, so the whole block stays little-endian as its header declares.
  auto le32 = [&](uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
  // Three entries in the first directory: 2 bytes of count, 3 x 12 of entries, then 4 of
  // next-directory offset, 42 bytes in all.
  le16(3);
  // ASCII with count 4: "Cam" plus its terminator fits the 4-byte value field, so the text is
  // stored inline and needs no offset.
  le16(0x010F), le16(2), le32(4), le32('C' | 'a' << 8 | 'm' << 16);
  // A SHORT with count 1 sits in the low two bytes of the value field, which le32 fills from the
  // low end.
  le16(0x0112), le16(3), le32(1), le32(orientation);
  // Pointer to the Exif sub-directory: 8 + 2 + 3 * 12 + 4 = 50, the first byte after the first
  // directory's next-offset.
  le16(0x8769), le16(4), le32(1), le32(8 + 2 + 3 * 12 + 4);
  // Next-directory offset 0 ends the chain after the first directory.
  le32(0);
  le16(2);
  // PixelXDimension 64 and PixelYDimension 48, matching the 64 x 48 JPEG the block is inserted
  // into. This lets a test see whether the sizes are rewritten.
  le16(0xA002), le16(3), le32(1), le32(64);
  le16(0xA003), le16(3), le32(1), le32(48);
  le32(0);
  return b;
}

// A fresh fixture per test. Sizes default to 100 percent of both sides, so a converted file keeps
// its size until a test changes s.
struct Batch : ::testing::Test {
  std::string dir = TestDir("batch");
  app::SettingsOptions s;
  BatchOptions o;
  app::FileExistProtocol quiet{nullptr};  // nothing is expected to exist: no prompt

  // The overwriteOriginal text is a marker: setting destination to the same text selects writing
  // beside the source, as the first path row and the broken-source test do.
  Batch() {
    o.overwriteOriginal = L"Overwrite original files";
    o.destination = W(dir + "/out");
    std::filesystem::create_directories(dir + "/out");
    o.formatText = L"Use the original format";
    s.width = 100;
    s.height = 100;
    s.widthInPercent = 1;
    s.heightInPercent = 1;
  }
  // Runs convert with the given arguments and the new file as its last argument. A failure is only
  // an expectation, so the test goes on and fails later on the missing file.
  std::string Make(const std::string& name, const std::vector<std::string>& convertArgs) {
    const std::string path = dir + "/" + name;
    std::vector<std::string> argv = {test::kConvert};
    argv.insert(argv.end(), convertArgs.begin(), convertArgs.end());
    argv.push_back(path);
    EXPECT_TRUE(test::Run(argv)) << name;
    return path;
  }
};

// In the first row, upper case applies to the whole name, prefix included, giving NEW_PIC.JPG. The
// folder-structure row appends the source's full path under the destination.
TEST_F(Batch, OutputPathRows) {
  struct Row {
    const char* what;
    std::wstring destination;
    bool structure;
    std::wstring format;
    int prefix, suffix, nameCase;
    std::wstring source;
    std::wstring expected;
  };
  // Kept before the loop, since each row overwrites o.destination.
  const std::wstring out = o.destination;
  const std::wstring d = W(dir);
  const Row rows[] = {
      {"overwrite original, prefix, upper case: the file name only", L"Overwrite original files", false,
       L"JPG (*.jpg) JPEG Bitmap", 1, 0, 2, d + L"/Holiday/pic.png", d + L"/Holiday/NEW_PIC.JPG"},
      {"destination with its slash", out + L"/", false, L"PNG (*.png) Portable", 0, 1, 0, L"/x/a.jpg",
       out + L"/a_s.png"},
      {"lower case keeps the folder", out, false, L"BMP (*.bmp) Windows", 0, 0, 1, L"/x/MiXed.JPG",
       out + L"/mixed.bmp"},
      {"webp", out, false, L"WEBP (*.webp) WebP Image", 0, 0, 0, L"/x/a.jpg", out + L"/a.webp"},
      {"original format keeps the extension", out, false, L"Use the original format", 0, 0, 0, L"/x/a.tiff",
       out + L"/a.tiff"},
      {"archive falls back to the export extension", out, false, L"PST (*.pst)", 0, 0, 0, L"/x/mail.PST",
       out + L"/mail.txt"},
      {"folder structure", out, true, L"PNG (*.png)", 0, 0, 0, d + L"/in/deep/a.gif", out + d + L"/in/deep/a.png"},
  };
  // Every row sets every field, so no row inherits a value from the one before it. Only the prefix
  // and suffix flags vary; their texts stay fixed.
  for (const Row& r : rows) {
    o.destination = r.destination;
    o.useFolderStructure = r.structure;
    o.formatText = r.format;
    s.usePrefix = r.prefix;
    s.prefix = L"new_";
    s.useSuffix = r.suffix;
    s.suffix = L"_s";
    s.nameCase = r.nameCase;
    s.pst_format = 2;
    EXPECT_EQ(BuildOutputPath(r.source, o, s), r.expected) << r.what;
  }
  // The folder-structure row made this nested folder as a side effect of building its path.
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/out" + dir + "/in/deep"));
  // A file where a folder should be: the tree cannot be made.
  test::WriteAll(dir + "/plain", {1});
  EXPECT_FALSE(CreateDirectoryTree(W(dir + "/plain/sub")));
  // A tree that already exists counts as success.
  EXPECT_TRUE(CreateDirectoryTree(W(dir + "/out")));
}

TEST_F(Batch, OutputFormatRows) {
  struct Row {
    std::wstring format, source;
    int id;
  };
  // With "Use the original format" the id follows the source's extension. Here .psd and .ico both
  // give 3. Otherwise the format text decides, so the GIF text with a .jpg source gives 2.
  for (const Row& r : {Row{L"WEBP (*.webp) WebP Image", L"/a.jpg", 21}, Row{L"GIF (*.gif)", L"/a.jpg", 2},
                       Row{L"Use the original format", L"/a.tif", 6}, Row{L"Use the original format", L"/a.psd", 3},
                       Row{L"Use the original format", L"/a.ico", 3}, Row{L"PST (*.pst)", L"/a.png", 4}}) {
    o.formatText = r.format;
    EXPECT_EQ(GetOutputFormat(r.source, o), r.id) << r.format << " " << r.source;
  }
  EXPECT_EQ(GetExportExtension(1), L".html");
  EXPECT_EQ(GetExportExtension(7), L".pdf");
}

TEST_F(Batch, SizeArithmetic) {
  // Portrait 3000 x 4000 in an 800 x 600 box, aspect and switch sides: the
  // batch lets the height drive, the Preview turns the box.
  s.width = 800;
  s.height = 600;
  s.widthInPercent = s.heightInPercent = 0;
  o.aspect = true;
  o.switchSides = true;
  // The height drives: 600 / 4000 = 0.15, and 3000 x 0.15 = 450.
  BatchSize b = ComputeBatchSize(3000, 4000, o, s);
  EXPECT_EQ(b.width, 450);
  EXPECT_EQ(b.height, 600);
  // The Preview turns the box to 600 x 800. The scale is min(600 / 3000, 800 / 4000) = 0.2, giving
  // 600 x 800.
  b = ComputePreviewSize(3000, 4000, o, s);
  EXPECT_EQ(b.width, 600);
  EXPECT_EQ(b.height, 800);
  // Height priority, percentages, and sides that would fall below a pixel.
  o.switchSides = false;
  o.heightPriority = true;
  // With height priority the box width is not a bound: 600 / 1000 = 0.6, so the width is 2000 x
  // 0.6 = 1200, beyond 800.
  b = ComputeBatchSize(2000, 1000, o, s);
  EXPECT_EQ(b.width, 1200);
  EXPECT_EQ(b.height, 600);
  o.heightPriority = false;
  s.widthInPercent = s.heightInPercent = 1;
  s.width = s.height = 50;
  // Percentages: 50 percent of 2000 x 1000.
  b = ComputeBatchSize(2000, 1000, o, s);
  EXPECT_EQ(b.width, 1000);
  EXPECT_EQ(b.height, 500);
  s.width = s.height = 0;
  // Zero percent would give 0 x 0; each side is held at a minimum of 1.
  b = ComputeBatchSize(2000, 1000, o, s);
  EXPECT_EQ(b.width, 1);
  EXPECT_EQ(b.height, 1);
  s.widthInPercent = s.heightInPercent = 0;
  // A 0 x 0 pixel box also comes out as 1 x 1, whatever the source.
  b = ComputePreviewSize(3, 1000, o, s);
  EXPECT_EQ(b.width, 1);
  EXPECT_EQ(b.height, 1);
  // Smart crop covers the box.
  o.smartCrop = true;
  s.width = 100;
  s.height = 100;
  // Covering a 100 x 100 box takes max(100 / 400, 100 / 200) = 0.5, so the picture becomes 200 x
  // 100, and the box is still covered.
  b = ComputeBatchSize(400, 200, o, s);
  EXPECT_EQ(b.width, 200);
  EXPECT_EQ(b.height, 100);
}

TEST_F(Batch, ApplyImageSettingsCanvasAndSmartCrop) {
  // Canvas 1280 x 1024 around 2000 x 1000: fitted to 1280 x 640, then 192
  // rows above and below.
  s.canvasUse = 1;
  s.canvasWidth = 1280;
  s.canvasHeight = 1024;
  // The low byte is the red channel, as the rgbRed of 255 read from the pad shows.
  s.canvasColor = 0x0000FF;  // red
  CxImage picture = test::Pattern(2000, 1000);
  ApplyImageSettings(picture, o, s);
  ASSERT_EQ(picture.GetWidth(), 1280u);
  ASSERT_EQ(picture.GetHeight(), 1024u);
  EXPECT_EQ(picture.GetPixelColor(640, 10, false).rgbRed, 255);
  EXPECT_EQ(picture.GetPixelColor(640, 1024 - 192, false).rgbRed, 255);  // the top row of the pad
  // Row 824 lies inside the fitted picture, so it must differ from the pad.
  EXPECT_NE(picture.GetPixelColor(640, 1024 - 200, false), picture.GetPixelColor(640, 10, false));

  // An odd free space: 100 x 75 on 120 x 120 leaves 22 rows above, 23 below.
  s.canvasWidth = s.canvasHeight = 120;
  picture = test::Pattern(100, 75);
  ApplyImageSettings(picture, o, s);
  EXPECT_EQ(picture.GetWidth(), 120u);
  EXPECT_EQ(picture.GetHeight(), 120u);
  // y counts up from the bottom row, as the document test beside this one shows. So y 98–119 are
  // the 22 rows above and y 0–22 the 23 rows below.
  EXPECT_EQ(picture.GetPixelColor(60, 120 - 22, false).rgbRed, 255);
  EXPECT_NE(picture.GetPixelColor(60, 120 - 23, false).rgbRed, 255);
  EXPECT_EQ(picture.GetPixelColor(60, 22, false).rgbRed, 255);
  EXPECT_NE(picture.GetPixelColor(60, 23, false).rgbRed, 255);

  // Smart crop scales 400 x 200 to 200 x 100 and then crops it to the 100 x 100 box.
  s.canvasUse = 0;
  o.smartCrop = true;
  s.width = 100;
  s.height = 100;
  s.widthInPercent = s.heightInPercent = 0;
  picture = test::Pattern(400, 200);
  s.jpegQuality = 55;
  ApplyImageSettings(picture, o, s);
  EXPECT_EQ(picture.GetWidth(), 100u);
  EXPECT_EQ(picture.GetHeight(), 100u);
  EXPECT_EQ(picture.GetJpegQuality(), 55);
  // ApplyImageSettings copies the smart-crop flag from o into s, and the test relies on that.
  EXPECT_EQ(s.smartCrop, 1);
}

TEST_F(Batch, RealFilesKeepPagesFramesExifAndTimes) {
  const std::string jpg = Make("photo.jpg", {"-size", "64x48", "gradient:red-blue"});
  ASSERT_TRUE(InsertApp1Segment(W(jpg), ExifBlock(6)));
  const std::string tif = Make("two.tif", {"-size", "40x30", "xc:red", "-size", "40x30", "xc:blue"});
  const std::string gif = Make("anim.gif", {"-delay", "10", "-size", "20x20", "xc:red", "xc:lime", "xc:blue"});
  const std::string png = Make("flat.png", {"-size", "80x60", "gradient:white-black"});
  const std::string webp = dir + "/pic.webp";
  ASSERT_TRUE(test::Run({"cwebp", "-quiet", png, "-o", webp}));
  // The access time comes first and the modification time second. Each output must carry the
  // source's modification time.
  const struct timespec stamps[2] = {{1500000000, 0}, {1600000000, 0}};
  for (const std::string& f : {jpg, tif, gif, png, webp}) utimensat(AT_FDCWD, f.c_str(), stamps, 0);

  s.width = s.height = 50;
  struct Row {
    std::string source;
    std::wstring format;
    int autoRotate;
    std::string out, identify;
  };
  const Row rows[] = {
      // Written with orientation 1, so the pixels are turned either way.
      {jpg, L"Use the original format", 0, "photo.jpg", "JPEG 24x32 1\n"},
      {jpg, L"Use the original format", 1, "photo.jpg", "JPEG 24x32 1\n"},
      {tif, L"Use the original format", 0, "two.tif", "TIFF 20x15 2\nTIFF 20x15 2\n"},
      {gif, L"GIF (*.gif)", 0, "anim.gif", "GIF 10x10 3\nGIF 10x10 3\nGIF 10x10 3\n"},
      {png, L"JPG (*.jpg) JPEG", 0, "flat.jpg", "JPEG 40x30 1\n"},
      {webp, L"PNG (*.png)", 0, "pic.png", "PNG 40x30 1\n"},
      {png, L"WEBP (*.webp) WebP Image", 0, "flat.webp", "WEBP 40x30 1\n"},
  };
  for (const Row& r : rows) {
    o.formatText = r.format;
    s.autoRotate = static_cast<uint8_t>(r.autoRotate);
    const std::string out = dir + "/out/" + r.out;
    // Removed first so that an output from an earlier row cannot satisfy this one and the quiet
    // protocol is never asked.
    std::filesystem::remove(out);
    // false means success here; the broken-source test expects true.
    EXPECT_FALSE(ConvertOneItem(W(r.source), o, s, quiet)) << r.out;
    // identify prints one line per frame, so the number of lines and %n both show that the pages
    // and frames were kept. For example, two TIFF pages at 50 percent give two "TIFF 20x15 2"
    // lines.
    EXPECT_EQ(Identify("%m %wx%h %n\n", out), r.identify) << r.out << " autoRotate " << r.autoRotate;
    struct stat st{};
    ASSERT_EQ(stat(out.c_str(), &st), 0) << r.out;
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000) << r.out;
    // The block keeps Make, has its orientation reset to 1, and its 64 x 48 replaced by the turned
    // 24 x 32.
    if (r.source == jpg) {
      // The block states the size written, turned and resized.
      EXPECT_EQ(Identify("%[EXIF:Make] %[EXIF:Orientation] %[EXIF:PixelXDimension]x%[EXIF:PixelYDimension]", out),
                "Cam 1 24x32")
          << r.autoRotate;
    }
  }
  // No temporary file is left beside the outputs.
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/out"))
    EXPECT_EQ(entry.path().filename().string().find(".tamberlyn"), std::string::npos) << entry.path();
}

// An EXIF block with a long image description (about 3 KB unless said
// otherwise, as cameras' maker notes make them) and an orientation.
std::vector<uint8_t> LargeExifBlock(uint16_t orientation, uint32_t textLength = 3000) {
  // Two entries, so the description text starts at 8 + 2 + 2 * 12 + 4 = 38, right after the
  // directory. With 8,000 letters the block built here is 8,044 bytes.
  std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto le16 = [&](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto le32 = [&](uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
  le16(2);
  le16(0x010E), le16(2), le32(textLength), le32(8 + 2 + 2 * 12 + 4);
  le16(0x0112), le16(3), le32(1), le32(orientation);
  le32(0);
  // The count includes the terminator: textLength - 1 letters, then a NUL.
  for (uint32_t i = 0; i + 1 < textLength; ++i) b.push_back(static_cast<uint8_t>('a' + i % 26));
  b.push_back(0);
  return b;
}

TEST_F(Batch, TargetSizeHoldsTheWholeFileWithItsExifBlock) {
  // A fractal at quality 95 does not compress far by itself, so the 10 and 5 KB targets really
  // constrain the output.
  const std::string jpg = Make("big.jpg", {"-size", "400x300", "plasma:fractal", "-seed", "5", "-quality", "95"});
  ASSERT_TRUE(InsertApp1Segment(W(jpg), LargeExifBlock(1)));
  s.widthInPercent = s.heightInPercent = 1;
  s.width = s.height = 100;
  s.targetSizeMode = 1;
  o.formatText = L"Use the original format";
  for (int autoRotate : {0, 1}) {
    for (int kb : {10, 5}) {
      s.autoRotate = static_cast<uint8_t>(autoRotate);
      s.targetSizeKB = kb;
      const std::string out = dir + "/out/big.jpg";
      std::filesystem::remove(out);
      EXPECT_FALSE(ConvertOneItem(W(jpg), o, s, quiet));
      struct stat st{};
      ASSERT_EQ(stat(out.c_str(), &st), 0) << kb;
      EXPECT_LE(st.st_size, kb * 1024) << kb << " KB, autoRotate " << autoRotate;
      EXPECT_EQ(Identify("%[EXIF:Orientation]", out), "1") << kb;
    }
  }
  // An 8 KB block: a 12 KB target leaves the picture 4 KB; a 1 KB one is
  // passed by the block alone, so nothing is written and the log says why.
  ASSERT_TRUE(InsertApp1Segment(W(jpg), LargeExifBlock(1, 8000)));
  for (int autoRotate : {0, 1}) {
    for (int kb : {12, 1}) {
      s.autoRotate = static_cast<uint8_t>(autoRotate);
      s.targetSizeKB = kb;
      const std::string out = dir + "/out/big.jpg";
      std::filesystem::remove(out);
      // Only the 1 KB target fails the item, since the block alone exceeds 1,024 bytes.
      EXPECT_EQ(ConvertOneItem(W(jpg), o, s, quiet), kb == 1) << kb;
      struct stat st{};
      EXPECT_EQ(stat(out.c_str(), &st) == 0 && st.st_size <= kb * 1024, kb == 12) << kb << " KB, autoRotate " << autoRotate;
      if (kb == 1) {
        EXPECT_FALSE(Exists(out));
      }
    }
  }
  // The log is read whole, so the sentence can come from any of the autoRotate passes.
  std::ifstream log(RawLogPath());
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("/out/big.jpg': the target size of 1 KB cannot be met (EXIF block 80"), std::string::npos);
}

TEST_F(Batch, BrokenSourcesWriteNothingAndOverwriteOriginalKeepsThem) {
  const std::string jpg = Make("cut.jpg", {"-size", "64x48", "gradient:red-blue"});
  const std::string tif = Make("cut.tif", {"-size", "40x30", "xc:red", "-size", "40x30", "xc:blue"});
  const std::string png = Make("cut.png", {"-size", "40x30", "xc:red"});
  // Each source is cut to a third of its bytes, which leaves a valid header and a broken body.
  for (const std::string& f : {jpg, tif, png}) {
    auto bytes = test::ReadAll(f);
    bytes.resize(bytes.size() / 3);
    test::WriteAll(f, bytes);
  }
  // Selecting the overwrite-original marker as the destination makes every output path equal to
  // its source.
  o.destination = o.overwriteOriginal;
  o.formatText = L"Use the original format";
  for (const std::string& f : {jpg, tif, png}) {
    const auto before = test::ReadAll(f);
    int asked = 0;
    // The prompt is still asked once per file and answers Overwrite. Yet the source bytes must
    // survive, because a failed decode writes nothing.
    app::FileExistProtocol overwrite([&](const std::filesystem::path&) {
      ++asked;
      return app::FileExistAnswer::Overwrite;
    });
    EXPECT_TRUE(ConvertOneItem(W(f), o, s, overwrite)) << f;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(test::ReadAll(f), before) << f;
  }
  // Thousands of frames: refused before any is edited, nothing written.
  o.destination = W(dir + "/out");
  o.formatText = L"GIF (*.gif)";
  const std::string many = dir + "/many.gif";
  {
    // 1,200 frames of 2 x 2 are enough to exceed the frame limit while keeping the file small.
    std::vector<CxImage> frames(1200, test::PalettePattern(2, 2));
    std::vector<CxImage*> list;
    for (CxImage& f : frames) list.push_back(&f);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(CxImage::EncodeFrames(bytes, list.data(), static_cast<int>(list.size()), IMAGE_FORMAT_GIF));
    test::WriteAll(many, bytes);
  }
  // Only the first line is compared, since %n is repeated once for each frame.
  ASSERT_EQ(Identify("%n\n", many).substr(0, 5), "1200\n");
  EXPECT_TRUE(ConvertOneItem(W(many), o, s, quiet));
  EXPECT_FALSE(Exists(dir + "/out/many.gif"));
  o.formatText = L"Use the original format";

  // Elsewhere: no file at all, and the picture log says why.
  o.destination = W(dir + "/out");
  EXPECT_TRUE(ConvertOneItem(W(png), o, s, quiet));
  EXPECT_FALSE(Exists(dir + "/out/cut.png"));
  std::ifstream log(RawLogPath());
  std::stringstream text;
  text << log.rdbuf();
  // The log names the source and the reason the save was skipped.
  EXPECT_NE(text.str().find("ProcessOneFile '" + png + "': decode failed (ret=0 valid=0), skip save"),
            std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".tamberlyn"), std::string::npos) << entry.path();
}

TEST_F(Batch, ExistingOutputsFollowTheAnswers) {
  const std::string png = Make("a.png", {"-size", "20x20", "xc:red"});
  o.formatText = L"PNG (*.png)";
  const std::string out = dir + "/out/a.png";
  test::WriteAll(out, {'x'});
  // Mode 0 leaves the file's size readable through stat, which the size lambda uses, with -1
  // meaning absent.
  chmod(out.c_str(), 0);  // unreadable, yet it exists
  auto size = [&] {
    struct stat st{};
    return stat(out.c_str(), &st) == 0 ? st.st_size : -1;
  };
  using A = app::FileExistAnswer;
  struct Case {
    A answer;
    const char* renamedTo;  // nullptr: not renamed
  };
  // Each Case builds its own protocol, so a SkipAll or RenameAll answer does not carry into the
  // next case. RenameAll gets (2) because the Rename case already took (1).
  for (const Case c : {Case{A::Skip, nullptr}, Case{A::SkipAll, nullptr}, Case{A::Rename, "a_new(1).png"},
                       Case{A::RenameAll, "a_new(2).png"}}) {
    app::FileExistProtocol run([&](const std::filesystem::path&) { return c.answer; });
    EXPECT_FALSE(ConvertOneItem(W(png), o, s, run)) << static_cast<int>(c.answer);
    EXPECT_EQ(size(), 1) << static_cast<int>(c.answer);  // the existing output is untouched
    if (c.renamedTo) {
      EXPECT_EQ(Identify("%m", dir + "/out/" + c.renamedTo), "PNG") << static_cast<int>(c.answer);
    }
  }
  // The renames stop at two, so no third copy was made by any later step.
  EXPECT_FALSE(Exists(dir + "/out/a_new(3).png"));
  app::FileExistProtocol overwrite([](const std::filesystem::path&) { return A::Overwrite; });
  EXPECT_FALSE(ConvertOneItem(W(png), o, s, overwrite));
  EXPECT_EQ(Identify("%m", out), "PNG");

  // A name longer than the file system takes fails the item cleanly.
  app::SettingsOptions longName = s;
  longName.usePrefix = 1;
  // 260 characters exceed the usual 255-byte limit for a single name on Linux file systems, so
  // opening the output fails and the item returns true.
  longName.prefix = std::wstring(260, L'p');
  EXPECT_TRUE(ConvertOneItem(W(png), o, longName, quiet));
}

TEST_F(Batch, ParallelItemsEachActOnTheirOwnAnswer) {
  // Two items at once whose outputs exist; the prompt answers Skip for one
  // and Overwrite for the other, and lingers so the items overlap.
  const std::string a = Make("a.png", {"-size", "20x20", "xc:red"});
  const std::string b = Make("b.png", {"-size", "20x20", "xc:blue"});
  o.formatText = L"PNG (*.png)";
  for (const char* name : {"a.png", "b.png"}) test::WriteAll(dir + "/out/" + name, {'x'});
  // Atomic because both items' threads call the prompt.
  std::atomic<int> prompts{0};
  app::FileExistProtocol run([&](const std::filesystem::path& existing) {
    ++prompts;
    // Holding the prompt open keeps the first item waiting while the second one reaches its own
    // prompt, so the two overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return existing.filename() == "a.png" ? app::FileExistAnswer::Skip : app::FileExistAnswer::Overwrite;
  });
  for (int round = 0; round < 3; ++round) {
    // b.png was replaced by a real PNG in the previous round and must exist as a stub again. a.png
    // stays a stub because it is only ever skipped.
    test::WriteAll(dir + "/out/b.png", {'x'});
    // Each thread gets its own copy of the settings; o and the protocol are shared.
    app::SettingsOptions sa = s, sb = s;
    std::thread first([&] { EXPECT_FALSE(ConvertOneItem(W(a), o, sa, run)); });
    std::thread second([&] { EXPECT_FALSE(ConvertOneItem(W(b), o, sb, run)); });
    first.join();
    second.join();
    EXPECT_EQ(test::ReadAll(dir + "/out/a.png").size(), 1u) << round;  // skipped, as it was told
    EXPECT_EQ(Identify("%m", dir + "/out/b.png"), "PNG") << round;    // overwritten, as it was told
  }
  // Two prompts per round over three rounds: a single answer is never remembered for the other
  // item.
  EXPECT_EQ(prompts, 6);

  // An "all" answer from the first prompt answers the other item too.
  for (const char* name : {"a.png", "b.png"}) test::WriteAll(dir + "/out/" + name, {'x'});
  prompts = 0;
  app::FileExistProtocol renameAll([&](const std::filesystem::path&) {
    ++prompts;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return app::FileExistAnswer::RenameAll;
  });
  app::SettingsOptions sa = s, sb = s;
  std::thread first([&] { EXPECT_FALSE(ConvertOneItem(W(a), o, sa, renameAll)); });
  std::thread second([&] { EXPECT_FALSE(ConvertOneItem(W(b), o, sb, renameAll)); });
  first.join();
  second.join();
  // Only one prompt: the second item took the remembered RenameAll. Each name counts its own
  // renames, so both end in (1).
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(Identify("%m", dir + "/out/a_new(1).png"), "PNG");
  EXPECT_EQ(Identify("%m", dir + "/out/b_new(1).png"), "PNG");
}

TEST_F(Batch, PreviewRendersTheOutputAndLeavesNoTemporaryFile) {
  const std::string png = Make("p.png", {"-size", "300x400", "gradient:red-blue"});
  BatchOptions page = o;
  page.width = 800;
  page.height = 600;
  page.widthUnit = page.heightUnit = 1;
  page.switchSides = true;
  page.formatText = L"JPG (*.jpg) JPEG";
  // Unit 1 stores the page's sizes as pixels, which clears widthInPercent.
  StoreSizeSettings(page, s);
  EXPECT_EQ(s.widthInPercent, 0);
  CxImage shown;
  ASSERT_TRUE(RenderPreview(W(png), page, s, shown));
  // A 300 x 400 portrait in the turned 600 x 800 box scales by min(600 / 300, 800 / 400) = 2, so
  // the Preview enlarges it.
  EXPECT_EQ(shown.GetWidth(), 600u);
  EXPECT_EQ(shown.GetHeight(), 800u);

  const std::string broken = dir + "/broken.png";
  // Only the PNG signature and two bytes, so the decode fails.
  test::WriteAll(broken, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
  EXPECT_FALSE(RenderPreview(W(broken), page, s, shown));
  // A failed render leaves the earlier picture in shown untouched.
  EXPECT_EQ(shown.GetWidth(), 600u);
  // No file whose name begins with Preview may remain in the engine's temporary folder after
  // either render.
  for (const auto& entry : std::filesystem::directory_iterator(EngineTempFolder()))
    EXPECT_EQ(entry.path().filename().string().rfind("Preview", 0), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace picture
