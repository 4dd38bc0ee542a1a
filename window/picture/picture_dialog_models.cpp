/*
 * Implements the option dialog models. Each Open copies settings into string and list fields, the
 * wx dialog edits those fields, and Ok reads every numeric field against its range before writing
 * anything back. The Options model fills its TIFF and resampling lists from fixed tables and text
 * keys, and keeps the language list it builds until OK. Rotate and Canvas map list positions to
 * table entries, and ColorSwatchPixels turns a COLORREF into pixels for the colour swatches.
 */
#include "window/picture/picture_dialog_models.h"

#include "app/locale_manager.h"

namespace window {

// List order is display order. Index 0 is Auto, which TiffCodeOfIndex also uses for no selection;
// each code appears once, so TiffIndexOfCode finds at most one index.
const std::array<TiffCompressionItem, 7> kTiffCompressions = {{
    {L"IDC_RADIO2", L"Auto (Default)", 0},
    {L"IDC_RADIO3", L"None", 1},
    {nullptr, L"LZW", 5},
    {nullptr, L"PackBits", 32773},
    {nullptr, L"JPEG", 7},
    {nullptr, L"Deflate", 32946},
    {nullptr, L"AdobeDeflate", 8},
}};

int TiffIndexOfCode(int code) {
  for (size_t i = 0; i < kTiffCompressions.size(); ++i) {
    if (kTiffCompressions[i].code == code) return static_cast<int>(i);
  }
  return -1;
}

uint16_t TiffCodeOfIndex(int index) {
  // An index of -1 or one past the end gives code 0 (Auto), so a list with nothing chosen stores
  // 0.
  if (index < 0 || index >= static_cast<int>(kTiffCompressions.size())) return kTiffCompressions[0].code;
  return kTiffCompressions[static_cast<size_t>(index)].code;
}

std::wstring InterpolationKey(int method) { return L"INTERPOL" + std::to_wstring(method); }

void OptionsDlgModel::Open(const app::SettingsOptions& s, const std::wstring& locale,
                           app::LocaleManagerBase& manager) {
  // The language list switches languages while it is built; the other
  // texts are read afterwards, in the language that is current again.
  languages_ = ListLanguages(manager, locale);
  language.Clear();
  for (const std::wstring& name : languages_.names) language.Add(name);
  language.Select(languages_.current);

  TextLookup texts(manager);
  tiff.Clear();
  for (const TiffCompressionItem& item : kTiffCompressions) tiff.Add(item.key ? texts.Get(item.key) : item.name);
  // A stored code that is not in the table gives -1, which leaves the list with no selection; OK
  // then reads -1 back and stores Auto.
  tiff.Select(TiffIndexOfCode(s.tiffCompression));

  // Values other than 1 and 2 open as LZW (0), so gifOption is always 0 to 2 and can index the
  // dialog's three GIF buttons.
  gifOption = s.gifCompression == 1 ? 1 : s.gifCompression == 2 ? 2 : 0;
  pngInterlace = s.pngInterlace == 1 ? 1 : 0;
  progressive = (s.jpegOptions & 16) != 0;
  optimize = (s.jpegOptions & 8) != 0;

  quality = std::to_wstring(s.jpegQuality);
  xDpi = std::to_wstring(s.xDpi);
  yDpi = std::to_wstring(s.yDpi);
  // The slider covers 1 to 100; a quality above stays in the edit alone.
  sliderPosition = s.jpegQuality < 1 ? 1 : s.jpegQuality > 100 ? 100 : s.jpegQuality;

  interpolation.Clear();
  for (int m = 1; m <= kInterpolationCount; ++m) interpolation.Add(texts.Get(InterpolationKey(m).c_str()));
  // Method m is list index m - 1, so stored method 3 selects the third item and a stored 0 selects
  // -1, meaning none.
  interpolation.Select(s.interpolation - 1);
}

void OptionsDlgModel::OnSliderReleased(int position) {
  sliderPosition = position;
  quality = std::to_wstring(position);
}

std::optional<FieldError> OptionsDlgModel::Ok(app::Settings& s, app::LocaleManagerBase& manager,
                                              const std::function<void()>& updateCaption) {
  // All three fields are read before anything is stored, so a bad DPI value leaves even the
  // quality unchanged.
  long q = 0, x = 0, y = 0;
  // Quality may be 1 to 255 here even though the slider stops at 100; that range fits the uint8_t
  // it is stored in.
  if (auto e = ReadIntField(kQuality, quality, 1, 255, q)) return e;
  if (auto e = ReadIntField(kXDpi, xDpi, 1, 5000, x)) return e;
  if (auto e = ReadIntField(kYDpi, yDpi, 1, 5000, y)) return e;

  s.tiffCompression = TiffCodeOfIndex(tiff.selection);
  s.gifCompression = static_cast<uint16_t>(gifOption);
  s.pngInterlace = static_cast<uint16_t>(pngInterlace);
  // Baseline stores 1 and progressive stores 16, each combined with 8 when optimised; for example,
  // progressive and optimised together give 24.
  s.jpegOptions = static_cast<uint16_t>((progressive ? 16 : 1) | (optimize ? 8 : 0));
  s.jpegQuality = static_cast<uint8_t>(q);
  s.xDpi = static_cast<uint16_t>(x);
  s.yDpi = static_cast<uint16_t>(y);
  // No selection (-1) stores method 0.
  s.interpolation = interpolation.selection + 1;
  // The whole display name is used: a cut one would match no language and
  // be stored cut.
  ApplyLanguageChoice(manager, languages_, language.selection, s, updateCaption);
  return std::nullopt;
}

const std::array<AngleMethodItem, 7> kAngleInterpolations = {{
    {L"INTERPOL1", 1},
    {L"INTERPOL3", 3},
    {L"INTERPOL4", 4},
    {L"INTERPOL5", 5},
    {L"INTERPOL6", 6},
    {L"INTERPOL7", 7},
    {L"INTERPOL8", 8},
}};

// The list position is stored as the background and the method comes from this table, so positions
// 0 to 2 all map to method 2 and differ only in the stored index.
const std::array<AngleMethodItem, 7> kAngleOverflows = {{
    {L"OWERFLOW1", 2},
    {L"OWERFLOW2", 2},
    {L"OWERFLOW3", 2},
    {L"OWERFLOW4", 4},
    {L"OWERFLOW5", 5},
    {L"OWERFLOW6", 6},
    {L"OWERFLOW7", 3},
}};

void AngleDlgModel::Open(const app::SettingsOptions& s, const TextLookup& texts) {
  angle = FormatDoubleField(static_cast<double>(s.freeAngle));
  keepSize = s.freeAngleKeepSize != 0;
  interpolation.Clear();
  int interpolationIndex = 0;
  for (const AngleMethodItem& item : kAngleInterpolations) {
    // The index is taken before Add, so Count() is exactly the position the matching item will
    // get.
    if (item.method == s.freeAngleInterpolation) interpolationIndex = interpolation.Count();
    interpolation.Add(texts.Get(item.key));
  }
  interpolation.Select(interpolationIndex);
  overflow.Clear();
  for (const AngleMethodItem& item : kAngleOverflows) overflow.Add(texts.Get(item.key));
  // The stored index tells the three background items apart.
  const int stored = s.freeAngleBackground;
  overflow.Select(stored >= 0 && stored < overflow.Count() ? stored : 0);
}

std::optional<FieldError> AngleDlgModel::Ok(app::SettingsOptions& s) const {
  double value = 0;
  if (auto e = ReadDoubleField(kAngle, angle, 0.0, 360.0, value)) return e;
  s.freeAngle = static_cast<uint16_t>(value);
  s.freeAngleKeepSize = keepSize ? 1 : 0;
  // No selection (-1) uses the first entry of each table, which keeps the array index in range.
  const int i = interpolation.selection < 0 ? 0 : interpolation.selection;
  s.freeAngleInterpolation = kAngleInterpolations[static_cast<size_t>(i)].method;
  const int o = overflow.selection < 0 ? 0 : overflow.selection;
  s.freeAngleBackground = o;
  s.freeAngleOverflow = kAngleOverflows[static_cast<size_t>(o)].method;
  return std::nullopt;
}

const std::array<CanvasSize, 14> kCanvasSizes = {{
    {L"100 x 75", 100, 75},
    {L"120 x 90", 120, 90},
    {L"160 x 120", 160, 120},
    {L"200 x 150", 200, 150},
    {L"320 x 240", 320, 240},
    {L"400 x 300", 400, 300},
    {L"640 x 480", 640, 480},
    {L"800 x 600", 800, 600},
    {L"1024 x 768", 1024, 768},
    {L"1200 x 900", 1200, 900},
    {L"1280 x 1024", 1280, 1024},
    {L"1440 x 900", 1440, 900},
    {L"1600 x 1200", 1600, 1200},
    {L"1600 x 1050", 1600, 1050},
}};

void CanvasDlgModel::Open(const app::SettingsOptions& s, const TextLookup& texts) {
  use = s.canvasUse != 0;
  width = std::to_wstring(s.canvasWidth);
  height = std::to_wstring(s.canvasHeight);
  color = s.canvasColor;
  sizes.Clear();
  // Item 0 is the prompt, so standard size i sits at list index i + 1.
  sizes.Add(texts.Get(L"PICK_SIZE"));
  for (const CanvasSize& size : kCanvasSizes) sizes.Add(size.text);
  sizes.Select(0);
}

void CanvasDlgModel::OnSizeSelected(int index) {
  // Index 0 (the prompt) and -1 leave the fields as they are. For example, index 5 takes
  // kCanvasSizes[4], which is 320 x 240.
  if (index >= 1 && index <= static_cast<int>(kCanvasSizes.size())) {
    const CanvasSize& size = kCanvasSizes[static_cast<size_t>(index - 1)];
    width = std::to_wstring(size.width);
    height = std::to_wstring(size.height);
  }
  // Showing the prompt again lets the user pick the same size a second time.
  sizes.Select(0);
}

std::optional<FieldError> CanvasDlgModel::Ok(app::SettingsOptions& s) const {
  long w = 0, h = 0;
  // Width and height are both read before either is stored, and each must be 1 to 10000, the same
  // range as the dialog's spin controls.
  if (auto e = ReadIntField(kWidth, width, 1, 10000, w)) return e;
  if (auto e = ReadIntField(kHeight, height, 1, 10000, h)) return e;
  s.canvasWidth = static_cast<int32_t>(w);
  s.canvasHeight = static_cast<int32_t>(h);
  s.canvasColor = color;
  s.canvasUse = use ? 1 : 0;
  return std::nullopt;
}

std::vector<uint32_t> ColorSwatchPixels(int width, int height, COLORREF color) {
  if (width <= 0 || height <= 0) return {};
  // COLORREF keeps red in the low byte, so 0x000000FF (red) becomes the pixel 0x00FF0000.
  const uint32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  return std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height), r << 16 | g << 8 | b);
}

void RenameDialogModel::Open(const app::SettingsOptions& s, const TextLookup& texts) {
  usePrefix = s.usePrefix != 0;
  useSuffix = s.useSuffix != 0;
  prefix = s.prefix;
  suffix = s.suffix;
  nameCase.Clear();
  for (const wchar_t* key : {L"OLDCASE", L"LOWERCASE", L"UPPERCASE"}) nameCase.Add(texts.Get(key));
  nameCase.Select(s.nameCase);
}

void RenameDialogModel::Ok(app::SettingsOptions& s) const {
  // Each text is cut to kMaxAffix (259) characters, the same limit the dialog's edit controls set.
  s.suffix = suffix.substr(0, kMaxAffix);
  s.prefix = prefix.substr(0, kMaxAffix);
  s.nameCase = nameCase.selection;
  s.usePrefix = usePrefix ? 1 : 0;
  s.useSuffix = useSuffix ? 1 : 0;
}

}  // namespace window
