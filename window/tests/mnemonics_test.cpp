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
}

}  // namespace
}  // namespace window
