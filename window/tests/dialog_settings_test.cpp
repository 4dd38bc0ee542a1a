/*
 * Tests that loading and saving the dialog's settings carry the destination folder, the resize
 * page's size and units, the convert format and the settings record through the settings key and
 * back. Each test points XDG_CONFIG_HOME at a fresh folder, so the key starts empty. A Window's
 * Places() hands pointers to its parts to LoadDialogSettings and SaveDialogSettings, which also
 * take the overwrite entry's text so that it can be told apart from a folder. Results are checked
 * both on the controls and as the raw values in the key.
 */
#include "window/frame/dialog_settings.h"

#include <gtest/gtest.h>

#include "app/settings.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"

namespace window {
namespace {

constexpr wchar_t kOverwrite[] = L"Overwrite original files";

// One start of the window: its destination combo (holding only the
// "OVERWRITE_DIR" entry, as the language step leaves it), its pages and its
// settings record, over a configuration folder of the test's own.
struct Window {
  // Each unit combo gets three entries, so a stored selection of 7 falls beyond them and 0 to 2
  // are valid.
  Window() {
    destination.Add(kOverwrite);
    pages.resize.WidthUnits().entries = {L"%", L"Pixel", L"KB"};
    pages.resize.HeightUnits().entries = {L"%", L"Pixel", L"KB"};
    pages.convert.Formats().Add(L"PST (*.pst)");
    pages.convert.Formats().Select(0);
  }
  DialogSettingsPlaces Places() { return {&destination, &pages.resize, &pages.convert, &settings}; }
  ComboModel destination;
  StandInPicturePages pages;
  app::Settings settings;
};

class DialogSettingsTest : public ::testing::Test {
 protected:
  // Declared before config_, so the folder exists when the variable is set, and the variable is
  // restored before the folder is removed.
  testsupport::TempFolder folder_{"dlgset"};
  testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", folder_.path()};
};

TEST_F(DialogSettingsTest, FirstStartDefaultsAndMinusOneForNoSelection) {
  Window first;
  LoadDialogSettings(first.Places(), kOverwrite);
  EXPECT_EQ(first.destination.entries, std::vector<std::wstring>{kOverwrite});
  EXPECT_EQ(first.destination.text, L"");
  EXPECT_EQ(first.pages.resize.Width(), 1280);
  EXPECT_EQ(first.pages.resize.Height(), 1024);
  EXPECT_EQ(first.pages.resize.WidthUnits().selection, -1);
  EXPECT_EQ(first.pages.resize.WidthUnitField(), -1);
  SaveDialogSettings(first.Places(), kOverwrite);

  auto key = platform::RegistryKey::Open(app::kSettingsKeyPath, false);
  ASSERT_TRUE(key);
  // A selection of -1 is stored as its 32-bit pattern, 0xFFFFFFFF.
  EXPECT_EQ(key->QueryDword(kValueWidthType), 0xFFFFFFFFu);
  EXPECT_EQ(key->QueryDword(kValueHeightType), 0xFFFFFFFFu);
  EXPECT_EQ(key->QueryDword(kValueFormat), 0u);
  EXPECT_EQ(key->QueryDword(kValueWidth), 1280u);

  // -1 read back leaves the combos without selection.
  Window second;
  LoadDialogSettings(second.Places(), kOverwrite);
  EXPECT_EQ(second.pages.resize.WidthUnits().selection, -1);
  EXPECT_EQ(second.pages.convert.Formats().selection, 0);
}

TEST_F(DialogSettingsTest, RoundTripKeepsLongTextsWhole) {
  const std::wstring lastDir = L"/home/someone/" + std::wstring(186, L'd');  // 200 characters
  const std::wstring prefix(300, L'p');
  {
    Window w;
    w.destination.text = lastDir;
    w.pages.resize.SetWidth(640);
    w.pages.resize.SetHeight(0);  // 0 is stored but never loaded
    w.pages.resize.WidthUnits().Select(2);
    w.pages.resize.HeightUnits().Select(0);
    w.settings.nameCase = 2;
    w.settings.usePrefix = 1;
    w.settings.canvasWidth = 800;
    w.settings.canvasColor = 0x00FF8000;
    w.settings.prefix = prefix;
    w.settings.suffix = L"-x";
    SaveDialogSettings(w.Places(), kOverwrite);
  }
  Window w;
  // Set before loading; the check below shows that loading leaves this mode as it was.
  w.pages.resize.SetTargetSizeMode(true);
  LoadDialogSettings(w.Places(), kOverwrite);
  EXPECT_EQ(w.destination.entries, (std::vector<std::wstring>{kOverwrite, lastDir}));
  EXPECT_EQ(w.destination.text, lastDir);
  EXPECT_EQ(w.pages.resize.Width(), 640);
  // The height saved as 0 is not loaded, so the default of 1024 stays.
  EXPECT_EQ(w.pages.resize.Height(), 1024);
  EXPECT_EQ(w.pages.resize.WidthUnits().selection, 2);
  EXPECT_EQ(w.pages.resize.HeightUnits().selection, 0);
  EXPECT_EQ(w.pages.resize.WidthUnitField(), 2);
  EXPECT_EQ(w.pages.resize.HeightUnitField(), 0);
  EXPECT_TRUE(w.pages.resize.IsTargetSizeMode());
  EXPECT_EQ(w.settings.nameCase, 2);
  EXPECT_EQ(w.settings.usePrefix, 1);
  EXPECT_EQ(w.settings.canvasWidth, 800);
  EXPECT_EQ(w.settings.canvasColor, 0x00FF8000u);
  EXPECT_EQ(w.settings.prefix, prefix);
  EXPECT_EQ(w.settings.suffix, L"-x");

  // Choosing "Overwrite original files" keeps the folder stored before.
  w.destination.Select(0);
  SaveDialogSettings(w.Places(), kOverwrite);
  auto key = platform::RegistryKey::Open(app::kSettingsKeyPath, false);
  // 4096 is only the read limit; the stored text is 200 characters and must come back whole.
  EXPECT_EQ(key->QueryString(kValueLastDir, 4096), lastDir);
}

TEST_F(DialogSettingsTest, BadValuesLeaveTheirPlaces) {
  {
    auto key = platform::RegistryKey::Open(app::kSettingsKeyPath, true);
    ASSERT_TRUE(key);
    key->SetDword(kValueWidthType, 7);                                          // beyond the entries
    key->Set(kValueHeight, platform::RegType::Binary, std::string("\x01\x02", 2));  // wrong size
    key->SetString(kValueLastDir, kOverwrite);                                  // never a folder
  }
  Window w;
  // Each bad value is dropped: the width unit keeps no selection, the height keeps 1024, and the
  // overwrite text is not added as a folder.
  LoadDialogSettings(w.Places(), kOverwrite);
  EXPECT_EQ(w.pages.resize.WidthUnits().selection, -1);
  EXPECT_EQ(w.pages.resize.Height(), 1024);
  EXPECT_EQ(w.destination.entries.size(), 1u);
  SaveDialogSettings(w.Places(), kOverwrite);
  auto key = platform::RegistryKey::Open(app::kSettingsKeyPath, false);
  // Saving writes -1 in place of the out-of-range 7 that was read.
  EXPECT_EQ(key->QueryDword(kValueWidthType), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace window
