#include "window/picture/picture_pages.h"

#include "window/common/ids.h"

namespace window {

StandInTextPage::StandInTextPage(std::vector<int> ids) {
  // Each id gets an empty text, so only these ids are accepted later; a duplicate id just maps to
  // the same entry.
  for (int id : ids) texts_[id];
}

// Unknown ids are refused with false and leave the map unchanged.
bool StandInTextPage::SetItemText(int id, const std::wstring& text) {
  const auto it = texts_.find(id);
  if (it == texts_.end()) return false;
  it->second = text;
  return true;
}

std::wstring StandInTextPage::ItemText(int id) const {
  const auto it = texts_.find(id);
  return it == texts_.end() ? std::wstring() : it->second;
}

StandInResizePage::StandInResizePage()
    : texts_({kIdPageWidthLabel, kIdPageHeightLabel, kIdPageKeepAspect, kIdPageSwitchSides, kIdPageSmartCrop,
              kIdPageNotSmaller, kIdPageHeightPriority, kIdPageCanvas}) {}

void StandInResizePage::SetUnitFields(int widthUnit, int heightUnit) {
  widthUnitField_ = widthUnit;
  heightUnitField_ = heightUnit;
}

void StandInResizePage::FillSizePresets() {
  // The picture side fills the localised presets; the stand-in keeps the
  // fixed sizes so that the refill is visible to callers.
  presets_ = {L"640 x 480", L"800 x 600", L"1024 x 768", L"1280 x 1024", L"1600 x 1200"};
}

StandInConvertPage::StandInConvertPage() : texts_({kIdPageFormatLabel, kIdPageJpegQuality}) {}

StandInPicturePages::StandInPicturePages()
    : tools({kIdPageWatermarks, kIdPageRename}),
      rotate({kIdPageChanges, kIdPageAutoRotate}),
      effects({kIdPageGrayscale, kIdPageNormalize}) {}

// The pointers refer to this object's members and stay valid only while it lives.
PicturePages StandInPicturePages::Pages() { return PicturePages{&tools, &rotate, &resize, &effects, &convert}; }

}  // namespace window
