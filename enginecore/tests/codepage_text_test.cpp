/*
 * Checks the conversion of text stored in a numbered code page to UTF-8. The plain conversion
 * falls back when a code page is unknown or its bytes do not convert: it keeps valid UTF-8, else
 * it reads the bytes as Windows-1252. The replacing conversion instead marks each byte that does
 * not convert, and returns false with its output untouched for a code page it has no name for. A
 * scan over code page numbers checks every table name against iconv, and a last test pins which
 * byte sequences count as valid UTF-8.
 */
#include "enginecore/codepage_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrin {
namespace {

TEST(CodepageText, ConvertsFromTheCodepageOrFallsBack) {
  struct Case {
    const char* what;
    uint32_t codepage;
    std::string stored;
    std::string utf8;
  };
  // The fallback rows share one order: 65001 and ASCII keep input that is already valid UTF-8, and
  // only input that is not is read as Windows-1252. A number with no table entry, such as 12345 or
  // 0, takes the same path.
  const Case cases[] = {
      {"Windows-1252 quotes and registered sign", 1252, "don\x92t \xAE \x80", "don\xE2\x80\x99t \xC2\xAE \xE2\x82\xAC"},
      {"Windows-1251 Cyrillic", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"ISO-8859-15 euro sign", 28605, "\xA4", "\xE2\x82\xAC"},
      {"KOI8-R", 20866, "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"Shift-JIS, two bytes a character", 932, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"GBK", 936, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"Big5", 950, "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"ISO-2022-JP, stateful", 50220, "\x1B$BF|K\\\x1B(B", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"UTF-16LE whose last zero byte was trimmed", 1200, std::string("a\0\xE9", 3), "a\xC3\xA9"},
      {"65001 passes UTF-8 unchanged", 65001, "caf\xC3\xA9 \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xF0\x9F\x9A\x80"},
      {"65001 that is not UTF-8 is read as Windows-1252", 65001, "caf\xE9", "caf\xC3\xA9"},
      {"Shift-JIS cut inside a character: Windows-1252", 932, "ok \x93", "ok \xE2\x80\x9C"},
      {"not ASCII but UTF-8: kept", 20127, "\xC3\xA9", "\xC3\xA9"},
      {"ASCII with a high byte: Windows-1252", 20127, "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"unknown code page, valid UTF-8 kept", 12345, "\xC3\xA9", "\xC3\xA9"},
      {"unknown code page, else Windows-1252", 0, "\xE9", "\xC3\xA9"},
      {"Windows-1252's undefined bytes keep their Latin-1 value", 99999, "\x81\x8D", "\xC2\x81\xC2\x8D"},
      {"empty", 1252, "", ""},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE attaches the row's description to any failure inside this iteration, so a
    // failing row is named without repeating it in each check.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CodepageToUtf8(c.stored, c.codepage), c.utf8);
  }
}

TEST(CodepageText, ReplacingConversionMarksEachByteThatDoesNotConvert) {
  struct Case {
    const char* what;
    uint32_t codepage;
    std::string bytes;
    std::string utf8;
  };
  const Case cases[] = {
      {"Windows-1251", 1251, "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"byte Windows-1252 leaves undefined", 1252, "a\x81" "b", "a\xEF\xBF\xBD" "b"},
      {"Shift-JIS cut inside a character", 932, "ok \x93", "ok \xEF\xBF\xBD"},
      {"invalid UTF-8, one mark a byte", 65001, "a\xC3(\xFF", "a\xEF\xBF\xBD(\xEF\xBF\xBD"},
      {"UTF-16BE", 1201, std::string("\0a\0\xE9", 4), "a\xC3\xA9"},
      {"IBM 866", 866, "\x8F", "\xD0\x9F"},
      {"GB18030", 54936, "\xD6\xD0", "\xE4\xB8\xAD"},
      {"UTF-7", 65000, "Hi +AOk-", "Hi \xC3\xA9"},
      {"empty", 1252, "", ""},
  };
  for (const Case& c : cases) {
    // The output starts non-empty, so the expectation shows that the conversion replaces what was
    // there rather than appending to it.
    std::string out = "old";
    ASSERT_TRUE(CodepageToUtf8Replacing(c.bytes, c.codepage, out)) << c.what;
    EXPECT_EQ(out, c.utf8) << c.what;
  }
  std::string untouched = "old";
  // 12345 has no name in the table, so this exercises the failure path and checks that the
  // caller's string is left as it was.
  EXPECT_FALSE(CodepageToUtf8Replacing("x", 12345, untouched));
  EXPECT_EQ(untouched, "old");
}

// Every name in the table must be one iconv knows, or its code page would
// quietly become unknown.
TEST(CodepageText, EveryTableNameOpensInIconv) {
  // Numbers without a table name are skipped; the failure message carries the number, so a name
  // iconv rejects points straight at its table entry.
  for (uint32_t codepage = 1; codepage <= 65001; ++codepage) {
    if (IconvNameOfCodepage(codepage) == nullptr) continue;
    std::string out;
    EXPECT_TRUE(CodepageToUtf8Replacing("A", codepage, out)) << codepage;
  }
}

TEST(CodepageText, Utf8Validity) {
  EXPECT_TRUE(IsValidUtf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80"));
  // Each bad string is a short sequence the validator must reject on its own; PrintToString puts
  // its bytes in the message, since they would not print as text.
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xFF"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << ::testing::PrintToString(std::string(bad));
  }
  // ASCII is passed over several bytes at a time: a sequence, good or bad,
  // is found wherever it starts, a cut one also at the very end.
  for (size_t at = 0; at < 20; ++at) {
    const std::string ascii(at, 'a');
    EXPECT_TRUE(IsValidUtf8(ascii + "\xE2\x82\xAC" + ascii)) << at;
    EXPECT_FALSE(IsValidUtf8(ascii + "\xFF" + ascii)) << at;
    // Two bytes of a three-byte sequence with nothing after them: the validator must report the
    // missing byte when the input ends there.
    EXPECT_FALSE(IsValidUtf8(ascii + "\xE2\x82")) << at;
  }
}

}  // namespace
}  // namespace tovrin
