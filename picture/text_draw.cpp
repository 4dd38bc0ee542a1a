// Text on pictures through Pango and cairo, from a Windows-style font
// description (face name, height, weight, italic, underline, strike-out).
// Pango shapes each run with HarfBuzz, takes every character the chosen face
// lacks from another installed font (fontconfig's fallback), and lays out
// right-to-left scripts in their order; cairo draws the glyphs anti-aliased,
// colour emoji in their own colours. The drawn block is blended into the
// pixels; an optional box behind it lets a share of the picture show through.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "picture/text_libraries.h"
#include "picture/ximage.h"
#include "platform/text.h"

namespace picture {
namespace {

// The height a font gets when its description leaves it at zero.
constexpr int kDefaultPixelHeight = 16;

// The libraries, once an entry point has checked that they could be opened.
const TextLibraries& L() { return *GetTextLibraries(); }

template <typename T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  explicit Owned(T* value) : p(value) {}
  ~Owned() {
    if (p) Free(p);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

void FreeContext(PangoContext* p) { L().g_object_unref(p); }
void FreeLayout(PangoLayout* p) { L().g_object_unref(p); }
void FreeDescription(PangoFontDescription* p) { L().pango_font_description_free(p); }
void FreeSurface(cairo_surface_t* p) { L().cairo_surface_destroy(p); }
void FreeCairo(cairo_t* p) { L().cairo_destroy(p); }
using OwnedContext = Owned<PangoContext, FreeContext>;
using OwnedLayout = Owned<PangoLayout, FreeLayout>;
using OwnedDescription = Owned<PangoFontDescription, FreeDescription>;
using OwnedSurface = Owned<cairo_surface_t, FreeSurface>;
using OwnedCairo = Owned<cairo_t, FreeCairo>;

// A context of the calling thread's font map, laid out in pixels, without
// hinting of metrics so that measuring and drawing agree.
PangoContext* NewContext() {
  PangoContext* context = L().pango_font_map_create_context(L().pango_cairo_font_map_get_default());
  cairo_font_options_t* options = L().cairo_font_options_create();
  L().cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  L().cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  L().pango_cairo_context_set_font_options(context, options);
  L().cairo_font_options_destroy(options);
  L().pango_cairo_context_set_resolution(context, 72.0);
  return context;
}

PangoFontDescription* Describe(PangoContext* context, const LOGFONTW& font) {
  PangoFontDescription* d = L().pango_font_description_new();
  const std::wstring face(font.lfFaceName, std::find(font.lfFaceName, font.lfFaceName + 32, L'\0'));
  const std::string family = face.empty() ? "sans-serif" : platform::WideToUtf8(face);
  L().pango_font_description_set_family(d, family.c_str());
  const int weight = font.lfWeight > 0 ? std::clamp(static_cast<int>(font.lfWeight), 100, 1000) : 400;
  L().pango_font_description_set_weight(d, static_cast<PangoWeight>(weight));
  L().pango_font_description_set_style(d, font.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  if (font.lfHeight < 0) {  // the em height in pixels
    L().pango_font_description_set_absolute_size(d, -static_cast<double>(font.lfHeight) * PANGO_SCALE);
    return d;
  }
  // A positive height is the cell (ascent plus descent): the em size that
  // gives it comes from the face's metrics at a known size.
  const double cell = font.lfHeight ? font.lfHeight : kDefaultPixelHeight;
  constexpr double kProbe = 1000.0;
  L().pango_font_description_set_absolute_size(d, kProbe * PANGO_SCALE);
  double em = cell;
  if (PangoFont* probe = L().pango_context_load_font(context, d)) {
    PangoFontMetrics* m = L().pango_font_get_metrics(probe, nullptr);
    const double probeCell = L().pango_font_metrics_get_ascent(m) + L().pango_font_metrics_get_descent(m);
    if (probeCell > 0) em = cell * kProbe * PANGO_SCALE / probeCell;
    L().pango_font_metrics_unref(m);
    L().g_object_unref(probe);
  }
  L().pango_font_description_set_absolute_size(d, std::max(1.0, em) * PANGO_SCALE);
  return d;
}

// The text's lines joined by line feeds (Pango's own breaks are the same
// three, but a lone CR followed by LF must not count twice).
std::string LayoutText(const std::wstring& text) {
  std::wstring joined;
  const std::vector<std::wstring> lines = SplitTextLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined.push_back(L'\n');
    joined += lines[i];
  }
  return platform::WideToUtf8(joined);
}

// One laid-out block of text.
struct Block {
  OwnedContext context{NewContext()};
  OwnedDescription description{nullptr};
  OwnedLayout layout{nullptr};
  PangoRectangle ink{}, logical{};

  Block(const LOGFONTW& font, const std::wstring& text, int align) {
    description.p = Describe(context.p, font);
    layout.p = L().pango_layout_new(context.p);
    L().pango_layout_set_font_description(layout.p, description.p);
    const std::string utf8 = LayoutText(text);
    L().pango_layout_set_text(layout.p, utf8.c_str(), static_cast<int>(utf8.size()));
    L().pango_layout_set_alignment(layout.p, align == TEXT_ALIGN_CENTER  ? PANGO_ALIGN_CENTER
                                         : align == TEXT_ALIGN_RIGHT ? PANGO_ALIGN_RIGHT
                                                                     : PANGO_ALIGN_LEFT);
    if (font.lfUnderline || font.lfStrikeOut) {
      PangoAttrList* attrs = L().pango_attr_list_new();
      if (font.lfUnderline) L().pango_attr_list_insert(attrs, L().pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      if (font.lfStrikeOut) L().pango_attr_list_insert(attrs, L().pango_attr_strikethrough_new(TRUE));
      L().pango_layout_set_attributes(layout.p, attrs);
      L().pango_attr_list_unref(attrs);
    }
    L().pango_layout_get_pixel_extents(layout.p, &ink, &logical);
  }
};

inline uint8_t Blend(uint8_t under, uint8_t over, uint32_t a) {
  return static_cast<uint8_t>((under * (255 - a) + over * a + 127) / 255);
}

}  // namespace

std::vector<std::wstring> SplitTextLines(const std::wstring& text) {
  std::vector<std::wstring> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\r' || c == L'\n') {
      if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  return lines;
}

TextExtent CxImage::MeasureText(const LOGFONTW& font, const std::wstring& line) {
  if (!GetTextLibraries()) return TextExtent{0, 0};
  const Block block(font, line, TEXT_ALIGN_LEFT);
  return TextExtent{block.logical.width, block.logical.height};
}

TextBlockExtent CxImage::MeasureTextBlock(const LOGFONTW& font, const std::wstring& text) {
  if (!GetTextLibraries()) return TextBlockExtent{};
  const Block block(font, text, TEXT_ALIGN_LEFT);
  TextBlockExtent extent{block.logical.width, block.logical.height, 0};
  const int lines = L().pango_layout_get_line_count(block.layout.p);
  for (int i = 0; i < lines; ++i) {
    PangoRectangle line{};
    L().pango_layout_line_get_pixel_extents(L().pango_layout_get_line_readonly(block.layout.p, i), nullptr, &line);
    extent.lineHeight = std::max(extent.lineHeight, line.height);
  }
  return extent;
}

bool CxImage::DrawStringEx(void*, int32_t x, int32_t y, const CXTEXTINFO* info, bool setAlpha) {
  if (!pixels_ || !info) return false;
  if (!GetTextLibraries()) {
    lastError_ = "DrawStringEx: the text drawing libraries cannot be loaded";
    return false;
  }
  if (bpp_ < 24 && !IncreaseBpp(24)) return false;
  const Block block(info->font, info->text, info->align);
  const PangoRectangle& logical = block.logical;
  const int blockWidth = logical.width, blockHeight = logical.height;
  const int top = y - blockHeight;  // rows from the top
  const int left = info->align == TEXT_ALIGN_CENTER ? x - blockWidth / 2
                   : info->align == TEXT_ALIGN_RIGHT ? x - blockWidth
                                                     : x;
  const int H = static_cast<int>(height_), W = static_cast<int>(width_);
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
    const uint8_t br = static_cast<uint8_t>(info->backColor & 0xFF),
                  bg = static_cast<uint8_t>((info->backColor >> 8) & 0xFF),
                  bb = static_cast<uint8_t>((info->backColor >> 16) & 0xFF);
    for (int py = std::max(top, 0); py < std::min(y, H); ++py)
      for (int px = std::max(left, 0); px < std::min(left + blockWidth, W); ++px) put(px, py, br, bg, bb, 255 - keep);
  }

  // The glyphs go onto a transparent surface covering the ink and the
  // logical box, clipped to the picture, then onto the pixels.
  const int inkLeft = std::min(block.ink.x, logical.x), inkTop = std::min(block.ink.y, logical.y);
  const int inkRight = std::max(block.ink.x + block.ink.width, logical.x + logical.width);
  const int inkBottom = std::max(block.ink.y + block.ink.height, logical.y + logical.height);
  // Surface origin in picture coordinates (the logical box's corner is at left, top).
  const int ox0 = left + (inkLeft - logical.x), oy0 = top + (inkTop - logical.y);
  const int sx0 = std::max(ox0, 0), sy0 = std::max(oy0, 0);
  const int sx1 = std::min(ox0 + (inkRight - inkLeft), W), sy1 = std::min(oy0 + (inkBottom - inkTop), H);
  if (sx1 <= sx0 || sy1 <= sy0) return true;
  const int sw = sx1 - sx0, sh = sy1 - sy0;
  const MemoryCharge charge(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4);
  if (!charge.ok()) {
    lastError_ = "DrawStringEx: memory limit reached";
    return false;
  }
  OwnedSurface surface(L().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh));
  if (L().cairo_surface_status(surface.p) != CAIRO_STATUS_SUCCESS) {
    lastError_ = "DrawStringEx: out of memory";
    return false;
  }
  {
    OwnedCairo cr(L().cairo_create(surface.p));
    L().cairo_set_source_rgb(cr.p, (info->textColor & 0xFF) / 255.0, ((info->textColor >> 8) & 0xFF) / 255.0,
                         ((info->textColor >> 16) & 0xFF) / 255.0);
    // The layout's own origin sits logical.x, logical.y before its logical box.
    L().cairo_move_to(cr.p, left - logical.x - sx0, top - logical.y - sy0);
    L().pango_cairo_show_layout(cr.p, block.layout.p);
  }
  L().cairo_surface_flush(surface.p);
  const uint8_t* data = L().cairo_image_surface_get_data(surface.p);
  const int stride = L().cairo_image_surface_get_stride(surface.p);
  for (int row = 0; row < sh; ++row) {
    const auto* src = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(row) * stride);
    for (int col = 0; col < sw; ++col) {
      const uint32_t v = src[col];
      const uint32_t a = v >> 24;
      if (a == 0) continue;
      // Premultiplied: un-premultiply to blend with the same rule as the box.
      const auto un = [a](uint32_t c) { return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
      put(sx0 + col, sy0 + row, un((v >> 16) & 0xFF), un((v >> 8) & 0xFF), un(v & 0xFF), a);
    }
  }
  return true;
}

}  // namespace picture
