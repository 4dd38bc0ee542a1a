// The picture dialogs' and pages' plain classes, driven as the wx views
// drive them.
#include <gtest/gtest.h>

#include <fstream>

#include "app/locale_manager.h"
#include "app/settings.h"
#include "platform/tests/test_support.h"
#include "window/picture/angle_dialog_model.h"
#include "window/picture/canvas_dialog_model.h"
#include "window/picture/options_dialog_model.h"
#include "window/picture/rename_dialog_model.h"
#include "window/picture/picture_pages_model.h"
#include "window/picture/watermark_dialog_model.h"

namespace window {
namespace {

// English and a language whose display name is longer than 24 characters.
class Languages {
 public:
  // Writes two language files, each opening with a UTF-8 byte order mark and ending with CRLF. The
  // second name runs past 24 characters, so a test can show it is matched whole.
  Languages() {
    std::ofstream(folder_ / "en.lan", std::ios::binary) << "\xEF\xBB\xBF" << "APP_LANGUAGE=English\r\n";
    std::ofstream(folder_ / "xx.lan", std::ios::binary)
        << "\xEF\xBB\xBF" << "APP_LANGUAGE=Plattdeutsch (Ostfriesisch) Variante\r\n";
  }
  // The folder path is returned with a trailing slash, the form the LocaleManager is given below.
  std::string Path() const { return folder_.path() + "/"; }

 private:
  testsupport::TempFolder folder_{"lan"};
};

// Members are built in declaration order, so the language files exist before the manager is
// constructed from their folder, and texts then looks words up through that manager.
struct Fixture : ::testing::Test {
  Languages languages;
  app::LocaleManager manager{languages.Path()};
  TextLookup texts{manager};
  app::Settings settings;
};

using OptionsDialog = Fixture;

TEST_F(OptionsDialog, TiffCodeSelectsItsItemAndUnknownCodeSelectsNothing) {
  struct Case {
    int code;
    int index;
    uint16_t stored;
  };
  // Each case gives the stored code, the list index it should open at, and the code Ok writes
  // back. Code 3 selects nothing (-1), and Ok then stores 0.
  for (const Case c : {Case{0, 0, 0}, Case{5, 2, 5}, Case{32773, 3, 32773}, Case{8, 6, 8}, Case{3, -1, 0}}) {
    settings.tiffCompression = static_cast<uint16_t>(c.code);
    OptionsDlgModel model;
    model.Open(settings, settings.Locale, manager);
    EXPECT_EQ(model.tiff.selection, c.index) << c.code;
    // Ok gives an empty result when it accepts; when it refuses, it gives an error that carries a
    // message.
    ASSERT_FALSE(model.Ok(settings, manager, nullptr)) << c.code;
    EXPECT_EQ(settings.tiffCompression, c.stored) << c.code;
  }
  // The index-to-code mapping also covers index 5, which none of the cases above opens at.
  EXPECT_EQ(TiffCodeOfIndex(5), 32946);
}

TEST_F(OptionsDialog, QualityAndResolutionRefusedOutsideTheirRange) {
  struct Case {
    std::wstring quality, xDpi;
    bool accepted;
  };
  // Quality must lie in 1..255 and the resolution must be above zero. 5000 dpi is accepted, and
  // text that is not a number is refused.
  for (const Case& c : {Case{L"0", L"100", false}, Case{L"1", L"100", true}, Case{L"255", L"5000", true},
                        Case{L"256", L"100", false}, Case{L"90", L"0", false}, Case{L"abc", L"100", false}}) {
    // These are known values that a refused Ok must leave untouched.
    settings.jpegQuality = 77;
    settings.xDpi = 33;
    settings.gifCompression = 0;
    OptionsDlgModel model;
    model.Open(settings, settings.Locale, manager);
    model.quality = c.quality;
    model.xDpi = c.xDpi;
    // The GIF choice has no check of its own. It is changed here to show that a refused Ok stores
    // none of the fields.
    model.gifOption = 2;
    const auto error = model.Ok(settings, manager, nullptr);
    EXPECT_EQ(!error, c.accepted) << c.quality << " " << c.xDpi;
    if (c.accepted) {
      EXPECT_EQ(settings.jpegQuality, std::stoi(c.quality));
      EXPECT_EQ(settings.gifCompression, 2);
    } else {
      // Nothing at all is stored.
      EXPECT_EQ(settings.jpegQuality, 77);
      EXPECT_EQ(settings.xDpi, 33);
      EXPECT_EQ(settings.gifCompression, 0);
    }
  }
  OptionsDlgModel model;
  model.Open(settings, settings.Locale, manager);
  model.quality = L"0";
  // The refusal names the allowed range in the user's language, here English.
  EXPECT_EQ(model.Ok(settings, manager, nullptr)->message, L"Please enter an integer between 1 and 255.");
}

TEST_F(OptionsDialog, CodecRadiosAndSliderRoundTrip) {
  // Bits 16 and 8 open as progressive and optimize ticked. Once progressive is unticked, Ok stores
  // 1|8, so 24 becomes 9.
  settings.jpegOptions = 16 | 8;
  settings.pngInterlace = 1;
  settings.gifCompression = 7;  // unknown: LZW
  settings.interpolation = 18;
  OptionsDlgModel model;
  model.Open(settings, settings.Locale, manager);
  EXPECT_TRUE(model.progressive);
  EXPECT_TRUE(model.optimize);
  EXPECT_EQ(model.gifOption, 0);
  // A stored interpolation of 18 selects index 17 of the 18 entries, and Ok writes 18 back, so
  // index and stored value differ by one.
  EXPECT_EQ(model.interpolation.selection, 17);
  EXPECT_EQ(model.interpolation.Count(), 18);
  // The slider's released position becomes the quality that Ok stores.
  model.OnSliderReleased(42);
  model.progressive = false;
  ASSERT_FALSE(model.Ok(settings, manager, nullptr));
  EXPECT_EQ(settings.jpegQuality, 42);
  EXPECT_EQ(settings.jpegOptions, 1 | 8);
  EXPECT_EQ(settings.interpolation, 18);
}

TEST_F(OptionsDialog, LongLanguageNameIsSelectedWholeAndListingKeepsTheLanguage) {
  settings.Locale = L"English";
  ASSERT_TRUE(manager.SelectLanguageByName(L"English"));
  OptionsDlgModel model;
  model.Open(settings, settings.Locale, manager);
  ASSERT_EQ(model.language.Count(), 2);
  // FindExact must match the whole name, not the first 24 characters.
  const int other = model.language.FindExact(L"Plattdeutsch (Ostfriesisch) Variante");
  ASSERT_GE(other, 0);
  model.language.Select(other);
  int captions = 0;
  // Switching the language through Ok calls the callback exactly once.
  ASSERT_FALSE(model.Ok(settings, manager, [&] { ++captions; }));
  EXPECT_EQ(captions, 1);
  // The code follows the language file's name, xx.lan.
  EXPECT_EQ(manager.GetCurrentLanguageCode(), L"xx");
  EXPECT_EQ(settings.Locale, L"Plattdeutsch (Ostfriesisch) Variante");

  // A stored name that matches nothing: opening (and cancelling) leaves the
  // language in use current.
  settings.Locale = L"Klingon";
  OptionsDlgModel again;
  again.Open(settings, settings.Locale, manager);
  EXPECT_EQ(manager.GetCurrentLanguageCode(), L"xx");
}

using AngleDialog = Fixture;

TEST_F(AngleDialog, AngleIsTruncatedAndRangeChecked) {
  struct Case {
    std::wstring text;
    bool accepted;
    int stored;
  };
  // 45.9 stores 45. 360.5 is refused even though it would truncate to 360, so the range is checked
  // on the typed value. A refused angle leaves 12 stored.
  for (const Case& c : {Case{L"45.9", true, 45}, Case{L"0", true, 0}, Case{L"360", true, 360},
                        Case{L"360.5", false, 12}, Case{L"-1", false, 12}}) {
    settings.freeAngle = 12;
    AngleDlgModel model;
    model.Open(settings, texts);
    model.angle = c.text;
    EXPECT_EQ(!model.Ok(settings), c.accepted) << c.text;
    EXPECT_EQ(settings.freeAngle, c.stored) << c.text;
  }
}

TEST_F(AngleDialog, OpensAtTheStoredItemsSoChangingTheAngleKeepsThem) {
  settings.freeAngle = 30;
  settings.freeAngleInterpolation = 6;
  settings.freeAngleBackground = 2;  // "Background (or White color)"
  settings.freeAngleOverflow = 2;
  AngleDlgModel model;
  model.Open(settings, texts);
  EXPECT_EQ(model.angle, L"30");
  // Stored interpolation 6 opens at list item 4, so list positions are not stored codes, while
  // overflow 2 opens at item 2.
  EXPECT_EQ(model.interpolation.selection, 4);
  EXPECT_EQ(model.overflow.selection, 2);
  // Changing only the angle must write back interpolation, background and overflow exactly as they
  // were stored.
  model.angle = L"90";
  ASSERT_FALSE(model.Ok(settings));
  EXPECT_EQ(settings.freeAngleInterpolation, 6);
  EXPECT_EQ(settings.freeAngleBackground, 2);
  EXPECT_EQ(settings.freeAngleOverflow, 2);

  // Item 6 of the overflow list stores background 6 and overflow 3.
  model.overflow.Select(6);
  ASSERT_FALSE(model.Ok(settings));
  EXPECT_EQ(settings.freeAngleBackground, 6);
  EXPECT_EQ(settings.freeAngleOverflow, 3);  // transparent
}

using CanvasDialog = Fixture;

TEST_F(CanvasDialog, StandardSizesFillTheFieldsAndOkChecksThem) {
  CanvasDlgModel model;
  model.Open(settings, texts);
  // Entry 0 is a prompt and the other 14 are standard sizes.
  ASSERT_EQ(model.sizes.Count(), 15);
  EXPECT_EQ(model.sizes.entries[0], L"Pick a Standard Size");
  // Picking the last size fills both fields and puts the selection back on the prompt.
  model.OnSizeSelected(14);
  EXPECT_EQ(model.width, L"1600");
  EXPECT_EQ(model.height, L"1050");
  EXPECT_EQ(model.sizes.selection, 0);
  model.use = true;
  model.color = 0x123456;
  ASSERT_FALSE(model.Ok(settings));
  EXPECT_EQ(settings.canvasWidth, 1600);
  EXPECT_EQ(settings.canvasHeight, 1050);
  // The ticked use box is stored as 1.
  EXPECT_EQ(settings.canvasUse, 1);
  EXPECT_EQ(settings.canvasColor, 0x123456u);

  model.use = false;
  EXPECT_FALSE(model.ControlsEnabled());
  model.width = L"10001";
  // A width of 10001 is refused, and the values stored by the earlier Ok stay.
  EXPECT_TRUE(model.Ok(settings));
  EXPECT_EQ(settings.canvasUse, 1);
  // Each of the 2x1 swatch pixels gets the colour with its first and last bytes exchanged.
  EXPECT_EQ(ColorSwatchPixels(2, 1, 0x0000FF), (std::vector<uint32_t>{0xFF0000, 0xFF0000}));
}

using RenameDialog = Fixture;

TEST_F(RenameDialog, FlagsEnableTheirEditsAndTextsAreCut) {
  settings.useSuffix = 1;
  settings.usePrefix = 0;
  settings.nameCase = 2;
  RenameDialogModel model;
  model.Open(settings, texts);
  // Each flag enables only its own edit.
  EXPECT_FALSE(model.PrefixEnabled());
  EXPECT_TRUE(model.SuffixEnabled());
  EXPECT_EQ(model.nameCase.selection, 2);
  EXPECT_EQ(model.nameCase.entries[2], L"UPPERCASE");
  model.prefix = std::wstring(300, L'p');
  model.usePrefix = true;
  model.Ok(settings);
  // A 300-character prefix is stored cut to 259 characters.
  EXPECT_EQ(settings.prefix, std::wstring(259, L'p'));
  EXPECT_EQ(settings.usePrefix, 1);
}

struct ResizePage : Fixture {
  ResizePageModel page{texts};
  ResizePage() {
    // Both unit lists get %, Pixel and KB with Pixel selected. The index arguments below rely on
    // this order: 0 is percent, 1 is pixels and 2 is KB.
    for (ComboModel* list : {&page.widthUnits, &page.heightUnits}) {
      list->Clear();
      for (const wchar_t* unit : {L"%", L"Pixel", L"KB"}) list->Add(unit);
      list->Select(1);
    }
    page.FillSizePresets();
  }
};

TEST_F(ResizePage, KilobytesInTheHeightListSwitchesBothToTargetSize) {
  page.width = 0;
  // Choosing KB in the height list also switches the width list. The height field, its unit and
  // the aspect option are then hidden or disabled, leaving the single target size.
  page.OnHeightUnitChanged(2);
  EXPECT_TRUE(page.IsTargetSizeMode());
  EXPECT_EQ(page.widthUnits.selection, 2);
  EXPECT_EQ(page.RememberedWidthUnit(), 2);
  EXPECT_FALSE(page.State(ResizePageModel::kHeight).shown);
  EXPECT_FALSE(page.State(ResizePageModel::kHeightUnit).shown);
  EXPECT_FALSE(page.State(ResizePageModel::kAspect).enabled);
  EXPECT_EQ(page.ItemText(ResizePageModel::kWidthLabel), L"Target size, KB");
  ASSERT_EQ(page.presets.Count(), 9);
  EXPECT_EQ(page.presets.entries[0], L"Pick a target size");
  // Entering KB with a width of 0 sets the target size to 100.
  EXPECT_EQ(page.width, 100);
  // Preset 6 gives 1024 KB and puts the selection back on the prompt.
  page.OnPresetSelected(6);
  EXPECT_EQ(page.width, 1024);
  EXPECT_EQ(page.presets.selection, 0);

  // Leaving KB for percent: both lists, both sides 100.
  page.OnWidthUnitChanged(0);
  EXPECT_FALSE(page.IsTargetSizeMode());
  EXPECT_EQ(page.heightUnits.selection, 0);
  EXPECT_EQ(page.width, 100);
  EXPECT_EQ(page.height, 100);
  EXPECT_TRUE(page.State(ResizePageModel::kHeight).shown);
  // In percent the preset list holds its 36 size entries again instead of the 9 target sizes.
  EXPECT_EQ(page.presets.Count(), 36);

  // And back to pixels through KB: the picture's size.
  page.shownWidth = 4000;
  page.shownHeight = 3000;
  // Going to pixels by way of KB fills both fields from the shown picture's 4000x3000.
  page.OnWidthUnitChanged(2);
  page.OnWidthUnitChanged(1);
  EXPECT_EQ(page.width, 4000);
  EXPECT_EQ(page.height, 3000);
}

TEST_F(ResizePage, PercentAndPixelsConvertAgainstThePicture) {
  page.widthUnits.Select(0);
  page.SetUnitFields(0, 1);
  page.width = 50;
  page.OnWidthUnitChanged(1);  // no picture: 1280 wide
  // 50 percent of 1280 is 640, and converting back to percent gives 50 again.
  EXPECT_EQ(page.width, 640);
  page.OnWidthUnitChanged(0);
  EXPECT_EQ(page.width, 50);
  page.OnWidthUnitChanged(0);  // the same unit again: nothing
  EXPECT_EQ(page.width, 50);
  page.shownHeight = 600;
  page.height = 300;
  // 300 of 600 pixels high is 50 percent.
  page.OnHeightUnitChanged(0);
  EXPECT_EQ(page.height, 50);
}

TEST_F(ResizePage, PercentClearsAndDisablesSmartCrop) {
  page.smartCrop = true;
  page.notSmaller = true;
  // While smart crop is on it is enabled, the aspect is cleared and the canvas option is disabled.
  page.UpdateCropControls();
  EXPECT_TRUE(page.State(ResizePageModel::kSmartCrop).enabled);
  EXPECT_FALSE(page.aspect);  // smart crop clears the aspect
  EXPECT_FALSE(page.State(ResizePageModel::kCanvas).enabled);
  // Switching to percent clears and disables both crop options and enables the canvas again.
  page.OnWidthUnitChanged(0);
  EXPECT_FALSE(page.smartCrop);
  EXPECT_FALSE(page.notSmaller);
  EXPECT_FALSE(page.State(ResizePageModel::kSmartCrop).enabled);
  EXPECT_FALSE(page.State(ResizePageModel::kNotSmaller).enabled);
  EXPECT_TRUE(page.State(ResizePageModel::kCanvas).enabled);
}

TEST_F(ResizePage, PresetsSetSizeAndUnit) {
  // With a screen size set, entry 1 names it. Each preset sets both sides and both unit lists,
  // then puts the selection back on the prompt.
  page.screen = Size{1920, 1080};
  page.FillSizePresets();
  ASSERT_EQ(page.presets.Count(), 36);
  EXPECT_EQ(page.presets.entries[1], L"[Screen Size] - 1920x1080");
  struct Case {
    int index, width, height, unit;
  };
  for (const Case c : {Case{1, 1920, 1080, 1}, Case{2, 100, 100, 0}, Case{20, 1024, 768, 1}, Case{26, 50, 50, 0},
                       Case{35, 400, 400, 0}}) {
    page.OnPresetSelected(c.index);
    EXPECT_EQ(page.width, c.width) << c.index;
    EXPECT_EQ(page.height, c.height) << c.index;
    EXPECT_EQ(page.widthUnits.selection, c.unit) << c.index;
    EXPECT_EQ(page.heightUnits.selection, c.unit) << c.index;
    EXPECT_EQ(page.presets.selection, 0);
  }
  EXPECT_EQ(page.RememberedWidthUnit(), 1);  // presets leave the remembered units
}

TEST(RotatePageTest, QuarterTurnsStayWithinHalfATurn) {
  app::SettingsOptions s;
  std::vector<int> right, left;
  for (int i = 0; i < 4; ++i) {
    RotatePage::RotateRight(s);
    right.push_back(s.rotateAngle);
  }
  for (int i = 0; i < 4; ++i) {
    RotatePage::RotateLeft(s);
    left.push_back(s.rotateAngle);
  }
  // Right turns go 90, 180, then -90 instead of 270, and left turns go -90, -180, then 90. Four
  // turns either way come back to 0.
  EXPECT_EQ(right, (std::vector<int>{90, 180, -90, 0}));
  EXPECT_EQ(left, (std::vector<int>{-90, -180, 90, 0}));
  // SetAutoRotate returns false here, yet still stores 1.
  EXPECT_FALSE(RotatePage::SetAutoRotate(s, true));
  EXPECT_EQ(s.autoRotate, 1);
}

TEST(EffectsPageTest, ChecksAndPicturesToggle) {
  app::SettingsOptions s;
  // The gray picture and the grayscale check flip the same value, first on and then off. Sepia's
  // picture returns false and leaves sepia at 0.
  EXPECT_TRUE(EffectsPage::Toggle(s, EffectsPage::kGrayPicture));
  EXPECT_EQ(s.grayscale, 1);
  EXPECT_TRUE(EffectsPage::Toggle(s, EffectsPage::kGrayscale));
  EXPECT_EQ(s.grayscale, 0);
  EXPECT_TRUE(EffectsPage::Toggle(s, EffectsPage::kNormalizePicture));
  EXPECT_EQ(s.normalizeColors, 1);
  EXPECT_FALSE(EffectsPage::Toggle(s, EffectsPage::kSepiaPicture));
  EXPECT_EQ(s.sepia, 0);
}

TEST_F(Fixture, ConvertPageStoresPstOptions) {
  ConvertPageModel page(texts);
  page.formats.Add(L"PST (*.pst)");
  // The list is widened to five entries so that index 3 exists. Indexes 0 and 2 are stored as they
  // are, while 3 and no selection (-1) both store 0.
  page.formats.entries.resize(5);
  page.Open(settings);
  for (const auto& [index, stored] : {std::pair{0, 0}, {2, 2}, {3, 0}, {-1, 0}}) {
    page.formats.selection = index;
    page.messagesMode = true;
    page.includeImages = false;
    page.StorePstOptions(settings);
    EXPECT_EQ(settings.pst_format, stored) << index;
  }
  // messagesMode is stored as export mode 1 and includeImages as 0.
  EXPECT_EQ(settings.pst_export_mode, 1);
  EXPECT_EQ(settings.pst_include_images, 0);
  page.ApplyLanguage();
  EXPECT_EQ(page.ItemText(ConvertPageModel::kGroup), L"Export");
  // A text with no entry in the language file comes out as its key.
  EXPECT_EQ(page.ItemText(ConvertPageModel::kImages), L"EML_INCLUDE_IMAGES");
}

TEST(ExportGroup, LayoutFollowsThePageSize) {
  int margin = -1;
  const Rect group{10, 40, 200, 150};
  const Rect edit{30, 100, 150, 20};  // 30 from the group's right edge
  // The group grows to fill the page, keeping its left offset of 10 on the right and below:
  // 500-10-10 is 480 wide and 400-40-10 is 350 high. The margin is the edit's distance to the
  // group's right edge, 210-180=30, and the edit is stretched to keep it.
  auto layout = LayoutExportGroup(Size{500, 400}, group, edit, margin);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->group, (Rect{10, 40, 480, 350}));
  EXPECT_EQ(margin, 30);
  EXPECT_EQ(layout->nameEdit->width, 480 + 10 - 30 - 30);
  // Too small: nothing moves.
  EXPECT_FALSE(LayoutExportGroup(Size{99, 400}, group, edit, margin));
  // A page 139 pixels high is refused too.
  EXPECT_FALSE(LayoutExportGroup(Size{500, 139}, group, edit, margin));
  // A group at the left edge takes a margin of 7; a narrow edit keeps 40.
  layout = LayoutExportGroup(Size{100, 200}, Rect{0, 0, 50, 50}, Rect{60, 0, 10, 10}, margin);
  ASSERT_TRUE(layout);
  // A margin of 7 from the page's right edge leaves 100-7=93.
  EXPECT_EQ(layout->group.width, 93);
  EXPECT_EQ(layout->nameEdit->width, 40);
}

TEST(ExportGroup, RowsStackWithoutHiddenOnes) {
  const std::vector<std::vector<RowControl>> rows = {
      {{1146, Rect{10, 20, 100, 16}}},
      {{1147, Rect{10, 44, 100, 16}}},
      {{1148, Rect{10, 70, 50, 16}, false}, {1149, Rect{60, 68, 100, 20}, false}},
      {{1150, Rect{10, 100, 100, 30}}},
      {{1152, Rect{10, 140, 100, 16}}},
  };
  // Each visible row is placed 8 pixels below the bottom of the last visible row before it. A
  // hidden row stays where it was and takes no room.
  const auto out = StackExportRows(rows);
  std::map<int, int> top;
  for (const RowControl& c : out) top[c.id] = c.rect.y;
  EXPECT_EQ(top[1146], 20);
  EXPECT_EQ(top[1147], 44);
  EXPECT_EQ(top[1148], 70);  // hidden: left where it was
  EXPECT_EQ(top[1150], 68);  // 44 + 16 + gap 8
  // The row above ends at 68+30=98, and the gap of 8 gives 106.
  EXPECT_EQ(top[1152], 106);
}

struct WatermarkPage : Fixture {};

TEST_F(WatermarkPage, TextKeeps999CharactersAndPositionGoesToItsBlock) {
  WatermarkPageModel textPage(WatermarkPageModel::Mode::kText, settings.watermarkBlock);
  WatermarkPageModel logoPage(WatermarkPageModel::Mode::kLogo, settings.logoBlock);
  textPage.Open(texts);
  logoPage.Open(texts);
  // 1000 characters are stored cut to 999. The logo position is written only to the logo's block,
  // and the text's position stays at its default.
  textPage.OnTextChanged(std::wstring(1000, L'a'));
  EXPECT_EQ(settings.watermarkText.size(), 999u);
  EXPECT_TRUE(textPage.clearEnabled);
  logoPage.OnPositionSelected(3);
  EXPECT_EQ(settings.logoPosition, 3);
  EXPECT_EQ(settings.watermarkPosition, app::SettingsOptions().watermarkBlock.position);
  EXPECT_EQ(logoPage.positions.entries[3], L"Center");
}

TEST_F(WatermarkPage, LogoPathsOfNoFormatOrTooLongAreRefused) {
  settings.logoPath = L"/pics/old.png";
  settings.watermarkText = L"keep";
  WatermarkPageModel page(WatermarkPageModel::Mode::kLogo, settings.logoBlock);
  std::vector<std::wstring> loaded;
  page.loadLogoPreview = [&](const std::wstring& p) {
    loaded.push_back(p);
    return true;
  };
  page.Open(texts);
  EXPECT_TRUE(page.clearEnabled);
  struct Case {
    std::wstring path;
    bool taken;
  };
  // A name that is not a picture format is refused. With '/' and '.png', 255 x's make 260
  // characters and are refused, while 254 x's make 259 and are taken.
  for (const Case& c : {Case{L"/pics/notes.txt", false}, Case{L"/" + std::wstring(255, L'x') + L".png", false},
                        Case{L"/" + std::wstring(254, L'x') + L".png", true}}) {
    settings.logoPath = L"/pics/old.png";
    EXPECT_EQ(page.OnLogoChosen(c.path), c.taken) << c.path.size();
    EXPECT_EQ(page.clearEnabled, c.taken);
    EXPECT_EQ(settings.logoPath, c.taken ? c.path : L"/pics/old.png");
  }
  // Clear empties only the logo path and leaves the watermark text alone.
  page.OnClear();
  EXPECT_TRUE(settings.logoPath.empty());
  EXPECT_FALSE(page.clearEnabled);
  EXPECT_EQ(settings.watermarkText, L"keep");
  EXPECT_EQ(loaded.size(), 2u);  // the opening's and the one taken
}

TEST_F(WatermarkPage, OffsetsWaitForTheOpeningAndSliderStoresTransparency) {
  WatermarkPageModel page(WatermarkPageModel::Mode::kText, settings.watermarkBlock);
  // Offsets that change before Open are not stored.
  page.OnOffsetsChanged(5, 6);
  EXPECT_EQ(settings.watermarkOffsetX, 0);
  page.Open(texts);
  page.OnOffsetsChanged(-500, 900);  // typed beyond the spin: stored as typed
  EXPECT_EQ(settings.watermarkOffsetX, -500);
  EXPECT_EQ(settings.watermarkOffsetY, 900);
  // The released slider position is stored as the back transparency and shown as text.
  page.OnSliderReleased(35);
  EXPECT_EQ(settings.watermarkBackTransparency, 35);
  EXPECT_EQ(page.transparencyText, L"35");
  page.OnAlign(2);
  EXPECT_EQ(settings.watermarkAlign, 2);
}

TEST_F(WatermarkPage, CancelRestoresFontTextAndLogoAndOkKeepsThem) {
  settings.watermarkText = L"before";
  settings.logoPath = L"/pics/before.png";
  for (const bool ok : {false, true}) {
    // Settings changed inside are restored when the function returns false and kept when it
    // returns true, and the function's result is passed on.
    const bool result = RunWithSettingsSnapshot(settings, [&] {
      WatermarkPageModel textPage(WatermarkPageModel::Mode::kText, settings.watermarkBlock);
      WatermarkPageModel logoPage(WatermarkPageModel::Mode::kLogo, settings.logoBlock);
      textPage.Open(texts);
      logoPage.Open(texts);
      LOGFONTW font{};
      font.lfFaceName[0] = L'Z';
      // A size of 240 becomes 24 in the font label and in the stored point size.
      textPage.OnFontChosen(font, 240, 0x0000FF);
      textPage.OnTextChanged(L"after");
      logoPage.OnLogoChosen(L"/pics/after.jpg");
      EXPECT_EQ(textPage.fontLabel, L"Z, 24");
      return ok;
    });
    EXPECT_EQ(result, ok);
    EXPECT_EQ(settings.watermarkText, ok ? L"after" : L"before");
    EXPECT_EQ(settings.logoPath, ok ? L"/pics/after.jpg" : L"/pics/before.png");
    EXPECT_EQ(settings.watermarkPointSize, ok ? 24 : app::SettingsOptions().watermarkBlock.pointSize);
    EXPECT_EQ(settings.watermarkFont.lfFaceName[0], ok ? L'Z' : app::SettingsOptions().watermarkBlock.font.lfFaceName[0]);
  }
}

}  // namespace
}  // namespace window
