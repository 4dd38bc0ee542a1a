/*
 * Checks how CommandLine splits a text into tokens and a map from each switch to its arguments: a
 * table of texts with the token count and map each must give, then the argument lookups, the
 * switch test, re-parsing and stress texts.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace app {

namespace {

using Switches = std::map<std::wstring, std::vector<std::wstring>>;

// One row: `tokens` is what GetTokenCount must report, and `switches` is the whole map, whose size
// is also what Parse must return.
struct ParseCase {
  const char* name;
  std::wstring text;
  int tokens;
  Switches switches;
};

class CommandLineParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, GivesTokensAndSwitches) {
  const ParseCase& c = GetParam();
  CommandLine cl;
  EXPECT_EQ(cl.Parse(c.text), static_cast<int>(c.switches.size()));
  EXPECT_EQ(cl.GetTokenCount(), c.tokens);
  EXPECT_EQ(cl.Switches(), c.switches);
}

// 2,000 characters with the quotes and no blank inside; the LongQuotedPathWithoutBlank row expects
// no tokens from it.
const std::wstring kLong = L"\"" + std::wstring(1998, L'x') + L"\"";

// As the rows show, a trailing blank adds an empty argument, two blanks count as one, an unclosed
// quote takes the rest of the text, a repeated switch keeps its first arguments, and a word before
// the first switch is counted but kept under no switch.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParse,
    ::testing::Values(
        ParseCase{"InOut", L"-in a.jpg -out d:\\out", 4, {{L"-in", {L"a.jpg"}}, {L"-out", {L"d:\\out"}}}},
        ParseCase{"LoneHelp", L"-help", 0, {}},
        ParseCase{"HelpWithArgument", L"-help x", 2, {{L"-help", {L"x"}}}},
        ParseCase{"TrailingBlank", L"-w 800 ", 3, {{L"-w", {L"800", L""}}}},
        ParseCase{"DoubleBlank", L"-w  800", 3, {{L"-w", {L"800"}}}},
        ParseCase{"QuotedPathLast", L"-in \"C:\\My Pictures\\a.jpg\"", 2,
                  {{L"-in", {L"\"C:\\My Pictures\\a.jpg\""}}}},
        ParseCase{"UnclosedQuote", L"-in \"a b  c -out x", 2, {{L"-in", {L"\"a b c -out x"}}}},
        ParseCase{"SwitchWithoutArgument", L"-w -h 600", 3, {{L"-w", {}}, {L"-h", {L"600"}}}},
        ParseCase{"RepeatedSwitch", L"-w 800 -w 640", 4, {{L"-w", {L"800"}}}},
        ParseCase{"LeadingTokenDropped", L"x -in a b c", 5, {{L"-in", {L"a", L"b", L"c"}}}},
        ParseCase{"NegativeNumberIsArgument", L"-w -5", 2, {{L"-w", {L"-5"}}}},
        ParseCase{"LoneQuote", L"\" -x", 2, {{L"-x", {}}}},
        ParseCase{"BlankOnlyAtStart", L" -help", 0, {}},
        ParseCase{"QuotedPathWithBlankIsOneToken", L"\"C:\\my mail\\a.pst\"", 1, {}},
        ParseCase{"LongQuotedPathWithoutBlank", kLong, 0, {}},
        ParseCase{"CaseSensitive", L"-in a -IN b", 4, {{L"-in", {L"a"}}, {L"-IN", {L"b"}}}}),
    [](const ::testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.name); });

// A switch given without arguments counts 0 and an absent one -1; GetArgument throws an int for
// either, while GetArgumentOr returns the fallback, also for an index past the last argument.
TEST(CommandLine, ArgumentLookups) {
  CommandLine cl;
  cl.Parse(L"-w -h 600");
  EXPECT_EQ(cl.GetArgumentCount(L"-w"), 0);
  EXPECT_EQ(cl.GetArgumentCount(L"-h"), 1);
  EXPECT_EQ(cl.GetArgumentCount(L"-absent"), -1);
  EXPECT_THROW(cl.GetArgument(L"-w", 0), int);
  EXPECT_THROW(cl.GetArgument(L"-absent", 0), int);
  EXPECT_EQ(cl.GetArgument(L"-h", 0), L"600");
  EXPECT_EQ(cl.GetArgumentOr(L"-w", 0, L"dflt"), L"dflt");
  EXPECT_EQ(cl.GetArgumentOr(L"-h", 0, L"dflt"), L"600");
  EXPECT_EQ(cl.GetArgumentOr(L"-h", 1, L"dflt"), L"dflt");
}

TEST(CommandLine, IsSwitch) {
  EXPECT_TRUE(CommandLine::IsSwitch(L"-w"));
  EXPECT_TRUE(CommandLine::IsSwitch(L"-outformat"));
  EXPECT_FALSE(CommandLine::IsSwitch(L"-5"));
  EXPECT_FALSE(CommandLine::IsSwitch(L"-"));
  EXPECT_FALSE(CommandLine::IsSwitch(L"?"));
  EXPECT_FALSE(CommandLine::IsSwitch(L""));
  EXPECT_FALSE(CommandLine::IsSwitch(nullptr));
}

TEST(CommandLine, ReparseReplacesEarlierResult) {
  CommandLine cl;
  cl.Parse(L"-in a -out b");
  cl.Parse(L"-help");
  EXPECT_EQ(cl.GetTokenCount(), 0);
  EXPECT_FALSE(cl.HasSwitch(L"-in"));
}

// Only survival is checked: 400 tokens where every seventh opens a quote, then a text of quotes
// and blanks, then 2,000 blanks.
TEST(CommandLine, VeryLongAndUnbalancedTextsNeverCrash) {
  CommandLine cl;
  std::wstring text;
  for (int i = 0; i < 400; ++i) text += (i % 7 == 0) ? L"\"a " : L"-b ";
  cl.Parse(text);
  EXPECT_GT(cl.GetTokenCount(), 0);
  cl.Parse(L"\"\"\" \" \"");
  cl.Parse(std::wstring(2000, L' '));
  SUCCEED();
}

}  // namespace

}  // namespace app
