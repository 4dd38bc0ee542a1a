#include "window/frame/mnemonics.h"

#include <gtest/gtest.h>

namespace window {
namespace {

TEST(MnemonicsTest, EachCaptionGetsAFreeLetterInOrder) {
  std::wstring taken = L"fh";  // the menus' File and Help
  const std::vector<std::wstring> captions = {L"Open PST...", L"Search", L"...", L"Options", L"Start", L"&Keep",
                                              L"Save && go", L"Stop"};
  EXPECT_EQ(AssignMnemonics(captions, taken),
            (std::vector<std::wstring>{L"&Open PST...", L"&Search", L"...", L"O&ptions", L"S&tart", L"&Keep",
                                       L"S&ave && go", L"Stop"}));
  EXPECT_EQ(taken, L"fhosptka");
  // Other scripts take their own letters; a caption with none free stays.
  std::wstring none;
  EXPECT_EQ(AssignMnemonics({L"Einstellungen", L"\u00d6ffnen", L"ee"}, none),
            (std::vector<std::wstring>{L"&Einstellungen", L"&\u00d6ffnen", L"ee"}));
  EXPECT_EQ(MnemonicOf(L"a && b"), 0);
  EXPECT_EQ(MnemonicOf(L"O&K"), L'k');
  // A caption's own mark on a key already in use gives way.
  std::wstring menus = L"o";
  EXPECT_EQ(AssignMnemonics({L"&Open && go", L"&Suchen", L"&Start"}, menus),
            (std::vector<std::wstring>{L"O&pen && go", L"&Suchen", L"S&tart"}));
}

// The main window's commands, most important first, against its menus:
// each keeps a key of its own however often the row is marked again, as
// captions change and menus are added.
TEST(MnemonicsTest, MarkedAgainEveryCommandKeepsAKeyOfItsOwn) {
  MnemonicMarks marks;
  std::wstring taken = L"fvh";  // File, View, Help
  std::vector<std::wstring> shown = marks.Mark({L"Start", L"Open PST...", L"Options", L"Search"}, taken);
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"&Start", L"&Open PST...", L"O&ptions", L"S&earch"}));

  // "Order online" joins the menus: Open gives its key up; nothing else
  // moves.
  taken = L"fvoh";
  shown = marks.Mark(shown, taken);
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"&Start", L"O&pen PST...", L"Op&tions", L"S&earch"}));
  // Marked again unchanged: the same.
  taken = L"fvoh";
  EXPECT_EQ(marks.Mark(shown, taken), shown);

  // Start becomes Stop, and a language's texts come with marks of their own.
  shown[0] = L"Stop";
  taken = L"fvoh";
  shown = marks.Mark(shown, taken);
  EXPECT_EQ(shown[0], L"&Stop");
  taken = L"dahz";
  shown = marks.Mark({L"Duplikate entfernen", L"PST-Datei öffnen...", L"Einstellungen", L"&Suchen"}, taken);
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"D&uplikate entfernen", L"&PST-Datei öffnen...",
                                              L"&Einstellungen", L"&Suchen"}));
  std::wstring keys;
  for (const std::wstring& caption : shown) keys += MnemonicOf(caption);
  EXPECT_EQ(keys, L"upes");
}

}  // namespace
}  // namespace window
