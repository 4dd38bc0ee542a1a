/*
 * Tests the language-file loader and text lookup. Each fixture test writes .lan files into a fresh
 * temporary folder, builds a LocaleManager on it, and checks the languages listed, the current
 * code and the texts returned. The helpers at the top produce the exact file bytes for each
 * encoding, with or without a byte order mark, so a test controls what the reader sees. Later
 * tests cover the placeholder checker, link localisation, use from two threads, the built-in
 * English tables and maker values stored in the registry store.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/builtin_texts.h"
#include "app/format_check.h"
#include "app/locale_manager.h"
#include "app/maker_config.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace app {

namespace {

namespace fs = std::filesystem;
using Languages = std::vector<std::pair<std::wstring, std::wstring>>;

// Prepends the UTF-16LE byte order mark FF FE unless mark is false; the mark-less form makes the
// loader fall back to its default guess.
std::string Utf16Le(std::wstring_view text, bool mark = true) {
  return (mark ? std::string("\xFF\xFE") : std::string()) + platform::WideToUtf16Le(text);
}

std::string Utf16Be(std::wstring_view text) {
  std::string bytes = platform::WideToUtf16Le(text);
  // Swapping each byte pair of the little-endian form gives big-endian; every code unit is two
  // bytes, so the i + 1 bound never leaves a byte unswapped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  // FE FF is the big-endian byte order mark, which the loader needs in order to tell this order
  // apart from the default little-endian one.
  return "\xFE\xFF" + bytes;
}

// The three-byte UTF-8 mark is required: ReadsEachEncoding shows that a UTF-8 file without it is
// read as UTF-16LE.
std::string Utf8WithMark(std::wstring_view text) { return "\xEF\xBB\xBF" + platform::WideToUtf8(text); }

std::string MakeTempFolder(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // Falls back to /tmp when TMPDIR is unset or empty. mkdtemp rewrites the six X characters in
  // place, which is why the string's own writable buffer is passed.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // An empty result signals failure; SetUp and the table tests assert on it before using the
  // folder.
  if (mkdtemp(pattern.data()) == nullptr) return {};
  // The trailing slash lets callers append a file name directly, as Write and the path check in
  // ListsOnlyLanguageFilesInCodeOrder do.
  return pattern + "/";
}

// Each test has its own folder of language files.
class LocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder("locale");
    // A failed assertion here skips the test body, but TearDown still runs.
    ASSERT_FALSE(folder_.empty());
  }
  // Removes the folder with everything a test put in it, including subfolders and the FIFO.
  void TearDown() override { fs::remove_all(folder_); }

  void Write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps the encoded bytes untranslated. The temporary stream is destroyed, and so
    // flushed and closed, at the end of this statement, so a manager built on the next line sees
    // the whole file.
    std::ofstream(folder_ + name, std::ios::binary) << bytes;
  }

  // Always ends in '/', as MakeTempFolder returns it.
  std::string folder_;
};

// With an empty folder only the built-in English exists. An unknown key comes back as its own
// text, and a null key gives an empty string rather than null.
TEST_F(LocaleTest, NoLanguageFileGivesEnglish) {
  LocaleManager manager(folder_);
  EXPECT_EQ(manager.GetLanguages(), (Languages{{L"en", L"English"}}));
  EXPECT_EQ(manager.GetCurrentLanguageCode(), L"en");
  EXPECT_STREQ(manager.GetString(L"JQD_TITLE"), L"Deduplication options");
  EXPECT_STREQ(manager.GetString(L"NO_SUCH_KEY"), L"NO_SUCH_KEY");
  EXPECT_STREQ(manager.GetString(nullptr), L"");
}

// Only regular files named <code>.lan, in any case, with a non-empty code are listed. Sorting
// compares code units, so uppercase sorts first: 'F' (0x46) comes before 'd' (0x64), which comes
// before 'e' (0x65).
TEST_F(LocaleTest, ListsOnlyLanguageFilesInCodeOrder) {
  Write("de.lan", Utf16Le(L"APP_LANGUAGE=Deutsch\r\n"));
  Write("FR.LAN", Utf16Le(L"APP_LANGUAGE=Français\r\n"));
  Write("readme.language", Utf16Le(L"APP_LANGUAGE=Readme\r\n"));
  Write(".lan", Utf16Le(L"APP_LANGUAGE=Nameless\r\n"));
  fs::create_directory(folder_ + "x.lan");
  // Opening a FIFO for reading would block until a writer appears, so the scan has to reject it by
  // file type before any read.
  ASSERT_EQ(mkfifo((folder_ + "pipe.lan").c_str(), 0600), 0);  // must neither list nor block

  LocaleManager manager(folder_);
  // English, which no file carries, comes from the built-in texts.
  EXPECT_EQ(manager.GetLanguages(), (Languages{{L"FR", L"Français"}, {L"de", L"Deutsch"}, {L"en", L"English"}}));
  EXPECT_EQ(manager.GetCurrentLanguageCode(), L"en");
  // The path is built from the current code even when no such file exists.
  EXPECT_EQ(manager.GetLanguageFilePath(), platform::Utf8ToWide(folder_) + L"en.lan");
  // The lowercase code finds FR.LAN because file lookup ignores case.
  manager.SetLanguage(L"fr");  // file names ignore case, as on Windows
  EXPECT_STREQ(manager.GetString(L"APP_LANGUAGE"), L"Français");
}

TEST_F(LocaleTest, LineRules) {
  // One line per rule: keys are trimmed on both sides but text keeps its blanks, the split is at
  // the first '=', lines with no '=' or an empty key define nothing, \n and \r are decoded but \t
  // is not, a lone CR stays in the text, an empty text means the built-in one, the later duplicate
  // wins, and a last line without a line end is still read.
  Write("en.lan", Utf16Le(L"  PADDED \t=  two blanks\r\n"
                          L"TWO=a=b\r\n"
                          L"=starts with equals\r\n"
                          L"no equals sign\r\n"
                          L"\r\n"
                          L"NEWLINE=one\\ntwo\r\n"
                          L"RETURN=one\\rtwo\r\n"
                          L"TAB=one\\ttwo\r\n"
                          L"DOUBLE=one\\\\ntwo\r\n"
                          L"LONE_CR=one\rtwo\r\n"
                          L"TRAILING=x  \r\n"
                          L"JQD_TITLE=\r\n"
                          L"SAME=first\r\n"
                          L"SAME=second\r\n"
                          L"LAST=no line end"));
  LocaleManager manager(folder_);
  // The case table; a key with no definition of its own expects itself back, as for "no equals
  // sign".
  const struct {
    const wchar_t* key;
    const wchar_t* text;
  } cases[] = {
      {L"PADDED", L"  two blanks"},
      {L"TWO", L"a=b"},
      {L"", L""},  // "=..." defines nothing; an empty key is its own text
      {L"no equals sign", L"no equals sign"},
      {L"NEWLINE", L"one\ntwo"},
      {L"RETURN", L"one\rtwo"},
      {L"TAB", L"one\\ttwo"},
      {L"DOUBLE", L"one\\\ntwo"},
      {L"LONE_CR", L"one\rtwo"},
      {L"TRAILING", L"x  "},
      {L"JQD_TITLE", L"Deduplication options"},  // empty text: the built-in one
      {L"SAME", L"second"},
      {L"LAST", L"no line end"},
  };
  // The key goes into the failure message so a failing row can be told apart from the others.
  for (const auto& c : cases) EXPECT_STREQ(manager.GetString(c.key), c.text) << "key " << platform::WideToUtf8(c.key);
}

TEST_F(LocaleTest, ReadsEachEncoding) {
  // The text mixes Latin letters with diacritics, CJK characters and a character outside the Basic
  // Multilingual Plane, which needs a surrogate pair in UTF-16, so each decoder is tested beyond
  // ASCII.
  const std::wstring lines = L"APP_LANGUAGE=Größe 日本 \U0001F600\r\nOTHER=x\r\n";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8 with mark", Utf8WithMark(lines)},
      {"UTF-16BE with mark", Utf16Be(lines)},
      {"UTF-16LE with mark", Utf16Le(lines)},
      {"UTF-16LE without mark", Utf16Le(lines, false)},
  };
  for (const auto& c : cases) {
    // Each round overwrites the same file and builds a fresh manager, so no state carries between
    // encodings.
    Write("xx.lan", c.bytes);
    LocaleManager manager(folder_);
    // "en" sorts before "xx", so index 1 in the next call is the file's language.
    EXPECT_EQ(manager.GetLanguages(), (Languages{{L"en", L"English"}, {L"xx", L"Größe 日本 \U0001F600"}})) << c.what;
    EXPECT_TRUE(manager.SelectLanguageByIndex(1));
    EXPECT_STREQ(manager.GetString(L"OTHER"), L"x") << c.what;
  }
  // Without its mark a UTF-8 file is read as UTF-16LE and yields no usable key.
  Write("xx.lan", platform::WideToUtf8(lines));
  LocaleManager manager(folder_);
  manager.SetLanguage(L"xx");
  EXPECT_STREQ(manager.GetString(L"OTHER"), L"OTHER");
}

TEST_F(LocaleTest, LongTextIsCutAndResultBuffersAlternate) {
  // 5000 characters is well beyond the length cut, and the two short keys after it show the long
  // line does not disturb parsing.
  Write("en.lan", Utf16Le(L"LONG=" + std::wstring(5000, L'x') + L"\r\nA=first\r\nB=second\r\n"));
  LocaleManager manager(folder_);
  // The returned text is cut to 4095 characters.
  EXPECT_EQ(std::wstring(manager.GetString(L"LONG")), std::wstring(4095, L'x'));

  const wchar_t* a = manager.GetString(L"A");
  const wchar_t* b = manager.GetString(L"B");
  // Successive lookups return different buffers, so two results can be held at once.
  EXPECT_NE(a, b);
  EXPECT_STREQ(a, L"first");
  EXPECT_STREQ(b, L"second");
  const wchar_t* c = manager.GetString(L"JQD_TITLE");
  // The third lookup reuses the first buffer, so a returned pointer stays valid only until two
  // more lookups; b, from the second lookup, is still intact.
  EXPECT_EQ(c, a);
  EXPECT_STREQ(b, L"second");
}

TEST_F(LocaleTest, SelectLanguageByName) {
  // Both files exist; since the current code starts as "en", en.lan supplies the first lookup.
  Write("de.lan", Utf16Le(L"APP_LANGUAGE=Deutsch\r\nJQD_TITLE=Optionen\r\n"));
  Write("en.lan", Utf16Le(L"APP_LANGUAGE=English\r\nJQD_TITLE=Options\r\n"));
  LocaleManager manager(folder_);
  EXPECT_STREQ(manager.GetString(L"JQD_TITLE"), L"Options");

  // Selection by name matches the APP_LANGUAGE text of each file, not its code.
  EXPECT_TRUE(manager.SelectLanguageByName(L"Deutsch"));
  EXPECT_EQ(manager.GetCurrentLanguageCode(), L"de");
  EXPECT_TRUE(manager.SelectLanguageByName(L"English"));
  EXPECT_EQ(manager.GetCurrentLanguageCode(), L"en");
  EXPECT_STREQ(manager.GetString(L"JQD_TITLE"), L"Options");

  ASSERT_TRUE(manager.SelectLanguageByName(L"Deutsch"));
  // Matching is case-sensitive, so "deutsch" fails like an unknown name, and a failed selection
  // leaves both the code and the loaded texts unchanged.
  for (const wchar_t* unknown : {L"Klingon", L"deutsch"}) {
    EXPECT_FALSE(manager.SelectLanguageByName(unknown));
    EXPECT_EQ(manager.GetCurrentLanguageCode(), L"de");
    EXPECT_STREQ(manager.GetString(L"JQD_TITLE"), L"Optionen");
  }
}

// A single language file beside the program: English is still on the list,
// and choosing it brings the built-in texts back.
TEST_F(LocaleTest, OneLanguageFileLeavesAWayBackToBuiltInEnglish) {
  Write("de.lan", Utf16Le(L"APP_LANGUAGE=Deutsch\r\nJQD_TITLE=Optionen\r\n"));
  LocaleManager manager(folder_);
  EXPECT_EQ(manager.GetLanguages(), (Languages{{L"de", L"Deutsch"}, {L"en", L"English"}}));
  // A language file alone does not change the starting language; English built-ins stay current
  // until a selection.
  EXPECT_STREQ(manager.GetString(L"JQD_TITLE"), L"Deduplication options");
  ASSERT_TRUE(manager.SelectLanguageByName(L"Deutsch"));
  EXPECT_STREQ(manager.GetString(L"JQD_TITLE"), L"Optionen");
  ASSERT_TRUE(manager.SelectLanguageByName(L"English"));
  EXPECT_EQ(manager.GetCurrentLanguageCode(), L"en");
  EXPECT_STREQ(manager.GetString(L"JQD_TITLE"), L"Deduplication options");
  // Index 0 is "de" and index 1 the built-in English, in the listing's sort order.
  ASSERT_TRUE(manager.SelectLanguageByIndex(0));
  ASSERT_TRUE(manager.SelectLanguageByIndex(1));
  EXPECT_STREQ(manager.GetString(L"APP_LANGUAGE"), L"English");
  // A file of English's own, in any case, is English: nothing is added.
  Write("EN.LAN", Utf16Le(L"APP_LANGUAGE=English\r\nJQD_TITLE=Options\r\n"));
  // ScanLanguages re-reads the folder; EN.LAN now stands for English, so the built-in entry is not
  // added a second time and the code keeps the file's own case.
  manager.ScanLanguages();
  EXPECT_EQ(manager.GetLanguages(), (Languages{{L"EN", L"English"}, {L"de", L"Deutsch"}}));
  // The current code "en" now finds EN.LAN, ignoring case, so its texts replace the built-in ones.
  EXPECT_STREQ(manager.GetString(L"JQD_TITLE"), L"Options");
}

TEST_F(LocaleTest, UnreadableLanguageKeepsTextsButChangesCode) {
  Write("de.lan", Utf16Le(L"JQD_TITLE=Optionen\r\n"));
  fs::create_directory(folder_ + "dir.lan");
  LocaleManager manager(folder_);
  // Loads de.lan so that the later failed loads have texts to keep.
  manager.SetLanguage(L"de");
  // A missing file and a directory both fail to load: the code switches to what was asked, while
  // the last texts read stay in use.
  for (const wchar_t* code : {L"missing", L"dir"}) {
    manager.SetLanguage(code);
    EXPECT_EQ(manager.GetCurrentLanguageCode(), code);
    EXPECT_STREQ(manager.GetString(L"JQD_TITLE"), L"Optionen");
  }
  // 300 characters are cut to 255 before being used as the code.
  manager.SetLanguage(std::wstring(300, L'a'));  // cut to 255; the path is too long to open
  EXPECT_EQ(manager.GetCurrentLanguageCode(), std::wstring(255, L'a'));
  EXPECT_STREQ(manager.GetString(L"JQD_TITLE"), L"Optionen");
  // An index past the list's end returns false and changes nothing.
  EXPECT_FALSE(manager.SelectLanguageByIndex(5));
  EXPECT_EQ(manager.GetCurrentLanguageCode(), std::wstring(255, L'a'));
}

TEST_F(LocaleTest, DamagedFilesKeepTheLinesRead) {
  std::string binary;
  // A fixed byte pattern standing for arbitrary binary content; the only requirement on it is that
  // lookups still return a non-null text.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919 + 13) & 0xFF);
  // Each case damages the file after a good "A=1" and "B=2". The truncated case is 2 mark bytes
  // plus 15 characters at 2 bytes each, 32 bytes, cut to 31 so half a code unit ends the file. A
  // bad UTF-8 sequence becomes U+FFFD in the text, and a NUL ends the line's text.
  const struct {
    const char* what;
    std::string bytes;
    const wchar_t* bText;  // expected text of key B
  } cases[] = {
      {"odd UTF-16LE byte count", Utf16Le(L"A=1\r\nB=2\r\n") + "Z", L"2"},
      {"odd UTF-16BE byte count", Utf16Be(L"A=1\r\nB=2\r\nC") + "Z", L"2"},
      {"truncated mid-line", Utf16Le(L"A=1\r\nB=2\r\nC=thr").substr(0, 31), L"2"},
      {"broken UTF-8", Utf8WithMark(L"A=1\r\nB=2") + "\xC3\r\nC=\xF0\x9F", L"2\uFFFD"},
      {"NUL inside a line", Utf16Le(std::wstring(L"A=1\r\nB=2", 8) + L'\0' + L"junk\r\n"), L"2"},
      {"binary", binary, nullptr},
  };
  // Every case reuses bad.lan and builds a fresh manager, so each one is read on its own.
  for (const auto& c : cases) {
    Write("bad.lan", c.bytes);
    LocaleManager manager(folder_);
    manager.SetLanguage(L"bad");
    if (c.bText == nullptr) {
      EXPECT_NE(manager.GetString(L"B"), nullptr) << c.what;
      continue;
    }
    EXPECT_STREQ(manager.GetString(L"A"), L"1") << c.what;
    EXPECT_STREQ(manager.GetString(L"B"), c.bText) << c.what;
  }
}

TEST_F(LocaleTest, HugeFileIsReadUpToTheCapOnly) {
  std::string bytes = Utf16Le(L"A=1\r\n");
  const std::string filler = platform::WideToUtf16Le(L"F=" + std::wstring(1000, L'f') + L"\r\n");
  while (bytes.size() <= (16u << 20)) bytes += filler;
  bytes += platform::WideToUtf16Le(L"Z=last\r\n");
  Write("big.lan", bytes);
  LocaleManager manager(folder_);
  manager.SetLanguage(L"big");
  EXPECT_STREQ(manager.GetString(L"A"), L"1");
  // The F line repeats thousands of times with the same 1000-character text, under the 4095 cut,
  // so the last definition read is checked whole.
  EXPECT_EQ(std::wstring(manager.GetString(L"F")), std::wstring(1000, L'f'));
  // Z lies past the cap, so it is unknown and comes back as its own key.
  EXPECT_STREQ(manager.GetString(L"Z"), L"Z");
}

TEST_F(LocaleTest, FormatTextNeedsTheEnglishPlaceholders) {
  const wchar_t* english = LocaleManager(folder_).GetString(L"JQD_EXPORT_DONE");
  const std::wstring englishText = english;
  // Every line tests one outcome: a placeholder list that differs from English, one that matches,
  // a lone '%' at the end, and a key with no English text to compare.
  Write("en.lan", Utf16Le(L"JQD_EXPORT_DONE=%s %s %n\r\n"
                          L"PST_EXPORT_COUNT=Exportiert: %d\r\n"
                          L"SAVEPERC=Spare %d%\r\n"
                          L"UNKNOWN=plain\r\n"));
  LocaleManager manager(folder_);
  // The placeholders differ from the English text, so the built-in English is used instead.
  EXPECT_EQ(manager.GetFormatString(L"JQD_EXPORT_DONE"), englishText);
  EXPECT_STREQ(manager.GetString(L"JQD_EXPORT_DONE"), L"%s %s %n");  // plain lookups are not checked
  EXPECT_STREQ(manager.GetFormatString(L"PST_EXPORT_COUNT"), L"Exportiert: %d");
  // A trailing lone '%' cannot be parsed, so the English "Save %d%%" is returned.
  EXPECT_STREQ(manager.GetFormatString(L"SAVEPERC"), L"Save %d%%");
  // With no English text to compare against, the file's text is used unchecked.
  EXPECT_STREQ(manager.GetFormatString(L"UNKNOWN"), L"plain");
  // A key absent from the file comes from the built-in texts.
  EXPECT_STREQ(manager.GetFormatString(L"IDC_START"), L"Start");
}

TEST(FormatCheck, Placeholders) {
  using Specs = std::vector<std::wstring>;
  // Each conversion is returned in order with its flags, width, precision, length and position,
  // and "%%" counts as an entry of its own.
  EXPECT_EQ(ParseFormatPlaceholders(L"%d unique, %s, %d%% and %-5.2f %lld %*d %.*s %1$s"),
            (Specs{L"%d", L"%s", L"%d", L"%%", L"%-5.2f", L"%lld", L"%*d", L"%.*s", L"%1$s"}));
  EXPECT_EQ(ParseFormatPlaceholders(L"no placeholders"), Specs{});
  // A '%' with nothing after it, or an unknown conversion letter, makes the whole parse fail
  // rather than return a partial list.
  EXPECT_EQ(ParseFormatPlaceholders(L"ends with %"), std::nullopt);
  EXPECT_EQ(ParseFormatPlaceholders(L"%y"), std::nullopt);
  EXPECT_EQ(ParseFormatPlaceholders(L"50% off"), Specs{L"% o"});  // a blank flag and "o", as printf reads it
}

TEST(FormatCheck, Matching) {
  // A candidate is usable only if its placeholder list equals the English one entry for entry;
  // count, order, width and each "%%" all take part.
  const struct {
    const wchar_t* candidate;
    bool usable;
  } cases[] = {
      {L"Fertig.\r\n%d eindeutig nach:\r\n%s\r\n%d entfernt.", true},
      {L"%s %s %n", false},
      {L"%d %d %s", false},    // same count, other order
      {L"%d %s", false},       // one missing
      {L"%d %s %d %d", false}, // one more
      {L"%5d %s %d", false},   // other width
      {L"%d %s %d %", false},  // a lone '%' at the end
      {L"%d 100%% %s %d", false},
  };
  const wchar_t* english = L"Deduplication complete.\r\n%d unique emails written to:\r\n%s\r\n%d duplicate(s) removed.";
  for (const auto& c : cases) {
    EXPECT_EQ(FormatPlaceholdersMatch(english, c.candidate), c.usable) << platform::WideToUtf8(c.candidate);
  }
}

TEST_F(LocaleTest, LocaliseLink) {
  LocaleManager manager(folder_);
  const MakerConfig& maker = GetMakerConfig();
  const std::wstring main = L"https://www." + maker.Get(MakerValue::kSiteMain) + L".com/buy.html";
  const std::wstring second = L"https://www." + maker.Get(MakerValue::kSite2) + L".com/a.html";
  const std::wstring third = L"https://www." + maker.Get(MakerValue::kSite3) + L".org/a.html";
  const std::wstring fifth = L"https://" + maker.Get(MakerValue::kSite5) + L".com/x.com";
  const std::wstring both = main + L"?from=" + maker.Get(MakerValue::kSite2);
  const std::wstring other = L"https://www.unrelated.com/a.html";
  const std::wstring mainNet = L"https://www." + maker.Get(MakerValue::kSiteMain) + L".net/";
  // Replaces every occurrence; the search resumes after the inserted text because a replacement
  // such as ".com/es" contains ".com" and would otherwise be matched again without end.
  const auto swap = [](std::wstring s, const std::wstring& from, const std::wstring& to) {
    for (size_t at = s.find(from); at != std::wstring::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
  };
  // Cases show that the language name picks a column of site rewrites: only addresses on the
  // maker's sites with the listed domain ending change, every occurrence is rewritten, and English
  // or an unknown name leaves the address as it is.
  const struct {
    const wchar_t* name;
    std::wstring address;
    std::wstring expected;
  } cases[] = {
      {L"Deutsch", main, swap(main, L".com", L".de")},
      {L"Español", main, swap(main, L".com", L".com/es")},
      {L"Deutsch", second, swap(second, L".com", L".com/de")},
      {L"Deutsch", both, swap(both, L".com", L".com/de")},  // the later column wins
      {L"Русский", third, swap(third, L".org", L".org/ru")},
      {L"Русский", fifth, swap(fifth, L".com", L".com/ru")},  // every ".com"
      {L"日本語", second, second},                            // no column for that site
      {L"Deutsch", other, other},
      {L"Deutsch", mainNet, mainNet},
      {L"Klingon", main, main},
      {L"English", main, main},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manager.LocaliseLink(c.address, c.name), c.expected) << platform::WideToUtf8(c.address);
    // Both entry points must give the same result for the same name.
    EXPECT_EQ(manager.LocaliseLinkForCurrentLanguage(c.address, c.name), c.expected);
  }
}

TEST_F(LocaleTest, LookupsAndLanguageSwitchesOnTwoThreads) {
  Write("de.lan", Utf16Le(L"APP_LANGUAGE=Deutsch\r\nJQD_TITLE=Optionen\r\n"));
  Write("en.lan", Utf16Le(L"APP_LANGUAGE=English\r\nJQD_TITLE=Options\r\n"));
  LocaleManager manager(folder_);
  std::atomic<bool> done{false};
  std::atomic<int> badResults{0};
  // Toggles between two languages 300 times while the main thread keeps reading.
  std::thread switcher([&] {
    for (int i = 0; i < 300; ++i) manager.SelectLanguageByName(i % 2 == 0 ? L"Deutsch" : L"English");
    done = true;
  });
  int lookups = 0;
  // Reads on until the switcher is done and at least 1000 lookups have run, so reads overlap the
  // switches even if the switcher finishes early.
  while (!done || lookups < 1000) {
    // Each text is copied at once, since the returned buffer may be reused by a later lookup.
    const std::wstring title = manager.GetString(L"JQD_TITLE");
    const std::wstring cancel = manager.GetString(L"IDCANCEL");
    // A title must be whole from one of the two languages; IDCANCEL is defined in neither file, so
    // it must always come from the built-in texts.
    if ((title != L"Optionen" && title != L"Options") || cancel != L"Cancel") ++badResults;
    ++lookups;
  }
  switcher.join();
  EXPECT_EQ(badResults, 0);
}

TEST(GetLocaleManager, OneManagerForAllThreads) {
  LocaleManager* other = nullptr;
  // The pointer is taken on another thread and compared after join, so the shared manager is one
  // instance, not one per thread.
  std::thread([&] { other = GetLocaleManager(); }).join();
  EXPECT_EQ(GetLocaleManager(), other);
}

TEST(BuiltinTexts, TableSizes) {
  std::set<std::wstring> product;
  std::set<std::wstring> base;
  for (const BuiltinText& row : ProductTexts()) product.insert(row.key);
  for (const BuiltinText& row : BaseTexts()) base.insert(row.key);
  // Equal list and set sizes prove that neither table holds a key twice.
  EXPECT_EQ(ProductTexts().size(), 255u);
  EXPECT_EQ(product.size(), 255u);  // no key twice
  EXPECT_EQ(BaseTexts().size(), 100u);
  EXPECT_EQ(base.size(), 100u);
  std::set<std::wstring> shared;
  for (const std::wstring& key : product) {
    if (base.count(key) != 0) shared.insert(key);
  }
  // Exactly these 16 keys appear in both tables.
  EXPECT_EQ(shared, (std::set<std::wstring>{
                        L"APP_LANGUAGE", L"CHECK_NEW_VER", L"DONT_UPDATE", L"ERROR", L"ID_HELP_ORDERONLINE",
                        L"MAJOR_UPDATE_INFO", L"MENU_HELP_FEEDBACK", L"MENU_HELP_ORDER", L"MENU_HELP_SENDLOG",
                        L"MSG_COPYRIGHT", L"MSG_COPYRIGHT2", L"NOUPDATES", L"STATIC_LANGUAGE", L"UPDATE",
                        L"UPDATE_COUPON", L"UPDATE_INFO"}));
  product.insert(base.begin(), base.end());
  // The union is 255 + 100 - 16 shared = 339 distinct keys.
  EXPECT_EQ(product.size(), 339u);
}

TEST(BuiltinTexts, ExactTexts) {
  const LocaleManager& manager = *GetLocaleManager();
  const struct {
    const wchar_t* key;
    std::wstring text;
  } cases[] = {
      {L"JQD_TITLE", L"Deduplication options"},
      {L"APP_LANGUAGE", L"English"},
      {L"APP_VER", L"" TAMBERLYN_VERSION_TEXT},
      {L"APP_NAME", L"Tamberlyn"},
      {L"WARING", L"Waring"},
      {L"IDC_STATIC_RENAME", L"Rename FIles"},
      {L"IDC_OVERALL", L"Overwrite All"},
      {L"WATERM_URL", L""},
      {L"UPDATE_COUPON", L"&COUPON=update"},
      {L"OFFFORSOFTWARE", L"%d%% OFF for any software"},
      {L"PST_LOG_HINT", L"Log file:\r\n"},
      {L"PST_FLAT_DONE_SKIPPED",
       L"Converted %d email(s) into the PST file:\r\n%s\r\n\r\n%d email(s) were skipped because they could not be read."},
      {L"FILE_TEMPLATE",
       L"Common Graphic Files (*.jpg;*.bmp;*.gif;*.png;*.webp;*.avif;*.ico;*.tif;*.tga;*.psd;*.pcx;*.wmf;*.heic;"
       L"*.heif)|*.jpg;*.bmp;*.gif;*.png;*.webp;*.avif;*.ico;*.tif;*.tga;*.psd;*.pcx;*.wmf;*.heic;*.heif|Raw "
       L"Images (*.mng;*.jng;*.nef;*.crw;*.cr2;*.dng;*.arw;*.erf;*.3fr;*.dcr;*.raw;*.x3f;*.mef;*.raf;*.mrw;*.pef;"
       L"*.sr2;*.orf;*.ari;*.dpx; *.srf;*.bay;*.kdc;*.nrw;*.ptx;*.rwl;*.rw2;*.srw;*.tiff)|*.mng;*.jng;*.nef;*.crw;"
       L"*.cr2;*.dng;*.arw;*.erf;*.3fr;*.dcr;*.raw;*.x3f;*.mef;*.raf;*.mrw;*.pef;*.sr2;*.orf;*.ari;*.dpx; *.srf;"
       L"*.bay;*.kdc;*.nrw;*.ptx;*.rwl;*.rw2;*.srw;*.tiff|All Files (*.*)|*.*|"},
      {L"APP_UPDATE_URL", GetMakerText(MakerValue::kUpdateUrl)},
      {L"MSG_COPYRIGHT", GetMakerText(MakerValue::kCopyright)},
      {L"app_ver", L"app_ver"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(manager.GetDefaultText(c.key), c.text) << platform::WideToUtf8(c.key);

  const wchar_t* unknown = L"NO_SUCH_KEY";
  // Compares pointers: an unknown key returns the very pointer passed in, not a copy.
  EXPECT_EQ(manager.GetDefaultText(unknown), unknown);  // the very text passed in
}

TEST(BuiltinTexts, ProductTableComesBeforeTheBaseTable) {
  const std::string folder = MakeTempFolder("tables");
  ASSERT_FALSE(folder.empty());
  // LocaleManagerBase holds only the base table, while LocaleManager looks in the product table
  // before the base one; both are built on the same empty folder.
  LocaleManagerBase base(folder);
  LocaleManager product(folder);
  EXPECT_STREQ(base.GetString(L"JQD_TITLE"), L"JQD_TITLE");
  EXPECT_STREQ(product.GetString(L"JQD_TITLE"), L"Deduplication options");
  // A key from the base table is found by both managers.
  EXPECT_STREQ(base.GetString(L"APP_VER"), L"" TAMBERLYN_VERSION_TEXT);
  EXPECT_STREQ(product.GetString(L"APP_VER"), L"" TAMBERLYN_VERSION_TEXT);
  fs::remove_all(folder);
}

TEST(BuiltinTexts, ExportDoneFormatsAsFourLines) {
  const std::string format = platform::WideToUtf8(GetLocaleManager()->GetDefaultText(L"JQD_EXPORT_DONE"));
  // The built-in text's placeholders must accept an int, a string and an int in that order, giving
  // four CRLF-separated lines.
  EXPECT_EQ(platform::FormatText(format.c_str(), 120, "/home/u/out.pst", 7),
            "Deduplication complete.\r\n120 unique emails written to:\r\n/home/u/out.pst\r\n7 duplicate(s) removed.");
}

TEST(MakerConfig, RegistryValuesOverrideTheDefaults) {
  const std::string config = MakeTempFolder("maker");
  ASSERT_FALSE(config.empty());
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string savedValue = saved != nullptr ? saved : "";
  // Pointing XDG_CONFIG_HOME at the temporary folder keeps the registry store the test writes
  // inside that folder.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  {
    std::unique_ptr<platform::RegistryKey> key = platform::RegistryKey::Open(L"Software\\brindlewax\\JQD", true);
    ASSERT_NE(key, nullptr);
    // Overriding values are stored under names made of "maker" and the value's name.
    ASSERT_TRUE(key->SetString(L"makerSupportEmail", L"help@maker.example"));
    // An empty string is ignored, so the default stays, as the next checks confirm.
    ASSERT_TRUE(key->SetString(L"makerSiteMain", L""));  // an empty word would match every address
    ASSERT_TRUE(key->SetDword(L"makerCopyright", 7));   // another type
    const MakerConfig defaults;
    const MakerConfig stored(key.get());
    EXPECT_EQ(stored.Get(MakerValue::kSupportEmail), L"help@maker.example");
    EXPECT_EQ(stored.Get(MakerValue::kSiteMain), defaults.Get(MakerValue::kSiteMain));
    EXPECT_EQ(stored.Get(MakerValue::kCopyright), L"Copyright (c) 2026 Brindlewax");
    EXPECT_EQ(defaults.Get(MakerValue::kSupportEmail), L"support@brindlewax.example");
    // kNone always gives an empty string.
    EXPECT_EQ(stored.Get(MakerValue::kNone), L"");
  }
  // Restores the variable exactly: set back to its old value if it had one, otherwise removed.
  if (saved != nullptr) setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  fs::remove_all(config);
}

}  // namespace

}  // namespace app
