#include "archive/rtf_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin {
namespace {

std::string Bytes(const std::vector<int>& bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

std::string Le32(uint32_t v) {
  return Bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF),
                static_cast<int>(v >> 24)});
}

// A stream of the given type with its data; the CRC is not checked.
std::string Stream(uint32_t rawSize, const std::string& type, const std::string& data) {
  return Le32(static_cast<uint32_t>(data.size() + 12)) + Le32(rawSize) + type + Le32(0) + data;
}

TEST(RtfTextTest, DecompressesThePublishedExample) {
  // The format's own example: references into the initial dictionary, into
  // what was just written, and the end marker.
  const std::string compressed =
      Bytes({0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1, 0xc5, 0xc7, 0xa7,
             0x03, 0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42, 0x32, 0x0a, 0xf3, 0x20,
             0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62, 0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0});
  std::string rtf;
  ASSERT_TRUE(DecompressRtf(compressed, rtf));
  EXPECT_EQ(rtf, "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n");
  EXPECT_EQ(RtfToText(rtf), "hello world");
}

TEST(RtfTextTest, DecompressionEdges) {
  std::string rtf;
  // A reference that overlaps what it writes repeats it: 'a', then five
  // bytes from the position of that 'a' (207).
  EXPECT_TRUE(DecompressRtf(Stream(6, "LZFu", Bytes({0x02, 'a', 0x0C, 0xF3})), rtf));
  EXPECT_EQ(rtf, "aaaaaa");
  // The stated size ends the output even without an end marker.
  EXPECT_TRUE(DecompressRtf(Stream(3, "LZFu", Bytes({0x00, 'a', 'b', 'c', 'd', 'e'})), rtf));
  EXPECT_EQ(rtf, "abc");
  // Stored, not compressed.
  EXPECT_TRUE(DecompressRtf(Stream(5, "MELA", "{\\rtf}"), rtf));
  EXPECT_EQ(rtf, "{\\rtf");
  // A reference cut in half keeps what came before.
  EXPECT_TRUE(DecompressRtf(Stream(10, "LZFu", Bytes({0x02, 'x', 0x00})), rtf));
  EXPECT_EQ(rtf, "x");
  // Refused: too short for the header, an unknown type, a size beyond the
  // limit.
  EXPECT_FALSE(DecompressRtf(std::string(15, '\0'), rtf));
  EXPECT_FALSE(DecompressRtf(Stream(3, "ABCD", "abc"), rtf));
  EXPECT_FALSE(DecompressRtf(Stream(kMaxRtfBytes + 1, "LZFu", "abc"), rtf));
  EXPECT_TRUE(rtf.empty());
}

TEST(RtfTextTest, TextOfTheDocument) {
  struct Case {
    const char* rtf;
    const char* text;
  };
  const Case cases[] = {
      // Tables and pictures are no text; paragraphs, lines and tabs are.
      {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
       "\\pard\\f0 First\\par Second\\line third\\tab x{\\pict\\pngblip 89504e47}}",
       "First\nSecond\nthird\tx"},
      // Bytes in the document's code page, 1252 unless it says otherwise.
      {"{\\rtf1\\ansi caf\\'e9}", "caf\xC3\xA9"},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      // Unicode characters, their stand-ins skipped, and a pair of
      // surrogates for an emoji.
      {"{\\rtf1\\ansi \\u20013?\\u25991?!}", "\xE4\xB8\xAD\xE6\x96\x87!"},
      {"{\\rtf1\\ansi\\uc2 \\u1575\\'c7\\'c7x}", "\xD8\xA7x"},
      {"{\\rtf1\\ansi \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80"},
      // Optional destinations and escaped characters.
      {"{\\rtf1{\\*\\generator Writer;}{\\*\\unknown skip me}a\\{b\\}c\\\\d}", "a{b}c\\d"},
      // Wrapped HTML: its tags are markup; line-breaking ones break lines,
      // and what stands in for HTML is no text.
      {"{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag19 <html>}{\\*\\htmltag64 <p>}\\htmlrtf {\\htmlrtf0 Hello}\\htmlrtf0 "
       "{\\*\\htmltag72 </p>}{\\*\\htmltag116 <br>}World{\\*\\htmltag84 <b>}!{\\*\\htmltag92 </b>}}",
       "\nHello\n\nWorld!"},
      // Broken documents give what they hold.
      {"{\\rtf1 unclosed", "unclosed"},
      {"}}{\\rtf1 a}}", "a"},
      {"{\\rtf1 cut\\'4", "cut"},
  };
  for (const Case& c : cases) EXPECT_EQ(RtfToText(c.rtf), c.text) << c.rtf;
}

TEST(RtfTextTest, PreviewFragmentIsEscapedTextOrNothing) {
  const std::string rtf = "{\\rtf1\\ansi a <b> & c\\par\\par}";
  EXPECT_EQ(RtfPreviewFragment(Stream(static_cast<uint32_t>(rtf.size()), "MELA", rtf)),
            "<pre style=\"white-space:pre-wrap;font-family:Segoe UI,Arial,sans-serif;\">a &lt;b&gt; &amp; c</pre>");
  const std::string blank = "{\\rtf1\\ansi{\\fonttbl x}\\par }";
  EXPECT_EQ(RtfPreviewFragment(Stream(static_cast<uint32_t>(blank.size()), "MELA", blank)), "");
  EXPECT_EQ(RtfPreviewFragment(""), "");
  EXPECT_EQ(RtfPreviewFragment("not a stream"), "");
}

}  // namespace
}  // namespace tovrin
