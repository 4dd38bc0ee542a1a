/*
 * Tests decoding of encoded words in header text: whole headers through DecodeRawHeaderText, word
 * parsing through ParseEncodedWord, Q and strict base64 decoding, and charset names mapped to code
 * pages and converted with ConvertToUtf8. Two tests go further. One checks every charset name
 * against samples a Python script encodes. The other bounds the decoder on long hostile input.
 */
#include "emlconv/encoded_words.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "emlconv/tests/run_output.h"
#include "emlconv/text_decoders.h"

namespace emlconv {
namespace {

TEST(EncodedWords, DecodeRows) {
  // The rows show these rules: blanks and line folds between two decoded words are dropped, but
  // blanks next to plain text or next to a word left raw are kept. A word with an unknown charset
  // or a bad payload stays as written. Raw 8-bit bytes outside words are converted to UTF-8 on
  // their own.
  const std::pair<std::string, std::string> rows[] = {
      {"=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?V29ybGQ=?=", "HelloWorld"},
      {"=?UTF-8?B?SGVsbG8=?=\r\n\t=?UTF-8?Q?_there?=", "Hello there"},
      {"=?UTF-8?B?SGVsbG8=?= World", "Hello World"},
      {"Re: =?utf-8?q?caf=C3=A9_bar?= !", "Re: caf\xC3\xA9 bar !"},
      {"=?UTF-8*en?Q?a?= =?\"utf-8\"?Q?b?=", "ab"},
      {"=?x-unknown?Q?a?= =?utf-8?Q?b?=", "=?x-unknown?Q?a?= b"},
      {"=?utf-8?Q?a?= =?x-unknown?Q?b?= =?utf-8?Q?c?=", "a =?x-unknown?Q?b?= c"},
      {"=?utf-8?B?SGV sbG8=?=", "=?utf-8?B?SGV sbG8=?="},
      {"x =?utf-8?B?SGVsbG8?=?= =?utf-8?Q?ok?=", "x Hello?= ok"},
      {"=?utf-8?Q?a?b?= c", "=?utf-8?Q?a?b?= c"},
      {"=?utf-8?Q?ok?= =?utf-8?B?TWFuT?=", "=?utf-8?Q?ok?= =?utf-8?B?TWFuT?="},
      {"=?utf-16?B?QQBCAA==?=", "AB"},
      {"=?utf-16?B?QQBC?=", "A"},
      {"=?utf-16be?B?AEEAQgA=?=", "AB"},
      // A byte-order mark sets the order and is dropped; blanks and quotes
      // inside a Q word are text.
      {"=?utf-16?B?/v8AQQBC?=", "AB"},
      {"=?UTF-16?B?//5BAEIA?= x", "AB x"},
      {"=?UTF-8?Q?\"Peter M=C3=BCller\"?=", "\"Peter M\xC3\xBCller\""},
      {"=?utf-8?q?a b?= =?utf-8?q?\tc?=", "a b\tc"},
      {"  =?  a =? =?utf-8?Q?x  ", "  =?  a =? =?utf-8?Q?x  "},
      {"=?iso-8859-1?Q?caf=E9?=", "caf\xC3\xA9"},
      {"=?windows-1251?B?z/Do4uXy?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"=?utf-8?Q?a?=b", "ab"},
      {"no words at all", "no words at all"},
      // Raw 8-bit bytes: inside a word, bytes of its charset; between
      // words, text made UTF-8 on its own.
      {"=?iso-8859-1?Q?caf\xE9?= na\xEFve", "caf\xC3\xA9 na\xC3\xAFve"},
      {"caf\xE9", "caf\xC3\xA9"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(DecodeRawHeaderText(in), out) << in;
}

TEST(EncodedWords, ParseRows) {
  // Parsing starts at offset 1. The encoding letter keeps its case, and end points just past "?=":
  // the word is 16 characters long, so 1 + 16 gives 17.
  const auto word = ParseEncodedWord("x=?UTF-8?b?QQ==?=y", 1);
  ASSERT_TRUE(word.has_value());
  EXPECT_EQ(word->charset, "UTF-8");
  EXPECT_EQ(word->encoding, 'b');
  EXPECT_EQ(word->encodedText, "QQ==");
  EXPECT_EQ(word->end, 17u);
  // An empty encoded text is still a valid word.
  EXPECT_EQ(ParseEncodedWord("=?a?Q?" "?=", 0)->encodedText, "");
  // These are refused: a missing or empty charset, an encoding letter other than Q or B, a missing
  // end, blanks or control characters, and a '?' inside the text.
  for (const char* bad : {"=?", "=??Q?a?=", "=?a?X?b?=", "=?a?Q?b", "=?a?Qb?=", "=?a b?Q?c?=", "=?a?B?b\tc?=", "=?a?Q?b\nc?=",
                          "=?a?Q?b?c?=", "=?a?Q?", "?=a?Q?b?="}) {
    EXPECT_FALSE(ParseEncodedWord(bad, 0).has_value()) << bad;
  }
  // A start at the string's length, or past it, yields no word rather than reading out of range.
  EXPECT_FALSE(ParseEncodedWord("=?a?Q?b?=", 9).has_value());
  EXPECT_FALSE(ParseEncodedWord("=?a?Q?b?=", 100).has_value());
}

TEST(EncodedWords, QAndStrictBase64) {
  // '_' becomes a blank and =XX decodes in either letter case; incomplete or non-hex escapes stay
  // as written.
  EXPECT_EQ(DecodeQ("a_b=3D=c3=A9=4=zz="), "a b=\xC3\xA9=4=zz=");
  // Missing padding is accepted, but a single leftover character, extra padding, data after
  // padding, whitespace and characters outside the alphabet are not.
  const std::pair<const char*, const char*> good[] = {{"TWFu", "Man"}, {"TWE=", "Ma"}, {"TQ==", "M"}, {"TQ", "M"},
                                                      {"TWE", "Ma"},   {"", ""}};
  for (const auto& [in, out] : good) {
    std::string bytes;
    ASSERT_TRUE(DecodeBase64Strict(in, bytes)) << in;
    EXPECT_EQ(bytes, out) << in;
  }
  for (const char* bad : {"T", "TWFuT", "TQ===", "TQ=a", "TW Fu", "TWFu\r\n", "TW-u", "=TQ"}) {
    std::string bytes;
    EXPECT_FALSE(DecodeBase64Strict(bad, bytes)) << bad;
  }
}

TEST(EncodedWords, CharsetNamesAndConversion) {
  // Prefixes such as cp, windows, ms and x-cp map to their number. Blanks, quotes and a
  // "*language" suffix are removed. Unknown, numberless, zero and overlong names all give 0.
  const std::pair<std::string, uint32_t> rows[] = {
      {"cp1252", 1252},  {"windows-1252", 1252}, {"ms1252", 1252},  {"x-cp1250", 1250}, {"windows1251", 1251},
      {"ibm850", 850},   {"cp1234567", 0},       {"foo1252", 0},    {"cp", 0},          {"cp0", 0},
      {"", 0},           {" UTF-8 ", 65001},     {"utf-8*en", 65001}, {"\"big5\"", 950}, {"KOI8-RU", 21866},
      {std::string(10000, 'a'), 0},              {"cp" + std::string(30, '9'), 0},
  };
  for (const auto& [name, codePage] : rows) EXPECT_EQ(HeaderCharsetCodePage(name), codePage) << name.substr(0, 20);

  std::string out = "old";
  // Code page 0 and an unknown number both fail.
  EXPECT_FALSE(ConvertToUtf8(0, "a", out));
  EXPECT_FALSE(ConvertToUtf8(12345, "a", out));
  // In UTF-16 little-endian, a trailing odd byte is dropped, so "A\0B" gives "A" and a lone "A"
  // gives an empty string.
  ASSERT_TRUE(ConvertToUtf8(1200, std::string("A\0B", 3), out));
  EXPECT_EQ(out, "A");
  ASSERT_TRUE(ConvertToUtf8(1200, "A", out));
  EXPECT_EQ(out, "");
  // An unpaired surrogate becomes the replacement character U+FFFD.
  ASSERT_TRUE(ConvertToUtf8(1201, std::string("\xD8\x00", 2), out));
  EXPECT_EQ(out, "\xEF\xBF\xBD");
  // UTF-8 input is passed through as it is, even an invalid byte.
  ASSERT_TRUE(ConvertToUtf8(65001, "\xFF", out));
  EXPECT_EQ(out, "\xFF");
}

// Every charset name of the table, against text its own codec in Python
// wrote: a wrong code page or converter name shows as a wrong decoding.
TEST(EncodedWords, EveryCharsetAgreesWithPythonCodecs) {
  const std::string script = std::string(std::getenv("TAMBERLYN_SOURCE_DIR")) + "/emlconv/tests/charset_samples.py";
  std::istringstream lines(testing::RunOutput(TAMBERLYN_PYTHON3 " '" + script + "'"));
  std::string line;
  int rows = 0;
  // Each line holds a charset name, the base64 payload its codec wrote, and the expected UTF-8 in
  // base64, separated by tabs.
  while (std::getline(lines, line)) {
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    const std::string name = line.substr(0, tab1);
    const std::string encoded = line.substr(tab1 + 1, tab2 - tab1 - 1);
    const std::string expected = DecodeBase64(line.substr(tab2 + 1));
    EXPECT_NE(HeaderCharsetCodePage(name), 0u) << name;
    EXPECT_EQ(DecodeRawHeaderText("=?" + name + "?B?" + encoded + "?="), expected) << name;
    ++rows;
  }
  // The count must match exactly, so a name the script skipped also fails the test.
  EXPECT_EQ(rows, 51);
}

// Long runs of word starts without ends must not make the walk quadratic.
TEST(EncodedWords, HostileTextsComeBackWhole) {
  std::string starts;
  // 200000 copies of a six-byte start give 1.2 million bytes with no word end anywhere.
  for (int i = 0; i < 200000; ++i) starts += "=?a?Q?";
  EXPECT_EQ(DecodeRawHeaderText(starts), starts);
  const std::string longCharset = "=?" + std::string(10000, 'x') + "?Q?a?=";
  EXPECT_EQ(DecodeRawHeaderText(longCharset), longCharset);
}

}  // namespace
}  // namespace emlconv
