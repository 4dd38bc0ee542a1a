/*
 * Tests how PstArchive reads one stored message into an emlconv::MimeSource with its recipients,
 * bodies, attachments and embedded messages, and the damage flags each loss sets. The fixture
 * makes a 1 MiB file as the archive, whose size bounds attachment sizes, fills a fake libpff
 * Inbox, then Open installs the fake, opens lazily and loads every Inbox row, and SourceOf reads
 * one row. Folder walks hand each message source or attachment to a callback, under a filter and a
 * stop check. The last tests open real fixture archives and compare results with pffexport,
 * readpst and Python's mail parser, run as shell commands through RunOutput.
 */
#include "archive/message_source.h"

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/pst_archive.h"
#include "archive/source/seh_guard.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/test_support_archive.h"
#include "emlconv/message_builder.h"
#include "emlconv/tests/run_output.h"
#include "emlconv/text_decoders.h"
#include "platform/fault_guard.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"

namespace tovrin {
namespace {

using testing::FakeCall;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::FakeMode;

// Fixture directory handed in as a macro by the build.
const std::string kFixtures = TOVRIN_FIXTURE_DIR;
// 1 << 20 is 1048576 bytes, the size the fake archive file is grown to.
constexpr size_t kArchiveBytes = 1 << 20;

// A function-local static, so the log exists from its first use in any test.
testing::CapturedLog& Log() {
  static testing::CapturedLog log;
  return log;
}

using ::emlconv::testing::RunOutput;

// The message text attached under `name` inside a built message.
// An attached message is written as it is (never base64): its text runs
// from the part's blank line to the delimiter that opened the part.
std::string InnerMessage(const std::string& text, const std::string& name) {
  // No such header: an empty string.
  const size_t header = text.find("filename=\"" + name + "\"");
  if (header == std::string::npos) return {};
  // Walks back from the header to the last "\r\n--" line before it, the delimiter that opened this
  // part.
  const size_t open = text.rfind("\r\n--", header);
  // The delimiter runs from that CRLF to the next one, for example "\r\n--b1".
  const std::string delimiter = text.substr(open, text.find("\r\n", open + 2) - open);
  // The data starts after the blank line ending the part's headers and runs to the next copy of
  // the delimiter.
  const size_t start = text.find("\r\n\r\n", header) + 4;
  return text.substr(start, text.find(delimiter, start) - start);
}

class MessageSource : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallFaultGuardHandler();
    Log().Install();
    Log().Clear();
    folder_.emplace("source");
    // The archive file's size bounds what an attachment may claim.
    const std::string file = *folder_ / "a.pst";
    // One byte is written so the file exists; resize_file then grows it to kArchiveBytes.
    std::ofstream(file) << "x";
    std::filesystem::resize_file(file, kArchiveBytes);
    fake_.path = platform::Utf8ToWide(file);
    inbox_ = &fake_.AddFolder(fake_.Root(), "Inbox");
  }
  void TearDown() override {
    archive_.Close();
    SetEngineSourceOpener({});
  }
  void ExpectAllReleased() {
    EXPECT_EQ(fake_.LiveItems(), 0u);
  }
  void Open() {
    // Installed here, after each test has built its tree, and again on a reopen.
    fake_.Install();
    std::string error;
    ASSERT_TRUE(archive_.Open(fake_.path.c_str(), error, true)) << error;
    // Loading all Inbox rows lets SourceOf address messages by their row number.
    ASSERT_TRUE(archive_.LoadAllFolderMessages(1, error)) << error;
  }
  emlconv::MimeSource SourceOf(size_t row) {
    emlconv::MimeSource source;
    std::string error;
    // at() throws on a row number past the loaded rows instead of reading past the vector.
    EXPECT_TRUE(archive_.ReadMessageSource(archive_.messages.at(row), source, error)) << error;
    return source;
  }
  // An embedded message as an attachment of `message`.
  FakeItem& Embed(FakeItem& message, const std::string& subject) {
    FakeItem& inner = fake_.NewItem(kSourceTypeEmail);
    // An empty subject leaves the property unset, so the built file name falls back to "Attached
    // message.eml".
    if (!subject.empty()) inner.props.texts[0x0037] = subject;
    inner.plainBody = "inside " + subject;
    FakeItem& attachment = fake_.AddAttachment(message, "", "");
    // Type 'i' makes the attachment point to the inner item instead of holding data.
    attachment.attachmentType = 'i';
    attachment.attachedItem = &inner;
    return inner;
  }

  std::optional<testsupport::TempFolder> folder_;
  FakeLibpff fake_;
  FakeItem* inbox_ = nullptr;
  PstArchive archive_;
};

TEST_F(MessageSource, FillsEveryFieldAndLogs) {
  // As in listing, the two leading bytes are dropped, giving the subject "Quarterly".
  FakeItem& m = fake_.AddMessage(*inbox_, std::string("\x01\x05Quarterly"));
  const std::map<uint32_t, std::string> texts = {
      {0x007D, "Received: x\r\n"},
      {0x001A, "IPM.Note"},
      {0x0C1A, "Ann"},
      {0x0C1E, "SMTP"},
      {0x0C1F, "ann@x.org"},
      {0x5D01, "ann@x.org"},
      {0x0042, "Rep"},
      {0x0064, "EX"},
      {0x0065, "/o=x/cn=rep"},
      {0x5D02, "rep@x.org"},
      {0x0E04, "Bob"},
      {0x0E03, "Cat"},
      {0x0E02, "Dan"},
      {0x1035, "<id@x>"},
      {0x1042, "<p@x>"},
      {0x1039, "<o@x> <p@x>"},
      {0x0070, "Quarterly"},
  };
  for (const auto& [entry, text] : texts) m.props.texts[entry] = text;
  m.props.filetimes[0x0039] = 11;
  m.props.filetimes[0x0E06] = 22;
  m.props.filetimes[0x3007] = 33;
  m.props.values32[0x0E07] = 1;
  m.props.values32[0x3FDE] = 1252;
  m.htmlBody = "<p>Caf\xE9</p>";  // stored in Windows-1252
  m.plainBody = "plain";
  m.recipients = std::vector<testing::FakeRecord>(2);
  (*m.recipients)[0].texts = {{0x3001, "Bob"}, {0x3002, "SMTP"}, {0x3003, "bob@x.org"}, {0x39FE, "bob@x.org"}};
  (*m.recipients)[0].values32[0x0C15] = 2;
  (*m.recipients)[1].texts = {{0x3001, "No type"}};
  Open();
  // Flags set on the row are carried into the source as damageFlags (0x80 below).
  archive_.messages[0].flags = 0x80;
  const emlconv::MimeSource s = SourceOf(0);
  EXPECT_EQ(s.transportHeaders, "Received: x\r\n");
  EXPECT_EQ(s.subject, "Quarterly");
  EXPECT_EQ(s.messageClass, "IPM.Note");
  EXPECT_EQ(s.sender.name + "|" + s.sender.addressType + "|" + s.sender.emailAddress + "|" + s.sender.smtpAddress,
            "Ann|SMTP|ann@x.org|ann@x.org");
  EXPECT_EQ(s.sentRepresenting.name + "|" + s.sentRepresenting.addressType + "|" + s.sentRepresenting.emailAddress +
                "|" + s.sentRepresenting.smtpAddress,
            "Rep|EX|/o=x/cn=rep|rep@x.org");
  EXPECT_EQ(s.displayTo + s.displayCc + s.displayBcc, "BobCatDan");
  EXPECT_EQ(s.internetMessageId + s.inReplyTo + s.references + s.conversationTopic, "<id@x><p@x><o@x> <p@x>Quarterly");
  EXPECT_EQ(s.submitTime, 11u);
  EXPECT_EQ(s.deliveryTime, 22u);
  EXPECT_EQ(s.creationTime, 33u);
  EXPECT_TRUE(s.hasMessageFlags);
  EXPECT_EQ(s.messageFlags, 1u);
  // The builder labels text UTF-8, so the code page's bytes are converted.
  EXPECT_EQ(s.htmlBody, "<p>Caf\xC3\xA9</p>");
  EXPECT_EQ(s.plainBody, "plain");
  ASSERT_EQ(s.recipients.size(), 2u);
  EXPECT_EQ(
      s.recipients[0].name + s.recipients[0].addressType + s.recipients[0].emailAddress + s.recipients[0].smtpAddress,
      "BobSMTPbob@x.orgbob@x.org");
  EXPECT_EQ(s.recipients[0].type, 2);
  // The second recipient has no type value and gets type 1.
  EXPECT_EQ(s.recipients[1].type, 1);
  EXPECT_EQ(s.folderIndex, 1);
  EXPECT_EQ(s.messageIndex, 0);
  EXPECT_EQ(s.damageFlags, 0x80u);
  EXPECT_FALSE(s.inSyntheticFolder);
  // Worked values: hdr=13 is "Received: x\r\n", subj=9 is "Quarterly", html=12 is the UTF-8 body
  // after conversion (é takes 2 bytes), text=5 is "plain", and dates=111 marks the three times
  // set.
  EXPECT_EQ(Log().LinesWith(std::string("varn_source")),
            std::vector<std::string>{"varn_source | folder=1 msg=0 hdr=13 subj=9 html=12 text=5 recip_rows=2 "
                                     "recip_kept=2 att=0 flags=y dates=111"});
  ExpectAllReleased();
}

// Each case becomes one message with body "body"; its damage flags and its attachments' names and
// data are checked in the loop below.
TEST_F(MessageSource, AttachmentsAndTheirDamage) {
  struct Row {
    const char* label;
    std::function<void(FakeItem& message)> make;
    uint32_t damage;
    std::vector<std::string> records;  // name, then data, of each record
  };
  // One byte more than the archive file, so no attachment can truly be that large.
  const std::string big(kArchiveBytes + 1, 'b');
  // Cases show the name order (long name, then short, then display name), empty attachments, reads
  // that stop or fail, and sizes the archive cannot hold.
  const std::vector<Row> rows = {
      {"long name, mime tag, inline by content id",
       [](FakeItem& m) {
         FakeItem& a = FakeLibpff::Current().AddAttachment(m, "long.txt", "data");
         a.props.texts[0x3704] = "SHORT.TXT";
         a.props.texts[0x370E] = "text/plain";
         a.props.texts[0x3712] = "cid@x";
       },
       0,
       {"long.txt", "data"}},
      {"short name, then display name, then none",
       [](FakeItem& m) {
         FakeLibpff::Current().AddAttachment(m, "", "1").props.texts[0x3704] = "SHORT.TXT";
         FakeLibpff::Current().AddAttachment(m, "", "2").props.texts[0x3001] = "Shown.pdf";
         FakeLibpff::Current().AddAttachment(m, "", "3");
       },
       0,
       {"SHORT.TXT", "1", "Shown.pdf", "2", "", "3"}},
      {"empty with a name is a name only; without one nothing",
       [](FakeItem& m) {
         FakeLibpff::Current().AddAttachment(m, "", "").props.texts[0x3001] = "gone.doc";
         FakeLibpff::Current().AddAttachment(m, "", "");
       },
       0x8,
       {}},
      {"reading stops halfway: full size, zeros at the end",
       [](FakeItem& m) {
         FakeLibpff::Current().AddAttachment(m, "half.bin", "ABCDEFGH").readStart = 4;
       },
       0x810,
       {"half.bin", std::string("EFGH\0\0\0\0", 8)}},
      {"nothing read",
       [](FakeItem& m) {
         FakeItem& a = FakeLibpff::Current().AddAttachment(m, "x.bin", "abc");
         FakeLibpff::Set(a, FakeCall::AttachmentReadBuffer, FakeMode::Fail);
       },
       0x808,
       {}},
      {"a fault while reading",
       [](FakeItem& m) {
         FakeItem& a = FakeLibpff::Current().AddAttachment(m, "x.bin", "abc");
         FakeLibpff::Set(a, FakeCall::AttachmentReadBuffer, FakeMode::Fault);
       },
       0x808,
       {}},
      {"the attachment cannot be fetched",
       [](FakeItem& m) {
         FakeItem& a = FakeLibpff::Current().AddAttachment(m, "x.bin", "abc");
         FakeLibpff::Set(a, FakeCall::MessageGetAttachment, FakeMode::Fail);
         FakeLibpff::Current().AddAttachment(m, "ok.bin", "ok");
       },
       0x800,
       {"ok.bin", "ok"}},
      {"a size past the archive's cannot be held",
       [&big](FakeItem& m) { FakeLibpff::Current().AddAttachment(m, "huge.bin", big); },
       0x800,
       {}},
  };
  // Install runs before `make` because the cases call FakeLibpff::Current(), which needs the
  // installed fake.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    FakeItem& m = fake_.AddMessage(*inbox_, row.label);
    m.plainBody = "body";
    fake_.Install();
    row.make(m);
  }
  Open();
  ASSERT_EQ(archive_.messages.size(), rows.size());
  // Taken after Open, so only faults from reading the sources are counted.
  const uint32_t faultsBefore = GetStructuredExceptionCount();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].label);
    const emlconv::MimeSource s = SourceOf(i);
    // Worked case: "half.bin" reads only from byte 4, so its data is "EFGH" then four zeros,
    // keeping the full 8 bytes, with 0x810.
    EXPECT_EQ(s.damageFlags, rows[i].damage);
    std::vector<std::string> records;
    for (const TovAttachment& a : s.attachments) {
      records.push_back(a.fileName);
      records.push_back(a.data);
    }
    EXPECT_EQ(records, rows[i].records);
    // The per-message walk hands over the same records, without flags.
    std::vector<std::string> walked;
    std::string error;
    ASSERT_TRUE(archive_.ReadMessageAttachments(
        archive_.messages[i],
        [&walked](const TovAttachment& a) { walked.push_back(a.fileName), walked.push_back(a.data); }, error));
    // The walk must give the same records as the source's attachment list.
    EXPECT_EQ(walked, rows[i].records);
  }
  const emlconv::MimeSource first = SourceOf(0);
  ASSERT_EQ(first.attachments.size(), 1u);
  EXPECT_EQ(first.attachments[0].mimeTag, "text/plain");
  EXPECT_EQ(first.attachments[0].contentId, "cid@x");
  EXPECT_TRUE(first.attachments[0].isInline);
  EXPECT_FALSE(SourceOf(1).attachments[0].isInline);
  // The fault is counted; its "seh" line is written once per process, by
  // whichever test faults there first.
  EXPECT_GT(GetStructuredExceptionCount(), faultsBefore);
  // At most one line: another test may already have logged this place and code.
  EXPECT_LE(Log().LinesWith(std::string("seh | survived a structural exception 0xc0000005 in attachment_read")).size(),
            1u);
}

// An attachment libpff faulted on is left out whole: neither its part read
// nor its name, which would mean touching the item again outside the guard.
TEST_F(MessageSource, AnAttachmentThatFaultsIsLeftOutWhole) {
  // The fake reader faults after 2 bytes; neither the 2 bytes nor the name come back, and the
  // flags include 0x808.
  FakeItem& m = fake_.AddMessage(*inbox_, "m");
  m.plainBody = "body";
  // Two bytes, then a fault inside the reader, as a damaged attachment can give.
  fake_.AddAttachment(m, "half.bin", "abcdef").faultAfterBytes = 2;
  Open();
  const emlconv::MimeSource s = SourceOf(0);
  EXPECT_TRUE(s.attachments.empty());
  EXPECT_EQ(s.damageFlags & 0x808u, 0x808u);

  // A fault while its name is read: left out too, the next one kept.
  FakeItem& n = fake_.AddMessage(*inbox_, "n");
  // This attachment faults while its name is read; the next one must still be kept.
  n.plainBody = "body";
  FakeLibpff::Set(fake_.AddAttachment(n, "named.bin", "x"), FakeCall::MessageGetStringSize, FakeMode::Fault);
  fake_.AddAttachment(n, "after.bin", "y");
  // Close and reopen so the new message n is listed, as row 1.
  archive_.Close();
  Open();
  const emlconv::MimeSource t = SourceOf(1);
  ASSERT_EQ(t.attachments.size(), 1u);
  EXPECT_EQ(t.attachments[0].fileName, "after.bin");
  EXPECT_EQ(t.damageFlags & 0x800u, 0x800u);
}

TEST_F(MessageSource, DamageOfBodiesRecipientsAndZeroFilledBlocks) {
  // Three recipient rows with nothing usable in them give no recipient and set 0x1200.
  FakeItem& noRows = fake_.AddMessage(*inbox_, "empty rows");
  noRows.plainBody = "x";
  noRows.recipients = std::vector<testing::FakeRecord>(3);
  (*noRows.recipients)[1].texts[0x3002] = "SMTP";  // a type alone is no recipient
  FakeItem& lost = fake_.AddMessage(*inbox_, "text lost");
  // Size 10000 with a 5000-byte attachment and no body is reported as lost text (0x400), while the
  // next message, size 4000 and no body, reports no damage.
  lost.props.values32[0x0E08] = 10000;
  fake_.AddAttachment(lost, "a.bin", std::string(5000, 'a'));
  FakeItem& small = fake_.AddMessage(*inbox_, "small without body");
  small.props.values32[0x0E08] = 4000;
  Open();
  emlconv::MimeSource s = SourceOf(0);
  // Empty recipient rows only, the body "x" is there.
  EXPECT_EQ(s.damageFlags, 0x1200u);
  EXPECT_TRUE(s.recipients.empty());
  EXPECT_EQ(SourceOf(1).damageFlags, 0x400u);
  EXPECT_EQ(SourceOf(2).damageFlags, 0u);
  // A message of a recovered-items folder without body counts as lost text
  // whatever its size says.
  PstMessageInfo recovered = archive_.messages[2];
  // A row of a synthetic folder reads the same item; there a missing body counts as lost text at
  // any size.
  recovered.inSyntheticFolder = true;
  std::string error;
  ASSERT_TRUE(archive_.ReadMessageSource(recovered, s, error));
  EXPECT_EQ(s.damageFlags, 0x400u);
  EXPECT_TRUE(s.inSyntheticFolder);

  // Blocks the reader filled with zeros while the message was read: the
  // count grows on every read of it.
  fake_.onCall = [this](FakeCall call) {
    // Each read asks the fake for zero-filled blocks and the count grows, so every read below sees
    // new blocks and gets 0x10.
    if (call == FakeCall::FileGetZeroFilledBlocks) ++fake_.zeroFilledBlocks;
  };
  // The zero-filled count adds 0x10 to each source; this message also shows 0x800.
  EXPECT_EQ(SourceOf(1).damageFlags, 0x400u | 0x10u | 0x800u);
  EXPECT_EQ(SourceOf(0).damageFlags, 0x1200u | 0x10u);

  // With marking on, rows are de-duplicated and the notice is added.
  (*noRows.recipients)[0].texts = {{0x3001, "Bob"}, {0x3003, "bob@x.org"}};
  (*noRows.recipients)[1].texts = {{0x3001, "BOB"}, {0x3003, "Bob@X.org"}};
  (*noRows.recipients)[2].texts = {{0x3001, "Bob"}, {0x3003, "bob@x.org"}};
  (*noRows.recipients)[2].values32[0x0C15] = 2;
  fake_.onCall = nullptr;
  // Without marking, the three rows stay as they are.
  EXPECT_EQ(SourceOf(0).recipients.size(), 3u);
  // With marking on, recipient rows that differ only by case are merged, and damaged messages get
  // a notice.
  archive_.markDamagedMessages = true;
  s = SourceOf(0);
  // Rows 0 and 1 become one, and row 2 stays apart for its type 2, leaving 2.
  EXPECT_EQ(s.recipients.size(), 2u);
  EXPECT_EQ(s.subject, "empty rows");
  s = SourceOf(1);
  // Lost text (0x400) puts "[partial] " before the subject and the notice in place of the plain
  // body; the first message, without 0x400, keeps its subject.
  EXPECT_EQ(s.subject, "[partial] text lost");
  EXPECT_EQ(s.plainBody, emlconv::FormatDamageNotice(0x400, false));
}

TEST_F(MessageSource, EmbeddedMessagesNestFourDeep) {
  // Five levels below the top, of which only four are built.
  FakeItem& top = fake_.AddMessage(*inbox_, "top");
  top.plainBody = "top body";
  FakeItem* level = &top;
  // Each call nests the next level inside the previous one.
  for (int i = 1; i <= 5; ++i) level = &Embed(*level, "level " + std::to_string(i));
  FakeItem& named = fake_.AddMessage(*inbox_, "names");
  Embed(named, "");
  Embed(named, "Re: a/b: c*d?" + std::string(100, 'x') + "\xC3\xA9\xC3\xA9tail");
  Open();

  // Off by default: an embedded item is no data attachment.
  EXPECT_TRUE(SourceOf(0).attachments.empty());

  // Only with this flag are embedded items built into "message/rfc822" attachments.
  archive_.expandEmbeddedMessages = true;
  const emlconv::MimeSource s = SourceOf(0);
  ASSERT_EQ(s.attachments.size(), 1u);
  const TovAttachment& a = s.attachments[0];
  EXPECT_EQ(a.fileName, "level 1.eml");
  EXPECT_EQ(a.mimeTag, "message/rfc822");
  EXPECT_EQ(a.contentId, "");
  EXPECT_FALSE(a.isInline);
  std::string inner = a.data;
  for (int i = 1; i <= 4; ++i) {
    EXPECT_NE(inner.find("Subject: level " + std::to_string(i) + "\r\n"), std::string::npos) << i;
    EXPECT_NE(inner.find("inside level " + std::to_string(i)), std::string::npos) << i;
    if (i < 4) inner = InnerMessage(inner, "level " + std::to_string(i + 1) + ".eml");
  }
  // Level 4 holds no level 5: the depth limit left it out.
  EXPECT_EQ(inner.find("level 5"), std::string::npos);
  // The fifth level's loss reaches every enclosing message.
  EXPECT_EQ(s.damageFlags, 0x800u);
  // Built embedded messages get a Message-ID starting "varn-" at the embedded-message domain.
  EXPECT_NE(a.data.find("Message-ID: <varn-"), std::string::npos);
  EXPECT_NE(a.data.find(std::string("@") + kEmbeddedMessageIdDomain + ">"), std::string::npos);

  const emlconv::MimeSource n = SourceOf(1);
  ASSERT_EQ(n.attachments.size(), 2u);
  EXPECT_EQ(n.attachments[0].fileName, "Attached message.eml");
  // "Re: a/b: c*d?" becomes "Re_ a_b_ c_d_" (13 bytes), then 100 x and the 4 bytes of "éé", 117
  // bytes.
  const std::string cut = "Re_ a_b_ c_d_" + std::string(100, 'x') + "\xC3\xA9\xC3\xA9";
  ASSERT_EQ(cut.size(), 117u);
  EXPECT_EQ(n.attachments[1].fileName, cut + "tai.eml");
  // With "tai" the name reaches 120 bytes before ".eml". Here 119 bytes plus the 2-byte é would be
  // 121, so the whole character goes; likewise 118 plus the 3-byte €. No character is cut in half.
  EXPECT_EQ(EmbeddedMessageFileName(std::string(119, 'y') + "\xC3\xA9"), std::string(119, 'y') + ".eml");
  EXPECT_EQ(EmbeddedMessageFileName(std::string(118, 'y') + "\xE2\x82\xAC"), std::string(118, 'y') + ".eml");
  // Tab and "|" become "_", while \x7F is kept.
  EXPECT_EQ(EmbeddedMessageFileName("tab\there|\x7F"), "tab_here_\x7F.eml");
}

TEST_F(MessageSource, FaultsEndOnlyTheStepTheyHitAndTheDepthComesBack) {
  FakeItem& body = fake_.AddMessage(*inbox_, "body faults");
  body.htmlBody = "<p>never</p>";
  body.plainBody = "never";
  body.props.texts[0x0C1A] = "Ann";
  // Only the plain body faults; the HTML body and the sender, read before it, stay.
  FakeLibpff::Set(body, FakeCall::MessageGetPlainBodySize, FakeMode::Fault);
  FakeItem& outer = fake_.AddMessage(*inbox_, "outer");
  outer.plainBody = "outer";
  FakeItem& broken = Embed(outer, "broken");
  FakeLibpff::Set(broken, FakeCall::MessageGetHtmlBodySize, FakeMode::Fault);
  FakeLibpff::Set(broken, FakeCall::MessageGetPlainBodySize, FakeMode::Fault);
  FakeItem& faulty = Embed(outer, "faulty");
  FakeLibpff::Set(faulty, FakeCall::MessageGetStringSize, FakeMode::Fault);
  FakeItem* deep = &Embed(outer, "one");
  for (int i = 2; i <= 4; ++i) deep = &Embed(*deep, std::to_string(i));
  Open();
  archive_.expandEmbeddedMessages = true;
  const emlconv::MimeSource s = SourceOf(0);
  // The sender, read before the faulting step, is kept.
  EXPECT_EQ(s.sender.name, "Ann");
  EXPECT_EQ(s.htmlBody, "<p>never</p>");  // read before the fault
  // The step the fault hit gives nothing.
  EXPECT_EQ(s.plainBody, "");
  EXPECT_EQ(Log().LinesWith(std::string("seh | survived a structural exception 0xc0000005 in message_body")).size(),
            1u);

  // An embedded message whose body step faulted keeps the rest; one whose
  // first property read faulted is built from nothing ("Attached message");
  // four levels after them still fit: the depth came back each time.
  const emlconv::MimeSource o = SourceOf(1);
  // Three attachments: "broken" keeps its name, "faulty" is built from nothing, and "one" still
  // carries its four levels, so the depth was given back after each fault.
  ASSERT_EQ(o.attachments.size(), 3u);
  EXPECT_EQ(o.attachments[0].fileName, "broken.eml");
  EXPECT_EQ(o.attachments[1].fileName, "Attached message.eml");
  EXPECT_EQ(o.attachments[2].fileName, "one.eml");
  EXPECT_EQ(o.damageFlags & 0x800u, 0u);
  // Faults inside embedded messages are logged at their own place.
  EXPECT_EQ(Log().LinesWith(std::string("in embedded_message")).size(), 1u);
  SourceOf(1);
  // Reading the same message again faults again but writes no new line.
  EXPECT_EQ(Log().LinesWith(std::string("in message_body")).size(), 1u);  // once per place and code
}

// The folder walk reads each message under the guard: one that faults is
// left out and the walk goes on; a stop check ends it before the next
// attachment is read.
TEST_F(MessageSource, FolderWalkLeavesOutAFaultingMessageAndStopsWhenAsked) {
  // Three messages with four attachments; "broken" is set to fault only after Open, so it is
  // listed but fails when read.
  FakeItem& first = fake_.AddMessage(*inbox_, "first");
  fake_.AddAttachment(first, "a1.bin", "1");
  fake_.AddAttachment(first, "a2.bin", "2");
  FakeItem& broken = fake_.AddMessage(*inbox_, "broken");
  fake_.AddAttachment(broken, "b.bin", "b");
  FakeItem& last = fake_.AddMessage(*inbox_, "last");
  fake_.AddAttachment(last, "c.bin", "3");
  Open();
  // Set after Open so the walk, not the listing, hits the fault.
  FakeLibpff::Set(broken, FakeCall::MessageGetStringSize, FakeMode::Fault);
  std::string error;
  std::vector<std::string> names;
  const auto collect = [&names](const TovAttachment& a) { names.push_back(a.fileName); };
  ASSERT_TRUE(archive_.ForEachFolderAttachment(1, nullptr, collect, error)) << error;
  EXPECT_EQ(names, (std::vector<std::string>{"a1.bin", "a2.bin", "c.bin"}));
  EXPECT_EQ(Log().LinesWith(std::string("in folder_message")).size(), 1u);

  names.clear();
  const size_t readsBefore = static_cast<size_t>(fake_.Calls(FakeCall::AttachmentReadBuffer));
  // The stop check is asked before each attachment read; once a name was collected it ends the
  // walk, so only one more buffer read is made.
  ASSERT_TRUE(archive_.ForEachFolderAttachment(1, nullptr, collect, error, [&names] { return !names.empty(); }));
  EXPECT_EQ(names, std::vector<std::string>{"a1.bin"});
  EXPECT_EQ(static_cast<size_t>(fake_.Calls(FakeCall::AttachmentReadBuffer)), readsBefore + 1);
  EXPECT_EQ(archive_.previewsRunning.load(), 0);
}

TEST_F(MessageSource, FolderWalksFiltersStopsAndErrors) {
  // Three mail messages and one appointment (type 5); only "two" gets an attachment.
  for (const char* subject : {"one", "two", "three"}) fake_.AddMessage(*inbox_, subject).plainBody = subject;
  fake_.AddMessage(*inbox_, "appointment", 5);
  fake_.AddAttachment(*inbox_->subMessages[1], "t.bin", "tt");
  Open();
  std::string error;
  std::vector<std::string> seen;
  // "one" is skipped, "three" gets an action value outside the named ones, and only "two" is
  // processed.
  const auto filter = [&seen](const PstMessageInfo& row) {
    seen.push_back(row.subject + "@" + std::to_string(row.indexInFolder));
    return row.subject == "one"     ? TovMsgAction::Skip
           : row.subject == "three" ? static_cast<TovMsgAction>(7)
                                    : TovMsgAction::Process;
  };
  std::vector<std::string> sources;
  ASSERT_TRUE(archive_.ForEachFolderMessageSource(
      1, filter,
      [&sources](const PstMessageInfo& row, const emlconv::MimeSource& s) {
        sources.push_back(s.subject + "/" + std::to_string(s.messageIndex) + "/" + std::to_string(row.folderIndex));
        return true;
      },
      error));
  // The appointment never reaches the filter, and each row keeps its folder position.
  EXPECT_EQ(seen, (std::vector<std::string>{"one@0", "two@1", "three@2"}));
  // "three" gives no source, like "one".
  EXPECT_EQ(sources, std::vector<std::string>{"two/1/1"});

  std::vector<std::string> names;
  ASSERT_TRUE(archive_.ForEachFolderAttachment(
      1, nullptr, [&names](const TovAttachment& a) { names.push_back(a.fileName); }, error));
  EXPECT_EQ(names, std::vector<std::string>{"t.bin"});

  int calls = 0;
  ASSERT_TRUE(archive_.ForEachFolderMessageSource(
      1, [](const PstMessageInfo&) { return TovMsgAction::Stop; },
      [&calls](const PstMessageInfo&, const emlconv::MimeSource&) { return ++calls > 0; }, error));
  // Stop from the filter ends the walk before any source is built.
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(archive_.ForEachFolderMessageSource(
      1, nullptr, [&calls](const PstMessageInfo&, const emlconv::MimeSource&) { return ++calls > 1; }, error));
  // The sink returns false on its first call, which ends the walk after one message.
  EXPECT_EQ(calls, 1);

  // A sink that throws leaves the archive unlocked and its items freed.
  EXPECT_THROW(archive_.ForEachFolderAttachment(
                   1, nullptr, [](const TovAttachment&) { throw std::runtime_error("sink"); }, error),
               std::runtime_error);
  // The walk gives back the preview count and the lock and frees its items even when the sink
  // throws.
  EXPECT_EQ(archive_.previewsRunning.load(), 0);
  EXPECT_TRUE(archive_.mutex.try_lock());
  archive_.mutex.unlock();
  ExpectAllReleased();

  // Folder 9 does not exist.
  EXPECT_FALSE(archive_.ForEachFolderMessageSource(9, nullptr, nullptr, error));
  EXPECT_EQ(error, kErrInvalidFolderIndex);
  PstMessageInfo missing = archive_.messages[0];
  missing.indexInFolder = 40;
  emlconv::MimeSource s;
  EXPECT_FALSE(archive_.ReadMessageSource(missing, s, error));
  EXPECT_EQ(error, kErrMessageNotFound);
  // The row's index is written into the source before the lookup fails.
  EXPECT_EQ(s.messageIndex, 40);

  archive_.Close();
  EXPECT_FALSE(
      archive_.ReadMessageSource(archive_.messages.empty() ? PstMessageInfo{} : archive_.messages[0], s, error));
  // After Close any read answers that the archive is not open, whether a row exists or not.
  EXPECT_EQ(error, kErrArchiveNotOpen);
}

// ---- Real archives, against pffexport and Python ----

struct RealArchive {
  // Opens a fixture from the fixture directory lazily; EXPECT is used since a constructor cannot
  // ASSERT.
  PstArchive archive;
  explicit RealArchive(const std::string& name) {
    platform::InstallFaultGuardHandler();
    SetEngineSourceOpener({});
    std::string error;
    // Fault guard installed and source opener reset first, so each real archive starts from the
    // default opener.
    EXPECT_TRUE(archive.Open(platform::Utf8ToWide(kFixtures + "/" + name).c_str(), error, true)) << name << error;
  }
  ~RealArchive() {
    archive.Close();
    SetEngineSourceOpener({});
  }
};

// The attachment files pffexport writes ("<n>_<name>" below "Attachments").
std::vector<std::string> PffexportAttachmentBytes(const std::string& fixture, const std::string& work) {
  // pffexport writes into "<work>/out.export"; its output is discarded, only the files count.
  RunOutput("cd '" + work + "' && pffexport -q -m items -t out '" + kFixtures + "/" + fixture + "' > /dev/null 2>&1");
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work + "/out.export")) {
    // Only files whose parent directory is named "Attachments" are attachment data.
    if (!entry.is_regular_file() || entry.path().parent_path().filename() != "Attachments") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Sorted, so the comparison does not depend on the order either tool walks the folders.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MessageSourceReal, AttachmentBytesEqualPffexports) {
  // Every folder of each fixture is walked, and the sorted attachment bytes must equal
  // pffexport's.
  for (const char* fixture : {"libyal-testdata__outlook.pst", "ruby-msg__attachAndInline.pst", "pstsdk__sample1.pst"}) {
    SCOPED_TRACE(fixture);
    testsupport::TempFolder work("pffexport");
    const std::vector<std::string> expected = PffexportAttachmentBytes(fixture, work.path());
    RealArchive real(fixture);
    std::vector<std::string> got;
    int inlineWithId = 0;
    for (size_t f = 0; f < real.archive.folders.size(); ++f) {
      std::string error;
      ASSERT_TRUE(real.archive.ForEachFolderAttachment(
          static_cast<int32_t>(f), nullptr,
          [&](const TovAttachment& a) {
            got.push_back(a.data);
            // An attachment is inline exactly when it has a content ID.
            EXPECT_EQ(a.isInline, !a.contentId.empty());
            inlineWithId += a.isInline ? 1 : 0;
          },
          error))
          << error;
    }
    std::sort(got.begin(), got.end());
    // An empty export would make the comparison pass on nothing.
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(got == expected) << got.size() << " attachments against " << expected.size();
    // This fixture holds exactly one inline attachment.
    if (std::string(fixture) == "ruby-msg__attachAndInline.pst") {
      EXPECT_EQ(inlineWithId, 1);
    }
  }
}

TEST(MessageSourceReal, EmbeddedMessagesAreMessagesPythonReads) {
  for (const char* fixture : {"ruby-msg__msgInMsg.pst", "pstsdk__submessage.pst"}) {
    SCOPED_TRACE(fixture);
    testsupport::TempFolder work("embedded");
    // pffexport's header file under "Attachments" gives the embedded message's subject.
    RunOutput("cd '" + work.path() + "' && pffexport -q -m items -t out '" + kFixtures + "/" + fixture +
              "' > /dev/null 2>&1");
    std::string pffSubject;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work.path() + "/out.export")) {
      if (entry.path().filename() != "OutlookHeaders.txt" ||
          entry.path().string().find("/Attachments/") == std::string::npos) {
        continue;
      }
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        // The text after "Subject:" (8 characters) begins at the first non-blank; a later Subject
        // line replaces an earlier one.
        if (line.rfind("Subject:", 0) == 0) pffSubject = line.substr(line.find_first_not_of("\t ", 8));
      }
    }
    RealArchive real(fixture);
    real.archive.expandEmbeddedMessages = true;
    std::vector<TovAttachment> messages;
    for (size_t f = 0; f < real.archive.folders.size(); ++f) {
      std::string error;
      real.archive.ForEachFolderAttachment(
          static_cast<int32_t>(f), nullptr,
          [&](const TovAttachment& a) {
            if (a.mimeTag == "message/rfc822") messages.push_back(a);
          },
          error);
    }
    // Each of these fixtures holds one embedded message.
    ASSERT_EQ(messages.size(), 1u);
    const std::string path = work / "m.eml";
    std::ofstream(path, std::ios::binary) << messages[0].data;
    const std::string got = RunOutput(
        TAMBERLYN_PYTHON3 " -c \"import sys,email.parser;from email import policy;"
        "m=email.parser.BytesParser(policy=policy.default).parse(open(sys.argv[1],'rb'));"
        "print(len(m.defects), m['subject'])\" '" +
        path + "'");
    // Python's parser must find no defects and the same subject pffexport wrote.
    EXPECT_EQ(got, "0 " + pffSubject + "\n");
    // The file name comes from that subject by the same naming rule.
    EXPECT_EQ(messages[0].fileName, EmbeddedMessageFileName(pffSubject));
  }
}

// Each message of a real archive, read as a message source and built by the
// e-mail library, against the message readpst writes for it: Python's mail
// reader finds the same subject, sender, recipients, date and Message-ID.
TEST(MessageSourceReal, BuiltMessagesAgreeWithReadpst) {
  // readpst's -e option writes each message as its own file.
  const std::string fixture = "tika__testPST_variousBodyTypes.pst";
  testsupport::TempFolder work("readpst");
  const std::string theirs = work / "readpst";
  const std::string ours = work / "ours";
  std::filesystem::create_directories(theirs);
  std::filesystem::create_directories(ours);
  // readpst's output goes under "readpst"; ours under "ours".
  RunOutput("readpst -j 0 -q -e -o '" + theirs + "' '" + kFixtures + "/" + fixture + "' > /dev/null 2>&1");
  RealArchive real(fixture);
  int built = 0;
  for (size_t f = 0; f < real.archive.folders.size(); ++f) {
    std::string error;
    ASSERT_TRUE(real.archive.ForEachFolderMessageSource(
        static_cast<int32_t>(f), nullptr,
        [&](const PstMessageInfo& row, const emlconv::MimeSource& s) {
          EXPECT_EQ(row.subject, s.subject);
          EXPECT_TRUE(emlconv::IsValidUtf8(s.htmlBody)) << s.subject;
          EXPECT_FALSE(s.htmlBody.empty() && s.plainBody.empty()) << s.subject;
          std::string text;
          emlconv::MimeBuildStats stats;
          std::wstring buildError;
          // Each built message is written as "<n>.eml", one file per source.
          emlconv::BuildMimeMessage(s, {false, false, "example.invalid"}, text, stats, buildError);
          std::ofstream(ours + "/" + std::to_string(++built) + ".eml", std::ios::binary) << text;
          return true;
        },
        error))
        << error;
  }
  // The fixture holds four messages.
  EXPECT_EQ(built, 4);
  // Prints subject, from, to, cc, date and Message-ID of each file, one line each, sorted so file
  // names and order do not matter.
  const std::string script =
      "import sys,os,email.parser\n"
      "from email import policy\n"
      "lines=[]\n"
      "for root,_,files in os.walk(sys.argv[1]):\n"
      " for name in files:\n"
      "  m=email.parser.BytesParser(policy=policy.default).parse(open(os.path.join(root,name),'rb'))\n"
      "  boxes=lambda h:','.join(a.addr_spec for a in m[h].addresses) if m[h] else ''\n"
      "  lines.append('|'.join([str(m['subject']),boxes('from'),boxes('to'),boxes('cc'),str(m['date']),"
      "str(m['message-id'])]))\n"
      "print('\\n'.join(sorted(lines)))\n";
  std::ofstream(work / "heads.py") << script;
  const std::string expected = RunOutput(TAMBERLYN_PYTHON3 " '" + work / "heads.py" + "' '" + theirs + "'");
  // Both trees must give the same lines.
  EXPECT_EQ(RunOutput(TAMBERLYN_PYTHON3 " '" + work / "heads.py" + "' '" + ours + "'"), expected);
  // Checks for one known line, so two empty outputs could not pass as equal.
  EXPECT_NE(expected.find("original email|tallison@mitre.org|tallison@mitre.org|"), std::string::npos) << expected;
}

}  // namespace
}  // namespace tovrin
