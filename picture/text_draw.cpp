// Text on pictures with FreeType, the face found through fontconfig from a
// Windows-style font description (face name, height, weight, italic,
// underline, strike-out). Glyphs are anti-aliased and blended into the
// pixels; an optional box behind the text lets a share of the picture show
// through.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "picture/ximage.h"
#include "platform/text.h"

namespace picture {
namespace {

// The height a font gets when its description leaves it at zero.
constexpr int kDefaultPixelHeight = 16;

std::mutex g_fontconfigLock;

struct FontFile {
  std::string path;
  int index = 0;
};

FontFile FindFontFile(const LOGFONTW& font) {
  std::lock_guard<std::mutex> lock(g_fontconfigLock);
  FontFile result;
  FcPattern* pattern = FcPatternCreate();
  std::wstring face(font.lfFaceName, std::find(font.lfFaceName, font.lfFaceName + 32, L'\0'));
  const std::string family = face.empty() ? "sans-serif" : platform::WideToUtf8(face);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, font.lfWeight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, font.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult res = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &res);
  if (match) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
      result.path = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(match, FC_INDEX, 0, &result.index);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return result;
}

// One FreeType library and face for one drawing call.
class Face {
 public:
  explicit Face(const LOGFONTW& font) {
    const FontFile file = FindFontFile(font);
    if (file.path.empty() || FT_Init_FreeType(&lib_)) return;
    if (FT_New_Face(lib_, file.path.c_str(), file.index, &face_)) {
      face_ = nullptr;
      return;
    }
    FT_Size_RequestRec req{};
    if (font.lfHeight < 0) {  // the em height in pixels
      req.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
      req.height = static_cast<FT_Long>(-static_cast<int64_t>(font.lfHeight)) << 6;
    } else {  // the cell height (ascent plus descent)
      req.type = FT_SIZE_REQUEST_TYPE_CELL;
      req.height = static_cast<FT_Long>(font.lfHeight ? font.lfHeight : kDefaultPixelHeight) << 6;
    }
    if (FT_Request_Size(face_, &req)) {
      FT_Done_Face(face_);
      face_ = nullptr;
    }
  }
  ~Face() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  bool ok() const { return face_ != nullptr; }
  FT_Face get() const { return face_; }
  int lineHeight() const { return static_cast<int>((face_->size->metrics.height + 63) >> 6); }
  int ascender() const { return static_cast<int>((face_->size->metrics.ascender + 63) >> 6); }

  int Advance(const std::wstring& line) const {
    int64_t pen = 0;
    FT_UInt prev = 0;
    for (wchar_t ch : line) {
      const FT_UInt glyph = FT_Get_Char_Index(face_, static_cast<FT_ULong>(ch));
      if (prev && glyph && FT_HAS_KERNING(face_)) {
        FT_Vector k;
        if (!FT_Get_Kerning(face_, prev, glyph, FT_KERNING_DEFAULT, &k)) pen += k.x;
      }
      if (!FT_Load_Glyph(face_, glyph, FT_LOAD_DEFAULT)) pen += face_->glyph->advance.x;
      prev = glyph;
    }
    return static_cast<int>((pen + 63) >> 6);
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines(1);
  for (wchar_t c : text) {
    if (c == L'\n') lines.emplace_back();
    else if (c != L'\r') lines.back().push_back(c);
  }
  return lines;
}

inline uint8_t Blend(uint8_t under, uint8_t over, uint32_t a) {
  return static_cast<uint8_t>((under * (255 - a) + over * a + 127) / 255);
}

}  // namespace

TextExtent CxImage::MeasureText(const LOGFONTW& font, const std::wstring& line) {
  Face face(font);
  if (!face.ok()) return {};
  return TextExtent{face.Advance(line), face.lineHeight()};
}

bool CxImage::DrawStringEx(void*, int32_t x, int32_t y, const CXTEXTINFO* info, bool setAlpha) {
  if (!pixels_ || !info) return false;
  Face face(info->font);
  if (!face.ok()) {
    lastError_ = "DrawStringEx: no usable font";
    return false;
  }
  if (bpp_ < 24 && !IncreaseBpp(24)) return false;
  const std::vector<std::wstring> lines = SplitLines(info->text);
  const int lineHeight = face.lineHeight();
  std::vector<int> widths;
  int blockWidth = 0;
  for (const auto& l : lines) {
    widths.push_back(face.Advance(l));
    blockWidth = std::max(blockWidth, widths.back());
  }
  const int blockHeight = lineHeight * static_cast<int>(lines.size());
  const int top = y - blockHeight;  // rows from the top
  const int left = info->align == TEXT_ALIGN_CENTER ? x - blockWidth / 2
                   : info->align == TEXT_ALIGN_RIGHT ? x - blockWidth
                                                     : x;
  const int H = static_cast<int>(height_), W = static_cast<int>(width_);
  const uint8_t tr = static_cast<uint8_t>(info->textColor & 0xFF), tg = static_cast<uint8_t>((info->textColor >> 8) & 0xFF),
                tb = static_cast<uint8_t>((info->textColor >> 16) & 0xFF);
  auto put = [&](int px, int pyTop, uint8_t r, uint8_t g, uint8_t b, uint32_t a) {
    if (px < 0 || pyTop < 0 || px >= W || pyTop >= H || a == 0) return;
    uint8_t* p = GetBits(static_cast<uint32_t>(H - 1 - pyTop)) + 3 * px;
    p[0] = Blend(p[0], b, a);
    p[1] = Blend(p[1], g, a);
    p[2] = Blend(p[2], r, a);
    if (setAlpha && alpha_) {
      uint8_t& da = alpha_[static_cast<size_t>(H - 1 - pyTop) * width_ + static_cast<size_t>(px)];
      da = static_cast<uint8_t>(std::max<uint32_t>(da, a));
    }
  };
  if (info->opaque) {
    // The box: backOpacity is the share of the picture that stays visible.
    const auto keep = static_cast<uint32_t>(std::lround(std::clamp(info->backOpacity, 0.0f, 1.0f) * 255.0f));
    const uint8_t br = static_cast<uint8_t>(info->backColor & 0xFF), bg = static_cast<uint8_t>((info->backColor >> 8) & 0xFF),
                  bb = static_cast<uint8_t>((info->backColor >> 16) & 0xFF);
    for (int py = top; py < y; ++py)
      for (int px = left; px < left + blockWidth; ++px) put(px, py, br, bg, bb, 255 - keep);
  }
  FT_Face f = face.get();
  for (size_t i = 0; i < lines.size(); ++i) {
    const int lineLeft = info->align == TEXT_ALIGN_CENTER ? x - widths[i] / 2
                         : info->align == TEXT_ALIGN_RIGHT ? x - widths[i]
                                                           : x;
    const int baseline = top + static_cast<int>(i) * lineHeight + face.ascender();
    int64_t pen = static_cast<int64_t>(lineLeft) << 6;
    FT_UInt prev = 0;
    for (wchar_t ch : lines[i]) {
      const FT_UInt glyph = FT_Get_Char_Index(f, static_cast<FT_ULong>(ch));
      if (prev && glyph && FT_HAS_KERNING(f)) {
        FT_Vector k;
        if (!FT_Get_Kerning(f, prev, glyph, FT_KERNING_DEFAULT, &k)) pen += k.x;
      }
      prev = glyph;
      if (FT_Load_Glyph(f, glyph, FT_LOAD_RENDER)) continue;
      const FT_GlyphSlot g = f->glyph;
      const FT_Bitmap& bm = g->bitmap;
      const int gx = static_cast<int>(pen >> 6) + g->bitmap_left;
      const int gy = baseline - g->bitmap_top;
      for (unsigned row = 0; row < bm.rows; ++row)
        for (unsigned col = 0; col < bm.width; ++col) {
          uint32_t cov = 0;
          if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) cov = bm.buffer[static_cast<ptrdiff_t>(row) * bm.pitch + col];
          else if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
            cov = (bm.buffer[static_cast<ptrdiff_t>(row) * bm.pitch + col / 8] >> (7 - col % 8)) & 1 ? 255 : 0;
          put(gx + static_cast<int>(col), gy + static_cast<int>(row), tr, tg, tb, cov);
        }
      pen += g->advance.x;
    }
    const int thickness = std::max(1, lineHeight / 14);
    auto rule = [&](int yTop) {
      for (int t = 0; t < thickness; ++t)
        for (int px = lineLeft; px < lineLeft + widths[i]; ++px) put(px, yTop + t, tr, tg, tb, 255);
    };
    if (info->font.lfUnderline) rule(baseline + std::max(1, lineHeight / 10));
    if (info->font.lfStrikeOut) rule(baseline - face.ascender() / 3);
  }
  return true;
}

}  // namespace picture
