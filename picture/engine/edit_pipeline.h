// The user's picture edits applied to one decoded picture, in a fixed order:
// orientation (by EXIF, or manual quarter turns, flips and a free angle),
// colour effects, the colour-depth rule, a text watermark and a logo.
#pragma once

#include <string>

#include "app/settings.h"
#include "picture/ximage.h"

namespace picture {

// Edits the picture in place as `settings` say. The factors are the scale of
// the picture against the full-size result (1.0 and 1.0 at full scale): a
// preview passes its own so that the watermarks land where and as large as
// they will in the result.
void ApplyEdits(CxImage& picture, double xFactor, double yFactor,
                const app::SettingsOptions& settings = app::theSettings);

// Turns the pixels as an EXIF orientation (1 to 8) says, so that they stand
// as the picture is shown; any other value changes nothing.
void OrientByExif(CxImage& picture, int orientation);

// Width and height in pixels of the text watermark in the settings' font:
// the width of its widest line (lines end at CR LF, CR or LF, as drawn) and
// the line height times the number of lines plus two. 0 x 0 for an empty text.
TextExtent MeasureWatermarkText(const std::wstring& text,
                                const app::SettingsOptions& settings = app::theSettings);

// The settings' codec options (JPEG quality and options, TIFF, GIF and PNG
// options) and resolution, on a picture about to be saved.
void SetCodecOptions(CxImage& picture, const app::SettingsOptions& settings = app::theSettings);

// A colour setting (0x00BBGGRR) as a pixel.
RGBQUAD CanvasColor(COLORREF color);

}  // namespace picture
