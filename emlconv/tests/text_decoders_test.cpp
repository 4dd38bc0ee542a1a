/*
 * Pins the byte-level text helpers to exact outputs: base64 and quoted-printable decoding, charset
 * names mapped to Windows code pages, conversion to UTF-8 with its fallbacks, UTF-8 and ASCII
 * checks, and small string helpers. The last test cross-checks the codecs against base64(1) and
 * Python's quopri, run through RunOutput.
 */
#include "emlconv/text_decoders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "emlconv/tests/run_output.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

struct Row {
  std::string in;
  std::string out;
};

// Bytes outside the base64 alphabet (space, tab, CR LF, '!') are skipped, and decoding ends at the
// first '='. A lone leftover character yields nothing while two yield one byte: "TQ" is "M", "T"
// is empty.
TEST(TextDecoders, DecodeBase64SkipsStrayBytesAndStopsAtPadding) {
  const Row rows[] = {
      {"TWFu", "Man"},       {"TWE=", "Ma"},          {"TQ", "M"},         {"T", ""},
      {"TW\r\nFu", "Man"},   {"TWFu=TWFu", "Man"},    {"T W\tF!u", "Man"}, {"", ""},
      {"/+/+", "\xFF\xEF\xFE"},
  };
  for (const Row& r : rows) EXPECT_EQ(DecodeBase64(r.in), r.out) << r.in;
  // Built with an explicit length, so the NUL inside reaches the decoder and is skipped like any
  // stray byte.
  EXPECT_EQ(DecodeBase64(std::string("TW\0Fu", 5)), "Man");
}

TEST(TextDecoders, DecodeQuotedPrintableRows) {
  // Soft breaks may end in CR LF, CR alone or LF alone. Malformed escapes ("=zz", "=4") stay as
  // written, a final '=' followed only by blanks is dropped, hex digits may be lower case, and '_'
  // stays '_' in bodies.
  const Row rows[] = {
      {"a=3Db", "a=b"},   {"a=\r\nb", "ab"},     {"a=\rb", "ab"},   {"a=\nb", "ab"},  {"a=zz", "a=zz"},
      {"end=", "end"},    {"end= \t", "end"},    {"x=4", "x=4"},         {"=c3=A9", "\xC3\xA9"}, {"a _ \r\nb", "a _ \r\nb"},
  };
  for (const Row& r : rows) EXPECT_EQ(DecodeQuotedPrintable(r.in), r.out) << r.in;
}

TEST(TextDecoders, CodePageFromCharsetRows) {
  // Names are trimmed and compared without case. The empty name, names with no mapping here,
  // "us-ascii", and "cp" numbers that are unknown or absurdly long all give 65001.
  const std::pair<const char*, uint32_t> rows[] = {
      {" Windows-1251 ", 1251}, {"CP850", 850},         {"windows-31j", 932}, {"iso-8859-15", 28605},
      {"iso-8859-17", 65001},   {"iso-8859-0", 65001},  {"gb2312", 936},      {"", 65001},
      {"KOI8-R", 20866},        {"koi8-u", 21866},      {"us-ascii", 65001},    {"cp65002", 65001},
      {"cp", 65001},            {"cp123456789012345678901234567890", 65001},    {"windows-874", 874},
  };
  for (const auto& [name, codePage] : rows) EXPECT_EQ(CodePageFromCharset(name), codePage) << name;
}

TEST(TextDecoders, CharsetConversionsToUtf8) {
  // Under a "utf-8" label, a text holding no valid multi-byte sequence is read as Windows-1252
  // instead. 0xE9 becomes é, 0x80 in EnsureUtf8 becomes the euro sign, and 0x81, unassigned there,
  // becomes U+0081.
  EXPECT_EQ(DecodeToUtf8("\xE9", "utf-8"), "\xC3\xA9");
  EXPECT_EQ(DecodeToUtf8("\xC3\xA9", "utf-8"), "\xC3\xA9");
  EXPECT_EQ(DecodeToUtf8("\xCF\xF0", "windows-1251"), "\xD0\x9F\xD1\x80");
  EXPECT_EQ(DecodeToUtf8("\xA4", "iso-8859-15"), "\xE2\x82\xAC");
  EXPECT_EQ(EnsureUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(EnsureUtf8("\x81"), "\xC2\x81");
  // UTF-8 with one bad byte: only that byte is replaced.
  EXPECT_EQ(EnsureUtf8("Gr\xC3\xBC\xC3\x9F\x65 \xFF fin"), "Gr\xC3\xBC\xC3\x9F\x65 \xEF\xBF\xBD fin");
  // Once valid multi-byte sequences are present, the text stays UTF-8 and each bad byte becomes
  // U+FFFD (EF BF BD).
  EXPECT_EQ(DecodeToUtf8("\xE2\x82\xAC and \xE9t\xE9", "utf-8"), "\xE2\x82\xAC and \xEF\xBF\xBDt\xEF\xBF\xBD");
  // An unknown code page returns the bytes unchanged, and a code page 932 lead byte with nothing
  // after it becomes U+FFFD.
  EXPECT_EQ(ConvertCodePageToUtf8("\xE9", 12345), "\xE9");
  EXPECT_EQ(ConvertCodePageToUtf8("", 1252), "");
  EXPECT_EQ(ConvertCodePageToUtf8("a\x93", 932), "a\xEF\xBF\xBD");
}

// Bodies in every charset mail uses, read through the table header words
// use too (the larger table where clients meant it: gb2312 with a euro sign
// is GB18030, ks_c_5601-1987 is CP949).
TEST(TextDecoders, BodiesInCommonCharsets) {
  // Each row is a charset label, its encoded bytes and the UTF-8 expected. Quoted labels lose
  // their quotes, and UTF-16 without a byte-order mark is read as little-endian, like the row
  // starting FF FE.
  const std::pair<std::string, std::pair<std::string, std::string>> rows[] = {
      {"euc-kr", {"\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4", "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94"}},
      {"ks_c_5601-1987", {"\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF", "\xEB\x98\xA0\xEB\xB0\xA9\xEA\xB0\x81\xED\x95\x98"}},
      {"gb2312", {"\xD6\xD0\xCE\xC4\xD3\xCA\xBC\xFE", "\xE4\xB8\xAD\xE6\x96\x87\xE9\x82\xAE\xE4\xBB\xB6"}},
      {"GB2312", {"\xD6\xD0\xCE\xC4\x20\xA2\xE3", "\xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC"}},
      {"big5", {"\xA4\xA4\xA4\xE5\xB6\x6C\xA5\xF3", "\xE4\xB8\xAD\xE6\x96\x87\xE9\x83\xB5\xE4\xBB\xB6"}},
      {"shift_jis", {"\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x81\x81\x5B\x83\x8B",
                     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB"}},
      {"iso-2022-jp", {"\x1B\x24\x42\x46\x7C\x4B\x5C\x38\x6C\x1B\x28\x42", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}},
      {"utf-16", {std::string("\xFF\xFEG\0r\0\xFC\0\xDF\0e\0", 12), "Gr\xC3\xBC\xC3\x9F" "e"}},
      {"utf-16", {std::string("G\0r\0\xFC\0\xDF\0e\0", 10), "Gr\xC3\xBC\xC3\x9F" "e"}},
      {"utf-7", {"Hi Mom -+Jjo--!", "Hi Mom -\xE2\x98\xBA-!"}},
      {"\"koi8-r\"", {"\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}},
      {"tis-620", {"\xC0\xD2\xC9\xD2\xE4\xB7\xC2",
                   "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"}},
      {"ISO-8859-7", {"\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC"}},
      {"iso-ir-100", {"caf\xE9", "caf\xC3\xA9"}},  // a name only iconv knows
      {"x-unknown", {"caf\xE9", "caf\xC3\xA9"}},   // unknown: UTF-8, else Windows-1252
  };
  for (const auto& [charset, texts] : rows) EXPECT_EQ(DecodeToUtf8(texts.first, charset), texts.second) << charset;
  // Each of the two invalid bytes gets its own U+FFFD.
  EXPECT_EQ(DecodeToUtf8("a\xFF\xFE", "euc-kr"), "a\xEF\xBF\xBD\xEF\xBF\xBD");  // bad bytes replaced
}

TEST(TextDecoders, Utf8StructureTestAndAscii) {
  // IsValidUtf8 checks only lead and continuation structure, so the overlong C0 AF, the surrogate
  // ED A0 80 and F4 90 80 80 (beyond U+10FFFF) all pass.
  for (const char* good : {"", "abc", "\xC3\xA9", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_TRUE(IsValidUtf8(good)) << good;
  }
  // Failures: a stray continuation byte, sequences cut short or broken by an ASCII byte, and the
  // lead bytes F8 and FF.
  for (const char* bad : {"\x80", "\xC3", "\xE2\x82", "\xC3(", "\xF8\x80\x80\x80\x80", "\xFF"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
  EXPECT_TRUE(IsAsciiText(""));
  // NUL and 0x7F count as ASCII; only bytes from 0x80 up do not.
  EXPECT_TRUE(IsAsciiText(std::string("a\0\x7F", 3)));
  EXPECT_FALSE(IsAsciiText("a\x80"));
}

TEST(TextDecoders, RepairWordAndByteHelpers) {
  // The result is the base64 of the UTF-8 bytes wrapped as a UTF-8 encoded word, even when the
  // text is empty.
  EXPECT_EQ(EncodeRepairWord("\xC3\xA9"), "=?UTF-8?B?w6k=?=");
  EXPECT_EQ(EncodeRepairWord(""), "=?UTF-8?B?" "?=");
  EXPECT_TRUE(StartsWithNoCase("Content-Type: x", "content-TYPE"));
  EXPECT_FALSE(StartsWithNoCase("Con", "content"));
  // Case folding covers ASCII only, so 0xC9 and 0xE9 never match.
  EXPECT_FALSE(StartsWithNoCase("\xC9t\xC9", "\xE9t"));
  // '@' and '[' sit just outside 'A' to 'Z' and must stay unchanged, as must 0xC9.
  EXPECT_EQ(ToLowerCopy("AbZ\xC9@["), "abz\xC9@[");
  EXPECT_EQ(TrimCopy("\t\v\f\r\n a b \n\r\f\v\t"), "a b");
  // 0xA0 is not ASCII whitespace and is kept.
  EXPECT_EQ(TrimCopy("\xA0x\xA0"), "\xA0x\xA0");
  // TrimBlanks keeps the leading vertical tab yet drops the trailing space and CR LF.
  EXPECT_EQ(TrimBlanks("\v a \r\n"), "\v a");
}

// Independent tools: base64(1) must decode what we encode, and our decoders
// must read what base64(1) and Python's quopri write.
TEST(TextDecoders, AgreeWithBase64AndQuopri) {
  testsupport::TempFolder folder("b64");
  std::string bytes;
  // A fixed spread of byte values, so the samples include NUL and high bytes.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 7919 + i / 3) & 0xFF);
  // Lengths 0 to 3 give no output, "==", "=" and no padding. base64 -w76 puts 57 bytes on each
  // 76-character line, so 58 bytes wrap onto a second line whose break the decoder must skip.
  for (const size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{58}, size_t{1000}}) {
    const std::string sample = bytes.substr(0, length);
    std::ofstream(folder / "in", std::ios::binary) << sample;
    const std::string encoded = EncodeBase64(sample);
    // base64 -w0 prints no newline and echo adds one, so the expected output is the encoding plus
    // "\n".
    EXPECT_EQ(encoded + "\n", testing::RunOutput("base64 -w0 '" + folder / "in" + "'; echo")) << length;
    EXPECT_EQ(DecodeBase64(testing::RunOutput("base64 -w76 '" + folder / "in" + "'")), sample) << length;
    std::ofstream(folder / "in", std::ios::binary) << sample;
    // quopri chooses its own escapes and soft line breaks, and DecodeQuotedPrintable must undo
    // them exactly.
    const std::string qp = testing::RunOutput(
        TAMBERLYN_PYTHON3 " -c 'import quopri,sys; sys.stdout.buffer.write(quopri.encodestring(open(sys.argv[1],\"rb\").read()))' '" +
        folder / "in" + "'");
    EXPECT_EQ(DecodeQuotedPrintable(qp), sample) << length;
  }
}

}  // namespace
}  // namespace emlconv
