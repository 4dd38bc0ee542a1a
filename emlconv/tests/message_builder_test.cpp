/*
 * Checks BuildMimeMessage and its helpers, from the exact bytes of made-up headers through
 * stored-header replay, recipient and sender choice, date fallback, the multipart tree and damage
 * notices, to read-back by a Python reader and munpack and to hostile sources. Build runs each
 * case with stale outputs that the builder must overwrite and checks the reported byte count. Log
 * is one captured log shared by all tests, so a test reading it installs and clears it first. Most
 * sources start from SimpleSource and change one field at a time.
 */
#include "emlconv/message_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emlconv/eml_load.h"
#include "emlconv/header_format.h"
#include "emlconv/mime_parts.h"
#include "emlconv/tests/run_output.h"
#include "emlconv/text_decoders.h"
#include "enginecore/tests/captured_log.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

// Ticks of 100 nanoseconds since 1601; the 864000000000 added below are one day.
constexpr uint64_t kMarch5 = 133541032230000000ULL;  // Tue, 5 Mar 2024 09:07:03 UTC

tovrin::testing::CapturedLog& Log() {
  static tovrin::testing::CapturedLog log;
  return log;
}

// The default means no mbox lines, every attachment kept, and example.invalid as the made-up id's
// domain.
std::string Build(const MimeSource& source, const MimeBuildOptions& options = {false, false, "example.invalid"},
                  MimeBuildStats* statsOut = nullptr) {
  // Stale values in out, stats and error fail the test unless the builder overwrites each of them.
  std::string out = "stale";
  MimeBuildStats stats;
  stats.attachmentCount = 99;
  std::wstring error = L"stale";
  EXPECT_TRUE(BuildMimeMessage(source, options, out, stats, error));
  EXPECT_EQ(error, L"");
  EXPECT_EQ(stats.outputBytes, out.size());
  if (statsOut != nullptr) *statsOut = stats;
  return out;
}

MimeBuildOptions Options(bool mbox, bool inlineOnly) { return {mbox, inlineOnly, "example.invalid"}; }

// Takes the header up to and including the CRLF of its last field, leaving out the blank line.
std::string HeaderOf(const std::string& message) { return message.substr(0, message.find("\r\n\r\n") + 2); }

// A recipient row ends in its kind: 1 writes To, 2 Cc and 3 Bcc, as the tests below show; the
// indexes appear in the build log line.
MimeSource SimpleSource() {
  MimeSource s;
  s.subject = "Hello";
  s.plainBody = "Hi there";
  s.sender = {"Ann Lee", "SMTP", "", "ann@example.com"};
  s.recipients = {{"Bob", "SMTP", "bob@example.com", "", 1}};
  s.deliveryTime = kMarch5;
  s.folderIndex = 3;
  s.messageIndex = 7;
  return s;
}

TEST(MessageBuilder, SynthesisedHeadersByteExactAndDeterministic) {
  Log().Install();
  Log().Clear();
  MimeBuildStats stats;
  const std::string out = Build(SimpleSource(), Options(false, false), &stats);
  // Order is Date, From, To, Subject, Message-ID, MIME-Version, then the body's type; the id is
  // made from the message hash.
  const std::string expected =
      "Date: Tue, 5 Mar 2024 09:07:03 +0000\r\n"
      "From: \"Ann Lee\" <ann@example.com>\r\n"
      "To: Bob <bob@example.com>\r\n"
      "Subject: Hello\r\n"
      "Message-ID: <varn-f0890b83d5d59189@example.invalid>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: 7bit\r\n"
      "\r\n"
      "Hi there\r\n";
  EXPECT_EQ(out, expected);
  EXPECT_FALSE(stats.headersReplayed);
  EXPECT_TRUE(stats.syntheticMessageId);
  EXPECT_EQ(stats.attachmentCount, 0u);
  // The line records folder and message index, path B for made-up headers, recipient and
  // attachment counts, byte size, and whether the id was made up.
  EXPECT_EQ(Log().LinesWith(std::string("eml_build")),
            std::vector<std::string>{"eml_build | f=3 m=7 path=B rcpt=1 att=0 bytes=" + std::to_string(out.size()) +
                                     " synthid=1"});
  // A second build gives identical bytes, the made-up id included.
  EXPECT_EQ(Build(SimpleSource()), out);

  // The mbox flavour puts the read state first; absent flags read as unread.
  MimeSource read = SimpleSource();
  read.messageFlags = 0x1;
  EXPECT_TRUE(
      Build(read, Options(true, false)).starts_with("X-Mozilla-Status: 0000\r\nX-Mozilla-Status2: 00000000\r\nDate: "));
  // Once hasMessageFlags is set bit 0x1 shows as 0001, and the rest is exactly the plain flavour.
  read.hasMessageFlags = true;
  EXPECT_EQ(Build(read, Options(true, false)), "X-Mozilla-Status: 0001\r\nX-Mozilla-Status2: 00000000\r\n" + expected);

  // A stored id is used as it stands or bracketed; an empty domain still
  // gives an id.
  MimeSource withId = SimpleSource();
  // Surrounding blanks are trimmed and a bare id gets angle brackets; a stored id turns
  // syntheticMessageId off.
  withId.internetMessageId = "  abc@host ";
  EXPECT_NE(Build(withId, Options(false, false), &stats).find("\r\nMessage-ID: <abc@host>\r\n"), std::string::npos);
  EXPECT_FALSE(stats.syntheticMessageId);
  withId.internetMessageId = "<x@y> ";
  EXPECT_NE(Build(withId).find("\r\nMessage-ID: <x@y>\r\n"), std::string::npos);
  // With an empty domain the made-up id ends in @ right before the closing bracket.
  EXPECT_NE(Build(SimpleSource(), {false, false, ""}).find("@>\r\n"), std::string::npos);
}

TEST(MessageBuilder, OptionalHeadersInOrder) {
  MimeSource s = SimpleSource();
  s.recipients.push_back({"Cat", "", "", "cat@example.com", 2});
  s.recipients.push_back({"Dan", "", "", "dan@example.com", 3});
  s.internetMessageId = "<m@x>";
  s.inReplyTo = " <p@x> ";
  s.references = "<o@x> <p@x>";
  s.conversationTopic = "Caf\xC3\xA9";
  const std::string header = HeaderOf(Build(s));
  // Cc and Bcc follow To, then Subject, Message-ID, In-Reply-To trimmed, References as given, and
  // Thread-Topic as an encoded word for its UTF-8 bytes.
  EXPECT_EQ(header.substr(header.find("Cc:")),
            "Cc: Cat <cat@example.com>\r\nBcc: Dan <dan@example.com>\r\nSubject: Hello\r\nMessage-ID: <m@x>\r\n"
            "In-Reply-To: <p@x>\r\nReferences: <o@x> <p@x>\r\nThread-Topic: =?UTF-8?B?Q2Fmw6k=?=\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n");
}

TEST(MessageBuilder, ReplaysStoredHeaders) {
  Log().Install();
  Log().Clear();
  const std::string longValue(1200, 'v');
  const std::string longLine = std::string(1100, 'w');
  MimeSource s;
  s.subject = "[partial] Report";
  s.submitTime = kMarch5;
  // Each stored line tests one rule: Received keeps its case and continuation, stored
  // Content-Type, MIME-Version and X-Mozilla-Keys are dropped, long fields are refolded, a name
  // with a blank or a line without colon is dropped, a blank before the colon goes, and a lone CR
  // or LF ends a line.
  s.transportHeaders =
      "received: from a\r\n\tby b\r\n"
      "Content-Type: multipart/mixed; boundary=zz\r\n"
      "X-Mozilla-Keys: $label1\r\n"
      "MIME-Version: 1.0\r\n"
      "Subject: Report\r\n"
      "X-One-Line: " +
      longValue +
      "\r\n"
      "X-Spread: " +
      std::string(600, 'a') + "\r\n " + std::string(600, 'b') +
      "\r\n"
      "X-Spread-Long: a\r\n " +
      longLine +
      "\r\n"
      "Bad Name: dropped\r\n"
      "Spaced : kept\r\n"
      "no colon here\r\n"
      "X-Lone: cr\rX-After: lf\n\r\n";
  MimeBuildStats stats;
  const std::string header = HeaderOf(Build(s, Options(false, false), &stats));
  // The stored Subject keeps its place but carries the source's [partial] Report; X-Spread's two
  // 600-byte lines fit and keep their fold, while X-Spread-Long's 1101-byte continuation is
  // unfolded, CR, LF and its leading blank becoming three blanks, and refolded; Date is made up
  // after the replayed fields.
  const std::string expected =
      "received: from a\r\n\tby b\r\n"
      "Subject: [partial] Report\r\n" +
      FormatHeaderLine("X-One-Line", longValue) +
      "\r\n"
      "X-Spread: " +
      std::string(600, 'a') + "\r\n " + std::string(600, 'b') + "\r\n" +
      FormatHeaderLine("X-Spread-Long", "a   " + longLine) +
      "\r\n"
      "Spaced: kept\r\n"
      "X-Lone: cr\r\nX-After: lf\r\n"
      "Date: Tue, 5 Mar 2024 09:07:03 +0000\r\n";
  EXPECT_EQ(header.substr(0, expected.size()), expected);
  EXPECT_EQ(header.substr(expected.size(), 18), "Message-ID: <varn-");
  EXPECT_TRUE(
      header.ends_with("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                       "Content-Transfer-Encoding: 7bit\r\n"));
  EXPECT_TRUE(stats.headersReplayed);
  // Replay is logged as path A.
  EXPECT_EQ(Log().LinesWith(std::string("path=A")).size(), 1u);

  // Stored fields win over made-up ones, names compared in any case.
  s.subject = "Report";
  // Bare LF ends and upper-case names are read; with a plain source subject the stored Subject
  // stays, and as s has no sender or recipients MIME-Version follows at once.
  s.transportHeaders = "DATE: Mon, 1 Jan 2024 00:00:00 +0000\nSUBJECT: stored\nmessage-id: <s@x>\n";
  const std::string replayed = HeaderOf(Build(s, Options(false, false), &stats));
  EXPECT_TRUE(
      replayed.starts_with("DATE: Mon, 1 Jan 2024 00:00:00 +0000\r\nSUBJECT: stored\r\nmessage-id: <s@x>\r\n"
                           "MIME-Version: 1.0\r\n"));
  EXPECT_FALSE(stats.syntheticMessageId);
}

TEST(MessageBuilder, ParseHeaderBlockCases) {
  // Names are lower-cased and trimmed, raw keeps the field's bytes with CRLF ends; a leading
  // continuation has no field, the empty line does not end the block so the next continuation
  // still joins A, a lone CR ends a line, and after a dropped line without colon the continuation
  // joins B.
  const std::vector<HeaderField> fields =
      ParseHeaderBlock(" orphan continuation\r\nA : 1\r\n\r\n  more\rB:2\nnot a field\r\n\tlast\r\n");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name, "a");
  EXPECT_EQ(fields[0].raw, "A : 1\r\n  more");
  EXPECT_EQ(fields[1].name, "b");
  EXPECT_EQ(fields[1].raw, "B:2\r\n\tlast");
  EXPECT_TRUE(ParseHeaderBlock("").empty());
}

TEST(MessageBuilder, RecipientsAndSender) {
  struct Row {
    const char* name;
    const char* email;
    const char* smtp;
    const char* displayName;
    const char* address;
    bool foreign;
  };
  // Columns are name, email, SMTP address, then the expected name, address and foreign flag: an
  // SMTP: prefix goes in any case and a plain SMTP address wins, while a DN, a bare prefix or a
  // missing local part is kept as foreign.
  const Row rows[] = {
      {" Ann ", "", "SMTP:ann@x.org", "Ann", "ann@x.org", false},
      {"", "smtp:  bob@x.org ", "", "", "bob@x.org", false},
      {"Ex", "/o=Org/ou=Site/cn=Recipients/cn=ex", "", "Ex", "/o=Org/ou=Site/cn=Recipients/cn=ex", true},
      {"", "smtp:", "", "", "smtp:", true},
      {"", "x@y", "not plain", "", "x@y", false},
      {"", "", "", "", "", false},
      {"", "@x", "", "", "@x", true},
  };
  for (const Row& r : rows) {
    const Mailbox m = FormatRecipient(r.name, "EX", r.email, r.smtp);
    EXPECT_EQ(m.displayName, r.displayName) << r.email;
    EXPECT_EQ(m.address, r.address) << r.email;
    EXPECT_EQ(m.addressIsForeign, r.foreign) << r.email;
  }
  // A plain address needs text on both sides of @ and no blank.
  EXPECT_TRUE(IsPlainAddress("a@b"));
  EXPECT_FALSE(IsPlainAddress("a @b"));
  EXPECT_FALSE(IsPlainAddress("a@"));
  // Only semicolons separate names; commas stay inside, blanks are trimmed and empty entries
  // dropped.
  const std::vector<Mailbox> names = SplitDisplayNames(" Ann, Lee ;; Bob;");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].displayName, "Ann, Lee");
  EXPECT_EQ(names[1].displayName, "Bob");

  // Without any usable row the display strings stand in; rows of type 3
  // alone give only a Bcc; a row giving nothing is dropped but counted.
  MimeSource s = SimpleSource();
  s.recipients = {{"", "", "", "", 1}};
  s.displayTo = "Ann; Bob";
  std::string header = HeaderOf(Build(s));
  // Names from display strings have no address and come out as Name <>.
  EXPECT_NE(header.find("\r\nTo: Ann <>, Bob <>\r\n"), std::string::npos);
  s.recipients = {{"Dan", "", "dan@x.org", "", 3}, {"Eve", "", "", "eve@x.org", 3}};
  header = HeaderOf(Build(s));
  EXPECT_NE(header.find("\r\nBcc: Dan <dan@x.org>, Eve <eve@x.org>\r\n"), std::string::npos);
  EXPECT_EQ(header.find("\r\nTo:"), std::string::npos);
  // A kind other than 1 to 3 is written as To.
  s.recipients = {{"Odd", "", "odd@x.org", "", 9}};
  EXPECT_NE(Build(s).find("\r\nTo: Odd <odd@x.org>\r\n"), std::string::npos);

  // Sender: sent-representing only when the sender has no address at all.
  s.sender = {"Name Only", "", "", ""};
  s.sentRepresenting = {"Rep", "SMTP", "rep@x.org", ""};
  EXPECT_NE(Build(s).find("\r\nFrom: Rep <rep@x.org>\r\n"), std::string::npos);
  s.sender = {"", "", "", ""};
  s.sentRepresenting = {};
  EXPECT_EQ(Build(s).find("From:"), std::string::npos);

  // An address holding characters that close the brackets or the list
  // cannot add recipients: it is written quoted at the placeholder domain.
  s.recipients = {{"Mal", "", "a@b>,<evil@x.org", "", 1}, {"Semi", "", "", "c@d;e@f", 2}};
  header = HeaderOf(Build(s));
  EXPECT_NE(header.find("To: Mal <\"a@b>,<evil@x.org\"@exchange.invalid>\r\n"), std::string::npos) << header;
  EXPECT_NE(header.find("Cc: Semi <\"c@d;e@f\"@exchange.invalid>\r\n"), std::string::npos) << header;
}

TEST(MessageBuilder, DateChoiceAndUnwritableTimes) {
  MimeSource s = SimpleSource();
  s.deliveryTime = 0;
  // Delivery time is zero, so the submit time a day later wins over a creation time of one tick.
  s.submitTime = kMarch5 + 864000000000ULL;
  s.creationTime = 1;
  EXPECT_EQ(ChooseMessageDate(s), kMarch5 + 864000000000ULL);
  // Adding one day of ticks turns Tue, 5 Mar into Wed, 6 Mar.
  EXPECT_TRUE(Build(s).starts_with("Date: Wed, 6 Mar 2024 09:07:03 +0000\r\n"));
  s.submitTime = 0;
  s.creationTime = kMarch5;
  EXPECT_TRUE(Build(s).starts_with("Date: Tue, 5 Mar 2024 09:07:03 +0000\r\n"));
  s.creationTime = 0;
  // With all three times zero no Date is written and From comes first.
  EXPECT_TRUE(Build(s).starts_with("From: "));
  // A damaged archive's time that no date can express leaves the field out
  // rather than writing a bare "Date:".
  for (const uint64_t bad : {1ULL << 63, ~0ULL}) {
    s.deliveryTime = bad;
    const std::string out = Build(s);
    EXPECT_EQ(out.find("Date:"), std::string::npos) << bad;
    EXPECT_TRUE(out.starts_with("From: ")) << bad;
  }
}

TEST(MessageBuilder, BodyTreeAndAttachments) {
  MimeSource s = SimpleSource();
  s.plainBody.clear();
  // An empty plain body still gives one text part, its headers and blank line ending the message.
  EXPECT_TRUE(Build(s).ends_with("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"));

  s.htmlBody = "<img src=\"cid:img1@x\">";
  s.plainBody = "text";
  // Attachments are name, type, content id, inline flag and data; the first id is trimmed, the
  // second part is not inline so its id is dropped, and without a name it is called
  // attachment2.bin after its position.
  s.attachments = {{"pic.png", "image/png", " <img1@x> ", true, "PNG"}, {"", "", "cid-ignored", false, "data"}};
  MimeBuildStats stats;
  std::string out = Build(s, Options(false, false), &stats);
  EXPECT_EQ(stats.attachmentCount, 2u);
  EXPECT_EQ(Build(s), out);
  const std::string header = HeaderOf(out);
  EXPECT_NE(header.find("Content-Type: multipart/mixed; boundary=\"----=_VARN_"), std::string::npos);
  // The top multipart/mixed has no transfer encoding; with an HTML body and an inline picture,
  // related holds alternative.
  EXPECT_EQ(header.find("Content-Transfer-Encoding"), std::string::npos);
  EXPECT_NE(out.find("Content-Type: multipart/related;"), std::string::npos);
  EXPECT_NE(out.find("type=\"multipart/alternative\""), std::string::npos);
  EXPECT_NE(out.find("Content-ID: <img1@x>\r\n"), std::string::npos);
  EXPECT_EQ(out.find("cid-ignored"), std::string::npos);
  EXPECT_NE(out.find("filename=\"attachment2.bin\""), std::string::npos);

  // Boundaries come from the message hash and move on when the content
  // holds one.
  MimeSource collide = SimpleSource();
  collide.htmlBody = "<p>x</p>";
  // Attempt n's boundary is the prefix plus FormatHash16 of "1:n" seeded with MessageHash; taking
  // collide by reference, it follows body changes.
  const auto candidate = [&collide](int attempt) {
    return kBoundaryPrefix + FormatHash16(HashFnv1a64("1:" + std::to_string(attempt), MessageHash(collide)));
  };
  EXPECT_NE(HeaderOf(Build(collide)).find("boundary=\"" + candidate(0) + "\""), std::string::npos);
  // Once the body quotes candidate 0, that boundary cannot be used and attempt 1 is chosen, both
  // computed from the new body's hash.
  collide.plainBody = "quoting " + candidate(0);
  EXPECT_NE(HeaderOf(Build(collide)).find("boundary=\"" + candidate(1) + "\""), std::string::npos);

  // Without an HTML body an inline attachment is an ordinary one, no id.
  MimeSource plain = s;
  plain.htmlBody.clear();
  out = Build(plain);
  EXPECT_EQ(out.find("multipart/related"), std::string::npos);
  EXPECT_EQ(out.find("Content-ID"), std::string::npos);

  // Only related parts are kept, and skipped ones take no default name.
  MimeSource inlineOnly = s;
  // The skipped first part takes no number, so the kept inline picture is attachment1.bin.
  inlineOnly.attachments = {{"", "", "", false, "x"}, {"", "image/gif", "<a@b>", true, "GIF"}};
  out = Build(inlineOnly, Options(false, true), &stats);
  EXPECT_EQ(stats.attachmentCount, 1u);
  EXPECT_EQ(out.find("multipart/mixed"), std::string::npos);
  EXPECT_NE(out.find("filename=\"attachment1.bin\""), std::string::npos);
  // With only an ordinary part nothing is kept, the count is 0, and the top part is
  // multipart/alternative.
  inlineOnly.attachments.resize(1);
  out = Build(inlineOnly, Options(false, true), &stats);
  EXPECT_EQ(stats.attachmentCount, 0u);
  EXPECT_NE(HeaderOf(out).find("Content-Type: multipart/alternative;"), std::string::npos);
}

TEST(MessageBuilder, DamageNoticesAndMarking) {
  const std::string reasons88 =
      "An attachment was found by name only - its contents are no longer in the file.\n"
      "The map of named properties is lost, so custom and add-in properties are unavailable. Subject, sender, date, "
      "text and attachments are not affected.";
  // 0x88 sets two bits, each giving one sentence, joined by a line feed with none at the end;
  // 0x4000 has no sentence.
  EXPECT_EQ(ListDamageReasons(0x88), reasons88);
  EXPECT_EQ(ListDamageReasons(0), "");
  EXPECT_EQ(ListDamageReasons(0x4000), "");
  // All bits set give nine sentences, so eight line feeds.
  const std::string all = ListDamageReasons(0xFFFFFFFF);
  EXPECT_TRUE(
      all.starts_with("The message text was not recovered - the blocks holding it had already been reused.\n"
                      "An attachment was found by name only"));
  EXPECT_TRUE(all.ends_with("some of its contents may be missing.\nA table was found but its rows were not."));
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 8);

  const std::string rule(45, '-');
  // The plain notice opens with a blank line and frames heading and sentences between two 45-dash
  // rules, in CRLF.
  EXPECT_EQ(
      FormatDamageNotice(0x88, false),
      "\r\n\r\n" + rule +
          "\r\nThis message was recovered from a damaged file and is INCOMPLETE:\r\n"
          "An attachment was found by name only - its contents are no longer in the file.\r\n"
          "The map of named properties is lost, so custom and add-in properties are unavailable. Subject, sender, "
          "date, text and attachments are not affected.\r\n" +
          rule + "\r\n");
  // The HTML notice is an hr and a styled box listing one item per sentence.
  EXPECT_EQ(FormatDamageNotice(0x200, true),
            "<hr><div style=\"font:12px sans-serif;color:#8a4b00;background:#fff6e5;border:1px solid #f0c68a;"
            "padding:8px;margin-top:12px\"><b>This message was recovered from a damaged file and is incomplete.</b>"
            "<ul><li>A table was found but its rows were not.</li></ul></div>");
  EXPECT_EQ(FormatDamageNotice(0, true), "");
  // Only bits in this mask make MarkIncompleteMessage change a message; 0x80 lies outside it.
  EXPECT_EQ(kIncompleteDamageMask, 0x1F38u);

  MimeSource s;
  s.subject = "S";
  s.plainBody = "p";
  s.damageFlags = 0x80;
  MarkIncompleteMessage(s);
  EXPECT_EQ(s.subject, "S");
  EXPECT_EQ(s.plainBody, "p");
  // 0x8 lies in the mask: the prefix is added once however often it is called, but each call
  // appends another notice listing both bits, 0x80 included.
  s.damageFlags = 0x88;
  MarkIncompleteMessage(s);
  MarkIncompleteMessage(s);
  EXPECT_EQ(s.subject, "[partial] S");
  EXPECT_EQ(s.plainBody, "p" + FormatDamageNotice(0x88, false) + FormatDamageNotice(0x88, false));
  EXPECT_EQ(s.htmlBody, "");

  MimeSource html;
  html.htmlBody = "<p>h</p>";
  html.damageFlags = 0x1000;
  // An HTML body gets the HTML notice while the plain body stays empty, and an empty subject still
  // gets the prefix.
  MarkIncompleteMessage(html);
  EXPECT_EQ(html.subject, "[partial] ");
  EXPECT_EQ(html.htmlBody, "<p>h</p>" + FormatDamageNotice(0x1000, true));
  EXPECT_EQ(html.plainBody, "");
  MimeSource none;
  none.damageFlags = 0x10;
  // With no body at all the plain notice becomes the plain body.
  MarkIncompleteMessage(none);
  EXPECT_EQ(none.plainBody, FormatDamageNotice(0x10, false));
}

// ---- Read back by independent readers ----

std::string ReadWithPython(const std::string& message, const testsupport::TempFolder& folder) {
  // Writes the message as m.eml, over the last one, and returns what read_message.py prints; the
  // script lies under TAMBERLYN_SOURCE_DIR, the interpreter comes from the TAMBERLYN_PYTHON3
  // macro.
  const std::string path = folder / "m.eml";
  std::ofstream(path, std::ios::binary) << message;
  const std::string script = std::string(std::getenv("TAMBERLYN_SOURCE_DIR")) + "/emlconv/tests/read_message.py";
  return testing::RunOutput(TAMBERLYN_PYTHON3 " '" + script + "' '" + path + "'");
}

std::map<std::string, std::string> Fields(const std::string& readout) {
  // Each key=value line becomes one entry, the value taken after its first =; lines starting with
  // part are collected in order, line feeds kept, under parts.
  std::map<std::string, std::string> fields;
  std::istringstream in(readout);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("part ")) {
      fields["parts"] += line + "\n";
      continue;
    }
    const size_t eq = line.find('=');
    fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

std::string ExpectedMailboxes(const std::vector<Mailbox>& list) {
  // Mirrors the writer: base64 of name, user and domain joined by colons, mailboxes separated by
  // blanks; a foreign, DN or >,;-holding address is the whole user at the placeholder domain,
  // otherwise it splits at its last @, and without @ the domain is empty.
  std::string out;
  for (const Mailbox& m : list) {
    if (!out.empty()) out += ' ';
    const bool foreign =
        m.addressIsForeign || IsExchangeDn(m.address) || m.address.find_first_of("<>,;") != std::string::npos;
    std::string user = m.address, domain;
    if (foreign) {
      domain = kExchangePlaceholderDomain;
    } else if (const size_t at = m.address.rfind('@'); at != std::string::npos) {
      user = m.address.substr(0, at);
      domain = m.address.substr(at + 1);
    }
    out += EncodeBase64(m.displayName) + ":" + EncodeBase64(user) + ":" + EncodeBase64(domain);
  }
  return out;
}

std::string TextForReader(std::string text) {
  // Brings text to the reader's form: ends normalised, each CRLF reduced to LF, trailing line
  // feeds removed.
  text = NormalizeLineEnds(text);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string TextPartLine(const std::string& type, const std::string& text) {
  // Text parts carry no content id, name or disposition.
  return "part " + type + " cid= name= disp= " + EncodeBase64(TextForReader(text)) + "\n";
}

std::string AttachmentLine(const MimeSourceAttachment& a, const std::string& type, const std::string& name,
                           const std::string& cid) {
  // Attachment lines carry the content id as written, the name and data in base64, and the
  // disposition from isInline.
  return "part " + type + " cid=" + cid + " name=" + EncodeBase64(name) +
         " disp=" + (a.isInline ? "inline" : "attachment") + " " + EncodeBase64(a.data) + "\n";
}

// One read-back case: the source, the mailboxes the reader must report per field, and the expected
// part lines.
struct ReadbackRow {
  const char* label;
  MimeSource source;
  std::vector<Mailbox> to, cc, bcc;
  Mailbox from;
  std::string parts;  // the expected part lines
};

std::vector<ReadbackRow> ReadbackRows() {
  std::vector<ReadbackRow> rows;
  std::string binary;
  // 70000 bytes in which the first 256 already hold every byte value, since 131 is odd.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 131 + i / 256) & 0xFF);

  {
    ReadbackRow r{"plain ascii",
                  SimpleSource(),
                  {{"Bob", "bob@example.com", false}},
                  {},
                  {},
                  {"Ann Lee", "ann@example.com", false},
                  ""};
    r.parts = TextPartLine("text/plain", "Hi there");
    rows.push_back(r);
  }
  {
    MimeSource s = SimpleSource();
    // Two-, three- and four-byte UTF-8, a quoted word and encoded-word-shaped text must all read
    // back unchanged.
    s.subject =
        "R\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 " + std::string(40, 'x') + " \xF0\x9F\x9A\x80 \"quoted\" =?not?= word";
    s.conversationTopic = "Th\xC3\xA9me";
    s.sender = {"M\xC3\xBCller, Hans", "EX", "/o=Org/ou=First/cn=Recipients/cn=hans", ""};
    s.recipients = {{"\xE5\xB1\xB1\xE7\x94\xB0", "", "", "yamada@example.jp", 1},
                    {"O'Brien (ops)", "", "smtp:ob@example.com", "", 2},
                    {"", "", "SMTP:solo@example.com", "", 3},
                    {"Bad", "", "a@b>, x@y", "", 1}};
    s.plainBody = "Ligne 1 \xC3\xA9\r\nLigne 2\nLine 3\rend";
    s.htmlBody = "<html><body><p>Hello \xE2\x82\xAC</p><img src=\"cid:logo@x\"></body></html>";
    s.attachments = {{"logo.png", "image/png", "<logo@x>", true, binary.substr(0, 3000)},
                     {"R\xC3\xA9port \"final\".pdf", "", "", false, binary},
                     {"   ", "", "", false, ""},
                     {"notes.txt", "text/plain", "", false, "plain\r\nattachment text\r\n"}};
    ReadbackRow r{"everything", s, {}, {}, {}, {}, ""};
    // The expected From comes from FormatRecipient itself: a DN with no SMTP address, reported at
    // the placeholder domain.
    r.from = FormatRecipient(s.sender.name, "", s.sender.emailAddress, "");
    // Bad's address holds > and a comma, so it is expected quoted at the placeholder domain.
    r.to = {{"\xE5\xB1\xB1\xE7\x94\xB0", "yamada@example.jp", false}, {"Bad", "a@b>, x@y", false}};
    r.cc = {{"O'Brien (ops)", "ob@example.com", false}};
    r.bcc = {{"", "solo@example.com", false}};
    // Parts in walk order: the three multiparts, both text bodies, the picture, the typeless .pdf
    // as application/pdf, the blank-named part as attachment3.bin with octet-stream, and the text
    // file.
    r.parts = "part multipart/mixed\npart multipart/related\npart multipart/alternative\n" +
              TextPartLine("text/plain", s.plainBody) + TextPartLine("text/html", s.htmlBody) +
              AttachmentLine(s.attachments[0], "image/png", "logo.png", "<logo@x>") +
              AttachmentLine(s.attachments[1], "application/pdf", "R\xC3\xA9port \"final\".pdf", "") +
              AttachmentLine(s.attachments[2], "application/octet-stream", "attachment3.bin", "") +
              AttachmentLine(s.attachments[3], "text/plain", "notes.txt", "");
    rows.push_back(r);
  }
  {
    MimeSource s = SimpleSource();
    s.recipients.clear();
    // Without recipient rows the display strings give To and Cc with empty addresses; the stored
    // Content-Type is dropped and the HTML body's 2000-byte first line must read back whole.
    s.displayTo = "First Person; Second, Person";
    s.displayCc = "Carbon";
    s.plainBody.clear();
    s.htmlBody = std::string(2000, 'h') + "\n<p>long line</p>";
    s.transportHeaders =
        "Received: from relay\r\n by mx; Tue, 5 Mar 2024 09:07:03 +0000\r\n"
        "Content-Type: multipart/mixed; boundary=\"old\"\r\nX-Custom: kept\r\n";
    ReadbackRow r{"display names and replay",
                  s,
                  {{"First Person", "", false}, {"Second, Person", "", false}},
                  {{"Carbon", "", false}},
                  {},
                  {"Ann Lee", "ann@example.com", false},
                  ""};
    r.parts = TextPartLine("text/html", s.htmlBody);
    rows.push_back(r);
  }
  return rows;
}

TEST(MessageBuilder, PythonReadsBackWhatWeBuild) {
  testsupport::TempFolder folder("build");
  for (const ReadbackRow& row : ReadbackRows()) {
    // Every row uses the default options and stores no id, so each message-id is made from
    // MessageHash at example.invalid.
    const std::string message = Build(row.source);
    const std::map<std::string, std::string> got = Fields(ReadWithPython(message, folder));
    const MimeSource& s = row.source;
    EXPECT_EQ(got.at("defects"), "0") << row.label;
    EXPECT_EQ(got.at("subject"), EncodeBase64(s.subject)) << row.label;
    EXPECT_EQ(got.at("thread-topic"), EncodeBase64(s.conversationTopic)) << row.label;
    EXPECT_EQ(got.at("from"), ExpectedMailboxes({row.from})) << row.label;
    EXPECT_EQ(got.at("to"), ExpectedMailboxes(row.to)) << row.label;
    EXPECT_EQ(got.at("cc"), ExpectedMailboxes(row.cc)) << row.label;
    EXPECT_EQ(got.at("bcc"), ExpectedMailboxes(row.bcc)) << row.label;
    EXPECT_EQ(got.at("message-id"), EncodeBase64("<varn-" + FormatHash16(MessageHash(s)) + "@example.invalid>"))
        << row.label;
    EXPECT_EQ(got.at("parts"), row.parts) << row.label;
  }
}

TEST(MessageBuilder, MunpackExtractsTheSameAttachments) {
  testsupport::TempFolder folder("munpack");
  MimeSource s = SimpleSource();
  std::string binary;
  // 100000 patterned bytes; the second part holds NUL, CR, LF and 0xFF and must come back byte for
  // byte.
  for (int i = 0; i < 100000; ++i) binary += static_cast<char>((i * 7919) >> 3 & 0xFF);
  s.attachments = {{"first.bin", "", "", false, binary},
                   {"second.dat", "", "", false, std::string("\0\r\n\xFF", 4)},
                   {"empty.txt", "", "", false, ""}};
  const std::string out = Build(s);
  std::ofstream(folder / "m.eml", std::ios::binary) << out;
  std::filesystem::create_directory(folder / "out");
  // munpack writes each part in out under its file name; its printed output is not checked, only
  // the files.
  testing::RunOutput("cd '" + folder / "out" + "' && munpack -q -t '" + folder / "m.eml" + "' 2>&1");
  for (const MimeSourceAttachment& a : s.attachments) {
    if (a.data.empty()) continue;  // munpack writes nothing for an empty part
    std::ifstream in(folder / ("out/" + a.fileName), std::ios::binary);
    const std::string extracted((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(extracted.size(), a.data.size()) << a.fileName;
    EXPECT_TRUE(extracted == a.data) << a.fileName;
  }
}

// ---- Hostile sources ----

void ExpectWellFormed(const std::string& message, const std::string& label) {
  // Each line must end in CRLF with no other CR, and the longest without its CRLF must not pass
  // kMaxLineLength; lf > start keeps message[lf - 1] inside the line, and the first broken line
  // stops the check.
  size_t start = 0;
  size_t longest = 0;
  while (start < message.size()) {
    const size_t lf = message.find('\n', start);
    ASSERT_NE(lf, std::string::npos) << label << ": last line without CRLF";
    ASSERT_GT(lf, start) << label << ": LF without CR at " << lf;
    ASSERT_EQ(message[lf - 1], '\r') << label << ": LF without CR at " << lf;
    const size_t cr = message.find('\r', start);
    ASSERT_EQ(cr, lf - 1) << label << ": lone CR at " << cr;
    longest = std::max(longest, lf - 1 - start);
    start = lf + 1;
  }
  EXPECT_LE(longest, kMaxLineLength) << label;
}

TEST(MessageBuilder, HostileSourcesKeepTheInvariants) {
  const std::string megabyte(1 << 20, 'M');
  // The length is given so the NUL survives; the text holds a CRLF, an injected Bcc line, an empty
  // line, a NUL and high bytes, then a bare LF before another field.
  const std::string nasty =
      std::string("a\r\nBcc: injected@evil.org\r\n\r\nbody\0x\xFF\xFE=?utf-8?q?x?=", 45) + "\nX-Evil: 1";
  struct Row {
    const char* label;
    MimeSource source;
    std::set<std::string> stored;  // header names the stored block may add
  };
  std::vector<Row> rows;
  // Puts the same text into every text field, the sender, both recipients and both attachments.
  const auto every = [](const std::string& text) {
    MimeSource s;
    s.subject = s.conversationTopic = s.inReplyTo = s.references = s.internetMessageId = text;
    s.displayTo = s.displayCc = s.displayBcc = text;
    s.sender = {text, text, text, text};
    s.recipients = {{text, text, text, text, 1}, {text, "", "", text + "@x.org", 2}};
    s.plainBody = s.htmlBody = text;
    s.attachments = {{text, text, text, true, text}, {text, "", "", false, ""}};
    s.deliveryTime = kMarch5;
    return s;
  };
  rows.push_back({"control and encoded-word text", every(nasty), {}});
  rows.push_back({"a megabyte on one line", every(megabyte), {}});
  rows.push_back({"a megabyte of blanks", every(std::string(1 << 20, ' ') + "x"), {}});
  {
    MimeSource s = every("plain");
    // Binary bytes and a NUL, lone CRs, a leading continuation, a line without colon, a 1 MiB
    // field, 5000 blanks, bad names and fields after blank lines; the set lists the names a reader
    // may find besides the written ones.
    s.transportHeaders = std::string("X-Binary: \x01\x02\xFF\0tail\r\n", 22) + "X-Lone: a\rb\r" +
                         "  only continuation\r\n" + "just text without colon\r\n" + "X-Big: " + megabyte + "\r\n" +
                         "X-Many:" + std::string(5000, ' ') + "\r\n" + "Bad Name: x\r\n" +
                         "\r\n\r\nContent-Type: text/evil\r\nX-After-Blank: y\r\n" + ":empty name\r\n" +
                         "From x: y\r\n";
    rows.push_back(
        {"hostile stored headers", std::move(s), {"x-binary", "x-lone", "b", "x-big", "x-many", "x-after-blank"}});
  }
  {
    MimeSource s = every("x");
    s.transportHeaders = "\r\n\r\n \t\r\n";
    // Far past every buffer the encoder might cut its lines at; its size is
    // the MIME build benchmark's to weigh.
    s.attachments = {{std::string(1 << 16, ' '), "", "", false, std::string(32 << 20, '\xA5')},
                     {"../../etc/pa\\ss\"wd\xE2\x82\xAC", "", "", false, "x"}};
    rows.push_back({"blank stored headers, 32 MiB attachment", std::move(s), {}});
  }
  // Names the builder writes itself; any other name the reader finds must be in the row's stored
  // set.
  const std::set<std::string> written = {"date",
                                         "from",
                                         "to",
                                         "cc",
                                         "bcc",
                                         "subject",
                                         "message-id",
                                         "in-reply-to",
                                         "references",
                                         "thread-topic",
                                         "mime-version",
                                         "content-type",
                                         "content-transfer-encoding"};
  testsupport::TempFolder folder("hostile");
  for (const Row& row : rows) {
    std::string message = Build(row.source);
    ExpectWellFormed(message, row.label);
    // No NUL in the header (a stored one is written as a blank), and our
    // own reader takes the message at its first parse.
    EXPECT_EQ(message.substr(0, message.find("\r\n\r\n")).find('\0'), std::string::npos) << row.label;
    MailMessage parsed;
    std::string parseError;
    EXPECT_TRUE(ParseEml(message, parsed, parseError)) << row.label << ": " << parseError;
    message.resize(std::min(message.size(), message.find("\r\n\r\n") + (64 << 10)));  // the header is what is read here
    const std::map<std::string, std::string> got = Fields(ReadWithPython(message, folder));
    // The reader lists the header names it found, separated by commas.
    std::istringstream names(got.at("headers"));
    std::string name;
    std::set<std::string> seen;
    while (std::getline(names, name, ',')) {
      EXPECT_TRUE(written.count(name) != 0 || row.stored.count(name) != 0) << row.label << ": header " << name;
      seen.insert(name);
    }
    // The block did not end early: the last fields we write are headers.
    EXPECT_TRUE(seen.count("mime-version") != 0 && seen.count("content-type") != 0)
        << row.label << ": " << got.at("headers");
  }
}

}  // namespace
}  // namespace emlconv
