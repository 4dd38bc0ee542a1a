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

TEST(TextDecoders, DecodeBase64SkipsStrayBytesAndStopsAtPadding) {
  const Row rows[] = {
      {"TWFu", "Man"},       {"TWE=", "Ma"},          {"TQ", "M"},         {"T", ""},
      {"TW\r\nFu", "Man"},   {"TWFu=TWFu", "Man"},    {"T W\tF!u", "Man"}, {"", ""},
      {"/+/+", "\xFF\xEF\xFE"},
  };
  for (const Row& r : rows) EXPECT_EQ(DecodeBase64(r.in), r.out) << r.in;
  EXPECT_EQ(DecodeBase64(std::string("TW\0Fu", 5)), "Man");
}

TEST(TextDecoders, DecodeQuotedPrintableRows) {
  const Row rows[] = {
      {"a=3Db", "a=b"},   {"a=\r\nb", "ab"},     {"a=\rb", "ab"},   {"a=\nb", "ab"},  {"a=zz", "a=zz"},
      {"end=", "end="},   {"x=4", "x=4"},         {"=c3=A9", "\xC3\xA9"}, {"a _ \r\nb", "a _ \r\nb"},
  };
  for (const Row& r : rows) EXPECT_EQ(DecodeQuotedPrintable(r.in), r.out) << r.in;
}

TEST(TextDecoders, CodePageFromCharsetRows) {
  const std::pair<const char*, uint32_t> rows[] = {
      {" Windows-1251 ", 1251}, {"CP850", 850},         {"windows-31j", 65001}, {"iso-8859-15", 28605},
      {"iso-8859-17", 65001},   {"iso-8859-0", 65001},  {"gb2312", 65001},      {"", 65001},
      {"KOI8-R", 20866},        {"koi8-u", 21866},      {"us-ascii", 65001},    {"cp65002", 65001},
      {"cp", 65001},            {"cp123456789012345678901234567890", 65001},    {"windows-874", 874},
  };
  for (const auto& [name, codePage] : rows) EXPECT_EQ(CodePageFromCharset(name), codePage) << name;
}

TEST(TextDecoders, CharsetConversionsToUtf8) {
  EXPECT_EQ(DecodeToUtf8("\xE9", "utf-8"), "\xC3\xA9");
  EXPECT_EQ(DecodeToUtf8("\xC3\xA9", "utf-8"), "\xC3\xA9");
  EXPECT_EQ(DecodeToUtf8("\xCF\xF0", "windows-1251"), "\xD0\x9F\xD1\x80");
  EXPECT_EQ(DecodeToUtf8("\xA4", "iso-8859-15"), "\xE2\x82\xAC");
  EXPECT_EQ(EnsureUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(EnsureUtf8("\x81"), "\xC2\x81");
  EXPECT_EQ(ConvertCodePageToUtf8("\xE9", 12345), "\xE9");
  EXPECT_EQ(ConvertCodePageToUtf8("", 1252), "");
  EXPECT_EQ(ConvertCodePageToUtf8("a\x93", 932), "a\xEF\xBF\xBD");
}

TEST(TextDecoders, Utf8StructureTestAndAscii) {
  for (const char* good : {"", "abc", "\xC3\xA9", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_TRUE(IsValidUtf8(good)) << good;
  }
  for (const char* bad : {"\x80", "\xC3", "\xE2\x82", "\xC3(", "\xF8\x80\x80\x80\x80", "\xFF"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
  EXPECT_TRUE(IsAsciiText(""));
  EXPECT_TRUE(IsAsciiText(std::string("a\0\x7F", 3)));
  EXPECT_FALSE(IsAsciiText("a\x80"));
}

TEST(TextDecoders, RepairWordAndByteHelpers) {
  EXPECT_EQ(EncodeRepairWord("\xC3\xA9"), "=?UTF-8?B?w6k=?=");
  EXPECT_EQ(EncodeRepairWord(""), "=?UTF-8?B?" "?=");
  EXPECT_TRUE(StartsWithNoCase("Content-Type: x", "content-TYPE"));
  EXPECT_FALSE(StartsWithNoCase("Con", "content"));
  EXPECT_FALSE(StartsWithNoCase("\xC9t\xC9", "\xE9t"));
  EXPECT_EQ(ToLowerCopy("AbZ\xC9@["), "abz\xC9@[");
  EXPECT_EQ(TrimCopy("\t\v\f\r\n a b \n\r\f\v\t"), "a b");
  EXPECT_EQ(TrimCopy("\xA0x\xA0"), "\xA0x\xA0");
  EXPECT_EQ(TrimBlanks("\v a \r\n"), "\v a");
}

// Independent tools: base64(1) must decode what we encode, and our decoders
// must read what base64(1) and Python's quopri write.
TEST(TextDecoders, AgreeWithBase64AndQuopri) {
  testsupport::TempFolder folder("b64");
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 7919 + i / 3) & 0xFF);
  for (const size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{58}, size_t{1000}}) {
    const std::string sample = bytes.substr(0, length);
    std::ofstream(folder / "in", std::ios::binary) << sample;
    const std::string encoded = EncodeBase64(sample);
    EXPECT_EQ(encoded + "\n", testing::RunOutput("base64 -w0 '" + folder / "in" + "'; echo")) << length;
    EXPECT_EQ(DecodeBase64(testing::RunOutput("base64 -w76 '" + folder / "in" + "'")), sample) << length;
    std::ofstream(folder / "in", std::ios::binary) << sample;
    const std::string qp = testing::RunOutput(
        "python3 -c 'import quopri,sys; sys.stdout.buffer.write(quopri.encodestring(open(sys.argv[1],\"rb\").read()))' '" +
        folder / "in" + "'");
    EXPECT_EQ(DecodeQuotedPrintable(qp), sample) << length;
  }
}

}  // namespace
}  // namespace emlconv
