#include "platform/path_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <locale>
#include <string>
#include <vector>

#include "platform/tests/test_support.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using platform::FromFsPath;
using platform::NarrowPath;
using platform::ToFsPath;
using platform::WidenPath;

// The program's own locale state when nobody set one: every conversion here
// must work in it.
class PathText : public ::testing::Test {
 protected:
  void SetUp() override {
    oldC_ = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    oldCpp_ = std::locale::global(std::locale::classic());
  }
  void TearDown() override {
    std::locale::global(oldCpp_);
    std::setlocale(LC_ALL, oldC_.c_str());
  }

 private:
  std::string oldC_;
  std::locale oldCpp_;
};

// Names in every script, with spaces and emoji: valid UTF-8, so the wide
// form is the text itself.
struct Named {
  const char* utf8;
  const wchar_t* wide;
};
const Named kNames[] = {
    {"Postfach 2024 \xE2\x9C\x93 \xE6\x94\xB6\xE4\xBB\xB6\xE7\xAE\xB1.pst", L"Postfach 2024 \u2713 \u6536\u4EF6\u7BB1.pst"},
    {"Ausgabe \xE2\x9C\x93 \xE5\x87\xBA\xE5\x8A\x9B \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
     L"Ausgabe \u2713 \u51FA\u529B \u0645\u0631\u062D\u0628\u0627"},
    {"\xC3\xA9t\xC3\xA9 na\xC3\xAFve \xC3\x9F", L"\u00E9t\u00E9 na\u00EFve \u00DF"},        // Latin
    {"\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", L"\u0391\u03B8\u03AE\u03BD\u03B1"},          // Greek
    {"\xD0\x92\xD1\x85\xD0\xBE\xD0\xB4", L"\u0412\u0445\u043E\u0434"},                        // Cyrillic
    {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", L"\u05E9\u05DC\u05D5\u05DD"},                        // Hebrew
    {"\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87",
     L"\u0928\u092E\u0938\u094D\u0924\u0947"},                                                // Devanagari
    {"\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA", L"\u0E2A\u0E27\u0E31\u0E2A"},      // Thai
    {"\xED\x95\x9C\xEA\xB8\x80 \xE6\x97\xA5\xE6\x9C\xAC", L"\uD55C\uAE00 \u65E5\u672C"},    // Hangul, kanji
    {"e\xCC\x81", L"e\u0301"},                                                              // combining mark
    {"\xF0\x9F\x98\x80\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
     L"\U0001F600\U0001F469\u200D\U0001F4BB\U0001F1E9\U0001F1EA"},                         // emoji, ZWJ, flag
    {"  two  spaces  ", L"  two  spaces  "},
    {"\xEF\xBF\xBD", L"\uFFFD"},  // a real U+FFFD in a name is text, not an escape
};

TEST_F(PathText, NamesInEveryScriptAreTheirText) {
  for (const Named& n : kNames) {
    SCOPED_TRACE(n.utf8);
    EXPECT_EQ(WidenPath(n.utf8), n.wide);
    EXPECT_EQ(NarrowPath(n.wide), n.utf8);
    EXPECT_EQ(WidenPath(n.utf8), platform::Utf8ToWide(n.utf8));  // the same reading as text
    EXPECT_EQ(ToFsPath(n.wide).native(), n.utf8);
    EXPECT_EQ(FromFsPath(fs::path(n.utf8)), n.wide);
    EXPECT_EQ(FromFsPath(ToFsPath(L"/tmp/\u2713/") / ToFsPath(n.wide)), std::wstring(L"/tmp/\u2713/") + n.wide);
    EXPECT_EQ(platform::Utf16LeToPath(platform::PathToUtf16Le(n.wide)), n.wide);
    EXPECT_FALSE(platform::HasEscapedBytes(n.wide));
  }
}

// Names that are not UTF-8: each byte outside a valid sequence is carried as
// U+DC00 + byte and comes back unchanged.
struct Broken {
  std::string bytes;
  std::wstring wide;
};
const Broken kBroken[] = {
    {"\xE9t\xE9.pst", L"\xDCE9t\xDCE9.pst"},                     // Latin-1
    {"\xFF", L"\xDCFF"},
    {"\x80\xBF", L"\xDC80\xDCBF"},                               // stray continuation bytes
    {"\xE6\x97 x", L"\xDCE6\xDC97 x"},                           // cut short, then text
    {"\xE6\x97\xE6\x97\xA5", L"\xDCE6\xDC97\u65E5"},             // cut short, then a whole character
    {"\xC0\xAF", L"\xDCC0\xDCAF"},                               // overlong '/'
    {"\xED\xB2\x80", L"\xDCED\xDCB2\xDC80"},                     // an encoded escape is no escape
    {"\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},           // above U+10FFFF
    {"ok\xF0\x9F\x98", L"ok\xDCF0\xDC9F\xDC98"},                 // emoji cut at the end
};

TEST_F(PathText, NamesThatAreNotUtf8RoundTripByteForByte) {
  for (const Broken& b : kBroken) {
    SCOPED_TRACE(testing::PrintToString(b.bytes));
    EXPECT_EQ(WidenPath(b.bytes), b.wide);
    EXPECT_EQ(NarrowPath(WidenPath(b.bytes)), b.bytes);
    EXPECT_EQ(FromFsPath(fs::path(b.bytes)), b.wide);
    EXPECT_EQ(ToFsPath(b.wide).native(), b.bytes);
    EXPECT_TRUE(platform::HasEscapedBytes(b.wide));
    // Shown or reported, an escaped byte reads as U+FFFD, never as a lone
    // surrogate that a widget or a UTF-8 file cannot hold.
    const std::wstring shown = platform::DisplayPath(b.wide);
    EXPECT_FALSE(platform::HasEscapedBytes(shown));
    EXPECT_EQ(platform::Utf8ToWide(platform::WideToUtf8(shown)), shown);
    // The settings store keeps the name, also beside a surrogate pair.
    const std::wstring stored = b.wide + L"\U0001F600" + b.wide;
    EXPECT_EQ(platform::Utf16LeToPath(platform::PathToUtf16Le(stored)), stored);
  }
  // What no name can hold narrows to U+FFFD.
  EXPECT_EQ(NarrowPath(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(NarrowPath(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

// On a real file system: a file made under each name is listed, opened,
// renamed and removed through the wide form.
TEST_F(PathText, FilesUnderAnyNameAreFoundAgain) {
  testsupport::TempFolder dir("paths");
  std::vector<std::string> names;
  for (const Named& n : kNames) names.push_back(n.utf8);
  for (const Broken& b : kBroken) names.push_back(b.bytes);
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    const std::string made = dir.path() + "/" + name;
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::wstring found;
    for (const auto& entry : fs::directory_iterator(ToFsPath(WidenPath(dir.path())))) {
      if (entry.path().filename().native() == name) found = FromFsPath(entry.path());
    }
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(fs::is_regular_file(ToFsPath(found)));
    const std::wstring moved = found + L" \u2713";
    fs::rename(ToFsPath(found), ToFsPath(moved));
    EXPECT_EQ(::access((made + " \xE2\x9C\x93").c_str(), F_OK), 0);
    EXPECT_TRUE(fs::remove(ToFsPath(moved)));
  }
}

}  // namespace
