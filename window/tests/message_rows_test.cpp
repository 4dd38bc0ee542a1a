/*
 * Checks the message list's cell texts: sender and size formatting, time formats without seconds,
 * dates in local time, and each column of one row. Date tests use LocalTimeUtc, so local time
 * equals UTC.
 */
#include "window/common/message_rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "window/archive_panel/message_filter.h"

namespace window {
namespace {

TEST(MessageRowTexts, SenderAndSizeTexts) {
  EXPECT_EQ(FormatSender("Ann", "ann@x.org"), L"Ann <ann@x.org>");
  EXPECT_EQ(FormatSender("", "ann@x.org"), L"ann@x.org");
  EXPECT_EQ(FormatSender("Ann", ""), L"Ann");
  EXPECT_EQ(FormatSender("", ""), L"");

  struct Case {
    uint32_t size;
    const wchar_t* text;
  } cases[] = {{0, L"0 B"},           {1023, L"1023 B"},        {1024, L"1.0 KB"},
               {1536, L"1.5 KB"},     {1048575, L"1024.0 KB"},  {1048576, L"1.0 MB"},
               {4294967295u, L"4096.0 MB"}};
  // Sizes divide by 1024 with one decimal (1536 gives 1.5 KB). MB starts only at 1048576, so
  // 1048575 rounds up to 1024.0 KB.
  for (const Case& c : cases) EXPECT_EQ(FormatMessageSize(c.size), c.text) << c.size;
}

TEST(MessageRowTexts, TimeFormatsLoseTheirSeconds) {
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"%H:%M:%S", "%H:%M"},       {"%T", "%H:%M"},         {"%r", "%I:%M %p"},
      {"%I:%M:%S %p", "%I:%M %p"}, {"%H.%M.%S", "%H.%M"},   {"%H:%M", "%H:%M"},
      {"%Hh%Mm%S", "%Hh%Mm"},
  };
  // %r should come out as the second argument without its seconds. A ':' or '.' before the seconds
  // goes with them.
  for (const Case& c : cases) EXPECT_EQ(TimeFormatWithoutSeconds(c.format, "%I:%M:%S %p"), c.expected) << c.format;
}

class LocalTimeUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz != nullptr ? tz : "";
    // had_ tells an unset TZ from an empty one, so TearDown unsets it rather than setting an empty
    // value.
    had_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(LocalTimeUtc, DatesUseTheShortFormatsOrTheFallback) {
  const uint64_t t = DateToFiletime({2026, 3, 7}, 14, 5, 59);
  EXPECT_EQ(FormatMessageDate(t, {"%m/%d/%y", "%H:%M"}), L"03/07/26 14:05");
  EXPECT_EQ(FormatMessageDate(t, {"%d.%m.%Y", ""}), L"07.03.2026");
  // A date format that gives nothing falls back to the ISO order.
  EXPECT_EQ(FormatMessageDate(t, {"", "%H:%M"}), L"2026-03-07 14:05");
  EXPECT_EQ(FormatMessageDate(0, {"%m/%d/%y", "%H:%M"}), L"");
  // The user's own formats carry no seconds.
  EXPECT_EQ(UserDateFormats().time.find("%S"), std::string::npos);
}

TEST(MessageRowTexts, ColumnTextsOfARow) {
  tovrin::PstMessageInfo row;
  // The literal is split because a \x escape takes every following hex digit, and 'e' would join
  // \x9F.
  row.subject = "Gr\xC3\xBC\xC3\x9F" "e";
  row.senderName = "Bo";
  row.senderEmail = "bo@y.net";
  row.displayTo = "Ann; Cy";
  row.size = 2048;
  EXPECT_EQ(MessageColumnText(row, kColSubject), L"Gr\u00FC\u00DFe");
  EXPECT_EQ(MessageColumnText(row, kColFrom), L"Bo <bo@y.net>");
  EXPECT_EQ(MessageColumnText(row, kColTo), L"Ann; Cy");
  EXPECT_EQ(MessageColumnText(row, kColDate), L"");  // no date: an empty cell
  EXPECT_EQ(MessageColumnText(row, kColSize), L"2.0 KB");
}

}  // namespace
}  // namespace window
