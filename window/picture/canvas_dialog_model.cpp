/*
 * Holds the canvas settings as dialog text and checks them back, offering fourteen fixed sizes
 * behind a prompt item. It also turns a COLORREF into solid swatch pixels for the swatch bitmap.
 */
#include "window/picture/canvas_dialog_model.h"

namespace window {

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
  sizes.Add(texts.Get(L"PICK_SIZE"));
  for (const CanvasSize& size : kCanvasSizes) sizes.Add(size.text);
  // Position 0 is the prompt, so position n maps to kCanvasSizes[n - 1].
  sizes.Select(0);
}

void CanvasDlgModel::OnSizeSelected(int index) {
  // Position 0 (the prompt), or any position past the table, leaves the fields as they are.
  // Example: position 7 sets 640 x 480.
  if (index >= 1 && index <= static_cast<int>(kCanvasSizes.size())) {
    const CanvasSize& size = kCanvasSizes[static_cast<size_t>(index - 1)];
    width = std::to_wstring(size.width);
    height = std::to_wstring(size.height);
  }
  sizes.Select(0);
}

std::optional<FieldError> CanvasDlgModel::Ok(app::SettingsOptions& s) const {
  long w = 0, h = 0;
  // Width is checked first, so when both are out of range the error names the width field. Nothing
  // is written until both checks pass.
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
  // COLORREF keeps red in the low byte, so the bytes are swapped into 0x00RRGGBB. Example:
  // 0x00FF8000 gives 0x000080FF.
  const uint32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  return std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height), r << 16 | g << 8 | b);
}

}  // namespace window
