#include "picture/engine/converter.h"

#include <cmath>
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

// The size a JPEG or a metafile declares, read without decoding it: the
// size the conversion's arithmetic works with when either is decoded at a
// reduced size. 0 x 0 for other formats and when it cannot be read.
JpegSize ReadDeclaredSize(const std::wstring& path, uint32_t type) {
  if (type != IMAGE_FORMAT_JPG && type != IMAGE_FORMAT_WMF) return {};
  std::ifstream in(platform::NarrowPath(path), std::ios::binary);
  std::vector<uint8_t> head;
  if (type == IMAGE_FORMAT_JPG) {
    // The frame header follows the APP segments; 1 MiB holds any sane set of them.
    head.resize(1 << 20);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return GetJpegImageSize(head);
  }
  // A metafile's page is known only once all its records are scanned.
  head.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  JpegSize size;
  if (!ReadMetafilePageSize(head.data(), head.size(), size.width, size.height)) return {};
  return size;
}

void Convert(app::CTamberlynApp& application) {
  const app::CommandLine& cl = application.commandLine;
  auto arg = [&](const wchar_t* name, const wchar_t* fallback) { return cl.GetArgumentOr(name, 0, fallback); };
  app::Settings& s = app::theSettings;

  const std::wstring input = StripQuotes(arg(L"-in", L""));
  const std::wstring output = BuildOutputPath(cl, input);
  if (input.empty()) return;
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
  const Options options{aspect, cl.HasSwitch(L"-switchSides"), cl.HasSwitch(L"-heightPriority"), s.smartCrop != 0};

  CxImage picture;
  // A JPEG that the edits leave in shape may be decoded at a reduced size in
  // the frequency domain (far cheaper than decoding every pixel), and a
  // metafile drawn smaller than its page (which is also how a page above the
  // vector picture limit is drawn at all): the sizes are then worked out
  // from the declared full size, so the result is the same size as after a
  // full decode.
  const JpegSize header = EditsKeepGeometry(s) ? ReadDeclaredSize(input, inputType) : JpegSize{};
  if (header.width != 0 && header.height != 0) {
    const Target t = ComputeTarget(header.width, header.height, wArg, hArg, options);
    if (t.nw >= 1 && t.nh >= 1 && !s.canvasUse && static_cast<uint32_t>(t.nw) < header.width &&
        static_cast<uint32_t>(t.nh) < header.height)
      picture.SetDecodeSizeHint(static_cast<uint32_t>(t.nw), static_cast<uint32_t>(t.nh));
  }
  if (!picture.Load(input, inputType)) return;
  const bool reduced = picture.GetDecodeHintWidth() != 0 &&
                       (picture.GetWidth() != header.width || picture.GetHeight() != header.height);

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
  // the second means the decode already gave the target size.)
  if (!skip) picture.Resample2(nw, nh, s.interpolation, OM_REPEAT, nullptr, true);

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
    picture.Expand(dx, dy, dx, dy, CanvasColor(s.canvasColor));
  }

  SetCodecOptions(picture, s);
  picture.Save(output, static_cast<uint32_t>(GetImageFormatFromExt(output)));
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

void ConvertFromCommandLine(app::CTamberlynApp& application) {
  try {
    Convert(application);
  } catch (...) {
    // The converter reports nothing; the program still ends normally.
  }
}

}  // namespace picture
