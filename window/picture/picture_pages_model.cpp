/*
 * Implements the conversion pages' logic without widgets. The resize model keeps the width, the
 * height, the unit lists, the presets and the enabled or shown state of each control. Its handlers
 * for a unit change, the aspect check, smart crop and a preset pick update these fields, and the
 * view reads them back. The rotate, effects and convert handlers write straight into the settings
 * they are given. Two free functions lay out the Export group: one stretches the box to the page,
 * the other stacks its rows so that hidden rows take no space.
 */
#include "window/picture/picture_pages_model.h"

#include <algorithm>
#include <cstdint>
#include <climits>

namespace window {

// Entry i is item i of the preset list, because FillSizePresets adds one item per entry in order
// and OnPresetSelected indexes this table by the chosen item. Entry 2 is 100 x 100 in unit 0, that
// is 100 percent.
const std::array<SizePreset, 36> kSizePresets = {{
    {L"PICK_SIZE", nullptr, 0, 0, -1},
    {L"SCREEN_SIZE", nullptr, 0, 0, 1},
    {L"IDC_CHECK_KEEP_SIZE", nullptr, 100, 100, 0},
    {nullptr, L"320 x 200", 320, 200, 1},
    {nullptr, L"640 x 480", 640, 480, 1},
    {nullptr, L"800 x 600", 800, 600, 1},
    {nullptr, L"1024 x 768", 1024, 768, 1},
    {nullptr, L"1200 x 900", 1200, 900, 1},
    {nullptr, L"1280 x 800", 1280, 800, 1},
    {nullptr, L"1600 x 1200", 1600, 1200, 1},
    {nullptr, L"1920 x 1200", 1920, 1200, 1},
    {nullptr, L"2048 x 1536", 2048, 1536, 1},
    {nullptr, L"iPod 220 x 176", 220, 176, 1},
    {nullptr, L"iPod Classic/Nano 320 x 240", 320, 240, 1},
    {nullptr, L"iPod Touch 480 x 320", 480, 320, 1},
    {nullptr, L"iPhone 480 x 320", 480, 320, 1},
    {nullptr, L"Sony PSP 480 x 272", 480, 272, 1},
    {nullptr, L"HD TV 1920 x 720", 1920, 720, 1},
    {nullptr, L"HD TV 1920 x 1080", 1920, 1080, 1},
    {nullptr, L"iPone 4/4S 960 x 640", 960, 640, 1},
    {nullptr, L"Email 1024 x 768", 1024, 768, 1},
    {nullptr, L"10%", 10, 10, 0},
    {nullptr, L"20%", 20, 20, 0},
    {nullptr, L"25%", 25, 25, 0},
    {nullptr, L"30%", 30, 30, 0},
    {nullptr, L"40%", 40, 40, 0},
    {nullptr, L"50%", 50, 50, 0},
    {nullptr, L"60%", 60, 60, 0},
    {nullptr, L"70%", 70, 70, 0},
    {nullptr, L"80%", 80, 80, 0},
    {nullptr, L"90%", 90, 90, 0},
    {nullptr, L"100%", 100, 100, 0},
    {nullptr, L"125%", 125, 125, 0},
    {nullptr, L"150%", 150, 150, 0},
    {nullptr, L"200%", 200, 200, 0},
    {nullptr, L"400%", 400, 400, 0},
}};

// Item i (1 to 8) of the target-size list is entry i-1, and the number is in KB, so "1 MB" gives
// 1024.
const std::array<std::pair<const wchar_t*, int>, 8> kTargetSizes = {{
    {L"20 KB", 20},
    {L"50 KB", 50},
    {L"100 KB", 100},
    {L"200 KB", 200},
    {L"500 KB", 500},
    {L"1 MB", 1024},
    {L"2 MB", 2048},
    {L"5 MB", 5120},
}};

namespace {

// The format's "%d" placeholders filled in turn with `a` and `b`.
std::wstring FillTwoNumbers(std::wstring format, int a, int b) {
  // Only the first two placeholders are filled; with one, b is dropped, and with none the format
  // comes back unchanged. Example: "%d x %d" with 1920 and 1080 gives "1920 x 1080".
  for (int value : {a, b}) {
    const size_t at = format.find(L"%d");
    if (at == std::wstring::npos) break;
    format.replace(at, 2, std::to_wstring(value));
  }
  return format;
}

}  // namespace

ResizePageModel::ResizePageModel(const TextLookup& texts) : texts_(texts) {
  // Each id gets an empty label, so SetItemText accepts just these ids and returns false for any
  // other.
  for (int id : std::initializer_list<int>{kWidthLabel, kHeightLabel, kAspect, kSwitchSides, kSmartCrop, kNotSmaller,
                                          kHeightPriority, kCanvas})
    labels_[id];
  // Both unit lists start at pixels; the window fills their entries later
  // and keeps the index.
  widthUnits.selection = 1;
  heightUnits.selection = 1;
}

bool ResizePageModel::SetItemText(int id, const std::wstring& text) {
  const auto it = labels_.find(id);
  if (it == labels_.end()) return false;
  it->second = text;
  return true;
}

std::wstring ResizePageModel::ItemText(int id) const {
  const auto it = labels_.find(id);
  return it == labels_.end() ? std::wstring() : it->second;
}

// Ids never given a state report the default, enabled and shown; the static keeps the returned
// reference valid.
const ControlState& ResizePageModel::State(int id) const {
  static const ControlState kDefault;
  const auto it = states_.find(id);
  return it == states_.end() ? kDefault : it->second;
}

// OnUnitChanged compares a new choice against these remembered units. The lists' own selections
// can differ from them after a preset pick.
void ResizePageModel::SetUnitFields(int widthUnit, int heightUnit) {
  rememberedWidthUnit_ = widthUnit;
  rememberedHeightUnit_ = heightUnit;
}

bool ResizePageModel::IsTargetSizeMode() const {
  return widthUnits.selection == kKilobytes || heightUnits.selection == kKilobytes;
}

// Turning on selects KB in both lists, hides the height row, disables the aspect and crop
// controls, relabels width as the target size and swaps the presets for the target sizes. Turning
// off restores those states and the label and refills the size presets, but leaves the unit
// selections to the caller.
void ResizePageModel::SetTargetSizeMode(bool on) {
  if (on) {
    widthUnits.Select(kKilobytes);
    heightUnits.Select(kKilobytes);
  }
  for (int id : {kHeight, kHeightUnit, kHeightLabel}) states_[id].shown = !on;
  for (int id : {kAspect, kSmartCrop, kSwitchSides, kNotSmaller, kHeightPriority, kCanvas}) states_[id].enabled = !on;
  labels_[kWidthLabel] = texts_.Get(on ? L"TARGET_FILE_SIZE" : L"IDC_STATIC_WIDTH");
  if (!on) {
    FillSizePresets();
    return;
  }
  presets.Clear();
  presets.Add(texts_.Get(L"PICK_TARGET_SIZE"));
  for (const auto& [text, kb] : kTargetSizes) presets.Add(text);
  presets.Select(0);
  // In KB mode the width holds the target size, so a zero width starts at 100 KB.
  if (width == 0) width = 100;
}

// Each entry becomes one of three kinds of item. A fixed text has no key. The screen item (width
// 0, unit 1) gets the SCREEN_SIZE format filled with the desktop size. Any other entry shows its
// key's looked-up text. Item 0 has width 0 but unit -1, so it takes the looked-up text.
void ResizePageModel::FillSizePresets() {
  presets.Clear();
  for (const SizePreset& preset : kSizePresets) {
    if (preset.key == nullptr) {
      presets.Add(preset.text);
    } else if (preset.width == 0 && preset.unit == 1) {
      presets.Add(FillTwoNumbers(texts_.GetFormat(L"SCREEN_SIZE"), screen.width, screen.height));
    } else {
      presets.Add(texts_.Get(preset.key));
    }
  }
  // Item 0 is the prompt, so after a refill the list shows no chosen size.
  presets.Select(0);
}

void ResizePageModel::OnUnitChanged(bool widthList, int index) {
  ComboModel& list = widthList ? widthUnits : heightUnits;
  ComboModel& other = widthList ? heightUnits : widthUnits;
  int& remembered = widthList ? rememberedWidthUnit_ : rememberedHeightUnit_;
  int& otherRemembered = widthList ? rememberedHeightUnit_ : rememberedWidthUnit_;
  // The list is always selected first; a choice equal to the remembered unit changes nothing else.
  list.Select(index);
  if (index == remembered) return;
  const int old = remembered;
  remembered = index;
  // KB in either list puts both lists into target-size mode and remembers KB for both.
  if (index == kKilobytes) {
    otherRemembered = kKilobytes;
    SetTargetSizeMode(true);
    return;
  }
  // When leaving KB, the other list follows the new unit. The values restart at the picture's size
  // for pixels, or at 100 x 100 for percent, because a KB value has no size to convert from.
  if (old == kKilobytes) {
    other.Select(index);
    otherRemembered = index;
    if (index == kPixels) {
      width = PictureWidth();
      height = PictureHeight();
    } else {
      width = 100;
      height = 100;
    }
    SetTargetSizeMode(false);
    return;
  }
  // Between percent and pixels: the value converted against the picture's
  // side, in unsigned arithmetic as the page computes it.
  int& value = widthList ? width : height;
  const auto side = static_cast<uint32_t>(widthList ? PictureWidth() : PictureHeight());
  const auto v = static_cast<uint32_t>(value);
  // Only the changed list's value converts. Example with a 1280-wide picture: 50 percent to pixels
  // gives 1280*50/100 = 640, and 640 pixels to percent gives 640*100/1280 = 50. When targetPixels
  // comes out 0, the value is left as it was.
  const uint32_t targetPixels = index == kPercent ? v * side / 100u : v;
  if (targetPixels != 0) value = static_cast<int>(index == kPixels ? side * v / 100u : v * 100u / side);
  UpdateCropControls();
}

// Any percent unit clears and disables smart crop and not-smaller. Smart crop then clears
// keep-aspect and disables aspect, height priority and canvas. smartCrop is cleared before the
// canvas state is worked out, so a percent unit re-enables the canvas.
void ResizePageModel::UpdateCropControls() {
  const bool noPercent = widthUnits.selection != kPercent && heightUnits.selection != kPercent;
  if (!noPercent) {
    smartCrop = false;
    notSmaller = false;
  }
  states_[kSmartCrop].enabled = noPercent;
  states_[kNotSmaller].enabled = noPercent;
  states_[kCanvas].enabled = !smartCrop;
  if (smartCrop) aspect = false;
  states_[kAspect].enabled = !smartCrop;
  states_[kHeightPriority].enabled = !smartCrop;
}

void ResizePageModel::OnAspectClicked() {
  // Unchecking keep-aspect also clears smart crop and not-smaller before the states are
  // recomputed.
  if (!aspect) {
    smartCrop = false;
    notSmaller = false;
  }
  UpdateCropControls();
}

// Out-of-range indexes, including item 0 and -1, change no value. Example: in KB mode item 6 sets
// the width to 1024. Otherwise item 4 sets 640 x 480 in pixels, and the screen item takes the
// desktop size because its table size is 0 x 0.
void ResizePageModel::OnPresetSelected(int index) {
  if (IsTargetSizeMode()) {
    if (index >= 1 && index <= static_cast<int>(kTargetSizes.size()))
      width = kTargetSizes[static_cast<size_t>(index - 1)].second;
  } else if (index >= 1 && index < static_cast<int>(kSizePresets.size())) {
    const SizePreset& preset = kSizePresets[static_cast<size_t>(index)];
    width = preset.width == 0 ? screen.width : preset.width;
    height = preset.height == 0 ? screen.height : preset.height;
    // The remembered units stay: the next unit change converts from them.
    widthUnits.Select(preset.unit);
    heightUnits.Select(preset.unit);
  }
  // The list returns to its prompt item after every pick, whatever was chosen.
  presets.Select(0);
}

// Starting from 0, the angle stays within -180 to 180 in steps of 90: from 180, a right turn gives
// 270, which wraps to -90.
void RotatePage::RotateRight(app::SettingsOptions& s) {
  s.rotateAngle += 90;
  if (s.rotateAngle >= 270) s.rotateAngle -= 360;
}

// From -180, a left turn gives -270, which wraps to 90.
void RotatePage::RotateLeft(app::SettingsOptions& s) {
  s.rotateAngle -= 90;
  if (s.rotateAngle <= -270) s.rotateAngle += 360;
}

// The rotate buttons are off while auto-rotation is on, so the result is the opposite of on.
bool RotatePage::SetAutoRotate(app::SettingsOptions& s, bool on) {
  s.autoRotate = on ? 1 : 0;
  return !on;
}

// A picture id toggles the same setting as its check box; the sepia picture falls to default and
// changes nothing.
bool EffectsPage::Toggle(app::SettingsOptions& s, int control) {
  switch (control) {
    case kGrayscale:
    case kGrayPicture:
      s.grayscale = !s.grayscale;
      return true;
    case kNormalize:
    case kNormalizePicture:
      s.normalizeColors = !s.normalizeColors;
      return true;
    case kSepia:
      s.sepia = !s.sepia;
      return true;
    default:
      return false;
  }
}

// Labels exist only for these ids, so SetItemText refuses the format combo and the name edit.
ConvertPageModel::ConvertPageModel(const TextLookup& texts) : texts_(texts) {
  for (int id : std::initializer_list<int>{kFormatLabel, 1068, kGroup, kFolders, kMessages, kImages, kMerge})
    labels_[id];
}

bool ConvertPageModel::SetItemText(int id, const std::wstring& text) {
  const auto it = labels_.find(id);
  if (it == labels_.end()) return false;
  it->second = text;
  return true;
}

std::wstring ConvertPageModel::ItemText(int id) const {
  const auto it = labels_.find(id);
  return it == labels_.end() ? std::wstring() : it->second;
}

// Only the group and its four choices are set here; the format label keeps whatever SetItemText
// gave it.
void ConvertPageModel::ApplyLanguage() {
  labels_[kGroup] = texts_.Get(L"PST_EXPORT_MODE_GROUP");
  labels_[kFolders] = texts_.Get(L"PST_EXPORT_FOLDERS");
  labels_[kMessages] = texts_.Get(L"PST_EXPORT_MESSAGES");
  labels_[kImages] = texts_.Get(L"EML_INCLUDE_IMAGES");
  labels_[kMerge] = texts_.Get(L"PST_MERGE_SINGLE");
}

void ConvertPageModel::Open(const app::SettingsOptions& s) {
  // Export mode 1 means messages, and any other stored value means folders.
  messagesMode = s.pst_export_mode == 1;
  mergeSingle = s.pst_merge_single != 0;
  includeImages = s.pst_include_images != 0;
}

void ConvertPageModel::StorePstOptions(app::SettingsOptions& s) const {
  const int format = formats.selection;
  // A selection outside 0 to 2, such as -1 for none, is stored as 0.
  s.pst_format = format < 0 || format > 2 ? 0 : format;
  s.pst_export_mode = messagesMode ? 1 : 0;
  s.pst_merge_single = mergeSingle ? 1 : 0;
  s.pst_include_images = includeImages ? 1 : 0;
}

std::optional<ExportGroupLayout> LayoutExportGroup(Size client, Rect group, std::optional<Rect> nameEdit,
                                                   int& rightMargin) {
  // The group's left offset is reused as its right and bottom margin, or 7 when the group sits at
  // or left of 0. Example: a 400 x 300 client with the group at 10, 48 gives 380 x 242. Below 80
  // wide or 90 high nothing is laid out and rightMargin stays unmeasured.
  const int margin = group.x > 0 ? group.x : 7;
  const int newWidth = client.width - group.x - margin;
  const int newHeight = client.height - group.y - margin;
  if (newWidth < 80 || newHeight < 90) return std::nullopt;
  // The edit's distance from the group's right edge is measured once, on the first call with an
  // edit. Later calls keep that distance after the group has grown.
  if (nameEdit && rightMargin < 0) rightMargin = std::max(0, group.Right() - nameEdit->Right());
  ExportGroupLayout layout;
  layout.group = Rect{group.x, group.y, newWidth, newHeight};
  if (nameEdit && rightMargin >= 0) {
    Rect edit = *nameEdit;
    // The edit ends rightMargin short of the new group's right edge and is never narrower than 40.
    edit.width = std::max(40, newWidth + group.x - rightMargin - edit.x);
    layout.nameEdit = edit;
  }
  return layout;
}

std::vector<RowControl> StackExportRows(const std::vector<std::vector<RowControl>>& rows) {
  std::vector<RowControl> out;
  // With fewer than two rows, or an empty first or second row, nothing is returned and the caller
  // moves nothing.
  if (rows.size() < 2 || rows[0].empty() || rows[1].empty()) return out;
  // The gap comes from the first controls of rows 0 and 1 as they stand, visible or not.
  int gap = rows[1][0].rect.y - rows[0][0].rect.Bottom();
  if (gap < 2) gap = 6;
  int position = rows[0][0].rect.y;
  for (const auto& row : rows) {
    int top = INT_MAX, bottom = INT_MIN;
    for (const RowControl& c : row) {
      if (!c.visible) continue;
      top = std::min(top, c.rect.y);
      bottom = std::max(bottom, c.rect.Bottom());
    }
    // A row with no visible control is passed on unmoved and takes no space.
    if (top == INT_MAX) {
      out.insert(out.end(), row.begin(), row.end());
      continue;
    }
    // Visible controls move so the row's top meets position, while hidden ones in the same row
    // keep their rect. Example: rows 16 tall at 72 and 98 give a gap of 10. With the third row
    // hidden, the last two rows land at 124 and 150.
    const int offset = position - top;
    for (RowControl c : row) {
      if (c.visible) c.rect.y += offset;
      out.push_back(c);
    }
    position = bottom + offset + gap;
  }
  return out;
}

}  // namespace window
