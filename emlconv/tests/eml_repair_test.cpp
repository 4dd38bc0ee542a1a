/*
 * Tests the EML mending calls: RepairEml and StripEml against exact expected texts, FixBoundaries,
 * content-value parsing and parameter joining, the address and id validators, and the character
 * sets behind them. The rows from MendRows feed two tests. One compares each mended text byte for
 * byte. The other makes every mended text, together with two mended broken messages, parse with
 * ParseEml. It then writes them all to temporary files that Python's email package must read
 * without reporting any defect.
 */
#include "emlconv/eml_repair.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emlconv/eml_load.h"
#include "emlconv/text_decoders.h"
#include "emlconv/tests/run_output.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

// One mending case: the input, what RepairEml must produce, what StripEml must produce, and a
// label printed on failure.
struct MendRow {
  const char* what;
  std::string in;
  std::string repaired;
  std::string stripped;
};

// Python's reading of each file: "DEFECTS <path>" for a file where its
// parser found any defect, nothing for the others.
std::string PythonDefects(const std::vector<std::string>& paths) {
  // The script walks every part of each file and prints a line when any part has defects or the
  // message has no From, so empty output means every file passed. Paths are appended after single
  // blanks with no quoting.
  std::string command =
      TAMBERLYN_PYTHON3 " -c 'import sys,email,email.policy\n"
      "for f in sys.argv[1:]:\n"
      " m=email.message_from_binary_file(open(f,\"rb\"),policy=email.policy.default)\n"
      " d=[x for p in m.walk() for x in p.defects]\n"
      " if d or not m[\"From\"]: print(\"DEFECTS\", f, d)'";
  for (const std::string& path : paths) command += " " + path;
  return testing::RunOutput(command);
}

std::vector<MendRow> MendRows() {
  // Placeholder address used where a From has a name but no address. In strip mode it also becomes
  // the whole From when only a Sender stood in for it.
  const std::string ph = "<unknown@sender.invalid>";
  // Where the repaired and stripped columns differ, strip drops what repair rewrites: References,
  // parameters other than charset, an attachment's file name, and the Sender and other headers in
  // the Sender row.
  return {
      {"bare LF first line sets every written line end; body keeps its own",
       "From: a@b.org\nSubject: x\n\nline1\r\nlast", "From: <a@b.org>\nSubject: x\n\nline1\r\nlast",
       "From: <a@b.org>\nSubject: x\n\nline1\r\nlast"},
      {"no empty line: header block and one blank line", "From: a@b.org\r\nSubject: x",
       "From: <a@b.org>\r\nSubject: x\r\n\r\n", "From: <a@b.org>\r\nSubject: x\r\n\r\n"},
      {"empty first line value with a continuation", "From: a@b.org\nSubject:\n\thello\n\nb",
       "From: <a@b.org>\nSubject:  hello\n\nb", "From: <a@b.org>\nSubject:  hello\n\nb"},
      {"continuation at the start, blank in a name, no colon", " cont\nBad Name: x\nno colon\nFrom: a@b.org\n\n",
       "From: <a@b.org>\n\n", "From: <a@b.org>\n\n"},
      {"message-id lists", "From: a@b.org\nReferences: <a@b> <c@d>\nIn-Reply-To: <a@b>, <c@d>\nMessage-ID: <ab>\n\n",
       "From: <a@b.org>\nReferences: <a@b> <c@d>\n\n", "From: <a@b.org>\n\n"},
      {"name without address", "From: John Smith\n\n", "From: John Smith " + ph + "\n\n",
       "From: John Smith " + ph + "\n\n"},
      {"smtp: prefix", "From: smtp:a@b.org\n\n", "From: <a@b.org>\n\n", "From: <a@b.org>\n\n"},
      {"addresses read as the reader reads them: comments, groups",
       "From: john@x.org (John Smith)\nTo: Team: a@x.org (Ann), (c), b@y.org;\nCc: undisclosed-recipients: (none);\n\n",
       "From: John Smith <john@x.org>\nTo: Ann <a@x.org>, <b@y.org>\n\n",
       "From: John Smith <john@x.org>\nTo: Ann <a@x.org>, <b@y.org>\n\n"},
      {"quoted name with a comma", "From: \"Smith, John\" <j@x.org>\n\n",
       "From: =?UTF-8?B?U21pdGgsIEpvaG4=?= <j@x.org>\n\n", "From: =?UTF-8?B?U21pdGgsIEpvaG4=?= <j@x.org>\n\n"},
      {"sender stands in for a missing From", "Sender: Ann <a@b.org>\nX-Mailer: m\n\n",
       "From: Ann <a@b.org>\nSender: Ann <a@b.org>\nX-Mailer: m\n\n", "From: " + ph + "\n\n"},
      {"content parameters", "From: a@b.org\nContent-Type: text/plain; charset=utf-8; format=flowed\n\n",
       "From: <a@b.org>\nContent-Type: text/plain; charset=\"utf-8\"; format=\"flowed\"\n\n",
       "From: <a@b.org>\nContent-Type: text/plain; charset=\"utf-8\"\n\n"},
      {"quoted main value, extended file name",
       "From: a@b.org\nContent-Type: \"text/plain\"\nContent-Disposition: attachment; filename*=utf-8''%E2%82%AC.txt\n\n",
       "From: <a@b.org>\nContent-Type: text/plain\n"
       "Content-Disposition: attachment; filename=\"=?UTF-8?B?4oKsLnR4dA==?=\"\n\n",
       "From: <a@b.org>\nContent-Type: text/plain\nContent-Disposition: attachment\n\n"},
      {"a tag for a type is text", "From: a@b.org\n\n--b\nContent-Type: <html>\n\n<p>x</p>\n",
       "From: <a@b.org>\n\n--b\nContent-Type: text/plain\n\n<p>x</p>\n",
       "From: <a@b.org>\n\n--b\nContent-Type: text/plain\n\n<p>x</p>\n"},
      {"parameter sections", "From: a@b.org\nContent-Type: text/plain; name*0=a; name*1=\"b.txt\"\n\n",
       "From: <a@b.org>\nContent-Type: text/plain; name=\"ab.txt\"\n\n", "From: <a@b.org>\nContent-Type: text/plain\n\n"},
      {"unsafe charset dropped in both modes", "From: a@b.org\nContent-Type: text/plain; charset=\"a'b\"\n\n",
       "From: <a@b.org>\nContent-Type: text/plain\n\n", "From: <a@b.org>\nContent-Type: text/plain\n\n"},
      {"part headers in the body",
       "From: a@b.org\n\n--b\nContent-Type: image/png;\n name=x.png\nContent-ID: \"q\"\nContent-ID: <ok@x>\n\ndata\n",
       "From: <a@b.org>\n\n--b\nContent-Type: image/png; name=\"x.png\"\nContent-ID: <ok@x>\n\ndata\n",
       "From: <a@b.org>\n\n--b\nContent-Type: image/png\nContent-ID: <ok@x>\n\ndata\n"},
      {"8-bit values become UTF-8", "From: a@b.org\nSubject: caf\xE9\n\n", "From: <a@b.org>\nSubject: caf\xC3\xA9\n\n",
       "From: <a@b.org>\nSubject: caf\xC3\xA9\n\n"},
  };
}

// out is seeded with unrelated text, so a call that left it alone or appended to it would fail the
// comparison.
TEST(EmlRepair, MendedTextsAreExact) {
  for (const MendRow& r : MendRows()) {
    std::string out = "untouched";
    RepairEml(r.in, out);
    EXPECT_EQ(out, r.repaired) << r.what;
    // The same out is reused, so StripEml must replace the repaired text, not add to it.
    StripEml(r.in, out);
    EXPECT_EQ(out, r.stripped) << r.what;
  }
}

// A false result on empty input leaves out as it was, while a false result on an already clean
// text still sets out to that text.
TEST(EmlRepair, EmptyTextIsLeftAlone) {
  std::string out = "before";
  EXPECT_FALSE(RepairEml("", out));
  EXPECT_FALSE(StripEml("", out));
  EXPECT_EQ(out, "before");
  const std::string clean = "From: <a@b.org>\n\nbody\n";
  EXPECT_FALSE(RepairEml(clean, out));
  EXPECT_EQ(out, clean);
}

// Each bad boundary gets a generated name ending in its order and its old length: "ab'cd", found
// first with five characters, ends in 0_5, and the second, twelve characters long, ends in 1_12.
// Only lines that start with "--" and the boundary, followed by line end, "--" or trailing blanks,
// change, so "it's ab'cd here" and "--ab'cdx" stay.
TEST(EmlRepair, BadBoundariesAreRenamedOnlyWhereTheyActAsBoundaries) {
  std::string text =
      "Content-Type: multipart/mixed; boundary=\"ab'cd\"\n\nit's ab'cd here\n--ab'cd\n"
      "Content-Type: multipart/related; boundary=\"x\\y;z'123456\"\n\n--x\\y;z'123456\n\n"
      "in\n--x\\y;z'123456--\n--ab'cd--  \n--ab'cdx\n";
  // FixBoundaries rewrites the string in place.
  FixBoundaries(text);
  EXPECT_EQ(text,
            "Content-Type: multipart/mixed; boundary=\"VarnelBoundary0_5\"\n\nit's ab'cd here\n"
            "--VarnelBoundary0_5\nContent-Type: multipart/related; boundary=\"VarnelBoundary1_12\"\n\n"
            "--VarnelBoundary1_12\n\nin\n--VarnelBoundary1_12--\n--VarnelBoundary0_5--  \n--ab'cdx\n");

  // A lone apostrophe as boundary touches no other apostrophe.
  std::string quote = "Content-Type: multipart/mixed; boundary='\n\nDon't\n--'\n\nx\n--'--\n";
  // An unquoted value stays unquoted after renaming; "Don't" keeps its apostrophe.
  FixBoundaries(quote);
  EXPECT_EQ(quote, "Content-Type: multipart/mixed; boundary=VarnelBoundary0_1\n\nDon't\n--VarnelBoundary0_1\n\nx\n"
                   "--VarnelBoundary0_1--\n");

  // An unclosed quoted value ends the search; what was found before it is
  // still replaced.
  std::string unclosed = "a; boundary=a'b\n--a'b\nb; boundary=\"c'd\n--c'd\n";
  // The first boundary, three characters long, becomes 0_3; the quoted one after it has no closing
  // quote, so it and its delimiter line stay.
  FixBoundaries(unclosed);
  EXPECT_EQ(unclosed, "a; boundary=VarnelBoundary0_3\n--VarnelBoundary0_3\nb; boundary=\"c'd\n--c'd\n");
}

TEST(EmlRepair, ContentValueParsing) {
  // The main value is trimmed. Backslash escapes inside quotes are removed, "junk" after a quoted
  // value is ignored, "c" with no value is kept with an empty one, "=v" with no name is dropped,
  // and blanks inside quotes are kept.
  const ContentValue v = ParseContentValue("text/plain ; a=1;b = \"x\\\"y;z\" junk; c; =v; d=\" spaced \"");
  EXPECT_EQ(v.main, "text/plain");
  ASSERT_EQ(v.params.size(), 4u);
  EXPECT_EQ(v.params[0].name + "=" + v.params[0].value, "a=1");
  EXPECT_EQ(v.params[1].name + "=" + v.params[1].value, "b=x\"y;z");
  EXPECT_EQ(v.params[2].name + "=" + v.params[2].value, "c=");
  EXPECT_EQ(v.params[3].value, " spaced ");

  // Numbered sections join in number order whatever their input order. Starred sections are
  // percent-decoded in the charset named by the first one, so %E9 in iso-8859-1 becomes UTF-8 C3
  // A9, while the unstarred title*2 keeps "%41" as written.
  const auto combined = CombineParamContinuations({{"z", "1"},
                                                    {"title*1*", "%20b"},
                                                    {"title*0*", "iso-8859-1'en'a%E9"},
                                                    {"title*2", "%41"},
                                                    {"name*", "'x%41"}});
  ASSERT_EQ(combined.size(), 3u);
  EXPECT_EQ(combined[0].name, "z");
  EXPECT_EQ(combined[1].name + "=" + combined[1].value, "name=xA");
  EXPECT_EQ(combined[2].name + "=" + combined[2].value, "title=a\xC3\xA9 b%41");

  // Only a percent sign followed by two hex digits is decoded; "%4g" and the lone "%" stay.
  EXPECT_EQ(DecodePercentEscapes("%41%4g%%2"), "A%4g%%2");
  // Parentheses and quotes are removed; '*' counts as a token character.
  EXPECT_EQ(KeepTokenChars("fi(le)na\"me*"), "filename*");
  // An empty result is returned when no token characters of the name remain, or when the value is
  // empty.
  EXPECT_EQ(FormatContentParam("()", "v", false), "");
  EXPECT_EQ(FormatContentParam("n", "", false), "");
}

TEST(EmlRepair, Validators) {
  EXPECT_TRUE(IsValidMessageIdList(" <a@b>\t<c.d@e> "));
  EXPECT_FALSE(IsValidMessageIdList(""));
  EXPECT_FALSE(IsValidMessageIdList("<a@b@c>"));
  EXPECT_FALSE(IsValidMessageIdList("<a b@c>"));
  EXPECT_FALSE(IsValidMessageIdList("<a@b"));
  EXPECT_TRUE(IsValidAddress("a.b+c@d"));
  EXPECT_FALSE(IsValidAddress("@d"));
  EXPECT_FALSE(IsValidAddress("a@"));
  EXPECT_FALSE(IsValidAddress("a b@d"));
  // UTF-8 in an address is accepted, but a lone byte from 0x80 on that is not valid UTF-8 is
  // refused.
  EXPECT_TRUE(IsValidAddress("j\xC3\xB6rg@b\xC3\xBC" "cher.de"));  // UTF-8 (RFC 6532)
  EXPECT_FALSE(IsValidAddress("j\xF6rg@x.de"));                   // a Latin-1 byte
  bool anyValid = false;
  // A non-ASCII display name is sent as a UTF-8 B word, while the UTF-8 address stays raw;
  // anyValid reports that a valid address was found.
  EXPECT_EQ(RepairAddressHeader("J\xC3\xB6rg <j\xC3\xB6rg@b\xC3\xBC" "cher.de>", anyValid),
            "=?UTF-8?B?SsO2cmc=?= <j\xC3\xB6rg@b\xC3\xBC" "cher.de>");
  EXPECT_TRUE(anyValid);
  // An address of 316 + 5 = 321 bytes is refused for its length alone.
  EXPECT_FALSE(IsValidAddress(std::string(316, 'a') + "@b.cd"));
  EXPECT_TRUE(IsCleanParamValue("a\tb c"));
  EXPECT_FALSE(IsCleanParamValue("a\\b"));
  // An apostrophe makes a name not plain, so it is encoded exactly as EncodeRepairWord encodes it.
  EXPECT_EQ(RepairDisplayName("O'Brien"), EncodeRepairWord("O'Brien"));
  // Quotes the reader keeps (escaped, or inside an encoded word) still
  // leave a plain name plain.
  for (const char* quoted : {"\"\\\"Bob Ray\\\"\" <b@x.org>", "=?utf-8?Q?=22Bob_Ray=22?= <b@x.org>"}) {
    // Both the escaped-quote form and the encoded-word form come back as the same unquoted name.
    EXPECT_EQ(RepairAddressHeader(quoted, anyValid), "Bob Ray <b@x.org>") << quoted;
  }
}

// Each character set, probed byte by byte through the call that uses it,
// takes exactly the ASCII characters listed for it and no byte from 0x80 on
// (an address's UTF-8 is allowed beside its set, not by it). The sets are
// built from the shared mail rules: this holds them to the lists when a
// rule changes for another reader.
TEST(EmlRepair, EachCharacterSetTakesItsListedCharacters) {
  const std::string alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Each probe sits between two letters, so the verdict is about the character inside a value
  // rather than at its edges.
  const auto wrapped = [](char c) { return std::string("x") + c + "y"; };
  const struct {
    const char* name;
    std::string listed;
    std::function<bool(char)> taken;
  } sets[] = {
      // '@' is taken too (every address holds one), but cannot be probed
      // beside another.
      {"address", alnum + "!#$%&'*+-./=?^_`{|}~", [&](char c) { return IsValidAddress(wrapped(c) + "@z"); }},
      {"plain display name", alnum + "!#$%&*+-./_ ",
       [&](char c) { return RepairDisplayName(wrapped(c)) == wrapped(c); }},
      {"main value", alnum + "!#$%&*+-./^_`|~",
       [&](char c) {
         // A character counts as taken when the header comes back unchanged in repair mode.
         return RepairContentHeader("Content-Disposition", wrapped(c), RepairMode::kRepair) ==
                "Content-Disposition: " + wrapped(c);
       }},
      {"token", alnum + "!#$%&*+-.^_`|~", [](char c) { return KeepTokenChars(std::string(1, c)).size() == 1; }},
  };
  for (const auto& set : sets) {
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      // '@' is skipped for addresses, because a second '@' beside the real one would be refused.
      if (set.name == std::string("address") && c == '@') continue;
      // No byte from 0x80 on is ever listed, so every set must refuse all of them.
      const bool listed = b < 0x80 && set.listed.find(c) != std::string::npos;
      EXPECT_EQ(set.taken(c), listed) << set.name << " byte " << b;
    }
  }
}

// Every mended text parses in our kit and in Python's email package.
TEST(EmlRepair, MendedTextsParseInTheKitAndInPython) {
  // Each broken text must fail ParseEml first, so that its passing after mending is the result of
  // the mending.
  const std::string broken[] = {
      "From John Smith Mon Jan 1\nFrom: \"Smith, John\" <j@x.org>\nTo: a@b.org, bad address\n"
      "Message-ID: <no-at>\nSubject: hi\n\nbody\n",
      "Sender: Ann <ann@x.org>\nContent-Type: multipart/mixed; boundary=\"a'b\"\n\n--a'b\n"
      "Content-Type: text/plain\nContent-ID: \"quoted\"\n\nhello\n--a'b--\n",
  };
  std::vector<std::string> texts;
  for (const std::string& text : broken) {
    MailMessage probe;
    std::string error;
    // Both modes of NormalizeEml are checked for each broken text.
    EXPECT_FALSE(ParseEml(text, probe, error));
    texts.push_back(NormalizeEml(text, RepairMode::kRepair));
    texts.push_back(NormalizeEml(text, RepairMode::kStrip));
  }
  for (const MendRow& r : MendRows()) {
    texts.push_back(r.repaired);
    texts.push_back(r.stripped);
  }
  testsupport::TempFolder dir("mend");
  std::vector<std::string> paths;
  for (const std::string& mended : texts) {
    MailMessage message;
    std::string error;
    EXPECT_TRUE(ParseEml(mended, message, error)) << error << "\n" << mended;
    // Files are named by their index (m0.eml, m1.eml, ...) in the same order as texts.
    paths.push_back(dir / ("m" + std::to_string(paths.size()) + ".eml"));
    testsupport::WriteFileBytes(paths.back(), mended);
  }
  // Python reads all files in one run; any printed line names the file that failed.
  EXPECT_EQ(PythonDefects(paths), "");
}

}  // namespace
}  // namespace emlconv
