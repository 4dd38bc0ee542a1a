/*
 * Holds one watermark page's state and writes each edit straight into the settings block it was
 * given. It keeps display fields, such as the label, the transparency text and Clear's state,
 * beside the stored values. Open loads everything from the block, and each handler then updates
 * both. RunWithSettingsSnapshot undoes all of it when the sheet is not confirmed.
 */
#include "window/picture/watermark_dialog_model.h"

#include "picture/image_format.h"

namespace window {

const std::array<const wchar_t*, 7> kWatermarkPositions = {L"TOP_LEFT",    L"TOP_CENTER",    L"TOP_RIGHT",
                                                          L"CENTER",      L"BOTTOM_LEFT",   L"BOTTOM_CENTER",
                                                          L"BOTTOM_RIGHT"};

namespace {

// Reads up to the first zero character, or the whole array when it has none.
std::wstring FaceName(const LOGFONTW& font) {
  std::wstring face;
  for (wchar_t c : font.lfFaceName) {
    if (c == 0) break;
    face += c;
  }
  return face;
}

}  // namespace

void WatermarkPageModel::Open(const TextLookup& texts) {
  positions.Clear();
  for (const wchar_t* key : kWatermarkPositions) positions.Add(texts.Get(key));
  positions.Select(block_.position);
  offsetX = block_.offsetX;
  offsetY = block_.offsetY;
  text = block_.text;
  path = block_.path;
  ApplyPath();
  // A face of "Serif" stored at 12 points gives the label "Serif, 12".
  fontLabel = FaceName(block_.font) + L", " + std::to_wstring(block_.pointSize);
  opaque = block_.opaque != 0;
  transparency = block_.transparency;
  transparencyText = std::to_wstring(transparency);
  editAlign = block_.align;
  // Overrides what ApplyPath set, so on the text page Clear follows the text and not the path.
  clearEnabled = mode_ == Mode::kText ? !text.empty() : !path.empty();
  ready_ = true;
}

void WatermarkPageModel::OnTextChanged(const std::wstring& value) {
  // The text is cut to 1000 characters and the block keeps at most 999 of them. A 1000-character
  // entry stays whole in the field, but only 999 characters are stored.
  text = value.substr(0, kTextLimit);
  block_.text = text.substr(0, kStoredText);
  clearEnabled = !text.empty();
}

void WatermarkPageModel::OnOffsetsChanged(int x, int y) {
  // Offsets arriving before Open has finished are ignored.
  if (!ready_) return;
  offsetX = x;
  offsetY = y;
  block_.offsetX = x;
  block_.offsetY = y;
}

void WatermarkPageModel::OnAlign(int align) {
  block_.align = align;
  editAlign = align;
}

void WatermarkPageModel::OnFontChosen(const LOGFONTW& font, int pointSizeTenths, COLORREF color) {
  // Tenths become whole points by truncation: 125 (12.5 points) is stored as 12.
  block_.pointSize = pointSizeTenths / 10;
  block_.color = color;
  block_.font = font;
  fontLabel = FaceName(font) + L", " + std::to_wstring(block_.pointSize);
}

void WatermarkPageModel::OnOpaqueClicked(bool checked) {
  opaque = checked;
  block_.opaque = checked ? 1 : 0;
}

void WatermarkPageModel::OnPositionSelected(int index) {
  positions.Select(index);
  block_.position = index;
}

void WatermarkPageModel::OnSliderReleased(int position) {
  transparency = position;
  // The slider's range of 0 to 100 fits in the byte.
  block_.transparency = static_cast<uint8_t>(position);
  transparencyText = std::to_wstring(position);
}

// On refusal only clearEnabled changes: block_.path keeps its old value and the thumbnail is not
// reloaded.
bool WatermarkPageModel::ApplyPath() {
  // A path the block cannot hold whole is refused like a file of no known
  // format: cut, it would name another file.
  if (path.size() > kMaxPath || picture::GetImageFormatFromExt(path) == picture::IMAGE_FORMAT_UNKNOWN ||
      path.empty()) {
    clearEnabled = false;
    return false;
  }
  if (loadLogoPreview) loadLogoPreview(path);
  clearEnabled = true;
  block_.path = path;
  return true;
}

bool WatermarkPageModel::OnLogoChosen(const std::wstring& chosen) {
  path = chosen;
  return ApplyPath();
}

// ApplyPath refuses the emptied path, so the logo loader is not called, and Clear ends disabled.
void WatermarkPageModel::OnClear() {
  text.clear();
  block_.text.clear();
  block_.path.clear();
  path.clear();
  ApplyPath();
  clearEnabled = false;
}

// The copy is taken before the sheet runs. When runSheet returns false, the whole settings object
// is assigned back, undoing every block the pages wrote to.
bool RunWithSettingsSnapshot(app::Settings& settings, const std::function<bool()>& runSheet) {
  const app::Settings before(settings);
  const bool ok = runSheet();
  if (!ok) settings = before;
  return ok;
}

}  // namespace window
