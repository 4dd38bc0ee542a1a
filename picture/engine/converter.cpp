#include "picture/engine/converter.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <limits>

#include "app/settings.h"
#include "picture/engine/edit_pipeline.h"
#include "picture/engine/exif.h"
#include "picture/engine/picture_limits.h"
#include "picture/image_format.h"
#include "picture/ximage.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace picture {

namespace {

// The C run time's text-to-int: leading blanks and a sign, then digits; 0
// when no number starts the text.
int32_t ToInt(const std::wstring& text) {
  const long long v = std::wcstoll(text.c_str(), nullptr, 10);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int HexValue(wchar_t c, int previous) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return previous;
}

int32_t FloorDiv2(int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

struct Options {
  bool aspect, switchSides, heightPriority, smartCrop;
};

struct Target {
  int32_t nw = 0, nh = 0;
  float tw = 0, th = 0;
};

// A missing side: both missing keeps the height; one missing takes the other
// with "-aspect", else the picture's own.
void FillMissingSide(int32_t& w, int32_t& h, uint32_t W, uint32_t H, bool aspect) {
  if (w == 0 && h == 0) {
    h = static_cast<int32_t>(H);
  } else if (w == 0) {
    w = aspect ? h : static_cast<int32_t>(W);
  } else if (h == 0) {
    h = aspect ? w : static_cast<int32_t>(H);
  }
}

// The new size in single precision, cut toward zero. The sizes stay signed:
// a negative switch gives a size below 1, which the resampling refuses,
// instead of a huge unsigned one.
Target ComputeTarget(uint32_t Wi, uint32_t Hi, int32_t w, int32_t h, const Options& o, bool sidesFilled = false) {
  if (!sidesFilled) FillMissingSide(w, h, Wi, Hi, o.aspect);
  const auto W = static_cast<float>(Wi), H = static_cast<float>(Hi);
  Target t;
  t.tw = static_cast<float>(w);
  t.th = static_cast<float>(h);
  if (o.switchSides && ((H > W && t.tw > t.th) || (W > H && t.th > t.tw))) std::swap(t.tw, t.th);
  float nwf, nhf;
  if (o.smartCrop) {
    if (t.th / H > t.tw / W) {
      nhf = t.th;
      nwf = W * t.th / H;
    } else {
      nwf = t.tw;
      nhf = H * t.tw / W;
    }
  } else if (!o.heightPriority) {
    nwf = t.tw;
    nhf = o.aspect ? H * t.tw / W : t.th;
  } else {
    nhf = t.th;
    nwf = o.aspect ? W * t.th / H : t.tw;
  }
  t.nw = static_cast<int32_t>(nwf);
  t.nh = static_cast<int32_t>(nhf);
  return t;
}

// No edit that turns the picture or draws on it at its decoded size.
bool EditsKeepGeometry(const app::SettingsOptions& s) {
  return !s.autoRotate && s.rotateAngle == 0 && s.freeAngle == 0 && s.watermarkBlock.text.empty() &&
         s.logoBlock.path.empty();
}

bool IsSideways(int orientation) { return orientation >= 5 && orientation <= 8; }

// The size a JPEG or a metafile declares, read without decoding it: the
// size the conversion's arithmetic works with when either is decoded at a
// reduced size. 0 x 0 for other formats and when it cannot be read. A
// JPEG's EXIF orientation comes along (0 without one).
JpegSize ReadDeclaredSize(const std::wstring& path, uint32_t type, int& orientation) {
  orientation = 0;
  if (type != IMAGE_FORMAT_JPG && type != IMAGE_FORMAT_WMF) return {};
  std::ifstream in(platform::NarrowPath(path), std::ios::binary);
  std::vector<uint8_t> head;
  if (type == IMAGE_FORMAT_JPG) {
    // The frame header follows the APP segments; 1 MiB holds any sane set of them.
    head.resize(1 << 20);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    std::vector<uint8_t> exif;
    if (ExtractExifApp1(head.data(), head.size(), exif)) orientation = ReadExifOrientation(exif.data(), exif.size());
    return GetJpegImageSize(head);
  }
  // A metafile's page is known only once all its records are scanned.
  head.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  JpegSize size;
  if (!ReadMetafilePageSize(head.data(), head.size(), size.width, size.height)) return {};
  return size;
}

// A path for a message line: control characters (a line break in a name)
// shown as '?', so the message stays one line.
std::string Quoted(const std::wstring& path) {
  std::wstring shown = platform::DisplayPath(path);
  for (wchar_t& c : shown)
    if (c < 0x20 || c == 0x7F) c = L'?';
  return "\"" + platform::WideToUtf8(shown) + "\"";
}

// Why a picture could not be read, in words for the command line.
std::string ReadFailure(const std::wstring& input, const CxImage& picture) {
  std::error_code ec;
  if (!std::filesystem::exists(platform::ToFsPath(input), ec))
    return "cannot read " + Quoted(input) + ": there is no such file";
  const std::string reason = picture.GetLastError();
  if (reason.empty() || reason == "Decode: Unknown or wrong format")
    return "cannot read " + Quoted(input) + ": it is no picture of a format the converter reads";
  return "cannot read " + Quoted(input) + ": " + reason;
}

// The output folder, made with its parents when it is missing, as the
// program's other outputs are; the reason when that fails.
std::string MakeOutputFolder(const std::wstring& folder) {
  const std::filesystem::path path = platform::ToFsPath(folder);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {};
  if (std::filesystem::exists(path, ec)) return "the output folder " + Quoted(folder) + " is not a folder";
  std::filesystem::create_directories(path, ec);
  if (ec) return "cannot create the output folder " + Quoted(folder) + ": " + ec.message();
  return {};
}

// The output is held to the pixel limit the input is held to: a few
// characters of switches must not ask for more than a file may declare.
std::string OutputTooLarge(int32_t width, int32_t height) {
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (pixels <= GetMaxPicturePixels()) return {};
  return "cannot make a picture of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels: that passes the limit of " + std::to_string(GetMaxPicturePixels()) + " pixels";
}

// Converts the picture; returns why it failed, as one line for standard
// error, or nothing when the picture was written.
std::string Convert(app::CTamberlynApp& application) {
  const app::CommandLine& cl = application.commandLine;
  auto arg = [&](const wchar_t* name, const wchar_t* fallback) { return cl.GetArgumentOr(name, 0, fallback); };
  app::Settings& s = app::theSettings;

  const std::wstring input = StripQuotes(arg(L"-in", L""));
  const std::wstring output = BuildOutputPath(cl, input);
  const std::wstring outFolder = StripQuotes(arg(L"-out", L""));
  if (input.empty()) return "no input file given (-in)";
  if (outFolder.empty()) return "no output folder given (-out)";
  ApplyConfiguredPictureLimits();
  const auto inputType = static_cast<uint32_t>(GetImageFormatFromExt(input));

  s.smartCrop = cl.HasSwitch(L"-smartCrop") ? 1 : 0;
  s.notSmaller = cl.HasSwitch(L"-notSmaller") ? 1 : 0;
  const bool aspect = cl.HasSwitch(L"-aspect");
  const int32_t wArg = ToInt(arg(L"-w", L"0"));
  const int32_t hArg = ToInt(arg(L"-h", L"0"));
  s.interpolation = ToInt(arg(L"-interpolation", L"5"));
  s.canvasWidth = ToInt(arg(L"-cw", L""));
  s.canvasHeight = ToInt(arg(L"-ch", L""));
  s.canvasUse = s.canvasWidth >= 1 && s.canvasHeight >= 1 ? 1 : 0;
  s.canvasColor = 0xFFFFFF;
  const std::wstring cc = arg(L"-cc", L"#ffffff");
  if (!cc.empty() && cc[0] == L'#') {
    const std::vector<uint8_t> bytes = HexToBytes(cc.substr(1));
    if (bytes.size() >= 3) s.canvasColor = bytes[0] | bytes[1] << 8 | static_cast<uint32_t>(bytes[2]) << 16;
  }
  // A canvas is known before the picture is read.
  if (s.canvasUse) {
    if (std::string failure = OutputTooLarge(s.canvasWidth, s.canvasHeight); !failure.empty()) return failure;
  }
  const Options options{aspect, cl.HasSwitch(L"-switchSides"), cl.HasSwitch(L"-heightPriority"), s.smartCrop != 0};

  CxImage picture;
  // A JPEG that the edits leave in shape may be decoded at a reduced size in
  // the frequency domain (far cheaper than decoding every pixel), and a
  // metafile drawn smaller than its page (which is also how a page above the
  // vector picture limit is drawn at all): the sizes are then worked out
  // from the declared full size, so the result is the same size as after a
  // full decode.
  // A JPEG is turned below to stand as its EXIF orientation shows it, so
  // its declared size is taken the way it will stand; the decoder is given
  // the hint in the file's own terms.
  int declaredOrientation = 0;
  JpegSize header = EditsKeepGeometry(s) ? ReadDeclaredSize(input, inputType, declaredOrientation) : JpegSize{};
  if (header.width != 0 && header.height != 0) {
    const bool sideways = IsSideways(declaredOrientation);
    const uint32_t shownW = sideways ? header.height : header.width;
    const uint32_t shownH = sideways ? header.width : header.height;
    const Target t = ComputeTarget(shownW, shownH, wArg, hArg, options);
    if (t.nw >= 1 && t.nh >= 1 && !s.canvasUse && static_cast<uint32_t>(t.nw) < shownW &&
        static_cast<uint32_t>(t.nh) < shownH) {
      const auto hintW = static_cast<uint32_t>(sideways ? t.nh : t.nw);
      const auto hintH = static_cast<uint32_t>(sideways ? t.nw : t.nh);
      picture.SetDecodeSizeHint(hintW, hintH);
    }
  }
  if (!picture.Load(input, inputType)) return ReadFailure(input, picture);
  const bool reduced = picture.GetDecodeHintWidth() != 0 &&
                       (picture.GetWidth() != header.width || picture.GetHeight() != header.height);
  // A phone's picture is often stored sideways with an EXIF orientation
  // that shows it upright; written out without that orientation (any other
  // format, or a JPEG whose EXIF block says 1 from now on), its pixels must
  // stand as it is shown.
  if (inputType == IMAGE_FORMAT_JPG) {
    OrientByExif(picture, picture.nExifOrientation);
    if (IsSideways(picture.nExifOrientation)) std::swap(header.width, header.height);
  }

  // The full size the arithmetic works with.
  const uint32_t fullW = reduced ? header.width : picture.GetWidth();
  const uint32_t fullH = reduced ? header.height : picture.GetHeight();
  int32_t w = wArg, h = hArg;
  FillMissingSide(w, h, fullW, fullH, aspect);
  s.width = w;
  s.height = h;

  ApplyEdits(picture, 1.0, 1.0, s);
  s.widthInPercent = 0;
  s.heightInPercent = 0;

  const uint32_t W = reduced ? fullW : picture.GetWidth();
  const uint32_t H = reduced ? fullH : picture.GetHeight();
  const Target t = ComputeTarget(W, H, s.width, s.height, options, /*sidesFilled=*/true);
  const int32_t nw = t.nw, nh = t.nh;
  const float tw = t.tw, th = t.th;
  const auto curW = [&] { return static_cast<int32_t>(picture.GetWidth()); };
  const auto curH = [&] { return static_cast<int32_t>(picture.GetHeight()); };

  const bool skip = (s.notSmaller && !(static_cast<uint32_t>(nw) < W && static_cast<uint32_t>(nh) < H)) ||
                    (nw == curW() && nh == curH());
  // (With a reduced decode the hint's conditions rule the first reason out;
  // the second means the decode already gave the target size.) A size
  // below 1 is refused by the resampling and keeps the picture as it is; a
  // size the pixel limit does not allow, or a resampling that fails, ends
  // the conversion.
  if (!skip && nw >= 1 && nh >= 1) {
    if (std::string failure = OutputTooLarge(nw, nh); !failure.empty()) return failure;
    if (!picture.Resample2(nw, nh, s.interpolation, OM_REPEAT, nullptr, true))
      return "cannot resize the picture to " + std::to_string(nw) + " x " + std::to_string(nh) + ": " +
             picture.GetLastError();
  }

  if (s.smartCrop) {
    const auto left = static_cast<int32_t>(std::max(0.0f, (static_cast<float>(nw) - tw) * 0.5f));
    const auto top = static_cast<int32_t>(std::max(0.0f, (static_cast<float>(nh) - th) * 0.5f));
    picture.Crop(left, top, curW() - left, curH() - top);
  } else if (s.canvasUse) {
    int32_t dx = FloorDiv2(s.canvasWidth - curW()), dy = FloorDiv2(s.canvasHeight - curH());
    if (dx < 1 || dy < 1) {
      const double pw = curW(), ph = curH(), cw = s.canvasWidth, ch = s.canvasHeight;
      int32_t fw, fh;
      if (ph / ch > pw / cw) {
        fw = static_cast<int32_t>(ch * pw / ph);
        fh = static_cast<int32_t>(ch);
      } else {
        fw = static_cast<int32_t>(cw);
        fh = static_cast<int32_t>(cw * ph / pw);
      }
      picture.Resample2(fw, fh, s.interpolation, OM_REPEAT, nullptr, true);
      dx = FloorDiv2(s.canvasWidth - curW());
      dy = FloorDiv2(s.canvasHeight - curH());
    }
    // The right and bottom margins take what is left, so that an odd free
    // space still gives the whole canvas (equal margins left it a pixel
    // short).
    picture.Expand(dx, dy, s.canvasWidth - curW() - dx, s.canvasHeight - curH() - dy, CanvasColor(s.canvasColor));
  }

  SetCodecOptions(picture, s);
  const auto outputType = static_cast<uint32_t>(GetImageFormatFromExt(output));
  if (!CxImage::IsEncodable(outputType))
    return "cannot write " + Quoted(output) + ": the converter does not write that format";
  if (std::string failure = MakeOutputFolder(outFolder); !failure.empty()) return failure;
  if (const platform::TextStatus saved = picture.SaveFile(platform::NarrowPath(output), outputType); !saved)
    return "cannot write " + Quoted(output) + ": " + saved.error();
  // A JPEG keeps the source's EXIF block (camera, time, place), with the
  // orientation the pixels now have and the output's resolution.
  std::vector<uint8_t> exif;
  if (outputType == IMAGE_FORMAT_JPG && ReadExifBlock(input, exif))
    InjectExif(output, exif, s.xDpi == 0 ? 72 : static_cast<uint32_t>(s.xDpi), picture.GetWidth(),
               picture.GetHeight());
  return {};
}

}  // namespace

std::wstring StripQuotes(const std::wstring& text) {
  std::wstring t = text;
  if (!t.empty() && t.front() == L'"') t.erase(0, 1);
  if (!t.empty() && t.back() == L'"') t.pop_back();
  const auto blank = [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; };
  while (!t.empty() && blank(t.back())) t.pop_back();
  size_t start = 0;
  while (start < t.size() && blank(t[start])) ++start;
  return t.substr(start);
}

std::vector<uint8_t> HexToBytes(const std::wstring& text) {
  std::vector<uint8_t> bytes(text.size() / 2);
  int hi = 0, lo = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    hi = HexValue(text[2 * i], hi);
    lo = HexValue(text[2 * i + 1], lo);
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return bytes;
}

std::wstring BuildOutputPath(const app::CommandLine& commandLine, const std::wstring& inputPath) {
  const std::wstring input = inputPath.substr(0, 260);
  const size_t slash = input.rfind(L'/');
  const std::wstring name = slash == std::wstring::npos ? input : input.substr(slash + 1);
  const size_t dot = name.rfind(L'.');
  const std::wstring base = dot == std::wstring::npos ? name : name.substr(0, dot);
  const std::wstring inputExtension = dot == std::wstring::npos ? std::wstring() : name.substr(dot);

  std::wstring out = StripQuotes(commandLine.GetArgumentOr(L"-out", 0, L""));
  if (out.empty() || out.back() != L'/') out += L'/';
  out += base;
  const std::wstring suffix = commandLine.GetArgumentOr(L"-suffix", 0, L"");
  if (!suffix.empty()) out += L" " + suffix;
  std::wstring extension = inputExtension;
  const std::wstring format = commandLine.GetArgumentOr(L"-outformat", 0, L"");
  if (!format.empty()) {
    const std::wstring dotted = L"." + format;
    if (GetImageFormatFromExt(dotted) != IMAGE_FORMAT_UNKNOWN) extension = dotted.substr(0, 4);
  }
  // A longer path is kept whole: cut, it would name another file; the file
  // system refuses what it cannot hold.
  return out + extension;
}

int ConvertFromCommandLine(app::CTamberlynApp& application) {
  std::string failure;
  try {
    failure = Convert(application);
  } catch (const std::exception& e) {
    failure = std::string("the conversion failed: ") + e.what();
  } catch (...) {
    failure = "the conversion failed";
  }
  if (failure.empty()) return 0;
  // One line a script or a person can read; the exit code says it failed.
  const std::string line = platform::ExecutableBaseName() + ": " + failure + "\n";
  std::fputs(line.c_str(), stderr);
  return 1;
}

}  // namespace picture
