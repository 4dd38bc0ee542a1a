/*
 * Converts the picture options between the settings and the Options dialog's fields. Open builds
 * the language list first through the locale manager, then the TIFF and interpolation lists and
 * the text fields. Ok checks the three number fields, writes every setting, and hands the language
 * choice to ApplyLanguageChoice with the caption callback.
 */
#include "window/picture/options_dialog_model.h"

#include "app/locale_manager.h"

namespace window {

// Only the first two items have language keys; the rest show their fixed names. The third value is
// the code stored in tiffCompression.
const std::array<TiffCompressionItem, 7> kTiffCompressions = {{
    {L"IDC_RADIO2", L"Auto (Default)", 0},
    {L"IDC_RADIO3", L"None", 1},
    {nullptr, L"LZW", 5},
    {nullptr, L"PackBits", 32773},
    {nullptr, L"JPEG", 7},
    {nullptr, L"Deflate", 32946},
    {nullptr, L"AdobeDeflate", 8},
}};

// Returns the first position whose code matches, or -1 when none does.
int TiffIndexOfCode(int code) {
  for (size_t i = 0; i < kTiffCompressions.size(); ++i) {
    if (kTiffCompressions[i].code == code) return static_cast<int>(i);
  }
  return -1;
}

uint16_t TiffCodeOfIndex(int index) {
  // Any position out of range, including -1 for no choice, stores the first item's code.
  if (index < 0 || index >= static_cast<int>(kTiffCompressions.size())) return kTiffCompressions[0].code;
  return kTiffCompressions[static_cast<size_t>(index)].code;
}

// Example: method 3 gives the key INTERPOL3.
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
  tiff.Select(TiffIndexOfCode(s.tiffCompression));

  // Any GIF value other than 1 or 2 opens as option 0.
  gifOption = s.gifCompression == 1 ? 1 : s.gifCompression == 2 ? 2 : 0;
  pngInterlace = s.pngInterlace == 1 ? 1 : 0;
  // Mask 16 marks progressive and mask 8 marks optimised. Ok writes 16 or 1, plus 8 when
  // optimised, so a non-progressive optimised file stores 9.
  progressive = (s.jpegOptions & 16) != 0;
  optimize = (s.jpegOptions & 8) != 0;

  quality = std::to_wstring(s.jpegQuality);
  xDpi = std::to_wstring(s.xDpi);
  yDpi = std::to_wstring(s.yDpi);
  // The slider covers 1 to 100; a quality above stays in the edit alone.
  sliderPosition = s.jpegQuality < 1 ? 1 : s.jpegQuality > 100 ? 100 : s.jpegQuality;

  interpolation.Clear();
  for (int m = 1; m <= kInterpolationCount; ++m) interpolation.Add(texts.Get(InterpolationKey(m).c_str()));
  // Interpolation methods are numbered from 1 and list positions from 0, so Ok adds the 1 back.
  interpolation.Select(s.interpolation - 1);
}

void OptionsDlgModel::OnSliderReleased(int position) {
  sliderPosition = position;
  quality = std::to_wstring(position);
}

std::optional<FieldError> OptionsDlgModel::Ok(app::Settings& s, app::LocaleManagerBase& manager,
                                              const std::function<void()>& updateCaption) {
  long q = 0, x = 0, y = 0;
  // Quality may go up to 255, although the slider stops at 100. The order of the checks decides
  // which field's error is reported first.
  if (auto e = ReadIntField(kQuality, quality, 1, 255, q)) return e;
  if (auto e = ReadIntField(kXDpi, xDpi, 1, 5000, x)) return e;
  if (auto e = ReadIntField(kYDpi, yDpi, 1, 5000, y)) return e;

  s.tiffCompression = TiffCodeOfIndex(tiff.selection);
  s.gifCompression = static_cast<uint16_t>(gifOption);
  s.pngInterlace = static_cast<uint16_t>(pngInterlace);
  s.jpegOptions = static_cast<uint16_t>((progressive ? 16 : 1) | (optimize ? 8 : 0));
  // The ranges checked above keep each value within its target type: 255 fits uint8_t and 5000
  // fits uint16_t.
  s.jpegQuality = static_cast<uint8_t>(q);
  s.xDpi = static_cast<uint16_t>(x);
  s.yDpi = static_cast<uint16_t>(y);
  s.interpolation = interpolation.selection + 1;
  // The whole display name is used: a cut one would match no language and
  // be stored cut.
  ApplyLanguageChoice(manager, languages_, language.selection, s, updateCaption);
  return std::nullopt;
}

}  // namespace window
