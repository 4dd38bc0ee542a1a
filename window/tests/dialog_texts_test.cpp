/*
 * Tests how menu and dialog texts follow the selected language. Each test writes a temporary
 * language folder with a "de" file of long words and an "en" file that holds only its language
 * name, hands it to a LocaleManager, and reads texts through a TextLookup built on that manager,
 * so a later SelectLanguageByName changes what the same lookup returns. Menu texts, keyed texts,
 * re-applying texts to a dialog's state and the options page's language list are checked in turn.
 * Wherever a translation is missing or its placeholders differ from the English text's, the
 * English text is what comes back.
 */
#include "window/frame/dialog_texts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/locale_manager.h"
#include "app/settings.h"
#include "platform/tests/test_support.h"
#include "window/common/ids.h"
#include "window/picture/options_language.h"

namespace window {
namespace {

// A folder with a German-like language file of long words.
class LanguageFolder {
 public:
  // Writes both language files before any LocaleManager is made, since each test hands Path() to
  // the manager's constructor.
  LanguageFolder() {
    // Binary mode keeps the "\r\n" line ends exactly as written instead of letting the stream
    // translate them.
    std::ofstream lan(folder_ / "de.lan", std::ios::binary);
    lan << "\xEF\xBB\xBF"
        << "APP_LANGUAGE=Deutsch\r\n"
           "IDC_START=Duplikatentfernungsvorgang starten\r\n"
           "OVERWRITE_DIR=Originaldateien \xC3\xBC" "berschreiben\r\n"
           "PIXEL=Bildpunkte\r\n"
           "FORMAT_PST=PST-Datei (*.pst)\r\n"
           "FREE_NEWS=Kostenloser %s-Rundbrief\r\n"
           "VENDOR_PRODUCTS=Produkte von %d\r\n"  // wrong placeholder: the English text is used
           "MENU_FILE=&Datei\r\n"
           "JQD_RUN_STOPPING=Der Vorgang wird angehalten...\r\n"
           "JQD_STAGE_COUNT=%s %d von %d Nachrichten\r\n"
           "JQD_PARTIAL_REPORT=Bericht: %d\r\n";  // wrong placeholder: the English text is used
    // With only APP_LANGUAGE in it, every English text the tests see comes from the code's own
    // English texts and not from this file.
    std::ofstream(folder_ / "en.lan", std::ios::binary) << "\xEF\xBB\xBF" << "APP_LANGUAGE=English\r\n";
  }
  // The trailing "/" gives the manager a folder path that ends in a separator.
  std::string Path() const { return folder_.path() + "/"; }

 private:
  testsupport::TempFolder folder_{"lan"};
};

// The maker's name is put into menu texts through their %s, so a translation is only used where it
// keeps that placeholder.
TEST(DialogTexts, MenuTextsWithTheMakersName) {
  LanguageFolder folder;
  app::LocaleManager manager(folder.Path());
  TextLookup texts(manager);
  auto find = [](const MenuTexts& m, int command) {
    for (const MenuItemText& item : m.items) {
      if (item.command == command) return item.text;
    }
    return std::wstring(L"<none>");
  };
  MenuTexts english = BuildMenuTexts(texts);
  EXPECT_EQ(english.titles[0].text, L"&File");
  // This title is the maker's name itself, so it reads the same in both languages.
  EXPECT_EQ(english.titles[2].text, L"Brindlewax");
  EXPECT_EQ(find(english, kCmdNewsletter), L"Free Brindlewax newsletter");
  EXPECT_EQ(find(english, kCmdSupport), L"Brindlewax Support");
  EXPECT_EQ(find(english, kCmdSendFeedback), L"Report a Bug...");
  EXPECT_EQ(find(english, kIdViewList), L"L&ist");

  // ASSERT because every check below compares against German texts.
  ASSERT_TRUE(manager.SelectLanguageByName(L"Deutsch"));
  MenuTexts german = BuildMenuTexts(texts);
  EXPECT_EQ(german.titles[0].text, L"&Datei");
  EXPECT_EQ(german.titles[2].text, L"Brindlewax");
  // The German FREE_NEWS keeps the English %s, so it is used with the name filled in.
  EXPECT_EQ(find(german, kCmdNewsletter), L"Kostenloser Brindlewax-Rundbrief");
  // The German VENDOR_PRODUCTS has %d where the English text has a different placeholder, so the
  // English text stays.
  EXPECT_EQ(find(german, kCmdProducts), L"Brindlewax products");
  // The caption does not change with the language.
  EXPECT_EQ(CaptionText(texts), L"Tamberlyn");
}

// Texts of ours that the built-in tables do not know: the language file's
// text when it has one with the English text's placeholders, else English.
TEST(DialogTexts, KeyedTextsComeFromTheLanguageFileOrStayEnglish) {
  LanguageFolder folder;
  app::LocaleManager manager(folder.Path());
  TextLookup texts(manager);
  constexpr KeyedText kStopping{L"JQD_RUN_STOPPING", L"Stopping the run..."};
  constexpr KeyedText kCount{L"JQD_STAGE_COUNT", L"%s %d of %d messages"};
  constexpr KeyedText kReport{L"JQD_PARTIAL_REPORT", L"The report was written to:\r\n%s"};
  constexpr KeyedText kUnknown{L"JQD_NO_SUCH_TEXT", L"Only English"};
  // No language selected yet: the English text of the pair comes back.
  EXPECT_EQ(texts.Get(kStopping), L"Stopping the run...");
  ASSERT_TRUE(manager.SelectLanguageByName(L"Deutsch"));
  EXPECT_EQ(texts.Get(kStopping), L"Der Vorgang wird angehalten...");
  // The German text has the same %s %d %d sequence as the English one, so it is accepted.
  EXPECT_EQ(texts.Get(kCount), L"%s %d von %d Nachrichten");
  // The German text offers %d where the English text has %s, so the English text is returned
  // unchanged.
  EXPECT_EQ(texts.Get(kReport), kReport.english);
  // A key that no language file holds falls back to its English text.
  EXPECT_EQ(texts.Get(kUnknown), kUnknown.english);
}

TEST(DialogTexts, LanguageSwitchKeepsTheUsersChoices) {
  LanguageFolder folder;
  app::LocaleManager manager(folder.Path());
  TextLookup texts(manager);
  StandInPicturePages pages;
  DialogTextState state;
  state.pages = pages.Pages();
  int exportCounts = 0;
  // Here the callback runs once per application of the texts; the count reaches 1 on the first
  // call and is not checked after the second.
  ApplyLanguageTexts(state, texts, [&] { ++exportCounts; });
  EXPECT_EQ(exportCounts, 1);
  // Before the user adds anything, the destination list holds only its fixed first entry.
  EXPECT_EQ(state.destination.entries, std::vector<std::wstring>{L"Overwrite original files"});
  EXPECT_EQ(state.controlTexts[kIdStart], L"Start");
  EXPECT_EQ(state.tabs, std::vector<std::wstring>{L"Convert"});

  // The user's state: two folders, typed text that differs from one of them
  // only by case, units and format chosen, the check box cleared.
  state.destination.Add(L"/home/u/Mail");
  // Folders are added after the fixed entry, in the order given.
  state.destination.Add(L"/home/u/mail-out");
  state.destination.text = L"/home/u/mail";
  // A selection of -1 means the typed text is what the box shows.
  state.destination.selection = -1;
  // Units are selected by position: entry 2 of the width list is the "KB" entry seen below.
  pages.resize.WidthUnits().Select(2);
  pages.resize.HeightUnits().Select(1);
  pages.resize.SetKeepAspect(0);

  ASSERT_TRUE(manager.SelectLanguageByName(L"Deutsch"));
  ApplyLanguageTexts(state, texts, [&] { ++exportCounts; });
  EXPECT_EQ(state.controlTexts[kIdStart], L"Duplikatentfernungsvorgang starten");
  // Only the fixed first entry is translated; the user's folders keep their place and order after
  // it.
  EXPECT_EQ(state.destination.entries,
            (std::vector<std::wstring>{L"Originaldateien \u00fcberschreiben", L"/home/u/Mail", L"/home/u/mail-out"}));
  // /home/u/mail is another folder than /home/u/Mail here: the typed text stays.
  EXPECT_EQ(state.destination.selection, -1);
  EXPECT_EQ(state.destination.text, L"/home/u/mail");
  // The unit list is rebuilt in German while both selections keep their positions.
  EXPECT_EQ(pages.resize.WidthUnits().entries, (std::vector<std::wstring>{L"%", L"Bildpunkte", L"KB"}));
  EXPECT_EQ(pages.resize.WidthUnits().selection, 2);
  EXPECT_EQ(pages.resize.HeightUnits().selection, 1);
  EXPECT_EQ(pages.resize.KeepAspect(), 1);
  EXPECT_EQ(pages.convert.Formats().entries, std::vector<std::wstring>{L"PST-Datei (*.pst)"});
  EXPECT_EQ(pages.convert.Formats().selection, 0);
  // The file has no German text for this check box, so its English label stays.
  EXPECT_EQ(pages.resize.ItemText(kIdPageKeepAspect), L"Maintain original aspect ratio");

  // An exact match is selected again; the first entry follows the language.
  state.destination.text = L"/home/u/mail-out";
  // A null callback is accepted.
  ApplyLanguageTexts(state, texts, nullptr);
  // The typed text now equals entry 2 exactly, so that entry is selected again.
  EXPECT_EQ(state.destination.selection, 2);
  state.destination.Select(0);
  ASSERT_TRUE(manager.SelectLanguageByName(L"English"));
  ApplyLanguageTexts(state, texts, nullptr);
  EXPECT_EQ(state.destination.selection, 0);
  // With the fixed entry selected, the box's text follows that entry into the new language.
  EXPECT_EQ(state.destination.text, L"Overwrite original files");
}

// ListLanguages also makes the language it finds the manager's current one, as the "de" code below
// shows.
TEST(OptionsLanguage, ListsLanguagesAndSwitchesOnlyOnAChange) {
  LanguageFolder folder;
  app::LocaleManager manager(folder.Path());
  app::Settings settings;
  settings.Locale = L"Deutsch";
  LanguageChoice choice = ListLanguages(manager, settings.Locale);
  ASSERT_EQ(choice.names, (std::vector<std::wstring>{L"Deutsch", L"English"}));
  EXPECT_EQ(choice.current, 0);
  EXPECT_EQ(manager.GetCurrentLanguageCode(), L"de");

  int captions = 0;
  // Choosing the entry already in use returns false and leaves the callback uncalled.
  EXPECT_FALSE(ApplyLanguageChoice(manager, choice, 0, settings, [&] { ++captions; }));
  EXPECT_EQ(captions, 0);

  // A locale name that matches no language gives entry 0 and does not switch the manager.
  settings.Locale = L"Klingon";  // nothing matches: entry 0, the language in use stays
  choice = ListLanguages(manager, settings.Locale);
  EXPECT_EQ(choice.current, 0);
  EXPECT_EQ(manager.GetCurrentLanguageCode(), L"de");
  // A different entry returns true, calls the callback once, stores the chosen name in
  // settings.Locale and switches the manager.
  EXPECT_TRUE(ApplyLanguageChoice(manager, choice, 1, settings, [&] { ++captions; }));
  EXPECT_EQ(captions, 1);
  EXPECT_EQ(settings.Locale, L"English");
  EXPECT_EQ(manager.GetCurrentLanguageCode(), L"en");
}

}  // namespace
}  // namespace window
