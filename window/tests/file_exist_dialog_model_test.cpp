/*
 * Tests the file-exists dialog's model: FileExistChoice turns a pressed button id into a choice
 * number and a dialog end, starts at Skip (choice 4) and returns to it on Close, and
 * FileExistButtons lists each button's text key.
 */
#include "window/archive_panel/file_exist_dialog_model.h"

#include <gtest/gtest.h>

#include <set>

#include "app/locale_manager.h"
#include "window/common/text_lookup.h"

namespace window {
namespace {

TEST(FileExistChoiceTest, EachButtonAnswersAndEndsTheDialog) {
  struct Case {
    int id;
    int choice;
    // Only the Skip button, id 2, ends the dialog with kCancel; every other button ends it with
    // kOk.
    DialogEnd end;
  } cases[] = {
      {1, 0, DialogEnd::kOk},    {1072, 1, DialogEnd::kOk},    {1074, 2, DialogEnd::kOk},
      {1075, 3, DialogEnd::kOk}, {2, 4, DialogEnd::kCancel},   {1073, 5, DialogEnd::kOk},
  };
  for (const Case& c : cases) {
    // A fresh model for each case, so no earlier press carries over.
    FileExistChoice logic;
    EXPECT_TRUE(logic.Press(c.id)) << c.id;
    EXPECT_EQ(logic.choice(), c.choice) << c.id;
    EXPECT_EQ(logic.End(), c.end) << c.id;
  }
}

TEST(FileExistChoiceTest, EscOrClosingSkipsAndOtherIdsChangeNothing) {
  FileExistChoice logic;
  EXPECT_EQ(logic.choice(), 4) << "nothing chosen yet is Skip";
  EXPECT_EQ(logic.End(), DialogEnd::kCancel);
  EXPECT_TRUE(logic.Press(1075));
  // Press returns false for an id that is not a button and leaves the earlier choice in place.
  EXPECT_FALSE(logic.Press(1076)) << "a label is no answer";
  EXPECT_FALSE(logic.Press(1078));
  EXPECT_EQ(logic.choice(), 3);
  logic.Close();
  EXPECT_EQ(logic.choice(), 4);
  EXPECT_EQ(logic.End(), DialogEnd::kCancel);
}

TEST(FileExistChoiceTest, ButtonsHaveTheirEnglishCaptions) {
  TextLookup texts(*app::GetLocaleManager());
  std::set<std::wstring> captions;
  // English() reads the English text whatever language is selected; the set makes the button order
  // irrelevant.
  for (const FileExistButton& b : FileExistButtons()) captions.insert(texts.English(b.textKey));
  EXPECT_EQ(captions, (std::set<std::wstring>{L"Overwrite", L"Overwrite All", L"Rename", L"Rename All", L"Skip",
                                              L"Skip All"}));
  EXPECT_EQ(texts.English(L"FILE_EXISTS"), L"File Exists");
}

}  // namespace
}  // namespace window
