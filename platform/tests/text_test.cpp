#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

using platform::Utf16BeToWide;
using platform::Utf16LeToWide;
using platform::Utf8ToWide;
using platform::WideToUtf16Le;
using platform::WideToUtf8;

TEST(Text, RoundTripsAcrossAllPlanes) {
  const std::wstring text = L"a\u00e9\u65e5\U0001F600z";
  EXPECT_EQ(WideToUtf8(text), "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z");
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  const std::string le = WideToUtf16Le(text);
  EXPECT_EQ(le.size(), 12u);  // the emoji takes a surrogate pair
  EXPECT_EQ(Utf16LeToWide(le), text);
  std::string be = le;
  for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
  EXPECT_EQ(Utf16BeToWide(be), text);
}

TEST(Text, InvalidInputBecomesReplacementCharacters) {
  const std::wstring r(1, L'\uFFFD');
  struct Case {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"\x80", r},                        // stray continuation byte
      {"\xC3", r},                        // truncated at the end
      {"\xC3" "A", r + L"A"},             // broken by an ASCII byte
      {"\xC0\xAF", r + r},                // overlong form of '/'
      {"\xED\xA0\x80", r + r + r},        // encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xFF" "ok", r + L"ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
  }
  EXPECT_EQ(Utf16LeToWide(std::string("\x00\xD8" "A\x00", 4)), r + L"A");  // lone high surrogate
  EXPECT_EQ(Utf16LeToWide(std::string("\x00\xDC", 2)), r);                // lone low surrogate
  EXPECT_EQ(Utf16LeToWide(std::string("A\x00" "B", 3)), L"A" + r);        // odd byte count
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(-1))), "\xEF\xBF\xBD");
}

}  // namespace
