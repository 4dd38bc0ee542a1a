/*
 * Tests the path from raw EML text to a parsed MailMessage and the text helpers that read it.
 * LoadEml reads a file and ParseEml parses text; on a strict MailKitError they retry through
 * repair and strip passes and report the first refusal if both fail. MailMessage::Parse is the
 * strict parser alone and throws MailKitError. Each test builds message text inline or in a
 * temporary folder, parses it, and checks the message through FormatSenderText, GetSubjectText,
 * CollectBodyTexts, ListedFiles and the part contents. Message text is held once, and leaf parts
 * decode from spans of it on request.
 */
#include "emlconv/eml_load.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "emlconv/eml_repair.h"
#include "emlconv/message_page.h"
#include "emlconv/text_decoders.h"
#include "emlconv/tests/message_fixtures.h"
#include "platform/text.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

using namespace std::string_literals;

// LoadEml takes a wide path, so each UTF-8 test path is widened first.
std::wstring W(const std::string& path) { return platform::Utf8ToWide(path); }

// One case of the retry table. parses is what LoadEml must return. delivered is the message text
// expected on success or the exact error string expected on failure.
struct LoadRow {
  const char* what;
  std::string text;
  bool parses;
  std::string delivered;  // the text handed out, or the error
};

// Runs one row for each outcome: parsed directly, after repair, after strip, and both retries
// failing. A final row shows a missing From replaced by a placeholder address.
TEST(EmlLoad, EveryRetryPathWithItsResult) {
  const std::string good = "From: Ann <ann@x.org>\nSubject: hi\n\nbody\n";
  const std::string listedIds = "From: Ann <ann@x.org>\nMessage-ID: <a@b>, <c@d>\nSubject: hi\n\nbody\n";
  // The s suffix keeps the embedded NUL; a plain literal would end the string at the zero byte.
  const std::string junk = "From: ann@x.org\nX-Junk: a\0b\nSubject: hi\n\nbody\n"s;
  const std::string nulSubject = "From: <ann@x.org>\nSubject: a\0b\n\nbody\n"s;
  // Already in the mended form, so neither pass changes it.
  std::string deep = "From: <ann@x.org>\n";
  // 502 levels passes the 500-level limit, so the nesting refusal survives both retries.
  for (int i = 0; i < 502; ++i) {
    deep += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" + std::to_string(i) + "\n";
  }
  // Expected results: repair drops the two-id Message-ID, strip drops the field holding a NUL and
  // rewrites a bare From into angle form. A NUL in Subject cannot be mended, so the first refusal
  // comes back with a suffix. A charset parameter that the strict parser refuses is removed.
  const LoadRow rows[] = {
      {"direct", good, true, good},
      {"repaired", listedIds, true, good},
      {"stripped", junk, true, "From: <ann@x.org>\nSubject: hi\n\nbody\n"},
      {"both fail", nulSubject, false, std::string(kNulInHeader) + " (repair and strip both failed)"},
      {"no mend changes it", deep, false, std::string(kNestingTooDeep) + " (repair and strip both failed)"},
      {"no author", "Subject: x\nContent-Type: text/plain; charset=\"a'b\"\n\n", true,
       "From: <unknown@sender.invalid>\nSubject: x\nContent-Type: text/plain\n\n"},
  };
  testsupport::TempFolder dir("load");
  for (const LoadRow& r : rows) {
    // Every row rewrites the same file, so each load reads only that row's text.
    const std::string path = dir / "m.eml";
    testsupport::WriteFileBytes(path, r.text);
    MailMessage message;
    // Preset to a non-empty value so the checks prove LoadEml clears it on success and replaces it
    // on failure.
    std::string error = "stale";
    EXPECT_EQ(LoadEml(W(path), message, error), r.parses) << r.what;
    if (r.parses) {
      EXPECT_EQ(message.Text(), r.delivered) << r.what;
      EXPECT_EQ(error, "") << r.what;
    } else {
      EXPECT_EQ(error, r.delivered) << r.what;
      EXPECT_EQ(message.Text(), "") << r.what;
      // A failed load must leave no partly parsed sender or parts behind.
      EXPECT_TRUE(message.From().empty() && message.Root().children.empty()) << r.what;
    }
  }

  MailMessage message;
  std::string error;
  // A missing file and an empty file fail before any parse, each with its own message.
  EXPECT_FALSE(LoadEml(W(dir / "missing.eml"), message, error));
  EXPECT_EQ(error, "Cannot read EML file.");
  testsupport::WriteFileBytes(dir / "empty.eml", "");
  EXPECT_FALSE(LoadEml(W(dir / "empty.eml"), message, error));
  EXPECT_EQ(error, "EML file is empty.");
}

// Calls the strict parser directly, so each refusal surfaces as a MailKitError whose what() is the
// named constant.
TEST(EmlLoad, KitRefusals) {
  const std::pair<std::string, const char*> rows[] = {
      {"From: Ann\n\n", kNoAuthorAddress},
      {" cont\nFrom: <a@x.org>\n\n", kBadHeaderLine},
      {"From: <a@x.org>\nContent-Type: multipart/mixed; boundary=\"a'b\"\n\n", kBadBoundary},
      {"From: <a@x.org>\nMessage-ID: <a@b>, <c@d>\n\n", kBadMessageId},
      {"From: <a@x.org>\nContent-Type: multipart/mixed; boundary=b\n\n--b\nX-A: a\0b\n\nx\n--b--\n"s, kNulInHeader},
  };
  // SCOPED_TRACE tags any failure inside the loop with the text that caused it.
  for (const auto& [text, refusal] : rows) {
    MailMessage message;
    SCOPED_TRACE(text);
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception
    // type.
    EXPECT_THROW(
        try { message.Parse(text); } catch (const MailKitError& e) {
          EXPECT_STREQ(e.what(), refusal) << text;
          throw;
        },
        MailKitError);
  }
  MailMessage limited;
  // Parse alone throws on a 1000-character subject. ParseEml below accepts a 10 << 20 =
  // 10,485,760-character one and keeps every byte of it.
  EXPECT_THROW(limited.Parse("From: <a@x.org>\nSubject: " + std::string(1000, 'x') + "\n\n"), MailKitError);
  MailMessage unlimited;
  std::string error;
  EXPECT_TRUE(ParseEml("From: <a@x.org>\nSubject: " + std::string(10 << 20, 'x') + "\n\n", unlimited, error));
  EXPECT_EQ(GetSubjectText(unlimited).size(), size_t{10} << 20);
}

// Forms of valid mail that the kit once refused or cut, sending the message
// through repair (which rewrites its headers) or to the tolerant page.
TEST(EmlLoad, ValidFormsParseAsTheyStand) {
  // An mbox envelope line ("From " with no colon) comes before the real headers.
  const std::string mbox = "From ann@x.org  Mon Jan  1 00:00:00 2024\nFrom: <a@x.org>\nSubject: hi\n"
                           "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nfirst\n"
                           "--b\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\nUE5H\n--b--\n";
  // Parameters on continuation lines that have no leading blank. Two lines here, the outer and
  // inner boundary lines, each gain one blank, so Text() grows by 2.
  const std::string unindented = "From: <a@x.org>\nContent-Type: multipart/mixed;\nboundary=\"outer\"\n\n"
                                 "--outer\nContent-Type: multipart/alternative;\n  type=x;\nboundary =inner\n\n"
                                 "--inner\nContent-Type: text/plain\n\nfirst\n--inner--\n"
                                 "--outer\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\nUE5H\n--outer--\n";
  // The closing delimiter is the file's last line and has no line end.
  const std::string lastLine = "From: <a@x.org>\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                               "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
                               "--b\r\nContent-Type: image/png\r\n\r\nPNG\r\n--b--";
  // 499 generated levels plus the final multipart make exactly 500, the deepest nesting accepted.
  std::string deep = "From: <a@x.org>\n";
  for (int i = 0; i < 499; ++i) deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
  deep += "Content-Type: multipart/mixed; boundary=z\n\n--z\nContent-Type: text/plain\n\nfirst\n"
          "--z\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\nUE5H\n--z--\n";
  // Each unindented line is read with one blank put before it.
  const std::tuple<const char*, std::string, size_t> rows[] = {
      {"mbox envelope line", mbox, 0}, {"unindented parameters", unindented, 2},
      {"no line end at the end", lastLine, 0}, {"500 levels", deep, 0}};
  for (const auto& [what, text, indented] : rows) {
    MailMessage message;
    std::string error;
    ASSERT_TRUE(ParseEml(text, message, error)) << what << ": " << error;
    // Text() is the input plus only the inserted blanks. The envelope line and a missing final
    // line end change no length.
    EXPECT_EQ(message.Text().size(), text.size() + indented) << what;
    EXPECT_EQ(FormatSenderText(message.From()), "<a@x.org>") << what;
    BodyTexts texts;
    CollectBodyTexts(message.Root(), texts);
    ASSERT_EQ(texts.shown.size(), 1u) << what;
    EXPECT_EQ(texts.shown[0].text, "first") << what;
    const std::vector<const MailPart*> files = ListedFiles(message, texts);
    ASSERT_EQ(files.size(), 1u) << what;
    EXPECT_EQ(files[0]->content.Decoded(), "PNG") << what;
  }
}

// Message ids in every form RFC 5322 reads, the obsolete ones old mailers
// wrote included, are read as they stand (no repair rewrites the headers);
// what is none of them is refused, so repair drops it.
TEST(EmlLoad, MessageIdFormsOfRfc5322AreRead) {
  // Every field here must parse in the strict parser without a MailKitError.
  const char* read[] = {
      "Message-ID: <\"cata.hud.a:131600:2000\"@hud.ac.uk>",
      "Message-ID: <smtp44-A7C@[10.0.0.108]> (gateway)",
      "In-Reply-To: Your message of \"Thu, 22 Aug 2002 18:42:33 BST.\"\n    <Pine.LNX.4.44@x.org>",
      "In-Reply-To: <a@x.org>; from ann@x.org on Thu, Aug 22, 2002 at 08:42:12AM +0200",
      "In-Reply-To: \"Jim\"'s message of \"Wed, 4 Sep 2002 11:03:03 -0700\"",
      "References: <a@[209.103.203.12]>\n    <03a1$8c73@0077> Your message of Fri. <b@x.org>",
      "References: <a@x.org>, <b@x.org>",
  };
  for (const char* field : read) {
    MailMessage message;
    EXPECT_NO_THROW(message.Parse("From: <a@x.org>\n" + std::string(field) + "\n\nbody\n")) << field;
  }
  // Each field here must make the strict parser throw.
  const char* refused[] = {
      "Message-ID: <a@b>, <c@d>", "Message-ID: <no-at>", "Message-ID: text <a@b>", "In-Reply-To: <a@b",
      "In-Reply-To: (never closed <a@b>", "Message-ID: <a@[1.2.3.4>", "References: <a@b> <c>",
  };
  for (const char* field : refused) {
    MailMessage message;
    EXPECT_THROW(message.Parse("From: <a@x.org>\n" + std::string(field) + "\n\nbody\n"), MailKitError) << field;
  }
}

// A header holding a line that is no field (a bounce quoting what is left
// of a message, a mailer's stray text): that header ends there and the line
// starts the body, as GMime and Python read it. The message's own message
// ids are checked; those of what it carries are not.
TEST(EmlLoad, HeadersEndAtALineThatIsNoField) {
  // Part 1 has a non-field line inside its header, and part 2 is a message/rfc822 holding plain
  // text. Part 3 carries an inner message whose Message-ID the strict parser would refuse in the
  // outer header.
  const std::string text =
      "From: <a@x.org>\nMessage-ID: <m@x.org>\nContent-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Type: text/plain\n\nreport\n"
      "--b\nContent-Type: text/plain\nnot a field\n\nrest\n"
      "--b\nContent-Type: message/rfc822\n\nMessage removed\n"
      "--b\nContent-Type: message/rfc822\n\nFrom: <c@x.org>\nMessage-ID: quoted <bad\n\ninner\n--b--\n";
  MailMessage message;
  std::string error;
  ASSERT_TRUE(ParseEml(text, message, error)) << error;
  const std::vector<MailPart>& parts = message.Root().children;
  ASSERT_EQ(parts.size(), 4u);
  // Part 1's header ends at the stray line, so the body keeps that line and the blank line after
  // it.
  EXPECT_EQ(parts[1].content.Decoded(), "not a field\n\nrest");
  EXPECT_EQ(parts[2].mediaType, "message");
  EXPECT_EQ(parts[3].mediaType, "message");
  MailMessage own;
  // The same rule applies at top level: To comes after the stray line, so it is body text and the
  // message has no To entries.
  ASSERT_TRUE(ParseEml("From: <a@x.org>\nnot a field\nTo: b@x.org\n\nx\n", own, error)) << error;
  EXPECT_EQ(own.Root().content.Decoded(), "not a field\nTo: b@x.org\n\nx\n");
  EXPECT_TRUE(own.To().empty());
  // Blanks before the colon: the obsolete form of a field, read on.
  MailMessage obsolete;
  // A blank before the colon does not end the header; Subject is read and the To after it is still
  // a field.
  ASSERT_TRUE(ParseEml("From: <a@x.org>\nSubject : spaced\nTo: b@x.org\n\nx\n", obsolete, error)) << error;
  EXPECT_EQ(GetSubjectText(obsolete), "spaced");
  EXPECT_EQ(obsolete.Root().content.Decoded(), "x\n");
  EXPECT_EQ(obsolete.To().entries.size(), 1u);
  MailMessage refused;
  // The malformed id accepted inside the carried message is refused when it is the message's own.
  EXPECT_THROW(refused.Parse("From: <a@x.org>\nMessage-ID: quoted <bad\n\nx\n"), MailKitError);
}

// Two Content-Type fields: the multipart one whose delimiters the body
// holds is read, wherever it stands; else the first, as Python reads it.
TEST(EmlLoad, OfTwoContentTypesTheMultipartWithItsPartsIsRead) {
  // Both parts use boundary b, so only a multipart type naming b finds its delimiters.
  const std::string body = "\n--b\nContent-Type: text/plain\n\nfirst\n--b\nContent-Type: text/plain\n\nsecond\n--b--\n";
  // Both orders of the two fields must choose the multipart type.
  for (const char* types : {"Content-Type: multipart/mixed; boundary=b\nContent-Type: text/plain\n",
                            "Content-Type: text/plain\nContent-Type: multipart/mixed; boundary=b\n"}) {
    MailMessage message;
    std::string error;
    ASSERT_TRUE(ParseEml("From: <a@x.org>\n" + std::string(types) + body, message, error)) << error;
    EXPECT_EQ(message.Root().mediaType, "multipart") << types;
    ASSERT_EQ(message.Root().children.size(), 2u) << types;
    EXPECT_EQ(message.Root().children[1].content.Decoded(), "second") << types;
  }
  MailMessage message;
  std::string error;
  // Here the multipart names zz, which the body never holds, so the first type (text/html) wins
  // and there are no children.
  ASSERT_TRUE(ParseEml("From: <a@x.org>\nContent-Type: text/html\nContent-Type: multipart/mixed; boundary=zz\n" + body,
                       message, error));
  EXPECT_EQ(message.Root().subtype, "html");
  EXPECT_TRUE(message.Root().children.empty());
}

// Checks that extreme depth is refused with a clear error while huge header counts and an unclosed
// boundary still parse.
TEST(EmlLoad, HostileStructureStaysBounded) {
  // 10,000 levels: refused at 500; 100,000 headers and an unclosed boundary parse.
  std::string deep = "From: <a@x.org>\n";
  // 10,000 nested multiparts, each opening the next before closing.
  for (int i = 0; i < 10000; ++i) deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
  MailMessage message;
  std::string error;
  // The retries do not hide the depth refusal; ParseEml returns false with exactly
  // kNestingTooDeep.
  EXPECT_FALSE(ParseEml(deep, message, error));
  EXPECT_EQ(error, kNestingTooDeep);

  std::string many = "From: <a@x.org>\n";
  // 100,000 distinct header fields before the Content-Type.
  for (int i = 0; i < 100000; ++i) many += "X-H" + std::to_string(i) + ": v\n";
  many += "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nnever closed\n";
  MailMessage wide;
  ASSERT_TRUE(ParseEml(many, wide, error)) << error;
  ASSERT_EQ(wide.Root().children.size(), 1u);
  // With no closing delimiter the part runs to the end of the text; only the prefix is compared so
  // trailing line ends don't matter.
  EXPECT_EQ(wide.Root().children[0].content.Decoded().substr(0, 12), "never closed");
}

TEST(EmlLoad, DateHeaderSearchAndFormat) {
  // The field name is matched without regard to case and across CRLF line ends.
  EXPECT_TRUE(HasDateHeader("X: y\r\nDATE: x\r\n\r\n"));
  // Unlike the parser, this search does not accept a blank before the colon.
  EXPECT_FALSE(HasDateHeader("X: y\nDate : x\n\n"));
  // A Date line after the blank line is body, not header.
  EXPECT_FALSE(HasDateHeader("X: y\n\nDate: x\n"));
  // A bare name with no colon is not a Date field.
  EXPECT_FALSE(HasDateHeader("Date"));

  MailMessage dated;
  std::string error;
  ASSERT_TRUE(ParseEml("From: <a@x.org>\nDate: Tue, 5 Mar 2024 14:07:09 -0130\n\n", dated, error));
  // The day is zero-padded and the original -0130 zone is kept in the output.
  EXPECT_EQ(FormatMessageDate(dated), "Tue, 05 Mar 2024 14:07:09 -0130");
  // Traced through the output: the second value 0 prints as 1 Jan 1970 00:00 UTC, and the third
  // value 330 minutes shows it at 05:30 with zone +0530.
  dated.SetDate({true, 0, 330});
  EXPECT_EQ(FormatMessageDate(dated), "Thu, 01 Jan 1970 05:30:00 +0530");

  MailMessage undated;
  ASSERT_TRUE(ParseEml("From: <a@x.org>\nSubject: x\n\nDate: Tue, 5 Mar 2024 14:07:09 +0000\n", undated, error));
  // With no Date field in the header the formatted date is empty, even though the body holds a
  // Date line.
  EXPECT_EQ(FormatMessageDate(undated), "");
}

TEST(EmlLoad, SenderTexts) {
  MailAddressList list;
  // The placeholder address is never printed; only a name, if present, is shown.
  list.entries = {{"", kPlaceholderSender}};
  EXPECT_EQ(FormatSenderText(list), "");
  list.entries = {{"Ann", kPlaceholderSender}};
  EXPECT_EQ(FormatSenderText(list), "Ann");
  // Entries are joined with ", " and an entry with neither name nor address still takes its place.
  list.entries = {{"A", ""}, {"", ""}, {"B", ""}};
  EXPECT_EQ(FormatSenderText(list), "A, , B");
  list.entries = {{"", ""}, {"B", "b@x"}};
  EXPECT_EQ(FormatSenderText(list), "B <b@x>");
  // Names are decoded when the header is read, and only then.
  EXPECT_EQ(FormatMailboxText({"=?utf-8?q?x?=", "p@x"}), "=?utf-8?q?x?= <p@x>");
}

TEST(EmlLoad, SubjectDecoding) {
  const std::pair<std::string, std::string> rows[] = {
      {"=?utf-8?b?###?=", "=?utf-8?b?###?="},  // the decoder refuses: shown unchanged
      {"=?iso-8859-1?q?caf=E9?= ok", "caf\xC3\xA9 ok"},
      {"plain =? text", "plain =? text"},
      // Raw 8-bit bytes: inside a word they are the word's charset, outside
      // they are made UTF-8 (Windows-1252 where they are not UTF-8).
      {"=?iso-8859-1?Q?f\xFCr?= x", "f\xC3\xBCr x"},
      {"=?windows-1252?Q?\x93Q\x94?=", "\xE2\x80\x9CQ\xE2\x80\x9D"},
      {"caf\xE9 =?utf-8?Q?f=C3=BCr?=", "caf\xC3\xA9 f\xC3\xBCr"},
      {"caf\xE9", "caf\xC3\xA9"},
      // A word whose text looks like a word is decoded once.
      {"=?utf-8?B?PT91dGYtOD9xP3g/PQ==?=", "=?utf-8?q?x?="},
  };
  // Each subject must come out the same through the UTF-8 getter and the wide getter.
  for (const auto& [subject, shown] : rows) {
    MailMessage message;
    std::string error;
    ASSERT_TRUE(ParseEml("From: <a@x.org>\nSubject: " + subject + "\n\n", message, error)) << error;
    EXPECT_EQ(GetSubjectText(message), shown);
    std::wstring wide;
    EXPECT_TRUE(GetSubjectTextW(message, wide));
    EXPECT_EQ(wide, platform::Utf8ToWide(shown));
  }
}

// Address lists and dates as the raw header holds them: names after padded
// encoded words, unusual but deliverable addresses, a group's members, the
// old zone forms.
TEST(EmlLoad, EveryNameRecipientAndZoneKept) {
  // One header case. An empty date means the date is not checked.
  struct Row {
    const char* what;
    std::string headers;
    std::string from;
    std::string to;
    std::string cc;
    std::string date;
  };
  // Expected from/to/cc are the formatted address lists. Group names vanish from To when the group
  // has members, but an empty group is shown as "Name: ;". Obsolete zones such as -600, cst and
  // EDT become four-digit offsets.
  const Row rows[] = {
      {"padded words", "From: =?UTF-8?B?eA==?= =?UTF-8?B?eQ==?= <a@x.org>\nTo: b@x.org\n", "xy <a@x.org>", "<b@x.org>", "", ""},
      {"raw bytes in and around words",
       "From: =?iso-8859-1?Q?J\xFCrgen?= <a@x.org>\nTo: =?windows-1251?b?z/Do4uXy?= <p@x>, J\xFCrgen <j@x>\n"
       "Cc: =?utf-8?B?PT91dGYtOD9xP3g/PQ==?= <c@x>\n",
       "J\xC3\xBCrgen <a@x.org>", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 <p@x>, J\xC3\xBCrgen <j@x>",
       "=?utf-8?q?x?= <c@x>", ""},
      {"long name",
       "From: a@x.org\nTo: =?UTF-8?B?0JDQu9C10LrRgdCw0L3QtNGA0LAg0JrQvtC90YHRgtCw0L3RgtC40L3QvtCy0L0=?=\n"
       " =?UTF-8?B?0LA=?= =?UTF-8?B?INCf0LXRgtGA0L7QstCw?= <p@x.org>\n",
       "<a@x.org>", "\xD0\x90\xD0\xBB\xD0\xB5\xD0\xBA\xD1\x81\xD0\xB0\xD0\xBD\xD0\xB4\xD1\x80\xD0\xB0 "
       "\xD0\x9A\xD0\xBE\xD0\xBD\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD1\x82\xD0\xB8\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBD\xD0\xB0 "
       "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB0 <p@x.org>", "", ""},
      {"unusual addresses", "From: x.@y.com\nTo: a@enron.com, s..palmer@enron.com, \"Kay\" <x.@y.com>\n",
       "<x.@y.com>", "<a@enron.com>, <s..palmer@enron.com>, Kay <x.@y.com>", "", ""},
      {"group", "From: a@x.org\nTo: A Group: a@x.org, B <b@x.org>, c@x.org;, d@x.org\nCc: Undisclosed recipients:;\n",
       "<a@x.org>", "<a@x.org>, B <b@x.org>, <c@x.org>, <d@x.org>", "Undisclosed recipients: ;", ""},
      {"zone -600", "From: a@x.org\nDate: Tue, 5 Mar 2024 14:07:09 -600\n", "<a@x.org>", "", "", "Tue, 05 Mar 2024 14:07:09 -0600"},
      {"zone cst", "From: a@x.org\nDate: 5 Mar 2024 14:07 cst\n", "<a@x.org>", "", "", "Tue, 05 Mar 2024 14:07:00 -0600"},
      {"zone EDT", "From: a@x.org\nDate: Tue, 5 Mar 2024 14:07:09 EDT (Eastern)\n", "<a@x.org>", "", "", "Tue, 05 Mar 2024 14:07:09 -0400"},
  };
  for (const Row& row : rows) {
    MailMessage message;
    std::string error;
    ASSERT_TRUE(ParseEml(row.headers + "Subject: s\n\nbody\n", message, error)) << row.what << error;
    EXPECT_EQ(FormatSenderText(message.From()), row.from) << row.what;
    EXPECT_EQ(FormatSenderText(message.To()), row.to) << row.what;
    EXPECT_EQ(FormatSenderText(message.Cc()), row.cc) << row.what;
    if (!row.date.empty()) {
      EXPECT_EQ(FormatMessageDate(message), row.date) << row.what;
    }
  }
  MailMessage grouped;
  std::string error;
  // A group with no members is still an entry, so the Cc list is not empty.
  ASSERT_TRUE(ParseEml("From: a@x.org\nCc: Undisclosed recipients:;\n\n", grouped, error));
  EXPECT_FALSE(grouped.Cc().empty());  // the Cc row is shown, empty
}

// What the kit reads from messages Python wrote agrees with Python.
// A large message is held once: each leaf part's content is a span of the
// message's own text, decoded only when asked; a message inside a message
// is the one part GMime writes out anew.
TEST(EmlLoad, PartContentsAreSpansOfTheMessageText) {
  // Builds three leaf parts (base64, quoted-printable, identity) and one message/rfc822 part.
  MailMessage message;
  std::string error;
  ASSERT_TRUE(ParseEml("From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n"
                       "--b\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\nUE5H\n"
                       "--b\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\ncaf=C3=A9\n"
                       "--b\nContent-Type: text/plain\n\nplain\n"
                       "--b\nContent-Type: message/rfc822\n\nFrom: b@y.org\nSubject: inner\n\ninner body\n"
                       "--b--\n",
                       message, error))
      << error;
  const std::vector<MailPart>& parts = message.Root().children;
  ASSERT_EQ(parts.size(), 4u);
  const std::string_view text = message.Text();
  // The expected coding and decoded prefix for each of the first three parts, in order.
  const std::pair<TransferCoding, std::string> leaves[] = {
      {TransferCoding::kBase64, "PNG"}, {TransferCoding::kQuotedPrintable, "caf\xC3\xA9"}, {TransferCoding::kIdentity, "plain"}};
  for (size_t i = 0; i < 3; ++i) {
    const std::string_view span = parts[i].content.Encoded();
    // Each leaf's encoded span must lie inside the message's own text buffer, showing the part
    // holds no separate copy.
    EXPECT_TRUE(span.data() >= text.data() && span.data() + span.size() <= text.data() + text.size()) << i;
    EXPECT_EQ(parts[i].content.Coding(), leaves[i].first) << i;
    // Only a prefix is compared, so any line end left after the decoded content doesn't matter.
    EXPECT_EQ(parts[i].content.Decoded().substr(0, leaves[i].second.size()), leaves[i].second) << i;
  }
  // The carried message is checked only for holding its inner body text.
  EXPECT_NE(parts[3].content.Decoded().find("inner body"), std::string::npos);

  const MailMessage copy = message;  // a copy shares the text its parts point into
  // Replacing the original message must not invalidate the copy's spans, since the copy shares the
  // text.
  message = MailMessage();
  EXPECT_EQ(copy.Root().children[0].content.Decoded(), "PNG");
}

// RFC 2231 sections join in their numbers' order whatever order they are
// written in, each section percent-decoded only where it is marked so.
TEST(EmlLoad, FileNameSectionsJoin) {
  // Row four: %25 is decoded in the starred section while %41 stays literal in the quoted one,
  // giving "100%%41.txt". Row five folds the sections onto separate lines and mixes their order.
  const std::pair<const char*, const char*> rows[] = {
      {"attachment; filename*1=\"b.txt\"; filename*0=\"a\"", "ab.txt"},
      {"attachment; filename*0*=UTF-8''%D0%96; filename*1=\" x.txt\"", "\xD0\x96 x.txt"},
      {"attachment; filename*1*=%E9.txt; filename*0*=iso-8859-1'de'caf", "caf\xC3\xA9.txt"},
      {"attachment; filename*0*=UTF-8''100%25; filename*1=\"%41.txt\"", "100%%41.txt"},
      {"attachment;\n filename*2*=%F0%9F%9A%80.txt;\n filename*0*=UTF-8''%E2%82%AC;\n filename*1*=%20",
       "\xE2\x82\xAC \xF0\x9F\x9A\x80.txt"},
  };
  // Eleven sections, last first: 10 comes after 9, not after 1.
  std::string backwards = "attachment";
  // Writes sections 10 down to 0, with section i holding the letter 'a'+i, so the correct join is
  // "abcdefghijk".
  for (int i = 10; i >= 0; --i) backwards += "; filename*" + std::to_string(i) + "=\"" + char('a' + i) + "\"";
  // The rows are copied into a vector so the generated case can be added to them.
  std::vector<std::pair<std::string, std::string>> cases(std::begin(rows), std::end(rows));
  cases.emplace_back(backwards, "abcdefghijk");
  for (const auto& [disposition, name] : cases) {
    MailMessage message;
    std::string error;
    ASSERT_TRUE(ParseEml(std::string("From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                                     "Content-Type: application/octet-stream\nContent-Disposition: ") +
                             disposition + "\n\nX\n--b--\n",
                         message, error))
        << error;
    ASSERT_EQ(message.Root().children.size(), 1u);
    EXPECT_EQ(message.Root().children[0].name, name) << disposition;
  }
}

TEST(EmlLoad, KitReadsWhatPythonWrote) {
  testsupport::TempFolder dir("pymsg");
  // Writes each named .eml file with a matching .expect file. ReadExpectations returns
  // key-to-value pairs such as subject, from, text, html and attNname or attNdata.
  testing::MakePythonMessages(dir.path());
  for (const char* name : {"mixed", "qp", "related"}) {
    auto expect = testing::ReadExpectations(dir / (std::string(name) + ".expect"));
    MailMessage message;
    std::string error;
    ASSERT_TRUE(LoadEml(W(dir / (std::string(name) + ".eml")), message, error)) << name << error;
    EXPECT_EQ(GetSubjectText(message), expect["subject"]) << name;
    EXPECT_EQ(FormatSenderText(message.From()), expect["from"]) << name;
    std::wstring sender;
    EXPECT_TRUE(GetSenderTextW(message, sender));
    EXPECT_EQ(sender, platform::Utf8ToWide(expect["from"]));
    BodyTexts texts;
    CollectBodyTexts(message.Root(), texts);
    // The page's first HTML, and the first plain text a reader preferring
    // plain text is shown.
    std::string html, plain;
    // Takes the first HTML piece the page would show.
    for (const ShownText& piece : texts.shown) {
      if (piece.html) {
        html = piece.text;
        break;
      }
    }
    // Asks for the shown parts with plain text preferred, then decodes the first plain part from
    // its charset to UTF-8.
    for (const MailPart* part : ShownTextParts(message.Root(), "plain")) {
      if (part->subtype == "plain") {
        plain = DecodeToUtf8(part->content.Decoded(), part->charset);
        break;
      }
    }
    EXPECT_EQ(plain, expect["text"]) << name;
    EXPECT_EQ(html, expect["html"]) << name;
    // Attachments are numbered from 1, so index i is compared with expectation key i.
    size_t count = message.AttachmentCount();
    for (size_t i = 0; i < count; ++i) {
      std::string content, attName;
      message.Attachment(i + 1, content, attName);
      EXPECT_EQ(attName, expect["att" + std::to_string(i) + "name"]) << name;
      EXPECT_EQ(content, expect["att" + std::to_string(i) + "data"]) << name;
    }
    // No expectation may exist past the counted attachments, so the count is exact.
    EXPECT_EQ(expect.count("att" + std::to_string(count) + "name"), 0u) << name;
  }
  MailMessage message;
  std::string error, content, attName;
  ASSERT_TRUE(LoadEml(W(dir / "mixed.eml"), message, error));
  EXPECT_EQ(FormatSenderText(message.To()), "Bob <bob@example.org>, <carol@example.org>");
  // Index 0 is out of range, as is index 3 for this message; both throw rather than return.
  EXPECT_THROW(message.Attachment(0, content, attName), MailKitError);
  EXPECT_THROW(message.Attachment(3, content, attName), MailKitError);
}

// uuencode as mail carries it after relays that strip trailing blanks: the
// encoder's blanks at line ends (value 0) are gone, and the file still
// decodes to its exact bytes, through the parsed message and its chunked
// writer alike.
TEST(EmlLoad, UuencodedFileWithStrippedBlanksKeepsEveryByte) {
  // 30,000 bytes with every seventh one zero, so many encoded values are 0.
  std::string data;
  for (int i = 0; i < 30000; ++i) data += static_cast<char>(i % 7 == 0 ? 0 : (i * 37 + i / 300) & 0xFF);
  std::string encoded = "begin 644 data.bin\r\n";
  // This encoder writes value 0 as a blank, not a backtick, so stripping trailing blanks really
  // deletes data characters.
  const auto character = [](uint32_t v) { return static_cast<char>(v == 0 ? ' ' : v + 0x20); };
  // 45 input bytes per line: 666 full lines and one of 30 bytes, each line led by its length
  // character.
  for (size_t at = 0; at < data.size(); at += 45) {
    const std::string_view chunk = std::string_view(data).substr(at, 45);
    std::string line(1, character(static_cast<uint32_t>(chunk.size())));
    for (size_t k = 0; k < chunk.size(); k += 3) {
      uint32_t n = 0;
      // Packs up to three bytes into 24 bits, padding with zero past the chunk's end.
      for (size_t b = 0; b < 3; ++b) n = n << 8 | (k + b < chunk.size() ? static_cast<unsigned char>(chunk[k + b]) : 0u);
      // Emits the 24 bits as four 6-bit characters, high bits first.
      for (int shift = 18; shift >= 0; shift -= 6) line += character(n >> shift & 0x3F);
    }
    while (line.size() > 1 && line.back() == ' ') line.pop_back();  // what the relay did
    encoded += line + "\r\n";
  }
  // A backtick line (length 0) closes the data before "end".
  encoded += "`\r\nend\r\n";
  const std::string text = "From: a@b.c\r\nSubject: uu\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                           "see file\r\n--b\r\nContent-Type: application/octet-stream; name=data.bin\r\n"
                           "Content-Transfer-Encoding: x-uuencode\r\n\r\n" +
                           encoded + "--b--\r\n";
  MailMessage message;
  std::string error;
  ASSERT_TRUE(ParseEml(text, message, error)) << error;
  ASSERT_EQ(message.Root().children.size(), 2u);
  const PartContent& content = message.Root().children[1].content;
  // The size check comes first so a length mismatch is reported apart from a content mismatch.
  EXPECT_EQ(content.Decoded().size(), data.size());
  EXPECT_TRUE(content.Decoded() == data);
  testsupport::TempFolder dir("uu");
  // The chunked file writer must produce the same bytes as Decoded().
  ASSERT_TRUE(content.WriteDecoded(dir / "out.bin"));
  EXPECT_TRUE(testsupport::ReadFileBytes(dir / "out.bin") == data);
  // A small case: '#' gives length 3, and the four characters decode to "Cat".
  EXPECT_EQ(DecodeUuencode("begin 644 c.txt\r\n#0V%T\r\n`\r\nend\r\n"), "Cat");
}

}  // namespace
}  // namespace emlconv
