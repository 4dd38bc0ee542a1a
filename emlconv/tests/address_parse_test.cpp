/*
 * Table-driven tests of the address-list and mail-date parsers: each row pairs an input text with
 * the mailboxes or the FILETIME it must yield. The list rows cover quoted names, groups, comments,
 * encoded words, slash-path addresses flagged foreign, and malformed input. The date rows cover
 * obsolete forms, short years, leap seconds and 12-hour times, and rejected texts must leave the
 * output untouched. Further tests check that deep or huge lists are parsed in linear time and that
 * dates agree with Python's email.utils.
 */
#include "emlconv/address_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emlconv/tests/run_output.h"

namespace emlconv {
namespace {

// Shifts Unix seconds by the well-known gap between the Unix and FILETIME epochs, then scales to
// 100-nanosecond ticks; Unix 0 becomes 11644473600 × 10^7.
constexpr uint64_t FileTimeOf(uint64_t unixSeconds) { return (unixSeconds + 11644473600ULL) * 10000000ULL; }

struct Expected {
  std::string name;
  std::string address;
  bool foreign = false;
};

// Text with no recognisable address is kept, not dropped: "John john@x" becomes a bare address and
// "Boss" a name with an empty address. A group without members, or with only comments, adds
// nothing to the list.
TEST(AddressParse, ListRows) {
  const std::pair<std::string, std::vector<Expected>> rows[] = {
      {"\"Smith, John\" <js@x>, Ann <ann@x>", {{"Smith, John", "js@x"}, {"Ann", "ann@x"}}},
      {"Team: a@x, b@y;", {{"", "a@x"}, {"", "b@y"}}},
      {"Undisclosed recipients:;", {}},
      {"john@x (John Smith)", {{"John Smith", "john@x"}}},
      {"John john@x", {{"", "John john@x"}}},
      {"Boss", {{"Boss", ""}}},
      {"<@a,@b:user@c>", {{"", "user@c"}}},
      {"Admin <\"/o=Org/cn=admin\"@exchange.invalid>", {{"Admin", "/o=Org/cn=admin", true}}},
      {"<\"/o=Org/cn=a\\\"b\"@EXCHANGE.INVALID>", {{"", "/o=Org/cn=a\"b", true}}},
      {"<\"x\"@other.invalid>", {{"", "\"x\"@other.invalid"}}},
      {"=?UTF-8?B?SsO2cmc=?= <j@x>", {{"J\xC3\xB6rg", "j@x"}}},
      {"Mr. \"J. R.\" Ewing <j@x>, \" Angles \" Puglisi <a@x>, \"A\"\"B\" <b@x>",
       {{"Mr. J. R. Ewing", "j@x"}, {" Angles  Puglisi", "a@x"}, {"AB", "b@x"}}},
      {"\"a \\\"q\\\" b\" <q@x>; (only comment)", {{"a \"q\" b", "q@x"}}},
      {"Team: a@x (Ann), (c), b@y;, undisclosed-recipients: (none);", {{"Ann", "a@x"}, {"", "b@y"}}},
      {"/o=Org/ou=Site/cn=x", {{"", "/o=Org/ou=Site/cn=x", true}}},
      {"Ann <ann@x", {{"Ann", "ann@x"}}},
      {"x@y (a (nested \\) one) b)", {{"a (nested ) one) b", "x@y"}}},
      {"\"unbalanced <q@x>, r@y", {{"", "\"unbalanced <q@x>, r@y"}}},
      {"\"a;b\" <x@y>; <p,q@r>, ,z", {{"a;b", "x@y"}, {"", "p,q@r"}, {"z", ""}}},
      {"", {}},
      // As GMime reads them: mailboxes without a comma between, obsolete
      // blanks and comments inside an address, quotes inside an encoded
      // word.
      {"Bob <bob@x> bobby <bobby@x>", {{"Bob", "bob@x"}, {"bobby", "bobby@x"}}},
      {"tim@x (Tim) concierge@x", {{"Tim", "tim@x"}, {"", "concierge@x"}}},
      {"jdoe@machine(comment).  example, jdoe@test   . example, john.q. public@x",
       {{"", "jdoe@machine.example"}, {"", "jdoe@test.example"}, {"", "john.q.public@x"}}},
      {"Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>", {{"Pete", "pete@silly.test"}}},
      {"\"Ned Freed\" <nsb>", {{"Ned Freed", "nsb"}}},
      {"=?UTF-8?Q?\"Peter M=C3=BCller\"?= <p@x>, =?UTF-8?Q?a\"b?= <q@x>",
       {{"\"Peter M\xC3\xBCller\"", "p@x"}, {"a\"b", "q@x"}}},
  };
  for (const auto& [text, expected] : rows) {
    const std::vector<Mailbox> got = ParseDisplayList(text);
    // ASSERT stops the row when the counts differ, so the index loop below never reads past either
    // vector.
    ASSERT_EQ(got.size(), expected.size()) << text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].displayName, expected[i].name) << text;
      EXPECT_EQ(got[i].address, expected[i].address) << text;
      EXPECT_EQ(got[i].addressIsForeign, expected[i].foreign) << text;
    }
  }
  // Empty groups stay as entries of their own, named.
  const std::vector<AddressListEntry> groups =
      ParseAddressList("(Empty list)(start)Undisclosed recipients  :(nobody(that I know))  ;, a@x, T: b@x;, E:;");
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_TRUE(groups[0].emptyGroup);
  EXPECT_EQ(groups[0].mailbox.displayName, "Undisclosed recipients");
  EXPECT_EQ(groups[1].mailbox.address, "a@x");
  EXPECT_FALSE(groups[1].emptyGroup);
  EXPECT_EQ(groups[2].mailbox.address, "b@x");
  EXPECT_FALSE(groups[2].emptyGroup);
  EXPECT_TRUE(groups[3].emptyGroup);
  EXPECT_EQ(groups[3].mailbox.displayName, "E");
  // Outer quotes are removed and backslash escapes undone; an unterminated quoted string comes
  // back unchanged.
  EXPECT_EQ(UnquoteString("\"a\\\\b\\\"\""), "a\\b\"");
  EXPECT_EQ(UnquoteString("\"x"), "\"x");
}

// Deep nesting and megabyte lists: counters, not recursion, and one pass.
TEST(AddressParse, HostileListsStayLinear) {
  // A comment nested 100000 deep after the address is dropped and the address kept, which a
  // recursive reader could not be relied on to do.
  const std::string deep = "a@x " + std::string(100000, '(') + "c" + std::string(100000, ')');
  const std::vector<Mailbox> got = ParseDisplayList(deep);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].address, "a@x");
  std::string many;
  for (int i = 0; i < 50000; ++i) many += "n" + std::to_string(i) + " <a" + std::to_string(i) + "@x>, ";
  EXPECT_EQ(ParseDisplayList(many).size(), 50000u);
  // A megabyte of "<", or an unclosed quote before a megabyte of commas, gives one entry rather
  // than one per delimiter.
  EXPECT_EQ(ParseDisplayList(std::string(1 << 20, '<')).size(), 1u);
  EXPECT_EQ(ParseDisplayList("\"" + std::string(1 << 20, ',')).size(), 1u);
}

// Two-digit years 03 and 99 land in different centuries, and a three-digit year adds 1900. A
// second of 60 counts as 59, one short of the next minute. Unknown zone names such as CET and a
// one-digit offset count as zero, while "+530" reads as 5 h 30 min. Unreadable seconds ("xx") are
// ignored, and a PM hour adds 12 while 12 AM becomes 0.
TEST(AddressParse, DateRows) {
  const std::pair<const char*, uint64_t> good[] = {
      {"Tue, 1 Jul 2003 10:52:37 +0200", 1057049557},
      {"1 Jul 03 10:52 EDT", 1057071120},
      {"1 Jul 99 10:52 GMT", 930826320},
      {"1 Jul 103 10:52 +0000", 1057056720},
      {"Fri, 31 Dec 1999 23:59:60 -0800", 946713599},
      {"(comment) Mon , 1 Jan 2024 00:00 (x) CET", 1704067200},
      {"1 JANUARY 2024 00:00:00 +5", 1704067200},
      {"1 jan 2024 00:00 +530", 1704067200 - 330 * 60},
      {"29 Feb 2000 12:00:00 Z", 951825600},
      {"1 Jan 2024 00:00:xx", 1704067200},
      // Old forms: blanks and comments around the time's colons, dots
      // between its parts, a zone written onto it.
      {"Tue, 1 Jul 2003 10 : 52 : 37 -0600", 1057078357},
      {"Tue, 1 Jul 2003 10:(hours) 52: 37 (CST) -0600", 1057078357},
      {"Tue, 1 Jul 2003 10.52.37 -0600", 1057078357},
      {"Tue, 1 Jul 2003 10:52:37-0600", 1057078357},
      // 12-hour times.
      {"Tue, 1 Jul 2003 04:52:37 PM CST", 1057099957},
      {"Tue, 1 Jul 2003 12:52:37 am -0000", 1057020757},
      {"Tue, 1 Jul 2003 12:52 P.M. GMT", 1057063920},
      {"Tue, 1 Jul 2003 04:52:37pm -0600", 1057099957},
  };
  for (const auto& [text, unixSeconds] : good) {
    uint64_t out = 0;
    ASSERT_TRUE(ParseMailDate(text, out)) << text;
    EXPECT_EQ(out, FileTimeOf(unixSeconds)) << text;
  }
  // The FILETIME epoch itself gives 0, and the latest day with offset -9999 must still parse.
  uint64_t first = 0;
  ASSERT_TRUE(ParseMailDate("1 Jan 1601 00:00 +0000", first));
  EXPECT_EQ(first, 0u);
  ASSERT_TRUE(ParseMailDate("31 Dec 9999 23:59:59 -9999", first));

  // Each rejected text must leave out at 12345. The texts include impossible days (the 31st of
  // February, the 29th of February in a non-leap century year), a missing or out-of-range time, an
  // instant before FILETIME zero, 13 PM and 00 AM, and overlong digit strings.
  for (const char* bad : {"", "Tue", "31 Feb 2003 10:52:37", "29 Feb 1900 10:00", "1 Jul 2003", "1 Jul 2003 24:00",
                          "1 Jul 2003 10:60", "1 Foo 2003 10:00", "x1 Jul 2003 10:00", "1 Jul 2003 10",
                          "1 Jan 1601 00:00 +0100", "0 Jan 2003 10:00", "32 Jan 2003 10:00", "1 Jan 0000 10:00",
                          "1 Jan 99999 10:00", "1 Jan 2003 10:00:61", "1 Jul 2003 :00", "1 Jul 2003 13:00 PM", "1 Jul 2003 00:00 AM",
                          "000000000000000000000000000001 Jan 2003 100000000000000000000000000000:00"}) {
    uint64_t out = 12345;
    EXPECT_FALSE(ParseMailDate(bad, out)) << bad;
    EXPECT_EQ(out, 12345u) << bad;
  }
  // "+99999" reads its first four digits as 99 h and 99 min without checking their range; a colon
  // form and named zones are accepted. "Ma" could begin two months and gives 0.
  EXPECT_EQ(ZoneOffsetMinutes("+99999"), 99 * 60 + 99);
  EXPECT_EQ(ZoneOffsetMinutes("-0800"), -480);
  EXPECT_EQ(ZoneOffsetMinutes("+05:30"), 330);
  EXPECT_EQ(ZoneOffsetMinutes("PDT"), -420);
  EXPECT_EQ(MonthFromName("Ma"), 0);
  EXPECT_FALSE(IsAllDigits(""));
}

// Python's reader must agree wherever both accept the same date text.
TEST(AddressParse, DatesAgreeWithPython) {
  const char* texts[] = {"Tue, 1 Jul 2003 10:52:37 +0200", "1 Jul 03 10:52 EDT", "1 Jul 99 10:52 GMT",
                         "Sat, 29 Feb 2020 23:59:59 -1130", "5 Mar 2024 09:07:03 PST", "01 Jan 1970 00:00:00 +0000"};
  for (const char* text : texts) {
    // Python prints Unix seconds for the same text. The FILETIME is brought back to Unix seconds
    // by dividing out the ticks and subtracting the epoch gap, in signed arithmetic.
    const std::string seconds = testing::RunOutput(
        std::string(TAMBERLYN_PYTHON3 " -c 'import sys,email.utils as u; print(int(u.parsedate_to_datetime(sys.argv[1]).timestamp()))' '") +
        text + "'");
    uint64_t out = 0;
    ASSERT_TRUE(ParseMailDate(text, out)) << text;
    EXPECT_EQ(static_cast<int64_t>(out / 10000000ULL) - 11644473600LL, std::stoll(seconds)) << text;
  }
}

}  // namespace
}  // namespace emlconv
