/*
 * Applies the user's edits to one decoded picture in place. ApplyEdits first orients it, then
 * applies greyscale and histogram stretch, then widens a low colour depth when the watermark
 * colours are not grey, then draws the text watermark and mixes in the logo. Both watermark
 * placements are taken from the picture's size after orientation, so the order of these steps
 * matters. MeasureWatermarkText supplies the text's box to the drawing and keeps its last answer
 * in static state shared by every caller behind a mutex. OrientByExif, SetCodecOptions and
 * CanvasColor are also called on their own by the converter.
 */
#include "picture/engine/edit_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "picture/image_format.h"

namespace picture {

namespace {

// The longest watermark text drawn; measuring and drawing cut it alike.
constexpr size_t kMaxWatermarkChars = 4094;

// A COLORREF holds red in its low byte, then green, then blue. A colour is grey when all three
// match: 0x00808080 is grey, 0x00808081 is not.
bool IsGrey(COLORREF c) {
  const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  return r == g && g == b;
}

// Orientation by EXIF replaces every manual step: with autoRotate set, the quarter turns, flips
// and free angle are all skipped.
void Orient(CxImage& picture, const app::SettingsOptions& s) {
  if (s.autoRotate) {
    OrientByExif(picture, picture.nExifOrientation);
    return;
  }
  // Quarter turns are counted in steps of 90 with no rounding. 270 gives three right turns and -90
  // one left turn. 100 gives two right turns (100, 10, -80) and then one left turn (back to 10),
  // so one right turn in all.
  int32_t a = s.rotateAngle;
  while (a > 0) {
    picture.RotateRight();
    a -= 90;
  }
  while (a < 0) {
    picture.RotateLeft();
    a += 90;
  }
  if (s.flipVertical) picture.Flip(false, true);
  if (s.flipHorizontal) picture.Mirror(false, true);
  // The fill for the corners a free rotation uncovers: background 0 takes the colour of pixel (0,
  // 0), 1 takes a fully transparent black, and any other value passes no colour to Rotate2.
  if (s.freeAngle != 0) {
    RGBQUAD replacement{};
    const RGBQUAD* colour = nullptr;
    if (s.freeAngleBackground == 0) {
      replacement = picture.GetPixelColor(0, 0, true);
      colour = &replacement;
    } else if (s.freeAngleBackground == 1) {
      replacement = RGBQUAD{0, 0, 0, 0};
      colour = &replacement;
    }
    picture.Rotate2(static_cast<float>(s.freeAngle), nullptr, s.freeAngleInterpolation, s.freeAngleOverflow, colour,
                    true, s.freeAngleKeepSize != 0);
  }
}

// The box from MeasureWatermarkText places the text. For y, positions 0 to 2 use the text's
// height, 3 centres it and any other position uses the bottom edge. For x, positions 0 and 4 use
// the left edge, 2 and 6 the right edge, and others centre it. For example, H = 600, th = 40 and
// position 3 give y = 320 before the offsets are added.
void DrawTextWatermark(CxImage& picture, double yFactor, const app::SettingsOptions& s) {
  const app::WatermarkBlock& mark = s.watermarkBlock;
  const TextExtent extent = MeasureWatermarkText(mark.text, s);
  const int32_t W = static_cast<int32_t>(picture.GetWidth()), H = static_cast<int32_t>(picture.GetHeight());
  const int32_t tw = extent.width, th = extent.height;
  int32_t y = 0, x = 0;
  switch (mark.position) {
    case 0: case 1: case 2: y = th; break;
    case 3: y = H / 2 + th / 2; break;
    default: y = H; break;
  }
  switch (mark.position) {
    case 0: case 4: x = 0; break;
    case 2: case 6: x = W - tw; break;
    default: x = W / 2 - tw / 2; break;
  }
  x += mark.offsetX;
  y += mark.offsetY;
  CXTEXTINFO info;
  info.text = mark.text.substr(0, kMaxWatermarkChars);
  info.font = mark.font;
  // A preview smaller than the result shrinks the font by the same factor; a factor of 1 or more
  // leaves the font as set.
  if (yFactor < 1.0) info.font.lfHeight = static_cast<int32_t>(info.font.lfHeight * yFactor);
  info.textColor = mark.color;
  info.align = mark.align;
  info.opaque = mark.opaque != 0;
  info.backColor = mark.backColor;
  // Transparency is a percentage, so 25 gives a back opacity of 0.25.
  info.backOpacity = static_cast<float>(mark.transparency) / 100.0f;
  picture.DrawStringEx(nullptr, x, y, &info, true);
}

// The logo is loaded afresh from its path on every call. An unknown extension, a failed load or a
// failed alpha channel returns with the picture untouched.
void MixLogo(CxImage& picture, double xf, double yf, const app::SettingsOptions& s) {
  const app::WatermarkBlock& logoBlock = s.logoBlock;
  const int id = GetImageFormatFromExt(logoBlock.path);
  if (id == IMAGE_FORMAT_UNKNOWN) return;
  CxImage logo;
  if (!logo.Load(logoBlock.path, static_cast<uint32_t>(id))) return;
  const double lw = logo.GetWidth(), lh = logo.GetHeight();
  const int32_t W = static_cast<int32_t>(picture.GetWidth()), H = static_cast<int32_t>(picture.GetHeight());
  double dx = 0, dy = 0;
  switch (logoBlock.position) {
    case 0: case 4: dx = 0; break;
    case 2: case 6: dx = std::trunc(lw * xf - W); break;
    default: dx = std::trunc(lw * xf * 0.5 - W / 2); break;
  }
  switch (logoBlock.position) {
    case 0: case 1: case 2: dy = std::trunc(lh * yf - H); break;
    case 3: dy = std::trunc(lh * yf * 0.5 - H / 2); break;
    default: dy = 0; break;
  }
  const auto ix = static_cast<int32_t>(std::trunc(dx - logoBlock.offsetX * xf));
  const auto iy = static_cast<int32_t>(std::trunc(dy - logoBlock.offsetY * yf));
  if (!logo.AlphaCreate()) return;
  const int t = logoBlock.transparency;
  // Transparency in percent becomes the logo's alpha: 0 gives 255, 100 gives 0, and 40 gives 255 -
  // 102 = 153.
  logo.AlphaSet(static_cast<uint8_t>(255 - (t * 255 / 100)));
  if (xf != 1.0 && yf != 1.0) {
    const auto nw = static_cast<int32_t>(lw * xf), nh = static_cast<int32_t>(lh * yf);
    // A logo scaled below one pixel has nothing to show.
    if (nw < 1 || nh < 1) return;
    if (!logo.Resample(nw, nh, 1)) return;
  }
  picture.Mix(logo, MIX_ALPHA_BLEND, ix, iy, false);
}

}  // namespace

// Values 5 to 8 include a quarter turn, so width and height swap; the converter swaps its declared
// size for just those values.
void OrientByExif(CxImage& picture, int orientation) {
  switch (orientation) {
    case 2: picture.Mirror(); break;
    case 3: picture.Rotate180(); break;
    case 4: picture.Flip(); break;
    case 5: picture.RotateRight(); picture.Mirror(); break;
    case 6: picture.RotateRight(); break;
    case 7: picture.RotateLeft(); picture.Mirror(); break;
    case 8: picture.RotateLeft(); break;
    default: break;
  }
}

TextExtent MeasureWatermarkText(const std::wstring& text, const app::SettingsOptions& settings) {
  if (text.empty()) return {};
  // The same line breaks and layout as the drawing (CR LF, CR or LF), so that
  // the placement holds every line: the widest line, and the block's height
  // plus two of its lines.
  const std::wstring drawn = text.substr(0, kMaxWatermarkChars);
  const LOGFONTW& font = settings.watermarkBlock.font;
  // A batch measures the same text in the same font for every file: the
  // last answer is kept (the installed fonts do not change under a run).
  static std::mutex lastMutex;
  static std::wstring lastText;
  static LOGFONTW lastFont{};
  static TextExtent lastExtent{};
  {
    const std::lock_guard<std::mutex> lock(lastMutex);
    if (!lastText.empty() && lastText == drawn && std::memcmp(&lastFont, &font, sizeof font) == 0)
      return lastExtent;
  }
  const TextBlockExtent block = CxImage::MeasureTextBlock(font, drawn);
  const int lines = static_cast<int>(SplitTextLines(drawn).size());
  // The block's height can be less than one line height per line, so the larger of the two is
  // used. For example, 3 lines of height 20 with a block height of 55 give 60, and the extent's
  // height is 60 + 2 * 20 = 100.
  const int linesHeight = std::max(block.height, block.lineHeight * lines);
  const TextExtent extent{block.width, linesHeight + 2 * block.lineHeight};
  // Nothing is kept from libraries that could not be opened.
  if (block.lineHeight > 0) {
    const std::lock_guard<std::mutex> lock(lastMutex);
    lastText = drawn;
    lastFont = font;
    lastExtent = extent;
  }
  return extent;
}

void ApplyEdits(CxImage& picture, double xFactor, double yFactor, const app::SettingsOptions& settings) {
  // A picture with nothing decoded is returned as it is, before any step.
  if (!picture.IsValid()) return;
  Orient(picture, settings);
  if (settings.grayscale) picture.GrayScale();
  if (settings.normalizeColors) picture.HistogramStretch(0);
  // A picture of 8 bits or fewer is raised to 24 bits unless both watermark colours are grey or
  // its type is GIF, so a coloured mark is not held to a palette. This happens whether or not any
  // watermark is drawn.
  if (!(IsGrey(settings.watermarkBlock.color) && IsGrey(settings.watermarkBlock.backColor)) &&
      picture.GetBpp() <= 8 && picture.GetType() != IMAGE_FORMAT_GIF)
    picture.IncreaseBpp(24);
  if (!settings.watermarkBlock.text.empty()) DrawTextWatermark(picture, yFactor, settings);
  if (!settings.logoBlock.path.empty()) MixLogo(picture, xFactor, yFactor, settings);
}

// This only sets options on the picture; nothing is encoded until the picture is saved.
void SetCodecOptions(CxImage& picture, const app::SettingsOptions& s) {
  picture.SetJpegQuality(s.jpegQuality);
  picture.SetCodecOption(s.tiffCompression, IMAGE_FORMAT_TIF);
  picture.SetCodecOption(s.gifCompression, IMAGE_FORMAT_GIF);
  picture.SetCodecOption(s.jpegOptions, IMAGE_FORMAT_JPG);
  picture.SetCodecOption(s.pngInterlace, IMAGE_FORMAT_PNG);
  picture.SetXDPI(s.xDpi);
  picture.SetYDPI(s.yDpi);
}

// The low byte and then the next two go to MakeRgb in that order, so 0x00336699 passes 0x99, 0x66
// and 0x33.
RGBQUAD CanvasColor(COLORREF c) {
  return MakeRgb(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16));
}

}  // namespace picture
