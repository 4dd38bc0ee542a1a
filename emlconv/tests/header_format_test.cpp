/*
 * Checks the header-writing helpers against exact expected bytes: the character classes, the
 * choice between plain text and UTF-8 base64 encoded words, RFC 2231 parameter values and their
 * sections, mailbox text, folding at column 78 with a hard ceiling below 998 bytes a line, and the
 * two date forms. Times are 100-nanosecond ticks since 1601, built from Unix seconds by
 * FileTimeOf. Words and PhysicalLines take the encoder's output apart, so tests compare decoded
 * chunks and single lines instead of raw strings.
 */
#include "emlconv/header_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emlconv/mail_chars.h"
#include "emlconv/text_decoders.h"

namespace emlconv {
namespace {

// Adds the 11644473600 seconds between 1601 and 1970, then scales to 100-nanosecond ticks;
// 951782400 thus becomes the tick count printed below as 29 Feb 2000.
constexpr uint64_t FileTimeOf(uint64_t unixSeconds) { return (unixSeconds + 11644473600ULL) * 10000000ULL; }

// Each character rule takes, of every byte, exactly the characters its
// readers took before the rules were kept in one place.
TEST(MailChars, EachRuleTakesTheCharactersItsReadersTook) {
  // The three sets differ only in punctuation: '.' is a token and parameter-name character but not
  // atext, '/', '=' and '?' are atext only, and '{' and '}' are in atext and tokens but not in
  // parameter names.
  const std::string alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const struct {
    const char* name;
    bool (*rule)(char);
    std::string ascii;  // the ASCII characters taken
    bool high;          // whether bytes from 0x80 on are taken
  } rules[] = {
      {"atext", IsAtext, alnum + "!#$%&'*+-/=?^_`{|}~", true},
      {"token", IsMimeTokenChar, alnum + "!#$%&'*+-.^_`{|}~", false},
      {"parameter name", IsParameterNameChar, alnum + "!#$%&'*+-.^_`|~", false},
  };
  for (const auto& r : rules) {
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      // Bytes from 0x80 are judged by the row's high flag alone, so only atext takes UTF-8 bytes;
      // any ASCII byte not listed, blank and controls included, must be refused.
      const bool taken = b < 0x80 ? r.ascii.find(c) != std::string::npos : r.high;
      EXPECT_EQ(r.rule(c), taken) << r.name << " byte " << b;
    }
  }
}

// Splits an encoded value at its folding blanks, requires each token to be a whole UTF-8 B encoded
// word, and returns the decoded payloads; substr(10, size - 12) drops the 10-byte opening and the
// 2-byte closing marker.
std::vector<std::string> Words(const std::string& encoded) {
  std::vector<std::string> out;
  for (const FoldToken& token : SplitFoldTokens(encoded)) {
    EXPECT_TRUE(token.word.starts_with("=?UTF-8?B?") && token.word.ends_with("?=")) << token.word;
    out.push_back(DecodeBase64(token.word.substr(10, token.word.size() - 12)));
  }
  return out;
}

// Splits at every CRLF and always adds the piece after the last one, so text without CRLF gives
// one line and text ending in CRLF gives a final empty line.
std::vector<std::string> PhysicalLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t crlf; (crlf = text.find("\r\n", start)) != std::string::npos; start = crlf + 2) {
    lines.push_back(text.substr(start, crlf - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

TEST(HeaderFormat, EncodingDecisionAndChunks) {
  EXPECT_FALSE(NeedsEncoding(""));
  EXPECT_FALSE(NeedsEncoding("Plain subject: a = b ? c"));
  // A tab, any byte from 0x80, DEL, another control, or the pairs =? and ?= force encoding; = and
  // ? standing apart, as in the plain subject, do not.
  for (const char* needs : {"a\tb", "caf\xC3\xA9", "x=?y", "x?=y", "a\x7F", "a\x01"}) EXPECT_TRUE(NeedsEncoding(needs)) << needs;

  EXPECT_EQ(EncodeHeaderText(""), "");
  // CR and LF each turn into a blank, and text needing no encoding comes back as it stands,
  // trailing blank included.
  EXPECT_EQ(EncodeHeaderText("Hello\r\nthere "), "Hello  there ");
  std::string euros;
  for (int i = 0; i < 13; ++i) euros += "\xE2\x82\xAC";
  // 13 three-byte characters are 39 bytes; a word carries at most 36 source bytes, so the first
  // holds 12 whole characters and the second the last 3 bytes.
  EXPECT_EQ(Words(EncodeHeaderText(euros)), (std::vector<std::string>{euros.substr(0, 36), euros.substr(36)}));
  const std::string ascii40(40, 'a');
  // The tab makes the whole value encoded; its 41 bytes split as 36 and 5, the tab going into the
  // second word.
  EXPECT_EQ(Words(EncodeHeaderText(ascii40 + "\t")), (std::vector<std::string>{ascii40.substr(0, 36), "aaaa\t"}));
  // The lead byte 0xE9 has no continuation bytes after it and is encoded in a word of its own
  // rather than with abc.
  EXPECT_EQ(Words(EncodeHeaderText("abc\xE9")), (std::vector<std::string>{"abc", "\xE9"}));
  EXPECT_EQ(EncodeHeaderText("\xC3\xA9"), "=?UTF-8?B?w6k=?=");
  // A limit of 4 would end inside the three-byte character that starts at offset 2, so the end
  // steps back to 2.
  EXPECT_EQ(Utf8ChunkEnd("ab\xE2\x82\xAC", 0, 4), 2u);
  // Bytes that form no valid sequence are still taken: all 3 fit under 36 and the end reaches 3,
  // so the chunker cannot stall on them.
  EXPECT_EQ(Utf8ChunkEnd("\x80\xFF\xF8", 0, 36), 3u);
}

TEST(HeaderFormat, ParametersAndQuoting) {
  // Names are trimmed of blanks and CRLF, a quote or backslash is escaped inside quotes, CR and LF
  // turn into blanks, while a tab or a UTF-8 byte switches to the UTF-8'' percent-encoded form.
  const std::pair<std::pair<const char*, const char*>, const char*> rows[] = {
      {{"filename", "report.pdf"}, "filename=\"report.pdf\""},
      {{" filename\r\n", "my report.pdf"}, "filename=\"my report.pdf\""},
      {{"filename", ""}, "filename=\"\""},
      {{"filename", "a\"b\\c"}, "filename=\"a\\\"b\\\\c\""},
      {{"filename", "caf\xC3\xA9.txt"}, "filename*=UTF-8''caf%C3%A9.txt"},
      {{"filename", "a\tb"}, "filename*=UTF-8''a%09b"},
      {{"name", "x\r\ny"}, "name=\"x  y\""},
      {{"name", "a b'%*/(=);~"}, "name=\"a b'%*/(=);~\""},
      // Quoted, a literal encoded word would be decoded by readers.
      {{"filename", "=?UTF-8?B?YWFh?=.txt"}, "filename*=UTF-8''%3D%3FUTF-8%3FB%3FYWFh%3F%3D.txt"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(EncodeParameterValue(in.first, in.second), out) << in.second;
  // Letters, digits and !#$&+-.^_`|~ stay; blank, apostrophe, percent, asterisk, slash and bytes
  // from 0x80 become %XX in upper-case hex.
  EXPECT_EQ(PercentEncodeValue("a b'%*/!#$&+-.^_`|~\xFF"), "a%20b%27%25%2A%2F!#$&+-.^_`|~%FF");
}

// A value no line holds becomes RFC 2231 sections, each on a line of its own
// once folded; none ends inside a character or a backslash escape.
TEST(HeaderFormat, LongParametersBecomeSections) {
  const auto repeat = [](std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  struct Row {
    std::string value;
    std::vector<std::string> sections;
  };
  // Worked sizes: 66 letters would give 77, so they split into *0 of 12 + 63 + 1 = 76 and *1; in
  // the third row one more escaped quote would take section 0 from 75 to 77, so it moves whole to
  // section 1; in the last row the first extended section is 19 + 9 × 6 = 73 and the others 12 +
  // 10 × 6 = 72, holding 9 + 10 + 10 + 10 + 1 = 40 characters.
  const Row rows[] = {
      {std::string(65, 'a'), {"filename=\"" + std::string(65, 'a') + "\""}},  // 76 in all: still whole
      {std::string(66, 'a'), {"filename*0=\"" + std::string(63, 'a') + "\"", "filename*1=\"aaa\""}},
      {std::string(60, 'q') + std::string(20, '"'),
       {"filename*0=\"" + std::string(60, 'q') + "\\\"\"", "filename*1=\"" + repeat("\\\"", 19) + "\""}},
      {repeat("\xD0\x96", 40),  // U+0416, 6 bytes written each
       {"filename*0*=UTF-8''" + repeat("%D0%96", 9), "filename*1*=" + repeat("%D0%96", 10),
        "filename*2*=" + repeat("%D0%96", 10), "filename*3*=" + repeat("%D0%96", 10), "filename*4*=%D0%96"}},
  };
  for (const Row& row : rows) {
    std::string joined;
    // Sections are joined by a semicolon and a blank, the exact text EncodeParameterValue must
    // return.
    for (const std::string& section : row.sections) joined += (joined.empty() ? "" : "; ") + section;
    EXPECT_EQ(EncodeParameterValue("filename", row.value), joined) << row.value;
    const std::string line = FormatHeaderLine("Content-Disposition", "attachment; " + joined);
    for (size_t start = 0; start < line.size();) {
      // The last line has no CRLF, so find gives npos and min clamps it to the line's end; every
      // line, each section folded onto its own, must stay within kFoldColumn.
      const size_t end = std::min(line.find("\r\n", start), line.size());
      EXPECT_LE(end - start, kFoldColumn) << line;
      start = end + 2;
    }
  }
}

TEST(HeaderFormat, Mailboxes) {
  // An address that is an Exchange DN, is marked foreign, holds >, a comma or a semicolon, or has
  // a blank in its domain is written whole as a quoted local part at exchange.invalid; a comma in
  // a name quotes it, a dot alone does not.
  const std::pair<Mailbox, const char*> rows[] = {
      {{"Doe, John", "john@example.com", false}, "\"Doe, John\" <john@example.com>"},
      {{"J.Doe", "j@example.com", false}, "J.Doe <j@example.com>"},
      // A name with a blank is one quoted token: a fold inside an unquoted
      // or quoted name would be read back with its line break.
      {{"J. Doe", "j@example.com", false}, "\"J. Doe\" <j@example.com>"},
      {{"Runs  of   blanks", "r@example.com", false}, "\"Runs  of   blanks\" <r@example.com>"},
      {{"Jos\xC3\xA9", "j@example.com", false}, "=?UTF-8?B?Sm9zw6k=?= <j@example.com>"},
      {{"", "only@example.com", false}, "<only@example.com>"},
      {{" Only Name ", "", false}, "\"Only Name\" <>"},
      {{" \r\n", "\t", false}, ""},
      {{"Admin", "/o=Org/ou=Site/cn=Recipients/cn=admin", false},
       "Admin <\"/o=Org/ou=Site/cn=Recipients/cn=admin\"@exchange.invalid>"},
      {{"", "SMTP-less \"x\"", true}, "<\"SMTP-less \\\"x\\\"\"@exchange.invalid>"},
      {{"", "a>b@c", false}, "<\"a>b@c\"@exchange.invalid>"},
      {{"", "a@b>, evil@x", false}, "<\"a@b>, evil@x\"@exchange.invalid>"},
      {{"", "a@b;c", false}, "<\"a@b;c\"@exchange.invalid>"},
      // A line feed or tab would let a reader see two recipients in one
      // value: such an address is refused whole, controls as blanks.
      {{"A", "a@b.c\nevil@example.org", false}, "A <\"a@b.c evil@example.org\"@exchange.invalid>"},
      {{"A", "a@b.c\tevil@example.org", false}, "A <\"a@b.c evil@example.org\"@exchange.invalid>"},
      {{"", "x@bad domain.org", false}, "<\"x@bad domain.org\"@exchange.invalid>"},
      // A local part that is no dot-atom is quoted; UTF-8 and an already
      // quoted local part stay as they are.
      {{"", "s..palmer@x.org", false}, "<\"s..palmer\"@x.org>"},
      {{"", "o\"brien\\x(y)@x.org", false}, "<\"o\\\"brien\\\\x(y)\"@x.org>"},
      {{"", "j\xC3\xB6rg@b\xC3\xBC" "cher.de", false}, "<j\xC3\xB6rg@b\xC3\xBC" "cher.de>"},
      {{"", "\"john doe\"@x.org", false}, "<\"john doe\"@x.org>"},
      {{"", "user@[192.0.2.1]", false}, "<user@[192.0.2.1]>"},
  };
  for (const auto& [mailbox, out] : rows) EXPECT_EQ(FormatMailbox(mailbox), out) << mailbox.address;
  // An entry with neither name nor address adds nothing, not even a separator, and an empty list
  // gives empty text.
  EXPECT_EQ(FormatMailboxList({{"A", "a@x", false}, {"", "", false}, {"", "b@x", false}}), "A <a@x>, <b@x>");
  EXPECT_EQ(FormatMailboxList({}), "");

  // These samples fix the boundary: text starting with / or = and the cn=x/CN=Y form count as DNs,
  // while an address with a DN-like tail, a bare word and a slash without = do not.
  for (const char* dn : {"/o=Org", "=SMTP:x", "cn=x/CN=Y"}) EXPECT_TRUE(IsExchangeDn(dn)) << dn;
  for (const char* plain : {"", "a@b/o=x", "plain", "ab/o"}) EXPECT_FALSE(IsExchangeDn(plain)) << plain;
}

TEST(HeaderFormat, FoldingAt78) {
  // "Subject:" is 8 columns; words of 9 with their blanks reach exactly 78.
  const std::string word(9, 'w');
  std::string value;
  for (int i = 0; i < 7; ++i) value += (i ? " " : "") + word;
  EXPECT_EQ(FormatHeaderLine("Subject", value), "Subject: " + value);
  // One more byte makes 79, so the fold takes the last blank: 9 + 59 = 68 columns stay and the
  // seventh word moves to a continuation line that starts with the blank.
  EXPECT_EQ(FormatHeaderLine("Subject", value + "x"), "Subject: " + value.substr(0, 59) + "\r\n " + word + "x");
  // Trailing blanks are trimmed, while inner blanks and the tab are written as given.
  EXPECT_EQ(FormatHeaderLine("Subject", "a \t b   "), "Subject: a \t b");
  // The name is trimmed too, and an all-blank value leaves no blank after the colon.
  EXPECT_EQ(FormatHeaderLine(" X-Empty ", " \t "), "X-Empty:");
  const std::string w80(80, 'x');
  const std::string w70(70, 'y');
  // A single word past 78 columns has no blank to fold at and stays whole on the first line.
  EXPECT_EQ(FormatHeaderLine("Subject", w80), "Subject: " + w80);
  // Never a fold before the first word: readers keep the blank it leaves.
  EXPECT_EQ(FormatHeaderLine("X-A-Rather-Long-Header-Name", w70), "X-A-Rather-Long-Header-Name: " + w70);
  // Lengths 70 to 77 bring the line to 79 through 86 columns with only one word, so each stays on
  // one line.
  for (size_t length = 70; length <= 77; ++length) {
    const std::string lone(length, 'z');
    EXPECT_EQ(FormatHeaderLine("Subject", lone), "Subject: " + lone);
  }
  // CR and LF turn into two blanks here as well, so the value stays on a single line.
  EXPECT_EQ(FormatHeaderLine("To", "a\r\nb"), "To: a  b");
}

TEST(HeaderFormat, NoLineOver998) {
  // None of these values offers a blank near the limit: a 2000-byte text shaped like an encoded
  // word, 1199 letters ending in a lead byte, 2100 bytes of three-byte characters, the same after
  // 995 letters and a blank, and 1 MiB of one letter.
  std::string shapedLikeWord = "=?" + std::string(2000, 'q') + "?=";
  std::string cutInSequence = std::string(1199, 'z') + "\xE2";
  std::string wide;
  for (int i = 0; i < 700; ++i) wide += "\xE2\x82\xAC";
  const std::string values[] = {std::string(2000, 'a'), shapedLikeWord, cutInSequence, wide,
                                std::string(995, 'b') + " " + wide, std::string(1 << 20, 'm')};
  for (const std::string& value : values) {
    const std::string line = FormatHeaderLine("References", value);
    std::string joined;
    for (const std::string& physical : PhysicalLines(line)) {
      EXPECT_LT(physical.size(), 998u) << value.substr(0, 30);
      joined += physical;
    }
    std::string unfolded;
    // substr(11) drops "References:"; comparing tokens on both sides ignores where blanks and
    // folds fell and checks that every other byte survives in order.
    for (const FoldToken& token : SplitFoldTokens(joined.substr(11))) unfolded += token.word;
    std::string expected;
    for (const FoldToken& token : SplitFoldTokens(value)) expected += token.word;
    EXPECT_EQ(unfolded, expected) << "no byte of the value lost";
  }
  // The cut falls between the last letter and the trailing lead byte, which starts the final
  // continuation line alone.
  EXPECT_TRUE(FormatHeaderLine("X", cutInSequence).ends_with("z\r\n \xE2"));

  // A real encoded word stays whole even where it passes column 78.
  std::string line = "X";
  size_t column = 990;
  // From column 990 the 60-character encoded word is appended right after X with no fold, and the
  // column grows by 60 to 1050.
  AppendHeaderWord(line, column, "=?UTF-8?B?" + std::string(48, 'A') + "?=");
  EXPECT_EQ(line, "X=?UTF-8?B?" + std::string(48, 'A') + "?=");
  EXPECT_EQ(column, 1050u);
}

TEST(HeaderFormat, Dates) {
  const uint64_t march = FileTimeOf(1709629623);  // 2024-03-05 09:07:03 UTC
  EXPECT_EQ(FormatRfc2822DateUtc(march), "Tue, 5 Mar 2024 09:07:03 +0000");
  // 9999999 ticks are one short of a second, so sub-second ticks are dropped, not rounded.
  EXPECT_EQ(FormatRfc2822DateUtc(march + 9999999), "Tue, 5 Mar 2024 09:07:03 +0000");
  // Zero and 1 << 63 give empty text, while tick 1 is still midnight of 1 Jan 1601 and 1 << 63
  // minus 1 is the last time written.
  EXPECT_EQ(FormatRfc2822DateUtc(0), "");
  EXPECT_EQ(FormatRfc2822DateUtc(uint64_t{1} << 63), "");
  EXPECT_EQ(FormatRfc2822DateUtc(1), "Mon, 1 Jan 1601 00:00:00 +0000");
  EXPECT_EQ(FormatRfc2822DateUtc(FileTimeOf(951782400)), "Tue, 29 Feb 2000 00:00:00 +0000");
  EXPECT_EQ(FormatRfc2822DateUtc((uint64_t{1} << 63) - 1), "Thu, 14 Sep 30828 02:48:05 +0000");

  // Unlike the RFC 2822 form, the mbox date turns 0 into the Unix epoch, pads a one-digit day with
  // a blank, and at UINT64_MAX still writes a year.
  EXPECT_EQ(FormatMboxFromDate(0), "Thu Jan  1 00:00:00 1970");
  EXPECT_EQ(FormatMboxFromDate(march), "Tue Mar  5 09:07:03 2024");
  EXPECT_EQ(FormatMboxFromDate(FileTimeOf(1735689599)), "Tue Dec 31 23:59:59 2024");
  EXPECT_EQ(FormatMboxFromDate(1), "Mon Jan  1 00:00:00 1601");
  EXPECT_TRUE(FormatMboxFromDate(UINT64_MAX).ends_with(" 60056")) << FormatMboxFromDate(UINT64_MAX);
}

}  // namespace
}  // namespace emlconv
