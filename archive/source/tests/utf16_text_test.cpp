// UTF-16LE to UTF-8 as every archive source converts its texts: ASCII runs
// are taken several code units at a time, so every place a zero, a wider
// character or a surrogate can fall in such a run is checked against a
// plain conversion.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/source/source_text.h"
#include "platform/text.h"

namespace {

// One code unit at a time, as the format defines it: stops at a zero unit,
// joins surrogate pairs, turns a lone surrogate into U+FFFD.
std::string Plain(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char32_t c = bytes[i] | bytes[i + 1] << 8;
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = bytes[i + 2] | bytes[i + 3] << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        platform::AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    platform::AppendUtf8(out, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
  }
  return out;
}

std::vector<uint8_t> Units(const std::u16string& text, bool oddByte = false) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (oddByte) bytes.push_back('x');
  return bytes;
}

TEST(ReaderText, Utf16ToUtf8) {
  struct Case {
    std::u16string text;
    std::string utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"plain ascii text, longer than one run", "plain ascii text, longer than one run"},
      {u"abc\u00e9defgh", "abc\xC3\xA9" "defgh"},
      {u"abcdefg\u20acxyz", "abcdefg\xE2\x82\xAC" "xyz"},
      {u"abcd\U0001F600efgh", "abcd\xF0\x9F\x98\x80" "efgh"},
      {std::u16string(u"abcdefgh\0ijk", 12), "abcdefgh"},
      {std::u16string(u"ab\0cdefghijk", 12), "ab"},
      {u"abcdefg\xD800", "abcdefg\xEF\xBF\xBD"},
      {u"\xDC00xyzxyzxyz", "\xEF\xBF\xBDxyzxyzxyz"},
      {u"\x7F\x80\x7F\x7F\x7F", "\x7F\xC2\x80\x7F\x7F\x7F"},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = Units(c.text);
    EXPECT_EQ(tovrin::Utf16ToUtf8(bytes.data(), bytes.size()), c.utf8);
    const std::vector<uint8_t> odd = Units(c.text, true);  // a stray last byte is no unit
    EXPECT_EQ(tovrin::Utf16ToUtf8(odd.data(), odd.size()), c.utf8);
  }
  // Random texts drawn mostly from ASCII, with zeros, wider characters and
  // surrogates at every position of a run.
  std::mt19937 random(16);
  const char16_t rare[] = {0, 0x80, 0x7FF, 0x800, 0xD83D, 0xDE00, 0xFFFF, 0x7F, 0x01};
  for (int round = 0; round < 20000; ++round) {
    std::u16string text(random() % 24, u'a');
    for (auto& c : text) {
      c = random() % 4 == 0 ? rare[random() % std::size(rare)] : static_cast<char16_t>(0x20 + random() % 0x5F);
    }
    const std::vector<uint8_t> bytes = Units(text, random() % 2 == 0);
    ASSERT_EQ(tovrin::Utf16ToUtf8(bytes.data(), bytes.size()), Plain(bytes)) << round;
  }
}

}  // namespace
