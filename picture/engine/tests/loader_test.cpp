// Loading through the external converters (Debian's programs, linked beside
// the test executable), the kit, icons and Photoshop documents.
#include "picture/engine/loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "picture/engine/exif.h"
#include "picture/engine/work_files.h"
#include "picture/tests/dng_fixture.h"
#include "picture/tests/test_support.h"
#include "platform/known_folders.h"

namespace picture {
namespace {


using test::TestDir;
using test::W;

// A 400 x 300 PNG and the same picture in the formats the converters read,
// made by Debian's encoders.
struct Sources {
  std::string dir, png, webp, avif, heic, jpg;
};

const Sources& MakeSources() {
  static const Sources s = [] {
    Sources r;
    r.dir = TestDir("loader");
    r.png = r.dir + "/src.png";
    r.webp = r.dir + "/src.webp";
    r.avif = r.dir + "/src.avif";
    r.heic = r.dir + "/src.heic";
    r.jpg = r.dir + "/src.jpg";
    EXPECT_TRUE(test::Run({test::kConvert, "-size", "400x300", "gradient:yellow-navy", r.png}));
    EXPECT_TRUE(test::Run({test::kConvert, r.png, r.jpg}));
    EXPECT_TRUE(test::Run({"cwebp", "-quiet", r.png, "-o", r.webp}));
    EXPECT_TRUE(test::Run({"avifenc", r.png, r.avif}));
    EXPECT_TRUE(test::Run({"heif-enc", r.png, "-o", r.heic}));
    return r;
  }();
  return s;
}

std::string LogText() {
  std::ifstream in(RawLogPath());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The log is shared by every test process beside the executable, so a test
// reads the last line about its own file, not whatever was written last.
std::string LastLogLineAbout(const std::string& path) {
  std::istringstream lines(LogText());
  std::string line, last;
  while (std::getline(lines, line))
    if (line.find(path) != std::string::npos) last = line;
  return last;
}

// A folder holding only the named converters, linked to Debian's programs.
std::string ConverterFolderWith(const std::string& name, const std::vector<std::pair<std::string, std::string>>& links) {
  const std::string dir = TestDir(name);
  for (const auto& [link, program] : links) std::filesystem::create_symlink("/usr/bin/" + program, dir + "/" + link);
  return dir;
}

class LoaderTest : public ::testing::Test {
 protected:
  void TearDown() override { SetConverterFolder(""); }
};

TEST_F(LoaderTest, ConvertersDecodeWebpAvifAndHeic) {
  const Sources& s = MakeSources();
  struct Case {
    std::string path;
    uint32_t width, height;
  };
  // The WebP preview is scaled to 200 pixels wide; AVIF has no preview size.
  for (const Case& c : {Case{s.webp, 200, 150}, Case{s.avif, 400, 300}, Case{s.jpg, 400, 300}}) {
    SCOPED_TRACE(c.path);
    CxImage picture;
    ASSERT_TRUE(LoadAnyImage(W(c.path), picture));
    EXPECT_EQ(picture.GetWidth(), c.width);
    EXPECT_EQ(picture.GetHeight(), c.height);
  }
  CxImage heicPreview;
  EXPECT_TRUE(LoadAnyImage(W(s.heic), heicPreview));

  // Full mode: the whole picture, close to the source.
  CxImage full, reference;
  std::string png;
  ASSERT_TRUE(DecodeWebpToPng(W(s.webp), png, false));
  ASSERT_TRUE(full.Load(W(png), IMAGE_FORMAT_PNG));
  std::filesystem::remove(png);
  ASSERT_TRUE(reference.Load(W(s.png), IMAGE_FORMAT_PNG));
  EXPECT_LT(test::MeanDiff(full, reference), 6.0);

  CxImage heic;
  std::vector<uint8_t> exif;
  ASSERT_TRUE(heif2image(W(s.heic), &heic, false, &exif));
  EXPECT_EQ(heic.GetWidth(), 400u);
  EXPECT_EQ(heic.GetHeight(), 300u);
  EXPECT_LT(test::MeanDiff(heic, reference), 6.0);
  EXPECT_NE(LastLogLineAbout(s.heic).find("heif2image '" + s.heic + "' thumb=0: result=1 valid=1"), std::string::npos)
      << LastLogLineAbout(s.heic);

  // Nothing is left behind in the engine's temporary folder.
  EXPECT_TRUE(std::filesystem::is_empty(EngineTempFolder()));
}

TEST_F(LoaderTest, HeicFallsBackToPngWhenTheJpegStepFails) {
  // The thumbnailer refuses the JPEG step's quality option, so the preview
  // comes from the second (PNG) attempt.
  const Sources& s = MakeSources();
  CxImage picture;
  ASSERT_TRUE(heif2image(W(s.heic), &picture, true));
  EXPECT_NE(LogText().find("heif2image: jpg attempt exists=0"), std::string::npos);
  EXPECT_TRUE(picture.IsValid());
}

TEST_F(LoaderTest, MissingConverterFailsOnlyItsFormat) {
  const Sources& s = MakeSources();
  SetConverterFolder(ConverterFolderWith("only-avif", {{"avifdec", "avifdec"}}));
  CxImage webp, heic, avif, jpg;
  EXPECT_FALSE(LoadAnyImage(W(s.webp), webp));
  EXPECT_NE(LogText().find("RunCommand: CreateProcess failed err=2 exe='"), std::string::npos);
  EXPECT_FALSE(heif2image(W(s.heic), &heic, false));
  EXPECT_NE(LastLogLineAbout(s.heic).find("thumb=0: result=0 valid=0"), std::string::npos)
      << LastLogLineAbout(s.heic);
  EXPECT_TRUE(LoadAnyImage(W(s.avif), avif));
  EXPECT_TRUE(LoadAnyImage(W(s.jpg), jpg));

  // Without cwebp the encoder still answers true and leaves the destination alone.
  const std::string dest = s.dir + "/dest.webp";
  test::WriteAll(dest, {1, 2, 3});
  EXPECT_TRUE(EncodeWebp(W(s.png), W(dest)));
  EXPECT_EQ(test::ReadAll(dest), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(std::filesystem::is_empty(EngineTempFolder()));
}

TEST_F(LoaderTest, EncodeWebpWritesTheDestination) {
  const Sources& s = MakeSources();
  const std::string dest = s.dir + "/encoded.webp";
  ASSERT_TRUE(EncodeWebp(W(s.png), W(dest)));
  std::string out;
  ASSERT_TRUE(test::Run({"identify", "-format", "%m %wx%h", dest}, &out));
  EXPECT_EQ(out, "WEBP 400x300");
  // A source that cannot be copied is the only failure.
  EXPECT_FALSE(EncodeWebp(W(s.dir + "/missing.png"), W(dest)));
}

TEST_F(LoaderTest, KitFormatsIconsAndDocuments) {
  const std::string dir = TestDir("loader-kit");
  CxImage picture;
  test::WriteAll(dir + "/a.xyz", {0xFF, 0xD8, 0xFF});
  EXPECT_FALSE(LoadAnyImage(W(dir + "/a.xyz"), picture));
  EXPECT_FALSE(LoadAnyImage(L"", picture));

  ASSERT_TRUE(test::Run({test::kConvert, "-size", "48x48", "xc:red", dir + "/a.ico"}));
  ASSERT_TRUE(LoadAnyImage(W(dir + "/a.ico"), picture));
  EXPECT_EQ(picture.GetWidth(), 512u);
  EXPECT_EQ(picture.GetHeight(), 512u);

  // A 3 x 2 document: its first row is the picture's top row.
  ASSERT_TRUE(test::Run({test::kConvert, "-size", "3x2", "xc:blue", "-fill", "red", "-draw", "point 0,0", "-draw",
                   "point 2,0", "-depth", "8", "-type", "TrueColor", dir + "/doc.psd"}));
  CxImage doc;
  ASSERT_TRUE(LoadAnyImage(W(dir + "/doc.psd"), doc));
  ASSERT_EQ(doc.GetWidth(), 3u);
  ASSERT_EQ(doc.GetHeight(), 2u);
  EXPECT_EQ(doc.GetPixelColor(0, 1, false), MakeRgb(255, 0, 0));
  EXPECT_EQ(doc.GetPixelColor(1, 1, false), MakeRgb(0, 0, 255));
  EXPECT_EQ(doc.GetPixelColor(0, 0, false), MakeRgb(0, 0, 255));
}

// An icon is shown by its widest picture, chosen by the sizes its entries
// declare: 60,000 entries pointing at one picture cost no decode each.
TEST_F(LoaderTest, AnIconIsShownByItsWidestEntryDecodedAlone) {
  auto png = [](uint32_t side, RGBQUAD colour) {
    CxImage img;
    img.Create(side, side, 24);
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t x = 0; x < side; ++x) img.SetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), colour);
    std::vector<uint8_t> out;
    EXPECT_TRUE(img.Encode(out, IMAGE_FORMAT_PNG));
    return out;
  };
  // `entries` directory entries, each naming one of the bodies.
  auto icon = [](const std::vector<std::vector<uint8_t>>& bodies, const std::vector<size_t>& entries) {
    std::vector<uint8_t> o = {0, 0, 1, 0, static_cast<uint8_t>(entries.size()), static_cast<uint8_t>(entries.size() >> 8)};
    std::vector<uint32_t> offsets;
    size_t at = 6 + 16 * entries.size();
    for (const auto& b : bodies) offsets.push_back(static_cast<uint32_t>(at)), at += b.size();
    auto le32 = [&](uint32_t v) {
      for (int shift : {0, 8, 16, 24}) o.push_back(static_cast<uint8_t>(v >> shift));
    };
    for (size_t e : entries) {
      o.insert(o.end(), {0, 0, 0, 0, 1, 0, 32, 0});
      le32(static_cast<uint32_t>(bodies[e].size()));
      le32(offsets[e]);
    }
    for (const auto& b : bodies) o.insert(o.end(), b.begin(), b.end());
    return o;
  };
  const std::vector<std::vector<uint8_t>> bodies = {png(16, MakeRgb(255, 0, 0)), png(48, MakeRgb(0, 0, 255)),
                                                    png(32, MakeRgb(0, 255, 0))};
  std::vector<size_t> many(60000, 0);
  many[40000] = 1;
  many[50000] = 2;
  const std::string dir = TestDir("loader-icons");
  for (const auto& entries : {std::vector<size_t>{0, 1, 2}, many}) {
    const std::vector<uint8_t> file = icon(bodies, entries);
    EXPECT_EQ(WidestIconEntry(file.data(), file.size()), entries.size() == 3 ? 1 : 40000);
    test::WriteAll(dir + "/i.ico", file);
    CxImage picture;
    ASSERT_TRUE(LoadAnyImage(W(dir + "/i.ico"), picture));
    EXPECT_EQ(picture.GetWidth(), 512u);
    EXPECT_EQ(picture.GetPixelColor(256, 256, false), MakeRgb(0, 0, 255));
  }
  EXPECT_EQ(WidestIconEntry(bodies[0].data(), bodies[0].size()), -1);
}

// A converter program decodes whatever size a few bytes declare: a file
// declaring more pixels than the limit is refused before it runs.
TEST_F(LoaderTest, AFileDeclaringMorePixelsThanTheLimitIsNotConverted) {
  const Sources& s = MakeSources();
  const uint64_t kept = GetMaxPicturePixels();
  struct Restore {
    uint64_t pixels;
    ~Restore() { SetMaxPicturePixels(pixels); }
  } restore{kept};
  SetMaxPicturePixels(400 * 300 - 1);
  const std::string refused = "more than the limit of 119999, not converted";
  for (const std::string& path : {s.webp, s.avif}) {
    std::string out;
    EXPECT_FALSE(path == s.webp ? DecodeWebpToPng(W(path), out, false) : DecodeAvifToPng(W(path), out)) << path;
    EXPECT_TRUE(out.empty());
    EXPECT_NE(LastLogLineAbout(path).find(refused), std::string::npos) << LastLogLineAbout(path);
  }
  EXPECT_NE(LastLogLineAbout(s.webp).find("declares 120000 pixels"), std::string::npos);
  CxImage heic;
  EXPECT_FALSE(heif2image(W(s.heic), &heic, false));
  EXPECT_NE(LastLogLineAbout(s.heic).find(refused), std::string::npos) << LastLogLineAbout(s.heic);
  // At the limit they convert.
  SetMaxPicturePixels(400 * 300);
  CxImage webp;
  EXPECT_TRUE(LoadAnyImage(W(s.webp), webp));

  // 30 bytes declaring a 16,384 x 16,384 canvas, above the default limit.
  SetMaxPicturePixels(kDefaultMaxPicturePixels);
  std::vector<uint8_t> header = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0,
                                 0, 0, 0, 0, 0xFF, 0x3F, 0, 0xFF, 0x3F, 0};
  const std::string big = TestDir("loader-declared") + "/big.webp";
  test::WriteAll(big, header);
  std::string out;
  EXPECT_FALSE(DecodeWebpToPng(W(big), out, true));
  EXPECT_NE(LastLogLineAbout(big).find("declares 268435456 pixels"), std::string::npos) << LastLogLineAbout(big);
}

TEST_F(LoaderTest, CameraRawDevelopsWhenThereIsNoPreview) {
  const std::string dir = TestDir("loader-raw");
  test::WriteDng(dir + "/a.dng", false);
  for (const bool preview : {true, false}) {
    CxImage picture;
    ASSERT_TRUE(raw2image(W(dir + "/a.dng"), &picture, preview));
    EXPECT_EQ(picture.GetBpp(), 24u);
    EXPECT_GT(picture.GetWidth(), 32u);
    EXPECT_NE(LastLogLineAbout(dir + "/a.dng").find("raw full '" + dir + "/a.dng': type=2 colors=3 bits=8 "),
              std::string::npos)
        << LastLogLineAbout(dir + "/a.dng");
  }
  CxImage any;
  EXPECT_TRUE(LoadAnyImage(W(dir + "/a.dng"), any));
  // No embedded JPEG preview, so no EXIF block either.
  std::vector<uint8_t> block;
  EXPECT_FALSE(ReadExifBlock(W(dir + "/a.dng"), block));

  test::WriteAll(dir + "/junk.nef", std::vector<uint8_t>(5000, 0x5A));
  CxImage junk;
  EXPECT_FALSE(raw2image(W(dir + "/junk.nef"), &junk, true));
  EXPECT_NE(LastLogLineAbout(dir + "/junk.nef").find("raw2image '" + dir + "/junk.nef' thumb=1: open_file failed rc="),
            std::string::npos)
      << LastLogLineAbout(dir + "/junk.nef");
  EXPECT_FALSE(raw2image(W(dir + "/a.dng"), nullptr, true));
  EXPECT_TRUE(std::filesystem::is_empty(EngineTempFolder()));
}

TEST_F(LoaderTest, TemporaryFilesLiveInAFolderOfThisProcessAlone) {
  const std::string folder = EngineTempFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.rfind(platform::PrivateTempFolder() + "/", 0), 0u);
  struct stat st{};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  const std::string a = MakeTempFile("wbp", ".webp"), b = MakeTempFile("wbp", ".webp");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(folder + "/wbp", 0), 0u);
  std::filesystem::remove(a);
  std::filesystem::remove(b);
}

}  // namespace
}  // namespace picture
