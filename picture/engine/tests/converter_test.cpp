// The command-line converter, run as the real executable in a folder of its
// own; results are checked with ImageMagick's identify.
#include "picture/engine/converter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "app/settings.h"
#include "picture/engine/exif.h"
#include "picture/engine/picture_limits.h"
#include "picture/tests/dng_fixture.h"
#include "picture/tests/jpeg_structure.h"
#include "picture/tests/test_support.h"
#include "platform/registry.h"

namespace picture {
namespace {

namespace fs = std::filesystem;
using test::TestDir;

std::string Executable() {
  const char* dir = std::getenv("TAMBERLYN_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/bin/tamberlyn";
}

// An EXIF block with a camera maker and an orientation.
std::vector<uint8_t> ExifBlock(uint16_t orientation) {
  std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto le16 = [&](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto le32 = [&](uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
  le16(2);
  le16(0x010F), le16(2), le32(4), le32('C' | 'a' << 8 | 'm' << 16);
  le16(0x0112), le16(3), le32(1), le32(orientation);
  le32(0);
  return b;
}

// Inputs: landscape 4000 x 3000, small 800 x 600, portrait 3000 x 4000,
// little 600 x 400, a HEIC file no decoder of the kit reads, a text file,
// and a phone's picture stored sideways: 600 x 400, red above and blue
// below, with EXIF orientation 6 (shown turned a quarter clockwise: 400 x
// 600, blue on the left, red on the right).
const std::string& Inputs() {
  static const std::string dir = [] {
    const std::string d = TestDir("converter-in");
    struct Made {
      const char* name;
      const char* size;
    };
    for (const Made& m : {Made{"file.jpg", "4000x3000"}, Made{"small.jpg", "800x600"},
                          Made{"portrait.jpg", "3000x4000"}, Made{"little.jpg", "600x400"},
                          Made{"little.png", "600x400"}}) {
      EXPECT_TRUE(test::Run({test::kConvert, "-size", m.size, "gradient:green-white", d + "/" + m.name}));
    }
    EXPECT_TRUE(test::Run({test::kConvert, d + "/small.jpg", d + "/small-src.png"}));
    EXPECT_TRUE(test::Run({"heif-enc", d + "/small-src.png", "-o", d + "/pic.heic"}));
    EXPECT_TRUE(test::Run({test::kConvert, "-size", "600x200", "xc:red", "-size", "600x200", "xc:blue", "-append",
                           d + "/sideways.jpg"}));
    EXPECT_TRUE(InsertApp1Segment(test::W(d + "/sideways.jpg"), ExifBlock(6)));
    test::WriteAll(d + "/notes.txt", {'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '\n'});
    return d;
  }();
  return dir;
}

// Runs the converter; the arguments are split at blanks as the command line
// is. A conversion that fails must say so: exit code 1 and one line on
// standard error holding `failure`; one that works says nothing.
void Convert(const std::string& input, const std::string& outDir, const std::vector<std::string>& options,
             const std::string& failure = "") {
  std::vector<std::string> argv{Executable(), "-in", Inputs() + "/" + input, "-out", outDir};
  argv.insert(argv.end(), options.begin(), options.end());
  platform::ProcessOptions po;
  po.timeoutMs = 60000;
  po.mergeStderr = false;
  const auto r = platform::RunProcess(argv, po);
  ASSERT_TRUE(r.started);
  if (failure.empty()) {
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    EXPECT_EQ(r.errorOutput, "");
    return;
  }
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.errorOutput.rfind("tamberlyn: ", 0), 0u) << r.errorOutput;
  EXPECT_NE(r.errorOutput.find(failure), std::string::npos) << r.errorOutput;
  EXPECT_EQ(std::count(r.errorOutput.begin(), r.errorOutput.end(), '\n'), 1) << r.errorOutput;
}

// "FORMAT WxH" of a file, by an independent reader.
std::string Identify(const std::string& path) {
  std::string out;
  if (!test::Run({"identify", "-format", "%m %wx%h", path}, &out)) return "unreadable";
  return out;
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Converter, SizesNamesAndFormats) {
  struct Case {
    std::string input;
    std::vector<std::string> options;
    std::string output;    // file expected in the output folder, "" for none
    std::string identify;  // format and size
    std::string failure = {};  // what standard error says when nothing is written
    std::string outSub = {};   // a folder below the test's own that does not exist yet
  };
  const std::vector<Case> cases = {
      {"file.jpg", {"-w", "1024", "-h", "768", "-aspect", "-notSmaller"}, "file.jpg", "JPEG 1024x768"},
      {"small.jpg", {"-w", "1024", "-h", "768", "-aspect", "-notSmaller"}, "small.jpg", "JPEG 800x600"},
      {"file.jpg", {"-w", "800"}, "file.jpg", "JPEG 800x3000"},
      {"file.jpg", {"-h", "600", "-aspect"}, "file.jpg", "JPEG 600x450"},
      {"file.jpg", {"-h", "600", "-aspect", "-heightPriority"}, "file.jpg", "JPEG 800x600"},
      {"portrait.jpg", {"-w", "800", "-h", "600", "-aspect", "-switchSides"}, "portrait.jpg", "JPEG 600x800"},
      {"file.jpg", {"-w", "800", "-h", "600", "-aspect", "-switchSides"}, "file.jpg", "JPEG 800x600"},
      {"file.jpg", {"-w", "800", "-h", "800", "-smartCrop"}, "file.jpg", "JPEG 800x800"},
      {"small.jpg", {"-cw", "800", "-ch", "600", "-cc", "#FF0000"}, "small.jpg", "JPEG 800x600"},
      {"little.jpg", {"-cw", "800", "-ch", "600", "-cc", "#FF0000"}, "little.jpg", "JPEG 800x600"},
      {"small.jpg", {"-cw", "400", "-ch", "300"}, "small.jpg", "JPEG 400x300"},
      // 100 x 75 leaves 45 rows free: 22 above, 23 below.
      {"file.jpg", {"-w", "100", "-h", "100", "-aspect", "-cw", "120", "-ch", "120"}, "file.jpg", "JPEG 120x120"},
      {"little.jpg", {"-cw", "801", "-ch", "601"}, "little.jpg", "JPEG 801x601"},
      {"portrait.jpg",
       {"-aspect", "-w", "800", "-h", "600", "-cw", "800", "-ch", "600", "-cc", "#FFFFFF"},
       "portrait.jpg",
       "JPEG 800x600"},
      {"small.jpg", {"-outformat", "png"}, "small.png", "PNG 800x600"},
      {"small.jpg", {"-outformat", "jpeg"}, "small.jpe", "JPEG 800x600"},
      {"small.jpg", {"-outformat", "tif", "-w", "80", "-h", "60"}, "small.tif", "TIFF 80x60"},
      {"small.jpg", {"-outformat", "bmp", "-w", "80", "-h", "60"}, "small.bmp", "BMP3 80x60"},
      {"small.jpg", {"-outformat", "gif", "-w", "80", "-h", "60"}, "small.gif", "GIF 80x60"},
      {"small.jpg", {"-outformat", "xyz"}, "small.jpg", "JPEG 800x600"},
      {"small.jpg", {"-suffix", "small", "-w", "80", "-h", "60"}, "small small.jpg", "JPEG 80x60"},
      // A picture stored sideways comes out standing as it is shown, at the
      // size asked for as it is shown (decoded at a quarter of its size here).
      {"sideways.jpg", {}, "sideways.jpg", "JPEG 400x600"},
      {"sideways.jpg", {"-w", "100", "-aspect"}, "sideways.jpg", "JPEG 100x150"},
      {"sideways.jpg", {"-w", "100", "-h", "300"}, "sideways.jpg", "JPEG 100x300"},
      {"sideways.jpg", {"-outformat", "png"}, "sideways.png", "PNG 400x600"},
      {"little.png", {"-w", "60", "-h", "40", "-autorotate", "-grayscale", "-autobalance"}, "little.png",
       "PNG 60x40"},
      // Formats the kit cannot write, and inputs it cannot read, leave
      // nothing and say why.
      {"small.jpg", {"-outformat", "webp"}, "", "", "cannot write \"" + std::string("OUT/small.web\"")},
      {"small.jpg", {"-outformat", "psd"}, "", "", "cannot write"},
      {"pic.heic", {"-w", "100"}, "", "", "no picture of a format the converter reads"},
      {"notes.txt", {"-w", "100"}, "", "", "no picture of a format the converter reads"},
      {"missing.jpg", {"-w", "100"}, "", "", "cannot read \"" + Inputs() + "/missing.jpg\": there is no such file"},
      // A line break in a name still makes one line.
      {"line\nbreak.jpg", {}, "", "", "cannot read \"" + Inputs() + "/line?break.jpg\": there is no such file"},
      // A missing output folder is made, with its parents; one that cannot be
      // is reported.
      {"small.jpg", {"-w", "80", "-h", "60"}, "small.jpg", "JPEG 80x60", "", "/new/sub"},
      {"small.jpg", {"-w", "80", "-h", "60"}, "", "", "cannot create the output folder", "/blocked/sub"},
      // A negative size is refused like one below 1: the picture keeps its size.
      {"small.jpg", {"-w", "-5"}, "small.jpg", "JPEG 800x600"},
      {"small.jpg", {"-w", "100", "-h", "-5", "-aspect"}, "small.jpg", "JPEG 100x75"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string options;
    for (const auto& o : c.options) options += o + " ";
    SCOPED_TRACE(c.input + " " + options + c.outSub);
    const std::string root = TestDir("converter-out" + std::to_string(n++));
    // A plain file where a folder of the output path should be.
    if (c.outSub.rfind("/blocked", 0) == 0) test::WriteAll(root + "/blocked", {'x'});
    const std::string out = root + c.outSub;
    std::string failure = c.failure;
    if (failure.find("OUT/") != std::string::npos) failure.replace(failure.find("OUT/"), 4, out + "/");
    Convert(c.input, out, c.options, failure);
    const std::vector<std::string> files = fs::is_directory(out) ? Listing(out) : std::vector<std::string>{};
    if (c.output.empty()) {
      EXPECT_TRUE(files.empty());
      continue;
    }
    EXPECT_EQ(files, std::vector<std::string>{c.output});
    EXPECT_EQ(Identify(out + "/" + c.output), c.identify);
  }
}

// Input and output folders and file names in any script, with spaces and
// emoji, or not UTF-8 at all, under every locale a user may run it in: the
// picture is read, and written under the name made from its own, byte for
// byte.
TEST(Converter, FoldersAndNamesInAnyScriptUnderAnyLocale) {
  struct Case {
    std::string inFolder, inName, outFolder;
    std::vector<std::string> options;
    std::string output;
  };
  const std::string check = "\xE2\x9C\x93";
  const std::vector<Case> cases = {
      {"Fotos " + check + " \xE5\x86\x99\xE7\x9C\x9F \xD8\xB5\xD9\x88\xD8\xB1",
       "Urlaub \xF0\x9F\x8C\xB4 2024.jpg",
       "Ausgabe " + check + " \xE5\x87\xBA\xE5\x8A\x9B \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
       {"-w", "80", "-h", "60"},
       "Urlaub \xF0\x9F\x8C\xB4 2024.jpg"},
      // A suffix in another script, and another format.
      {"\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE", "\xE0\xB8\xA3\xE0\xB8\xB9\xE0\xB8\x9B.png",
       "neu " + check + "/\xD7\xA4\xD7\x9C\xD7\x98", {"-w", "80", "-h", "60", "-outformat", "png", "-suffix", check},
       "\xE0\xB8\xA3\xE0\xB8\xB9\xE0\xB8\x9B " + check + ".png"},
      // Latin-1 names, as an old disk or archive may hold them.
      {"Bilder \xE9t\xE9", "caf\xE9.jpg", "sortie \xFF", {"-w", "80", "-h", "60"}, "caf\xE9.jpg"},
  };
  const std::vector<std::vector<std::string>> locales = {
      {"-u", "LANG", "-u", "LC_ALL", "-u", "LC_CTYPE"}, {"LANG=C", "LC_ALL=C"}, {"LANG=C.UTF-8", "LC_ALL="},
      {"LANG=de_DE.UTF-8", "LC_ALL="}};
  int n = 0;
  for (const auto& locale : locales) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(locale) + " " + ::testing::PrintToString(c.inFolder + "/" + c.inName));
      const std::string root = TestDir("converter-names" + std::to_string(n++));
      const std::string input = root + "/" + c.inFolder + "/" + c.inName;
      fs::create_directories(root + "/" + c.inFolder);
      fs::create_directories(root + "/" + c.outFolder);
      fs::copy_file(Inputs() + "/little.jpg", input);
      std::vector<std::string> argv{"env"};
      argv.insert(argv.end(), locale.begin(), locale.end());
      for (const std::string& a : {Executable(), std::string("-in"), input, std::string("-out"), root + "/" + c.outFolder})
        argv.push_back(a);
      argv.insert(argv.end(), c.options.begin(), c.options.end());
      platform::ProcessOptions po;
      po.timeoutMs = 60000;
      const auto r = platform::RunProcess(argv, po);
      ASSERT_TRUE(r.started);
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_EQ(Listing(root + "/" + c.outFolder), std::vector<std::string>{c.output});
      EXPECT_EQ(Identify(root + "/" + c.outFolder + "/" + c.output), c.output.ends_with(".png") ? "PNG 80x60" : "JPEG 80x60");
    }
  }
}

// Without a display the usage text goes to standard error, in UTF-8 under
// any locale, naming the program as it was started.
TEST(Converter, UsageWithoutADisplayNamesTheProgramUnderAnyLocale) {
  const std::string folder = TestDir("converter-usage") + "/Programme \xE2\x9C\x93 \xE7\xA8\x8B\xE5\xBA\x8F";
  fs::create_directories(folder);
  const std::string program = folder + "/tamberlyn \xE2\x9C\x93";
  fs::copy_file(Executable(), program);
  fs::copy_file(fs::path(Executable()).parent_path() / "libtamberlyn_window.so", folder + "/libtamberlyn_window.so");
  for (const char* lang : {"-u", "LANG=C"}) {
    SCOPED_TRACE(lang);
    std::vector<std::string> argv{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "LC_ALL"};
    if (std::string(lang) == "-u") {
      argv.insert(argv.end(), {"-u", "LANG"});
    } else {
      argv.push_back(lang);
    }
    argv.insert(argv.end(), {program, "-w", "5"});
    platform::ProcessOptions po;
    po.timeoutMs = 60000;
    const auto r = platform::RunProcess(argv, po);
    EXPECT_NE(r.output.find("\ntamberlyn \xE2\x9C\x93 -in \"inputFile\""), std::string::npos) << r.output;
  }
}

std::string Pixel(const std::string& path, int x, int y) {
  std::string out;
  test::Run({test::kConvert, path, "-format", "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                                                     "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," +
                                                     std::to_string(y) + "}.g)],%[fx:int(255*p{" +
                                                     std::to_string(x) + "," + std::to_string(y) + "}.b)]",
             "info:"},
            &out);
  return out;
}

TEST(Converter, CanvasBordersAndSmartCropCentre) {
  // 600 x 400 on a red 800 x 600 canvas: a 100-pixel border all round.
  const std::string out = TestDir("converter-canvas");
  Convert("little.png", out, {"-cw", "800", "-ch", "600", "-cc", "#FF0000"});
  EXPECT_EQ(Pixel(out + "/little.png", 0, 0), "255,0,0");
  EXPECT_EQ(Pixel(out + "/little.png", 99, 300), "255,0,0");
  EXPECT_NE(Pixel(out + "/little.png", 100, 300), "255,0,0");
  EXPECT_EQ(Pixel(out + "/little.png", 700, 500), "255,0,0");

  // A canvas colour without '#' stays white; the portrait sits in the middle.
  const std::string white = TestDir("converter-white");
  Convert("portrait.jpg", white, {"-aspect", "-w", "800", "-h", "600", "-cw", "800", "-ch", "600", "-cc", "0000FF"});
  const std::string p = Pixel(white + "/portrait.jpg", 10, 300);
  EXPECT_EQ(p, "255,255,255");
}

TEST(Converter, APictureStoredSidewaysStandsAndKeepsItsExifBlock) {
  const std::string out = TestDir("converter-sideways");
  Convert("sideways.jpg", out, {"-w", "200", "-aspect"});
  const std::string result = out + "/sideways.jpg";
  EXPECT_EQ(Identify(result), "JPEG 200x300");
  // Blue on the left, red on the right.
  int r = 0, g = 0, b = 0;
  ASSERT_EQ(std::sscanf(Pixel(result, 20, 150).c_str(), "%d,%d,%d", &r, &g, &b), 3);
  EXPECT_TRUE(r < 40 && b > 215) << r << "," << g << "," << b;
  ASSERT_EQ(std::sscanf(Pixel(result, 180, 150).c_str(), "%d,%d,%d", &r, &g, &b), 3);
  EXPECT_TRUE(r > 215 && b < 40) << r << "," << g << "," << b;
  // The source's block, now saying the pixels stand as they are: every
  // viewer shows the same picture, whether it reads EXIF or not.
  std::vector<uint8_t> bytes = test::ReadAll(result);
  std::vector<uint8_t> exif;
  ASSERT_TRUE(ExtractExifApp1(bytes.data(), bytes.size(), exif));
  EXPECT_EQ(ReadExifOrientation(exif.data(), exif.size()), 1);
  std::string maker;
  ASSERT_TRUE(test::Run({"identify", "-format", "%[EXIF:Make]", result}, &maker));
  EXPECT_EQ(maker, "Cam");
}

TEST(Converter, FailedSaveKeepsTheExistingFileAndTrailingSlashIsKept) {
  const std::string out = TestDir("converter-keep");
  test::WriteAll(out + "/small.webp", {'o', 'l', 'd'});
  Convert("small.jpg", out, {"-outformat", "webp"}, "cannot write");
  EXPECT_EQ(test::ReadAll(out + "/small.webp"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(Listing(out), std::vector<std::string>{"small.webp"});

  Convert("small.jpg", out + "/", {"-w", "40", "-h", "30"});
  EXPECT_EQ(Identify(out + "/small.jpg"), "JPEG 40x30");
}

TEST(Converter, AnEmptyInputOrOutputIsReportedNotTakenForTheRoot) {
  for (const auto& [in, out, failure] :
       {std::tuple{Inputs() + "/small.jpg", std::string(), "no output folder given"},
        std::tuple{std::string(), TestDir("converter-empty"), "no input file given"}}) {
    platform::ProcessOptions po;
    po.timeoutMs = 60000;
    po.mergeStderr = false;
    const auto r = platform::RunProcess({Executable(), "-in", in, "-out", out}, po);
    EXPECT_EQ(r.exitCode, 1) << failure;
    EXPECT_NE(r.errorOutput.find(failure), std::string::npos) << r.errorOutput;
  }
  EXPECT_FALSE(fs::exists("/small.jpg"));
}

// Runs the converter on `input` under /usr/bin/time and returns its peak
// resident size in KiB (0 when it did not end with `exitCode`).
long ConvertMeasured(const std::string& input, const std::string& outDir, const std::vector<std::string>& options,
                     int exitCode = 0) {
  std::vector<std::string> argv{"/usr/bin/time", "-f", "%M", Executable(), "-in", input, "-out", outDir};
  argv.insert(argv.end(), options.begin(), options.end());
  platform::ProcessOptions po;
  po.timeoutMs = 60000;
  po.mergeStderr = false;
  const auto r = platform::RunProcess(argv, po);
  EXPECT_TRUE(r.started) << input;
  EXPECT_EQ(r.exitCode, exitCode) << input << r.errorOutput;
  if (!r.started || r.exitCode != exitCode) return 0;
  // /usr/bin/time's last line: the peak resident size in KiB.
  const std::string& err = r.errorOutput;
  const size_t start = err.find_last_of('\n', err.size() >= 2 ? err.size() - 2 : 0);
  return std::atol(err.c_str() + (start == std::string::npos ? 0 : start + 1));
}

TEST(Converter, HostileFilesEndWithoutOutputWithinTheMemoryBudget) {
  // Tiny files declaring huge chunks or pictures, converted as a user would:
  // the converter says it cannot read them, writes nothing, and its peak
  // memory stays far below what the files declare (each would take a
  // gigabyte or more).
  for (const char* name : {"png_huge_ztxt_chunk.png", "png_huge_itxt_chunk.png", "png_width_2g.png",
                           "png_idat_short.png", "bmp_rle8_tall.bmp", "gif_frame_30000.gif"}) {
    const std::string out = TestDir(std::string("converter-hostile-") + name);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"-w", "50", "-aspect", "-outformat", "jpg"}}) {
      const long peakKb = ConvertMeasured(test::Corpus(name), out, options, 1);
      EXPECT_TRUE(Listing(out).empty()) << name;
      EXPECT_GT(peakKb, 0) << name;
      EXPECT_LT(peakKb, 300 * 1024) << name;
    }
  }
}

TEST(Converter, AJpegWithEndlessScansOrMarkersIsRefusedAtItsLimit) {
  // A progressive JPEG whose last scan is repeated 2,000 times, and one with
  // 100,000 APP1 markers: the converter stops reading at the limit and
  // names it, whether it decodes in full or reduced.
  const std::vector<uint8_t> plain = test::ProgressiveJpeg(400, 300);
  test::WriteAll(Inputs() + "/scans.jpg", test::WithRepeatedLastScan(plain, 2000));
  test::WriteAll(Inputs() + "/markers.jpg", test::WithApp1Markers(plain, 100000, {'x', 'm', 'p'}));
  for (const auto& [name, failure] : {std::pair{"scans.jpg", "JPEG: too many scans (more than 500)"},
                                      std::pair{"markers.jpg", "JPEG: too many markers (more than 1000)"}}) {
    const std::string out = TestDir(std::string("converter-bounded-") + name);
    Convert(name, out, {}, failure);
    Convert(name, out, {"-w", "50", "-aspect"}, failure);
    EXPECT_TRUE(Listing(out).empty()) << name;
  }
}

TEST(Converter, AMetafilePageAboveTheVectorLimitIsDrawnOnlyAtASmallerOutput) {
  // 102 bytes declaring a 49,943 x 184 page: drawn in full it took seconds
  // and 80 MB for a picture nobody asked for at that size.
  struct Case {
    std::vector<std::string> options;
    std::string identify;  // "" for no output
  };
  const Case cases[] = {
      {{"-outformat", "png"}, ""},
      {{"-w", "60000", "-aspect", "-outformat", "png"}, ""},
      {{"-w", "2000", "-aspect", "-outformat", "png"}, "PNG 2000x7"},
      {{"-w", "1000", "-h", "100", "-outformat", "jpg"}, "JPEG 1000x100"},
  };
  for (const Case& c : cases) {
    const std::string out = TestDir("converter-wmf-page");
    fs::remove_all(out);
    fs::create_directories(out);
    const long peakKb =
        ConvertMeasured(test::Corpus("wmf_page_49943x184.wmf"), out, c.options, c.identify.empty() ? 1 : 0);
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, 100 * 1024);
    const std::vector<std::string> files = Listing(out);
    if (c.identify.empty()) {
      EXPECT_TRUE(files.empty()) << c.options.size();
    } else {
      ASSERT_EQ(files.size(), 1u) << c.identify;
      EXPECT_EQ(Identify(out + "/" + files[0]), c.identify);
    }
  }
}

TEST(Converter, TheVectorPictureLimitIsASetting) {
  // A store of this test's own, so that no other conversion sees the value.
  const std::string config = TestDir("converter-vector-setting-config");
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", config.c_str(), 1), 0);
  const auto key = platform::RegistryKey::Open(app::kSettingsKeyPath, true);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetDword(kPictureVectorLimitValue, 10));
  // The 9.19-megapixel page fits 10 megapixels: drawn whole.
  const std::string out = TestDir("converter-vector-setting");
  EXPECT_GT(ConvertMeasured(test::Corpus("wmf_page_49943x184.wmf"), out, {"-outformat", "png"}), 0);
  CxImage converted;
  ASSERT_TRUE(converted.Load(test::W(out + "/wmf_page_49943x184.png"), IMAGE_FORMAT_PNG));
  EXPECT_EQ(converted.GetWidth(), 49943u);
  EXPECT_EQ(converted.GetHeight(), 184u);
}

TEST(Converter, ThePixelLimitIsASettingAUserCanRaise) {
  // A store of this test's own, so that no other conversion sees the value.
  const std::string config = TestDir("converter-pixel-setting-config");
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", config.c_str(), 1), 0);
  const auto key = platform::RegistryKey::Open(app::kSettingsKeyPath, true);
  ASSERT_TRUE(key);
  // The 12-megapixel picture passes a limit of 10 megapixels, not one of 12.
  for (const uint32_t megapixels : {10u, 12u}) {
    ASSERT_TRUE(key->SetDword(kPicturePixelLimitValue, megapixels));
    const std::string out = TestDir("converter-pixel-setting");
    ConvertMeasured(Inputs() + "/file.jpg", out, {"-w", "400", "-aspect"}, megapixels == 10 ? 1 : 0);
    EXPECT_EQ(Listing(out).size(), megapixels == 10 ? 0u : 1u) << megapixels;
  }
}

TEST(Converter, AnOutputPastThePixelLimitIsRefusedBeforeItIsMade) {
  // 17000 x 17000 (289 megapixels) passes the limit of 256 that the input is
  // held to: refused with one line, nothing written, in little memory (it
  // took 0.9 GB). The same for a size that -aspect works out, and for a
  // canvas, which is refused before the input is read.
  const std::string out = TestDir("converter-output-limit");
  for (const auto& [options, size] :
       {std::pair{std::vector<std::string>{"-w", "17000", "-h", "17000"}, "17000 x 17000"},
        std::pair{std::vector<std::string>{"-w", "20000", "-aspect"}, "20000 x 15000"},
        std::pair{std::vector<std::string>{"-w", "100", "-cw", "17000", "-ch", "17000"}, "17000 x 17000"}}) {
    Convert("small.jpg", out, options,
            std::string("cannot make a picture of ") + size + " pixels: that passes the limit");
    EXPECT_LT(ConvertMeasured(Inputs() + "/small.jpg", out, options, 1), 100 * 1024);
    EXPECT_TRUE(Listing(out).empty());
  }
  // Within the limit it is made.
  Convert("small.jpg", out, {"-w", "1600", "-h", "1200"});
  EXPECT_EQ(Identify(out + "/small.jpg"), "JPEG 1600x1200");
}

TEST(Converter, AResizedJpegsExifStatesItsNewSize) {
  // The source's EXIF block says 800 x 600; the output is 200 x 150.
  const std::string in = TestDir("converter-exif-size-in");
  EXPECT_TRUE(test::Run({test::kConvert, "-size", "800x600", "gradient:red-blue", in + "/sized.jpg"}));
  std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto le16 = [&](uint32_t v) { block.insert(block.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  auto le32 = [&](uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
  le16(1), le16(0x8769), le16(4), le32(1), le32(8 + 2 + 12 + 4), le32(0);
  le16(2), le16(0xA002), le16(4), le32(1), le32(800), le16(0xA003), le16(3), le32(1), le32(600), le32(0);
  ASSERT_TRUE(InsertApp1Segment(test::W(in + "/sized.jpg"), block));
  const std::string out = TestDir("converter-exif-size");
  std::vector<std::string> argv{Executable(), "-in", in + "/sized.jpg", "-out", out, "-w", "200", "-aspect"};
  platform::ProcessOptions po;
  po.timeoutMs = 60000;
  ASSERT_EQ(platform::RunProcess(argv, po).exitCode, 0);
  std::string size;
  ASSERT_TRUE(test::Run({"identify", "-format", "%[EXIF:PixelXDimension] %[EXIF:PixelYDimension]", out + "/sized.jpg"},
                        &size));
  EXPECT_EQ(size, "200 150");
}

// The shared libraries a conversion loaded, as the dynamic loader reports
// them (LD_DEBUG=files), linked or opened later.
std::string LoadedLibraries(const std::string& input, const std::string& out,
                            const std::vector<std::string>& options = {}) {
  const std::string trace = out + "/ld";
  std::vector<std::string> argv{"/usr/bin/env", "LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + trace, Executable(),
                                "-in", input, "-out", out};
  argv.insert(argv.end(), options.begin(), options.end());
  EXPECT_TRUE(test::Run(argv));
  std::string files;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().filename().string().rfind("ld.", 0) != 0) continue;
    const std::vector<uint8_t> bytes = test::ReadAll(entry.path().string());
    files.append(bytes.begin(), bytes.end());
    fs::remove(entry.path());
  }
  return files;
}

TEST(Converter, AConversionLoadsOnlyTheLibrariesOfItsFormat) {
  // Linked into the executable, the window's libraries (and those of the
  // archive engine, the online services and the e-mail library) and every
  // optional one cost a small conversion several times its own work.
  const std::string out = TestDir("converter-libraries");
  const std::string png = LoadedLibraries(Inputs() + "/little.png", out);
  ASSERT_NE(png.find("file=libpng16.so"), std::string::npos) << png.substr(0, 2000);
  for (const char* unused : {"libwx_", "libgtk-3", "libwebkit2gtk", "libcurl", "libgmime", "libxml2", "libpoppler",
                             "libraw_r", "libpango", "libcairo", "libwmf", "libtiff", "libopenjp2", "libgif",
                             "libmng"}) {
    EXPECT_EQ(png.find(std::string("file=") + unused), std::string::npos) << unused;
  }
  // Each format's library opens when a file of it is converted, and only
  // then.
  const char* const codecLibraries[] = {"libtiff.so", "libopenjp2.so", "libgif.so", "libmng.so"};
  const std::string formats = out + "/formats-in";
  fs::create_directories(formats);
  for (size_t i = 0; i < std::size(codecLibraries); ++i) {
    const std::string extension = std::array{"tif", "jp2", "gif", "mng"}[i];
    const std::string input = formats + "/a." + extension, converted = out + "/" + extension;
    ASSERT_TRUE(test::Run({test::kConvert, Inputs() + "/little.png", input})) << extension;
    fs::create_directories(converted);
    const std::string loaded = LoadedLibraries(input, converted, {"-outformat", "png", "-w", "60", "-h", "40"});
    for (size_t j = 0; j < std::size(codecLibraries); ++j) {
      EXPECT_EQ(loaded.find(std::string("file=") + codecLibraries[j]) != std::string::npos, i == j)
          << extension << " " << codecLibraries[j];
    }
    EXPECT_EQ(Identify(converted + "/a.png"), "PNG 60x40") << extension;
  }
  // A camera RAW file opens LibRaw when it comes to it.
  const std::string source = out + "/raw-in", raw = out + "/raw";
  fs::create_directories(source);
  fs::create_directories(raw);
  test::WriteDng(source + "/a.dng", false);
  const std::string loaded = LoadedLibraries(source + "/a.dng", raw, {"-outformat", "png", "-w", "32", "-h", "24"});
  EXPECT_NE(loaded.find("file=libraw_r.so"), std::string::npos);
  EXPECT_EQ(Identify(raw + "/a.png"), "PNG 32x24");
}

TEST(Converter, ReducedJpegDecodeMatchesAFullDecode) {
  // Shrinking a JPEG lets the codec decode at a fraction of its size; the
  // result must look like a full decode resampled to the same size.
  const std::string out = TestDir("converter-reduced");
  const std::string source = out + "/src";
  std::filesystem::create_directories(source);
  ASSERT_TRUE(test::Run({test::kConvert, "-size", "2400x1600", "plasma:fractal", "-seed", "3", source + "/p.jpg"}));
  std::vector<std::string> argv{Executable(), "-in", source + "/p.jpg", "-out", out, "-w", "300", "-aspect"};
  ASSERT_TRUE(test::Run(argv));
  CxImage converted, full;
  ASSERT_TRUE(converted.Load(test::W(out + "/p.jpg"), IMAGE_FORMAT_JPG));
  ASSERT_TRUE(full.Load(test::W(source + "/p.jpg"), IMAGE_FORMAT_JPG));
  ASSERT_TRUE(full.Resample2(300, 200, IM_BICUBIC2, OM_REPEAT, nullptr, true));
  EXPECT_EQ(converted.GetWidth(), 300u);
  EXPECT_EQ(converted.GetHeight(), 200u);
  EXPECT_LT(test::MeanDiff(converted, full), 4.0);
}

TEST(Converter, OutputPathAndSwitchHelpers) {
  struct Case {
    std::wstring commandLine;
    std::wstring input;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {L"-in x -out /r", L"/in/file.jpg", L"/r/file.jpg"},
      {L"-in x -out /r/", L"/in/file.jpg", L"/r/file.jpg"},
      {L"-in x -out \"/r\"", L"/in/file.jpg", L"/r/file.jpg"},
      {L"-in x -out /r -outformat jpeg", L"/in/file.jpg", L"/r/file.jpe"},
      {L"-in x -out /r -outformat tiff", L"/in/file.jpg", L"/r/file.tif"},
      {L"-in x -out /r -outformat xyz", L"/in/file.jpg", L"/r/file.jpg"},
      {L"-in x -out /r -suffix small", L"/in/a.b.png", L"/r/a.b small.png"},
      {L"-in x -out /r -outformat png", L"/in/noext", L"/r/noext.png"},
  };
  for (const Case& c : cases) {
    app::CommandLine cl;
    cl.Parse(c.commandLine);
    EXPECT_EQ(BuildOutputPath(cl, c.input), c.expected) << platform::WideToUtf8(c.commandLine);
  }

  EXPECT_EQ(StripQuotes(L"\" /a b/ \""), L"/a b/");
  EXPECT_EQ(StripQuotes(L"\"\""), L"");
  EXPECT_EQ(StripQuotes(L"x\""), L"x");
  EXPECT_EQ(HexToBytes(L"FF00aB7"), (std::vector<uint8_t>{0xFF, 0x00, 0xAB}));
  EXPECT_EQ(HexToBytes(L"12zz"), (std::vector<uint8_t>{0x12, 0x12}));
  EXPECT_TRUE(HexToBytes(L"F").empty());
}

}  // namespace
}  // namespace picture
