// The picture pages the main dialog keeps out of sight (tools, rotate,
// resize, effects, convert). The dialog stores their values and gives them
// their texts; it talks to them only through these interfaces, so the picture
// side's real pages can take the stand-ins' place.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "window/common/combo_model.h"

namespace window {

// Every page: texts by control id.
class PictureTextPage {
 public:
  virtual ~PictureTextPage() = default;
  // Sets the text of the page's control `id`; false when the page has no
  // such control.
  virtual bool SetItemText(int id, const std::wstring& text) = 0;
  // The text of control `id`; empty when there is none.
  virtual std::wstring ItemText(int id) const = 0;
};

class ResizePageApi : public PictureTextPage {
 public:
  // Width (control 1017) and height (1020) values, 0 to 10,000.
  virtual int Width() const = 0;
  virtual void SetWidth(int value) = 0;
  virtual int Height() const = 0;
  virtual void SetHeight(int value) = 0;
  // The unit combos 1021 and 1022 ("%", pixel, KB).
  virtual ComboModel& WidthUnits() = 0;
  virtual ComboModel& HeightUnits() = 0;
  // The page's own copies of the unit choices.
  virtual void SetUnitFields(int widthUnit, int heightUnit) = 0;
  virtual bool IsTargetSizeMode() const = 0;
  virtual void SetTargetSizeMode(bool on) = 0;
  // Refills the size presets with localised texts.
  virtual void FillSizePresets() = 0;
  // The keep-aspect-ratio check box (1023).
  virtual void SetKeepAspect(int checked) = 0;
  virtual int KeepAspect() const = 0;
};

class ConvertPageApi : public PictureTextPage {
 public:
  // The output format combo 1033.
  virtual ComboModel& Formats() = 0;
  // Sets the page's own texts.
  virtual void ApplyLanguage() = 0;
};

// A page that holds the texts of a fixed set of controls and nothing else.
class StandInTextPage : public PictureTextPage {
 public:
  explicit StandInTextPage(std::vector<int> ids);
  bool SetItemText(int id, const std::wstring& text) override;
  std::wstring ItemText(int id) const override;

 private:
  std::map<int, std::wstring> texts_;
};

class StandInResizePage : public ResizePageApi {
 public:
  StandInResizePage();
  bool SetItemText(int id, const std::wstring& text) override { return texts_.SetItemText(id, text); }
  std::wstring ItemText(int id) const override { return texts_.ItemText(id); }
  int Width() const override { return width_; }
  void SetWidth(int value) override { width_ = value; }
  int Height() const override { return height_; }
  void SetHeight(int value) override { height_ = value; }
  ComboModel& WidthUnits() override { return widthUnits_; }
  ComboModel& HeightUnits() override { return heightUnits_; }
  void SetUnitFields(int widthUnit, int heightUnit) override;
  bool IsTargetSizeMode() const override { return targetSizeMode_; }
  void SetTargetSizeMode(bool on) override { targetSizeMode_ = on; }
  void FillSizePresets() override;
  void SetKeepAspect(int checked) override { keepAspect_ = checked; }
  int KeepAspect() const override { return keepAspect_; }

  int WidthUnitField() const { return widthUnitField_; }
  int HeightUnitField() const { return heightUnitField_; }
  const std::vector<std::wstring>& SizePresets() const { return presets_; }

 private:
  StandInTextPage texts_;
  int width_ = 1280;
  int height_ = 1024;
  ComboModel widthUnits_;
  ComboModel heightUnits_;
  int widthUnitField_ = 1;
  int heightUnitField_ = 1;
  bool targetSizeMode_ = false;
  int keepAspect_ = 0;
  std::vector<std::wstring> presets_;
};

class StandInConvertPage : public ConvertPageApi {
 public:
  StandInConvertPage();
  bool SetItemText(int id, const std::wstring& text) override { return texts_.SetItemText(id, text); }
  std::wstring ItemText(int id) const override { return texts_.ItemText(id); }
  ComboModel& Formats() override { return formats_; }
  void ApplyLanguage() override {}

 private:
  StandInTextPage texts_;
  ComboModel formats_;
};

// The five pages in their creation order.
struct PicturePages {
  PictureTextPage* tools = nullptr;
  PictureTextPage* rotate = nullptr;
  ResizePageApi* resize = nullptr;
  PictureTextPage* effects = nullptr;
  ConvertPageApi* convert = nullptr;
};

// The stand-ins, owned together.
class StandInPicturePages {
 public:
  StandInPicturePages();
  PicturePages Pages();

  StandInTextPage tools;
  StandInTextPage rotate;
  StandInResizePage resize;
  StandInTextPage effects;
  StandInConvertPage convert;
};

}  // namespace window
