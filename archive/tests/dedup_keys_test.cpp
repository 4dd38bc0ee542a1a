/*
 * Tests text hashing, subject normalisation, dedup key building, duplicate grouping and child
 * folder path naming. Msg builds messages that FindDuplicateGroups groups by whichever fields
 * DedupOptions switches on. The parameterised Grouping suite checks each message's action, the
 * counts, and that a nonzero group hash marks exactly the grouped messages. DedupGroupingTable is
 * driven directly: Reserve, Add for each position, then Finish before GroupCount, Positions or
 * Count are read. ChildFolderPaths is checked for how it tells apart siblings given one name.
 */
#include "archive/dedup_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archive/walk/text_hash.h"

namespace tovrin {
namespace {

// Only subject, sender and date vary; bodyHash is the hash of an empty body, and the EmptyBodies
// case expects body-only comparison to leave such messages ungrouped.
CollectedMessage Msg(std::string subject, std::string sender = "", int64_t date = 0) {
  CollectedMessage m;
  m.subject = std::move(subject);
  m.senderAddress = std::move(sender);
  m.date = date;
  m.bodyHash = HashBodyText("", "");
  return m;
}

TEST(TextHash, Fnv1aAndNormalisation) {
  // The hash of empty input is also what HashBodyText returns when both html and plain text are
  // empty, checked below.
  EXPECT_EQ(Fnv1a64(""), 0xCBF29CE484222325ULL);
  EXPECT_EQ(Fnv1a64("a"), 0xAF63DC4C8601EC8CULL);  // published test vector
  EXPECT_EQ(NormaliseText("  Hello \t\r\n  WORLD\n"), "hello world");
  // Normalisation lowercases only ASCII, so a UTF-8 capital passes through byte for byte.
  EXPECT_EQ(NormaliseText("\xC3\x84pfel"), "\xC3\x84pfel");  // bytes above 0x7F stay
  // With no plain text the html is used with its tags removed, so "<p>Hello</p>" hashes like
  // "Hello" once the blanks left by the tags are trimmed.
  EXPECT_EQ(HashBodyText("<p>Hello</p>", ""), HashBodyText("", "Hello"));
  EXPECT_EQ(HashBodyText("", "  hello\r\n"), HashBodyText("", "HELLO"));
  EXPECT_EQ(HashBodyText("", ""), 0xCBF29CE484222325ULL);
  // A non-empty plain part wins and the html argument is then ignored.
  EXPECT_EQ(HashBodyText("<b>x</b>", "plain wins"), HashBodyText("", "plain wins"));
}

// The body hash is the hash of the normalised text, however it is worked out:
// the keys of stored duplicate groups depend on it.
TEST(TextHash, BodyHashIsTheHashOfTheNormalisedText) {
  // Covers a lone blank, leading whitespace, mixed whitespace runs, non-ASCII bytes, and the
  // vertical tab and form feed characters.
  const char* const plains[] = {" ", "\t\n x", "A  B\r\n\tC ", "\xC3\x84 \xFF", "x\x0By\x0Cz"};
  for (const char* plain : plains) EXPECT_EQ(HashBodyText("", plain), Fnv1a64(NormaliseText(plain))) << plain;
  struct Html {
    const char* html;
    const char* text;  // with its tags dropped and each '>' a blank
  };
  const Html htmls[] = {{"<p>Hi</p>", " Hi "}, {"a>b<c", "a b"}, {" <br>X<i> y </i>", "  X  y  "}, {"<<>>", "  "}};
  for (const auto& h : htmls) EXPECT_EQ(HashBodyText(h.html, ""), Fnv1a64(NormaliseText(h.text))) << h.html;
  // Appending joins onto existing text with one blank: "kept " plus "  Two\n WORDS  " gives "kept
  // two words", with no doubled or trailing blank.
  std::string normalised = "kept ";
  AppendNormalisedText(normalised, "  Two\n WORDS  ");
  EXPECT_EQ(normalised, "kept two words");
}

// With strip on, repeated Re, FW and Fwd prefixes are removed, each optionally with a closed
// bracket and blanks before the colon, then the rest is lowercased and trimmed. With strip off,
// only lowercasing and trimming apply.
TEST(DedupKeys, SubjectNormalisation) {
  struct Case {
    std::string subject;
    bool strip;
    std::string normalised;
  } cases[] = {
      {"Re: Hello", true, "hello"},
      {"FW: hello", true, "hello"},
      {"Fwd[2] : hello ", true, "hello"},
      {"re:re: HELLO", true, "hello"},
      {"Re: Hello", false, "re: hello"},
      {"RE [2]: Hello", true, "re [2]: hello"},  // "[" must follow the letters directly
      {"Reply: Hello", true, "reply: hello"},
      {"Fwd[2 : x", true, "fwd[2 : x"},          // unclosed bracket: no prefix
      {" \t\r\n", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(NormaliseSubject(c.subject, c.strip), c.normalised);
  }
}

// Each enabled field adds "letter=value" ended by the 0x1F separator, in the order S, F, B, R, D,
// A. The sender is lowercased and the subject prefix stripped, and the body hash is written as 16
// lowercase hex digits, so 0xABC becomes 0000000000000abc.
TEST(DedupKeys, KeyLayout) {
  CollectedMessage m = Msg("Re: A", "X@Y.org", 42);
  m.bodyHash = 0xABC;
  m.recipientsText = "a;b";
  m.attachmentNames = "a.txt|b.pdf";
  DedupOptions all{true, true, true, true, true, true, true, 0};
  EXPECT_EQ(BuildDedupKey(m, all),
            "S=a\x1F" "F=x@y.org\x1F" "B=0000000000000abc\x1F" "R=a;b\x1F" "D=42\x1F" "A=a.txt|b.pdf\x1F");
  EXPECT_EQ(BuildDedupKey(m, DedupOptions{}), "");
}

struct GroupCase {
  const char* name;
  std::vector<CollectedMessage> messages;
  DedupOptions options;
  std::vector<DedupAction> actions;
  int32_t groups;
};

class Grouping : public ::testing::TestWithParam<GroupCase> {};

// A message has a nonzero group hash exactly when it belongs to a group, and the kept and removed
// counts must match a tally of the actions.
TEST_P(Grouping, ActionsAndCounts) {
  const GroupCase& c = GetParam();
  const DedupResult r = FindDuplicateGroups(c.messages, c.options);
  EXPECT_EQ(r.actions, c.actions);
  EXPECT_EQ(r.messageCount, static_cast<int32_t>(c.messages.size()));
  EXPECT_EQ(r.groupCount, c.groups);
  int kept = 0;
  int removed = 0;
  for (size_t i = 0; i < r.actions.size(); ++i) {
    kept += r.actions[i] == kDedupKept;
    removed += r.actions[i] == kDedupRemoved;
    EXPECT_EQ(r.groupHashes[i] != 0, r.actions[i] != kDedupUnique);
  }
  EXPECT_EQ(r.keptCount, kept);
  EXPECT_EQ(r.removedCount, removed);
}

// Switches on one comparison field through a pointer to member and sets the keep rule and prefix
// stripping; all other fields keep their defaults.
DedupOptions Only(bool DedupOptions::*field, int32_t keep = 0, bool strip = false) {
  DedupOptions o;
  o.*field = true;
  o.keepRule = keep;
  o.stripPrefixes = strip;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Grouping,
    ::testing::Values(
        GroupCase{"NoCriterion", {Msg("a"), Msg("a")}, DedupOptions{}, {kDedupUnique, kDedupUnique}, 0},
        GroupCase{"DateOnlyBothZero", {Msg("a"), Msg("b")}, Only(&DedupOptions::date),
                  {kDedupUnique, kDedupUnique}, 0},
        GroupCase{"EmptyBodies", {Msg("a"), Msg("b")}, Only(&DedupOptions::body), {kDedupUnique, kDedupUnique}, 0},
        GroupCase{"PrefixesStripped",
                  {Msg("Re: Hello"), Msg("FW: hello"), Msg("Fwd[2] : hello "), Msg("re:re: HELLO")},
                  Only(&DedupOptions::subject, 0, true),
                  {kDedupKept, kDedupRemoved, kDedupRemoved, kDedupRemoved}, 1},
        GroupCase{"PrefixesKept", {Msg("Re: Hello"), Msg("FW: hello"), Msg("Hello")},
                  Only(&DedupOptions::subject), {kDedupUnique, kDedupUnique, kDedupUnique}, 0},
        GroupCase{"SenderCase", {Msg("", "A@B.com"), Msg("", "a@b.COM"), Msg("", " a@b.com")},
                  Only(&DedupOptions::sender), {kDedupKept, kDedupRemoved, kDedupUnique}, 1},
        GroupCase{"KeepOldest", {Msg("s", "", 5), Msg("s", "", 3), Msg("s", "", 3)},
                  Only(&DedupOptions::subject, 1), {kDedupRemoved, kDedupKept, kDedupRemoved}, 1},
        GroupCase{"KeepNewest", {Msg("s", "", 5), Msg("s", "", 3), Msg("s", "", 3)},
                  Only(&DedupOptions::subject, 2), {kDedupKept, kDedupRemoved, kDedupRemoved}, 1},
        GroupCase{"ZeroDateIsOldest", {Msg("s", "", 7), Msg("s", "", 0)}, Only(&DedupOptions::subject, 1),
                  {kDedupRemoved, kDedupKept}, 1},
        GroupCase{"UnknownRuleKeepsFirst", {Msg("s", "", 5), Msg("s", "", 3)}, Only(&DedupOptions::subject, 9),
                  {kDedupKept, kDedupRemoved}, 1},
        GroupCase{"TwoGroups", {Msg("x"), Msg("y"), Msg("x"), Msg("y"), Msg("z")}, Only(&DedupOptions::subject),
                  {kDedupKept, kDedupKept, kDedupRemoved, kDedupRemoved, kDedupUnique}, 2},
        GroupCase{"EmptyInput", {}, Only(&DedupOptions::subject), {}, 0}),
    [](const ::testing::TestParamInfo<GroupCase>& p) { return std::string(p.param.name); });

// Every member's group hash is HashDedupKey of the key text they share, here "S=s" plus the
// separator.
TEST(DedupKeys, GroupMembersShareTheKeyHash) {
  const std::vector<CollectedMessage> messages{Msg("s"), Msg("s"), Msg("s")};
  const DedupResult r = FindDuplicateGroups(messages, Only(&DedupOptions::subject));
  EXPECT_EQ(r.groupHashes[0], HashDedupKey("S=s\x1F"));
  EXPECT_EQ(r.groupHashes[1], r.groupHashes[0]);
  EXPECT_EQ(r.groupHashes[2], r.groupHashes[0]);
  EXPECT_EQ(r.keptCount, 1);
  EXPECT_EQ(r.removedCount, 2);
}

// The table keeps no key text, so keys whose hashes agree must still be
// told apart by comparing the texts; every key here gets the same hash.
TEST(DedupKeys, KeysOfOneHashStayInGroupsOfTheirOwn) {
  // The callback receives an earlier position with the same hash and reports whether its key
  // equals the current one; positions are numbered in the order Add is called.
  const std::vector<std::string> keys{"a", "b", "a", "c", "b", "a"};
  DedupGroupingTable table;
  table.Reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    table.Add(42, [&](int32_t earlier) { return keys[static_cast<size_t>(earlier)] == keys[i]; });
  }
  table.Finish();
  ASSERT_EQ(table.GroupCount(), 3u);
  EXPECT_EQ(table.Positions(0), (std::vector<int32_t>{0, 2, 5}));
  EXPECT_EQ(table.Positions(1), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(table.Positions(2), (std::vector<int32_t>{3}));
  EXPECT_EQ(table.Count(0), 3);
  EXPECT_EQ(table.Count(0, 2), 2);
}

// Groups come out in the order their keys first came, each with its
// positions ascending, whether the table was sized beforehand or grows as
// keys come (its slots then move), and whatever the keys' hashes share.
TEST(DedupKeys, GroupsKeepTheirPositionsWhileTheTableGrows) {
  struct Case {
    const char* label;
    bool reserve;
    uint64_t (*hash)(size_t key);
  };
  const Case cases[] = {
      {"sized, distinct hashes", true, [](size_t key) { return HashDedupKey(std::to_string(key)); }},
      {"growing, distinct hashes", false, [](size_t key) { return HashDedupKey(std::to_string(key)); }},
      {"growing, hashes sharing their low half", false, [](size_t key) { return uint64_t{key} << 32 | 7; }},
      {"growing, one hash", false, [](size_t) { return uint64_t{42}; }},
  };
  std::vector<size_t> keys;
  // Every third index takes a key below 1000, so those keys repeat, while the other indices add i
  // to it.
  for (size_t i = 0; i < 3000; ++i) keys.push_back((i * 7919) % 1000 + (i % 3 == 0 ? 0 : i));
  for (const Case& c : cases) {
    std::vector<size_t> firstSeen;
    std::map<size_t, std::vector<int32_t>> expected;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (expected.find(keys[i]) == expected.end()) firstSeen.push_back(keys[i]);
      expected[keys[i]].push_back(static_cast<int32_t>(i));
    }
    DedupGroupingTable table;
    if (c.reserve) table.Reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      table.Add(c.hash(keys[i]), [&](int32_t earlier) { return keys[static_cast<size_t>(earlier)] == keys[i]; });
    }
    table.Finish();
    ASSERT_EQ(table.GroupCount(), firstSeen.size()) << c.label;
    for (size_t g = 0; g < firstSeen.size(); ++g) {
      ASSERT_EQ(table.Positions(g), expected[firstSeen[g]]) << c.label << ", group " << g;
    }
  }
}

}  // namespace
}  // namespace tovrin

#include "archive/walk/folder_paths.h"

namespace tovrin {
namespace {

// Joins the parent path and the name with a backslash in wide text. An empty name becomes
// "Folder", and a name already taken under this parent gets " #n" with the next n not yet taken as
// a literal name.
TEST(FolderPaths, SiblingsWithOneNameGetDistinctPaths) {
  ChildFolderPaths top(L"");
  EXPECT_EQ(top.Next("Inbox"), L"Inbox");
  EXPECT_EQ(top.Next(""), L"Folder");
  EXPECT_EQ(top.Next("Inbox"), L"Inbox #2");
  EXPECT_EQ(top.Next("Inbox #2"), L"Inbox #2 #2");  // the literal name is taken already
  EXPECT_EQ(top.Next(""), L"Folder #2");
  EXPECT_EQ(top.Next("Inbox"), L"Inbox #3");
  // A name that looks like a count is its own.
  EXPECT_EQ(top.Next("Inbox (2)"), L"Inbox (2)");

  // "Work #2" is taken literally first, so the second "Work" skips #2 and gets #3.
  ChildFolderPaths literalFirst(L"Inbox\\Folder");
  EXPECT_EQ(literalFirst.Next("Work #2"), L"Inbox\\Folder\\Work #2");
  EXPECT_EQ(literalFirst.Next("Work"), L"Inbox\\Folder\\Work");
  EXPECT_EQ(literalFirst.Next("Work"), L"Inbox\\Folder\\Work #3");
  // The UTF-8 bytes of the name are decoded into wide characters.
  EXPECT_EQ(MakeChildFolderPath(L"", "\xE6\x97\xA5\xE6\x9C\xAC"), L"\u65e5\u672c");
}

}  // namespace
}  // namespace tovrin
