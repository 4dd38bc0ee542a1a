#include "archive/pstwrite/chunk_files.h"
#include "archive/pstwrite/chunk_loop.h"
#include "archive/pstwrite/chunk_placement.h"
#include "archive/pstwrite/full_copy.h"
#include "archive/pstwrite/item_props.h"
#include "archive/pstwrite/manifest_file.h"
#include "archive/pstwrite/manifest_message.h"
#include "archive/pst_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "enginecore/engine_log.h"
#include "enginecore/engine_folders.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "archive/message_collection.h"
#include "archive/pstwrite/conversion.h"
#include "archive/pstwrite/pst_writer_launcher.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/fake_writers/fake_writers.h"
#include "archive/tests/test_support_archive.h"
#include "platform/fault_guard.h"
#include "platform/process.h"

namespace tovrin {
namespace {

using testing::Exists;
using testing::FakeCall;
using testing::FakeEntry;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::FakeMode;
using testing::FakeRecord;
using testing::FileTimeOf;
using testing::InstallFakeWriter;
using testing::ReadFile;
using testing::ReadLines;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::WriteFile;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }
std::string N(const std::wstring& s) { return platform::WideToUtf8(s); }

// Engine log lines, while a test captures them.
testing::CapturedLog gLog;

// The attachment folder of this process's conversions as the manifest of
// writer run `run` (from 1) names it: runs take the work folder's two slots
// by turns.
std::string AttachmentFolder(int run = 1) {
  return N(GetEngineTempBase()) + "bxwork/att" + std::to_string((run - 1) % 2) + "/";
}

std::string ManifestHead() { return R"({"compatibilityMode":"Outlook2010RTM","root":{"messages":[)"; }

// A message object with nothing but a subject.
std::string BareMessage(const std::string& subject) {
  return R"({"subject":")" + subject +
         R"(","from":{"name":"","email":""},"recipients":[],"read":true,"attachments":[]})";
}

TEST(PstManifestText, JsonEscape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text/with solidus", "plain text/with solidus"},
      {"\"q\" \\", R"(\"q\" \\)"},
      {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
      {std::string("\x01\x1f\x00", 3), R"(\u0001\u001f\u0000)"},
      {"caf\xc3\xa9 \x7f \xff", "caf\xc3\xa9 \x7f \xff"},  // bytes from 0x7F pass unchanged
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(JsonEscape(in), out);
}

TEST(PstManifestText, GuidTextTurnsTheFirstThreeFieldsAround) {
  uint8_t bytes[16];
  for (uint8_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 0x11 + 0x0A);
  EXPECT_EQ(GuidText(bytes), "3d2c1b0a-5f4e-8170-92a3-b4c5d6e7f809");
}

TEST(PstManifestText, RemoveImgTags) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>a<img src=\"x\">b</p>", "<p>ab</p>"},
      {"<IMG a><iMg b><imgextra c>x", "x"},  // any case; a longer tag name counts too
      {"before<img src=never-closed", "before"},
      {"<im", "<im"},
      {"<i>img</i> <image>", "<i>img</i> <image>"},  // "<ima" is no img tag
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RemoveImgTags(in), out) << in;
}

// A manifest written out in pieces as it grows is the text written whole:
// messages of a few bytes, of about a flush, and one far larger than the
// room a flush keeps for the next, some written in place and some handed
// over whole as elements (one after another, and after text of the
// writer's own large and small); the file is checked at the end.
TEST(PstManifestFile, FlushedPiecesMakeTheWholeText) {
  const TempFolder dir;
  const std::string path = dir / "manifest.json";
  ManifestFile file(path);
  ASSERT_TRUE(file.IsOpen());
  ManifestWriter whole;
  auto both = [&](const auto& write) {
    write(file.Out());
    write(whole);
  };
  both([](ManifestWriter& out) {
    out.BeginManifest();
    out.BeginRoot();
    out.BeginMessages();
  });
  const struct {
    size_t body;
    bool element;
  } messages[] = {{10, true},  {kManifestFlushBytes - 100, false}, {3, true}, {kManifestFlushBytes + 7, true},
                  {2 * kKeptFlushBytes, false}, {50, true}, {kManifestFlushBytes / 2, true},
                  {kManifestFlushBytes / 2, false}, {0, true}, {1, false}};
  for (size_t i = 0; i < std::size(messages); ++i) {
    const std::string body(messages[i].body, static_cast<char>('a' + i));
    auto message = [&](ManifestWriter& out) {
      out.BeginMessage("m" + std::to_string(i));
      out.BodyPlain(body);
      out.EndMessage();
    };
    if (messages[i].element) {
      ManifestWriter own;
      message(own);
      std::string element = own.Take();
      whole.AppendElement(element);
      file.AppendElement(std::move(element));
    } else {
      both(message);
    }
    file.FlushIfLarge();
  }
  both([](ManifestWriter& out) {
    out.EndArray();
    out.EndFolder();
    out.EndManifest();
  });
  ASSERT_TRUE(file.Close());
  const std::string text = ReadFile(path);
  EXPECT_TRUE(text == whole.Take()) << text.size() << " bytes written";
}

// Conversions against the in-memory libpff, or the real one for fixtures,
// with a stand-in writer that keeps every manifest under dir/log/runN.
class PstExport : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEngineSourceOpener({});
    std::filesystem::create_directories(dir / "log");
    writer = InstallFakeWriter("writer_ok.sh", dir / "bin/pst_writer");
    WriteFile(seed, "SEED");
    gLog.Clear();
    gLog.Install();
  }
  void TearDown() override {
    SetLogSink(nullptr);
    gLog.Clear();
    SetEngineSourceOpener({});
  }

  bool Convert(const std::string& source, int32_t maxMessages = 0, bool includeImages = false,
               const MessageSkipFilter* filter = nullptr) {
    return ConvertOstToPst(W(source).c_str(), W(output).c_str(), W(writer).c_str(), W(seed).c_str(), maxMessages,
                           includeImages, filter);
  }
  bool ConvertFake(int32_t maxMessages = 0, bool includeImages = false, const MessageSkipFilter* filter = nullptr) {
    fake.Install();
    return Convert(N(fake.path), maxMessages, includeImages, filter);
  }
  std::string Manifest(int run) const { return ReadFile(dir / ("log/run" + std::to_string(run) + "/manifest.json")); }
  int Runs() const {
    int n = 0;
    while (Exists(dir / ("log/run" + std::to_string(n + 1)))) ++n;
    return n;
  }

  // The engine's work folder goes below this test's own folder.
  testing::TmpdirFolder dir{"pstw"};
  ScopedEnv log{"FAKE_WRITER_LOG", dir / "log"};
  ScopedEnv noDump{kDumpManifestEnv, nullptr};
  // These tests pin the e-mail manifest: the duplicates archive's, and every
  // copy's with the full copy turned off. The full copy's members are
  // FullCopy's and CopyFidelity's to test.
  ScopedEnv emailOnly{kFullCopyEnv, "0"};
  std::string writer;
  std::string seed = dir / "seed.pst";
  std::string output = dir / "out.pst";
  FakeLibpff fake;
};

// A tree that touches every member of the manifest. The root holds no mail
// and one folder with mail, so that folder is the mail root.
TEST_F(PstExport, ManifestLayoutFromFakeArchive) {
  FakeItem& top = fake.AddFolder(fake.Root(), "Top of store");
  fake.AddFolder(fake.Root(), "Search root");

  FakeItem& rich = fake.AddMessage(top, "\x01\x05Re: caf\xc3\xa9 \"q\" \\ \t\x01\x1f");
  rich.htmlBody = "<p>Hi<IMG src=\"x.png\">there</p><imgfoo alt=1><br>end<img never closed";
  rich.plainBody = "never read";
  rich.props.texts[0x0C1A] = "Zo\xc3\xab Sender";
  rich.props.texts[0x0C1F] = "zoe@example.com";
  rich.props.texts[0x0E04] = "display text that the table overrides";
  rich.props.filetimes[0x0E06] = FileTimeOf(1577934245);  // 2020-01-02T03:04:05Z
  rich.props.filetimes[0x0039] = FileTimeOf(1);
  rich.props.values32[0x0E07] = 0x2;  // not read
  FakeRecord ann, bob, carl, nobody, dora;
  ann.texts = {{0x3001, "Ann"}, {0x39FE, "ann@example.com"}, {0x3003, "/O=EX/CN=ANN"}};
  ann.values32[0x0C15] = 1;
  bob.texts = {{0x3001, "Bob"}, {0x3003, "bob@example.com"}};
  bob.values32[0x0C15] = 2;
  carl.texts = {{0x3001, "Carl"}, {0x39FE, "carl@example.com"}};
  carl.values32[0x0C15] = 0x80000003;  // submitted flag above the type
  dora.texts = {{0x39FE, "dora@example.com"}};
  rich.recipients = std::vector<FakeRecord>{ann, bob, carl, nobody, dora};
  FakeItem& pdf = fake.AddAttachment(rich, "report.pdf", "PDF-DATA");
  pdf.props.texts[0x370E] = "application/pdf";
  FakeItem& inlineImage = fake.AddAttachment(rich, "img.png", "PNG");
  inlineImage.props.texts[0x3712] = "img1@example";
  fake.AddAttachment(rich, "", "xyz");
  fake.AddAttachment(rich, "empty.txt", "");  // nothing to write

  fake.AddMessage(top, "a contact", 9);
  FakeItem& bare = fake.AddMessage(top, "bare", kSourceTypeEmailSmime);
  bare.props.texts[0x0E04] = " Ann ;; \t ;Bob\t;Cy\n;";
  FakeLibpff::Set(bare, FakeCall::ItemGet32Bit, FakeMode::Fail);

  FakeItem& inbox = fake.AddFolder(top, "Inbox");
  FakeItem& imagesOnly = fake.AddMessage(inbox, "in1");
  imagesOnly.htmlBody = "<img src=a>";
  imagesOnly.plainBody = "Plain text";
  fake.AddFolder(inbox, "No mail here");
  FakeItem& inbox2 = fake.AddFolder(top, "Inbox");
  fake.AddMessage(inbox2, "in2");
  fake.AddMessage(fake.AddFolder(inbox2, ""), "deep");
  fake.AddMessage(fake.AddFolder(top, "Contacts"), "card", 9);
  fake.AddMessage(fake.AddFolder(top, "Junk"), "rejected");

  std::vector<std::pair<std::wstring, int32_t>> asked;
  const MessageSkipFilter filter = [&](const std::wstring& path, int32_t index) {
    asked.emplace_back(path, index);
    return path == L"Junk";
  };
  ASSERT_TRUE(ConvertFake(0, false, &filter)) << GetLastEngineError();
  EXPECT_STREQ(GetLastEngineError(), "");

  const std::string att = AttachmentFolder();
  const std::string expected =
      ManifestHead() +
      R"({"subject":"Re: café \"q\" \\ \t\u0001\u001f","bodyHtml":"<p>Hithere</p><br>end",)"
      R"("from":{"name":"Zoë Sender","email":"zoe@example.com"},"recipients":[)"
      R"({"name":"Ann","email":"ann@example.com","type":"to"},{"name":"Bob","email":"bob@example.com","type":"cc"},)"
      R"({"name":"Carl","email":"carl@example.com","type":"bcc"},{"name":"","email":"dora@example.com","type":"to"}],)"
      R"("date":"2020-01-02T03:04:05Z","read":false,"attachments":[)"
      R"({"path":")" + att + R"(m00000_a001.bin","name":"report.pdf","mime":"application/pdf"},)"
      R"({"path":")" + att + R"(m00000_a003.bin","name":"attachment_003.bin"}]},)"
      R"({"subject":"bare","from":{"name":"","email":""},"recipients":[{"name":"Ann","email":"","type":"to"},)"
      R"({"name":"Bob","email":"","type":"to"},{"name":"Cy\n","email":"","type":"to"}],"read":true,"attachments":[]})"
      R"(],"folders":[)"
      R"({"name":"Inbox","messages":[{"subject":"in1","bodyPlain":"Plain text","from":{"name":"","email":""},)"
      R"("recipients":[],"read":true,"attachments":[]}],"folders":[]},)"
      R"({"name":"Inbox","messages":[)" + BareMessage("in2") + R"(],"folders":[)"
      R"({"name":"Folder","messages":[)" + BareMessage("deep") + R"(],"folders":[]}]},)"
      R"({"name":"Junk","messages":[],"folders":[]}]}})";
  ASSERT_EQ(Runs(), 1);
  EXPECT_EQ(Manifest(1), expected);
  EXPECT_EQ(ReadFile(dir / "log/run1/att/m00000_a001.bin"), "PDF-DATA");
  EXPECT_EQ(ReadFile(dir / "log/run1/att/m00000_a003.bin"), "xyz");
  EXPECT_FALSE(Exists(dir / "log/run1/att/m00000_a002.bin"));
  EXPECT_EQ(ReadFile(output), "SEED" + expected);

  // Same-name siblings are told apart in the identity only; paths start below
  // the mail root; the contact is never asked about.
  const std::vector<std::pair<std::wstring, int32_t>> identities = {
      {L"", 0}, {L"", 2}, {L"Inbox", 0}, {L"Inbox #2", 0}, {L"Inbox #2\\Folder", 0}, {L"Junk", 0}};
  EXPECT_EQ(asked, identities);

  // The work folder is gone; every handle and error was released.
  EXPECT_TRUE(tovrin::testing::NoWorkFolderLeft());
  EXPECT_EQ(fake.LiveItems(), 0u);
}

TEST_F(PstExport, WithImagesTheInlineAttachmentAndImgTagsStay) {
  FakeItem& message = fake.AddMessage(fake.Root(), "pics");
  message.htmlBody = "<p><img src=\"cid:img1\"></p>";
  FakeItem& image = fake.AddAttachment(message, "img.png", "PNG");
  image.props.texts[0x3712] = "img1";
  image.props.texts[0x370E] = "image/png";
  ASSERT_TRUE(ConvertFake(0, true)) << GetLastEngineError();
  EXPECT_NE(Manifest(1).find(R"("bodyHtml":"<p><img src=\"cid:img1\"></p>")"), std::string::npos);
  EXPECT_NE(Manifest(1).find(R"(m00000_a001.bin","name":"img.png","cid":"img1","mime":"image/png"})"),
            std::string::npos);
  EXPECT_EQ(ReadFile(dir / "log/run1/att/m00000_a001.bin"), "PNG");
}

// The engine's temporary folder may be named in any script, with spaces,
// an emoji and a byte that is not UTF-8: the work folder, the files made in
// it and the names the manifest gives them are those bytes throughout.
TEST_F(PstExport, AWorkFolderNamedInAnyScriptIsKeptByteForByte) {
  const std::string named = dir / "t\xC3\xA9mp \xE2\x9C\x93 \xF0\x9F\x98\x80 \xFF";
  std::filesystem::create_directories(named);
  const ScopedEnv there{"TMPDIR", named};
  FakeItem& message = fake.AddMessage(fake.Root(), "pics");
  fake.AddAttachment(message, "a.bin", "DATA");
  ASSERT_TRUE(ConvertFake()) << GetLastEngineError();
  const std::string att = platform::NarrowPath(GetEngineTempBase()) + "bxwork/att0/";
  ASSERT_EQ(att.compare(0, named.size(), named), 0) << att;
  // The manifest names the folder by the same bytes the writer found the
  // file under.
  EXPECT_NE(Manifest(1).find(R"({"path":")" + att + R"(m00000_a001.bin","name":"a.bin"})"), std::string::npos)
      << Manifest(1);
  EXPECT_EQ(ReadFile(dir / "log/run1/att/m00000_a001.bin"), "DATA");
  EXPECT_FALSE(Exists(att));
}

// The HTML body reaches the manifest as UTF-8, converted from the message's
// internet code page, else its message code page, else the file's; an
// attachment without a long file name goes by its short or display name.
TEST_F(PstExport, HtmlBodiesBecomeUtf8AndAttachmentsKeepTheirOtherNames) {
  const std::string cyrillicIn1251 = "<p>\xCF\xF0\xE8</p>";
  FakeItem& internet = fake.AddMessage(fake.Root(), "internet code page first");
  internet.htmlBody = cyrillicIn1251;
  internet.props.values32[0x3FDE] = 1251;
  internet.props.values32[0x3FFD] = 1252;
  FakeItem& message = fake.AddMessage(fake.Root(), "message code page");
  message.htmlBody = cyrillicIn1251;
  message.props.values32[0x3FFD] = 1252;
  fake.AddMessage(fake.Root(), "file code page").htmlBody = "<p>\xE9</p>";
  FakeItem& utf8 = fake.AddMessage(fake.Root(), "already UTF-8");
  utf8.htmlBody = "<p>\xC3\xA9</p>";
  utf8.props.values32[0x3FDE] = 65001;
  fake.AddAttachment(utf8, "", "short").props.texts[0x3704] = "REPORT~1.PDF";
  fake.AddAttachment(utf8, "", "display").props.texts[0x3001] = "Picture";

  fake.asciiCodepage = 1253;  // Greek
  fake.Install();
  ASSERT_TRUE(Convert(N(fake.path))) << GetLastEngineError();
  const std::string manifest = Manifest(1);
  for (const char* member : {
           "{\"subject\":\"internet code page first\",\"bodyHtml\":\"<p>\xD0\x9F\xD1\x80\xD0\xB8</p>\"",
           "{\"subject\":\"message code page\",\"bodyHtml\":\"<p>\xC3\x8F\xC3\xB0\xC3\xA8</p>\"",
           "{\"subject\":\"file code page\",\"bodyHtml\":\"<p>\xCE\xB9</p>\"",
           "{\"subject\":\"already UTF-8\",\"bodyHtml\":\"<p>\xC3\xA9</p>\"",
           R"(m00003_a001.bin","name":"REPORT~1.PDF"})",
           R"(m00003_a002.bin","name":"Picture"})",
       }) {
    EXPECT_NE(manifest.find(member), std::string::npos) << member;
  }
}

// An attached message is written as a message of its attachment, by the
// same rules as a folder's message (subject marker, img tags and content-id
// attachments without images), its attachments in files named after their
// positions all the way down. One libpff faults on, or cannot open, is left
// out and its message kept; nesting ends at 32 levels.
TEST_F(PstExport, AttachedMessagesAreWrittenAsMessagesOfTheirAttachments) {
  platform::InstallFaultGuardHandler();
  FakeItem& outer = fake.AddMessage(fake.Root(), "outer");
  fake.AddAttachment(outer, "a.txt", "A");

  FakeItem& forwarded = fake.AddAttachment(outer, "", "");
  forwarded.attachmentType = 'i';
  forwarded.props.texts[0x3001] = "Forwarded";  // a display name only, as Outlook stores it
  FakeItem& inner = fake.NewItem(kSourceTypeEmail);
  forwarded.attachedItem = &inner;
  inner.props.texts[0x0037] = "\x01\x05inner";
  inner.props.texts[0x0C1A] = "Ina";
  inner.props.texts[0x0C1F] = "ina@example.com";
  inner.props.values32[0x0E07] = 0;
  inner.htmlBody = "<p>x<img src=\"cid:i1\"></p>";
  fake.AddAttachment(inner, "in.bin", "IN");
  fake.AddAttachment(inner, "i1.png", "PNG").props.texts[0x3712] = "i1";
  FakeItem& byMethod = fake.AddAttachment(inner, "", "");  // known by its attach method alone
  byMethod.props.values32[0x3705] = 5;
  FakeItem& deepest = fake.NewItem(kSourceTypeEmail);
  byMethod.attachedItem = &deepest;
  deepest.props.texts[0x0037] = "deepest";
  fake.AddAttachment(deepest, "d.bin", "D");

  FakeItem& faulting = fake.AddAttachment(outer, "broken.msg", "");
  faulting.attachmentType = 'i';
  faulting.attachedItem = &fake.NewItem(kSourceTypeEmail);
  faulting.attachedItem->plainBody = "unreadable";
  FakeLibpff::Set(*faulting.attachedItem, FakeCall::MessageGetPlainBody, FakeMode::Fault);
  // libpff gives no message for it: its raw storage is no file either.
  fake.AddAttachment(outer, "", "raw storage").attachmentType = 'i';

  // A chain of 33 attached messages.
  FakeItem* level = &fake.AddMessage(fake.Root(), "chain");
  for (int i = 1; i <= 33; ++i) {
    FakeItem& link = fake.AddAttachment(*level, "", "raw storage");
    link.attachmentType = 'i';
    link.attachedItem = &fake.NewItem(kSourceTypeEmail);
    link.attachedItem->props.texts[0x0037] = "level " + std::to_string(i);
    level = link.attachedItem;
  }

  ASSERT_TRUE(ConvertFake()) << GetLastEngineError();
  const std::string att = AttachmentFolder();
  const std::string expected =
      ManifestHead() +
      R"({"subject":"outer","from":{"name":"","email":""},"recipients":[],"read":true,"attachments":[)"
      R"({"path":")" + att + R"(m00000_a001.bin","name":"a.txt"},)"
      R"({"name":"Forwarded","message":{"subject":"inner","bodyHtml":"<p>x</p>",)"
      R"("from":{"name":"Ina","email":"ina@example.com"},"recipients":[],"read":false,"attachments":[)"
      R"({"path":")" + att + R"(m00000_a002_a001.bin","name":"in.bin"},)"
      R"({"name":"deepest","message":{"subject":"deepest","from":{"name":"","email":""},"recipients":[],)"
      R"("read":true,"attachments":[{"path":")" + att + R"(m00000_a002_a003_a001.bin","name":"d.bin"}]}}]}}]},)";
  const std::string manifest = Manifest(1);
  EXPECT_EQ(manifest.substr(0, expected.size()), expected);
  EXPECT_EQ(ReadFile(dir / "log/run1/att/m00000_a002_a001.bin"), "IN");
  EXPECT_EQ(ReadFile(dir / "log/run1/att/m00000_a002_a003_a001.bin"), "D");
  EXPECT_FALSE(Exists(dir / "log/run1/att/m00000_a002_a002.bin"));

  const size_t chain = manifest.find(R"({"subject":"chain")");
  ASSERT_NE(chain, std::string::npos);
  EXPECT_NE(manifest.find(R"({"name":"level 32","message":{"subject":"level 32",)", chain), std::string::npos);
  EXPECT_EQ(manifest.find("level 33"), std::string::npos);
  EXPECT_EQ(manifest.find("m00001_"), std::string::npos);
  EXPECT_NE(manifest.find(R"("subject":"level 32","from":{"name":"","email":""},"recipients":[],"read":true,)"
                          R"("attachments":[]})"),
            std::string::npos);

  // The attached message libpff faulted on, and its attachment, are never
  // touched again; everything else was freed.
  EXPECT_EQ(fake.LiveItems(), 2u);
}

TEST_F(PstExport, LargeAttachmentIsCopiedInBlocks) {
  // One handed to the file thread whole, one too large for that and streamed.
  for (const size_t size : {size_t{1024 * 1024 + 7}, kHandedOverFileBytes + 7}) {
    SCOPED_TRACE(size);
    std::filesystem::remove_all(dir / "log");
    std::filesystem::create_directories(dir / "log");
    FakeLibpff local;
    std::string data(size, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
    local.AddAttachment(local.AddMessage(local.Root(), "big"), "big.bin", data);
    local.Install();
    ASSERT_TRUE(Convert(N(local.path))) << GetLastEngineError();
    EXPECT_EQ(ReadFile(dir / "log/run1/att/m00000_a001.bin"), data);
    // Never the whole attachment in one read: a bounded buffer is reused.
    EXPECT_GT(local.Calls(FakeCall::AttachmentReadBuffer), 1);
    EXPECT_EQ(local.LiveItems(), 0u);
  }
}

// A file of a chunk that cannot be made (here a folder took its name, made
// by the filter while the chunk's files are written) leaves the manifest
// exactly as writing every file in turn does: a plain copy leaves the
// attachment out, a full copy keeps it bare, and a property whose file
// cannot be made is left out. The filter is asked once per message per
// pass as always, its answers kept: this one leaves out the fifth message
// it is asked about, and only that one.
TEST_F(PstExport, AFileThatCannotBeMadeLeavesTheManifestOfFilesMadeInTurn) {
  struct Case {
    const char* name;
    bool fullCopy;
    std::string blocked;  // the file name taken by a folder
    std::string cut;      // what that takes out of the manifest
  };
  const std::string att = AttachmentFolder();
  const std::string bigTag = std::to_string(0x10090102u);
  const Case cases[] = {
      {"plain copy, attachment", false, "m00003_a001.bin", R"({"path":")" + att + R"(m00003_a001.bin","name":"a.bin"})"},
      {"full copy, attachment", true, "m00003_a001.bin", R"("path":")" + att + R"(m00003_a001.bin",)"},
      {"full copy, property", true, "m00003_p001.bin",
       R"({"tag":)" + bigTag + R"(,"file":")" + att + R"(m00003_p001.bin"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv fullCopy(kFullCopyEnv, c.fullCopy ? "1" : "0");
    FakeLibpff local;
    std::vector<FakeItem*> messages;
    for (int i = 0; i < 2003; ++i) messages.push_back(&local.AddMessage(local.Root(), "m" + std::to_string(i)));
    for (int i : {1, 3, 5, 2001}) local.AddAttachment(*messages[i], "a.bin", "data of m" + std::to_string(i));
    local.Install();
    FakeEntry big;
    big.entryType = 0x1009;
    big.valueType = 0x0102;
    big.data = std::string(kInlinePropBytes + 1, 'r');
    for (int i : {1, 3, 5}) messages[i]->props.entries = {big};

    // Returns the manifests of both runs and the filter's calls.
    auto run = [&](bool block) {
      std::filesystem::remove_all(dir / "log");
      std::filesystem::create_directories(dir / "log");
      int calls = 0;
      const MessageSkipFilter filter = [&](const std::wstring&, int32_t) {
        ++calls;
        if (block && calls == 3) {
          std::filesystem::create_directories(N(GetEngineTempBase()) + "bxwork/att.next/" + c.blocked);
        }
        return calls == 5;
      };
      EXPECT_TRUE(Convert(N(local.path), 0, false, &filter)) << GetLastEngineError();
      EXPECT_EQ(Runs(), 2);
      return std::make_tuple(Manifest(1), Manifest(2), calls);
    };
    const auto [clean1, clean2, cleanCalls] = run(false);
    const auto [blocked1, blocked2, blockedCalls] = run(true);

    EXPECT_EQ(blockedCalls, 2 * 2003);
    EXPECT_EQ(cleanCalls, blockedCalls);
    std::string expected = clean1;
    const size_t at = expected.find(c.cut);
    ASSERT_NE(at, std::string::npos);
    if (at > 0 && expected[at - 1] == ',') {
      expected.erase(at - 1, c.cut.size() + 1);
    } else if (expected.compare(at + c.cut.size(), 1, ",") == 0) {
      expected.erase(at, c.cut.size() + 1);
    } else {
      expected.erase(at, c.cut.size());
    }
    EXPECT_EQ(blocked1, expected);
    EXPECT_EQ(blocked2, clean2);
    // The other files are there, whole; the folder stays where it was put.
    EXPECT_TRUE(std::filesystem::is_directory(dir / ("log/run1/att/" + c.blocked)));
    for (const char* name : {"m00001_a001.bin", "m00003_a001.bin", "m00004_a001.bin"}) {
      if (name == c.blocked) continue;
      const std::string content = "data of m" + std::to_string(name[5] == '4' ? 5 : name[5] - '0');
      EXPECT_EQ(ReadFile(dir / (std::string("log/run1/att/") + name)), content) << name;
    }
    EXPECT_TRUE(tovrin::testing::NoWorkFolderLeft());
    EXPECT_EQ(local.LiveItems(), 0u);
  }
}

TEST_F(PstExport, TwoThousandAndOneMessagesGoInTwoChunks) {
  for (int i = 0; i < 2001; ++i) fake.AddMessage(fake.Root(), "m" + std::to_string(i));
  fake.AddMessage(fake.AddFolder(fake.Root(), "Sub"), "kept out");
  const MessageSkipFilter filter = [](const std::wstring& path, int32_t) { return path == L"Sub"; };
  ScopedEnv dump(kDumpManifestEnv, dir / "dumped.json");
  ASSERT_TRUE(ConvertFake(0, false, &filter)) << GetLastEngineError();

  ASSERT_EQ(Runs(), 2);
  const std::string work = N(GetEngineTempBase()) + "bxwork/";
  EXPECT_EQ(ReadLines(dir / "log/run1/args"),
            (std::vector<std::string>{"--manifest", work + "manifest0.json", "--seed", seed, "--out", output}));
  EXPECT_EQ(ReadLines(dir / "log/run2/args"), (std::vector<std::string>{"--manifest", work + "manifest1.json",
                                                                        "--seed", output, "--out",
                                                                        work + "chunk_out1.pst"}));
  const std::string first = Manifest(1);
  const std::string second = Manifest(2);
  const std::string folders = R"(],"folders":[{"name":"Sub","messages":[],"folders":[]}]}})";
  EXPECT_EQ(second, ManifestHead() + BareMessage("m2000") + folders);
  EXPECT_EQ(first.rfind(BareMessage("m1999") + folders), first.size() - (BareMessage("m1999") + folders).size());
  EXPECT_EQ(first.find("m2000"), std::string::npos);
  // Each chunk's output was the next one's seed, and the last replaced the output.
  EXPECT_EQ(ReadFile(output), "SEED" + first + second);
  EXPECT_EQ(ReadFile(dir / "dumped.json"), first);
  // Logged for the first chunk only, with every kept message counted.
  EXPECT_EQ(gLog.LinesWith("ost_manifest"), (std::vector<std::string>{"ost_manifest | images=0 msgs=2001 chunk=2000"}));
}

// The next chunk's files are made while the writer runs the chunk before:
// every run must see exactly its own chunk's manifest and attachment files,
// unchanged for as long as it runs, under the names the manifest gives.
TEST_F(PstExport, EachWriterRunSeesOnlyItsOwnChunksFiles) {
  std::vector<FakeItem*> messages;
  for (int i = 0; i < 4001; ++i) messages.push_back(&fake.AddMessage(fake.Root(), "m" + std::to_string(i)));
  for (int i : {0, 1999, 2000, 2001, 2001, 4000}) {
    fake.AddAttachment(*messages[i], "a.bin", "data of m" + std::to_string(i));
  }
  ScopedEnv hold("FAKE_WRITER_HOLD", "0.2");
  ASSERT_TRUE(ConvertFake()) << GetLastEngineError();
  ASSERT_EQ(Runs(), 3);

  const std::vector<std::vector<std::string>> files = {
      {"m00000_a001.bin", "m01999_a001.bin"},
      {"m02000_a001.bin", "m02001_a001.bin", "m02001_a002.bin"},
      {"m04000_a001.bin"}};
  std::string written = "SEED";
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    const std::string seen = dir / ("log/run" + std::to_string(run) + "/att");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(seen)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, files[run - 1]);
    const std::string manifest = Manifest(run);
    for (const std::string& name : names) {
      const int number = std::stoi(name.substr(1, 5));
      EXPECT_EQ(ReadFile(seen + "/" + name), "data of m" + std::to_string(number));
      EXPECT_NE(manifest.find(R"({"path":")" + AttachmentFolder(run) + name + R"(","name":"a.bin"})"),
                std::string::npos)
          << name;
    }
    // The chunk's messages, from its first number on.
    const int first = 2000 * (run - 1);
    size_t count = 0;
    for (size_t at = manifest.find(R"({"subject":")"); at != std::string::npos;
         at = manifest.find(R"({"subject":")", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(std::min(4001 - first, 2000)));
    EXPECT_EQ(manifest.find(R"({"subject":"m)" + std::to_string(first) + R"(")"), ManifestHead().size());
    written += manifest;
  }
  EXPECT_EQ(Manifest(3), ManifestHead() +
                             R"({"subject":"m4000","from":{"name":"","email":""},"recipients":[],"read":true,)"
                             R"("attachments":[{"path":")" +
                             AttachmentFolder(3) + R"(m04000_a001.bin","name":"a.bin"}]}],"folders":[]}})");
  EXPECT_EQ(ReadFile(output), written);
  EXPECT_TRUE(tovrin::testing::NoWorkFolderLeft());
}

// A writer that fails on the second chunk while the third is being made ends
// the conversion with its text: the third chunk's writer, started ahead,
// is given up before it touches anything, the output keeps the first chunk,
// and no work file is left.
TEST_F(PstExport, WriterFailingWhileTheNextChunkIsMadeEndsTheConversion) {
  for (int i = 0; i < 4001; ++i) fake.AddMessage(fake.Root(), "m" + std::to_string(i));
  ScopedEnv hold("FAKE_WRITER_HOLD", "0.2");
  ScopedEnv fail("FAKE_WRITER_FAIL_RUN", "2");
  EXPECT_FALSE(ConvertFake());
  EXPECT_EQ(GetLastEngineError(), std::string("pst_writer exited with code 3: failed at run 2"));
  EXPECT_EQ(Runs(), 2);
  EXPECT_EQ(ReadLines(dir / "log/given_up"),
            (std::vector<std::string>{N(GetEngineTempBase()) + "bxwork/manifest0.json"}));
  EXPECT_EQ(ReadFile(output), "SEED" + Manifest(1));
  EXPECT_TRUE(tovrin::testing::NoWorkFolderLeft());
  EXPECT_EQ(fake.LiveItems(), 0u);
}

TEST_F(PstExport, LimitsAndFiltersDecideWhatIsWritten) {
  for (int i = 0; i < 3; ++i) fake.AddMessage(fake.Root(), "m" + std::to_string(i));
  fake.AddMessage(fake.AddFolder(fake.Root(), "Sub"), "s0");
  struct Case {
    int32_t maxMessages;
    std::vector<std::string> subjects;
  };
  const std::vector<Case> cases = {
      {1, {"m0"}}, {4, {"m0", "m1", "m2", "s0"}}, {0, {"m0", "m1", "m2", "s0"}}, {-5, {"m0", "m1", "m2", "s0"}}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir / "log");
    std::filesystem::create_directories(dir / "log");
    ASSERT_TRUE(ConvertFake(c.maxMessages)) << GetLastEngineError();
    ASSERT_EQ(Runs(), 1) << c.maxMessages;
    for (int i = 0; i < 4; ++i) {
      const std::string subject = i < 3 ? "m" + std::to_string(i) : "s0";
      const bool wanted = std::find(c.subjects.begin(), c.subjects.end(), subject) != c.subjects.end();
      EXPECT_EQ(Manifest(1).find("\"" + subject + "\"") != std::string::npos, wanted) << c.maxMessages << subject;
    }
  }
}

// A later chunk that cannot replace the output ends the conversion; the
// output keeps what the earlier chunks wrote.
TEST_F(PstExport, LaterChunkThatCannotReplaceTheOutputFails) {
  for (int i = 0; i < 2001; ++i) fake.AddMessage(fake.Root(), "m" + std::to_string(i));
  writer = InstallFakeWriter("writer_blocks_output.sh", dir / "bin/pst_writer");
  EXPECT_FALSE(ConvertFake());
  EXPECT_EQ(GetLastEngineError(), std::string(kConvertCannotFinalize));
  EXPECT_TRUE(tovrin::testing::NoWorkFolderLeft());
}

// The next chunk's files that cannot be moved to the names its manifest
// gives them (a folder with a file in it took the manifest's name while the
// chunk was made) never reach a writer; the output keeps the first chunk.
TEST_F(PstExport, NextChunkThatCannotBeMovedIntoPlaceFails) {
  for (int i = 0; i < 2001; ++i) fake.AddMessage(fake.Root(), "m" + std::to_string(i));
  int calls = 0;
  const MessageSkipFilter filter = [&](const std::wstring&, int32_t) {
    if (++calls == 2001 + 2001) WriteFile(N(GetEngineTempBase()) + "bxwork/manifest1.json/x", "in the way");
    return false;
  };
  EXPECT_FALSE(ConvertFake(0, false, &filter));
  EXPECT_EQ(GetLastEngineError(), std::string(kConvertCannotWriteManifest));
  EXPECT_EQ(Runs(), 1);
  EXPECT_FALSE(Exists(dir / "log/given_up"));
  const std::string written = ReadFile(output);
  EXPECT_EQ(written.rfind("SEED" + ManifestHead() + BareMessage("m0"), 0), 0u);
  EXPECT_NE(written.find(BareMessage("m1999")), std::string::npos);
  EXPECT_EQ(written.find("m2000"), std::string::npos);
  EXPECT_TRUE(tovrin::testing::NoWorkFolderLeft());
}

// A filter that turns to rejecting everything part-way through the second
// pass (as a stopped run's filter does) ends the conversion after that chunk.
TEST_F(PstExport, FilterThatStopsEndsTheConversionEarly) {
  for (int i = 0; i < 5000; ++i) fake.AddMessage(fake.Root(), "m" + std::to_string(i));
  int calls = 0;
  const MessageSkipFilter filter = [&](const std::wstring&, int32_t) { return ++calls >= 5000 + 2500; };
  ASSERT_TRUE(ConvertFake(0, false, &filter)) << GetLastEngineError();
  ASSERT_EQ(Runs(), 2);
  const std::string second = Manifest(2);
  EXPECT_EQ(second.find(R"({"subject":"m2000")"), ManifestHead().size());
  EXPECT_NE(second.find(R"("subject":"m2498")"), std::string::npos);
  EXPECT_EQ(second.find(R"("subject":"m2499")"), std::string::npos);
  // Written are exactly the messages the two runs wrote, though the filter
  // let every one through in the first pass.
  const WrittenMessages& written = GetLastWritten();
  EXPECT_EQ(written.Size(), 2499u);
  EXPECT_TRUE(written.Contains(L"", 0));
  EXPECT_TRUE(written.Contains(L"", 2498));
  EXPECT_FALSE(written.Contains(L"", 2499));
  EXPECT_FALSE(written.Contains(L"", 4999));
}

// Only a chunk the writer committed counts as written: a failed run takes
// its chunk's messages with it, while the folders' identities stay apart.
TEST_F(PstExport, WrittenAreTheMessagesOfTheChunksTheWriterCommitted) {
  FakeItem& inbox = fake.AddFolder(fake.Root(), "Inbox");
  FakeItem& sub = fake.AddFolder(inbox, "Sub");
  FakeItem& second = fake.AddFolder(fake.Root(), "Inbox");
  for (int i = 0; i < 1500; ++i) fake.AddMessage(inbox, "i" + std::to_string(i));
  for (int i = 0; i < 1500; ++i) fake.AddMessage(sub, "s" + std::to_string(i));
  for (int i = 0; i < 1500; ++i) fake.AddMessage(second, "t" + std::to_string(i));
  ScopedEnv fail("FAKE_WRITER_FAIL_RUN", "2");
  EXPECT_FALSE(ConvertFake());
  const WrittenMessages& written = GetLastWritten();
  EXPECT_EQ(written.Size(), 2000u);
  EXPECT_TRUE(written.Contains(L"Inbox", 1499));
  EXPECT_TRUE(written.Contains(L"Inbox\\Sub", 499));
  EXPECT_FALSE(written.Contains(L"Inbox\\Sub", 500));
  EXPECT_FALSE(written.Contains(L"Inbox #2", 0));
  EXPECT_FALSE(written.Contains(L"Inbox", 1500));
}

// The writer names a message it left out by its manifest member; that
// member's folder object and element are what it names.
TEST(ChunkPlacementTest, TheWritersLeftOutLineNamesAMessageElement) {
  struct Case {
    const char* line;
    bool found;
    const char* folder;
    size_t element;
  } cases[] = {
      {"manifest: member 'root.messages[7]': bad", true, "root", 7},
      {"manifest: member 'root.folders[2].folders[0].messages[15].date' at byte 9: late", true,
       "root.folders[2].folders[0]", 15},
      {"manifest: member 'outside[1].messages[0].attachments[2].message.subject' at byte 3: x", true, "outside[1]",
       0},
      {"manifest: member 'root.folders[0].associated[3]' at byte 3: x", false, "", 0},
      {"manifest: member 'root.messages[x]': bad", false, "", 0},
      {"pst_writer: something else", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string folder;
    size_t element = 99;
    EXPECT_EQ(MessageElementOf(c.line, folder, element), c.found) << c.line;
    if (!c.found) continue;
    EXPECT_EQ(folder, c.folder) << c.line;
    EXPECT_EQ(element, c.element) << c.line;
  }
  ChunkPlacement placed;
  placed.BeginFolder("root", L"");
  placed.BeginFolder("root.folders[0]", L"A");
  for (int32_t i : {3, 5, 8}) placed.Add(i);
  placed.BeginFolder("root.folders[1]", L"B");
  placed.Add(0);
  WrittenMessages written;
  placed.CommitTo(written, {"manifest: member 'root.folders[0].messages[1].subject' at byte 1: bad"});
  EXPECT_EQ(written.Size(), 3u);
  EXPECT_TRUE(written.Contains(L"A", 3));
  EXPECT_FALSE(written.Contains(L"A", 5));
  EXPECT_TRUE(written.Contains(L"A", 8));
  EXPECT_TRUE(written.Contains(L"B", 0));
}

TEST_F(PstExport, FailuresLeaveTheirText) {
  fake.AddMessage(fake.Root(), "one");
  WriteFile(output, "existing output");
  const MessageSkipFilter rejectAll = [](const std::wstring&, int32_t) { return true; };
  const std::string quarantine = ". If the file was there before, check the antivirus quarantine.";
  struct Case {
    std::string name;
    std::function<bool()> run;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"null source", [&] { return ConvertOstToPst(nullptr, L"o", nullptr, nullptr, 0, false, nullptr); },
       kConvertNullPath},
      {"empty output", [&] { return ConvertOstToPst(L"s", L"", nullptr, nullptr, 0, false, nullptr); },
       kConvertNullPath},
      {"bad signature",
       [&] {
         fake.signature = 0;
         return ConvertFake();
       },
       kConvertBadSignature},
      {"initialize",
       [&] {
         fake.Set(FakeCall::FileInitialize, FakeMode::Fail);
         return ConvertFake();
       },
       kConvertInitializeFailed},
      {"open with the source's text",
       [&] {
         fake.Set(FakeCall::FileOpen, FakeMode::Fail);
         return ConvertFake();
       },
       "fake failure"},
      {"open without the source's text",
       [&] {
         fake.Set(FakeCall::FileOpen, FakeMode::Nothing);
         return ConvertFake();
       },
       kConvertCannotOpen},
      {"no root folder",
       [&] {
         fake.Set(FakeCall::FileGetRootFolder, FakeMode::Nothing);
         return ConvertFake();
       },
       kConvertNoRootFolder},
      {"writer missing",
       [&] {
         fake.Install();
         return ConvertOstToPst(fake.path.c_str(), W(output).c_str(), W(dir / "nope").c_str(), W(seed).c_str(),
                                0, false, nullptr);
       },
       "pst_writer not found: " + dir / "nope" + quarantine},
      {"seed missing",
       [&] {
         fake.Install();
         return ConvertOstToPst(fake.path.c_str(), W(output).c_str(), W(writer).c_str(), W(dir / "x.pst").c_str(),
                                0, false, nullptr);
       },
       "Seed PST not found: " + dir / "x.pst" + "."},
      {"manifest cannot be created",
       [&] {
         WriteFile(N(GetEngineTempBase()) + "bxwork", "a file where the work folder goes");
         const bool ok = ConvertFake();
         std::filesystem::remove(N(GetEngineTempBase()) + "bxwork");
         return ok;
       },
       kConvertCannotCreateManifest},
      {"everything rejected", [&] { return ConvertFake(0, false, &rejectAll); }, kConvertNothingToWrite},
  };
  for (const Case& c : cases) {
    fake.Set(FakeCall::FileInitialize, FakeMode::Normal);
    fake.Set(FakeCall::FileOpen, FakeMode::Normal);
    fake.Set(FakeCall::FileGetRootFolder, FakeMode::Normal);
    fake.signature = true;
    EXPECT_FALSE(c.run()) << c.name;
    EXPECT_EQ(GetLastEngineError(), c.error) << c.name;
    EXPECT_EQ(ReadFile(output), "existing output") << c.name;  // failed before any writer run
    EXPECT_EQ(fake.LiveItems(), 0u) << c.name;
  }
  EXPECT_EQ(Runs(), 0);
  EXPECT_EQ(gLog.LinesWith("pst_writer_missing"),
            (std::vector<std::string>(2, "pst_writer_missing | " + N(DescribePstWriterSearch()))));

  // A failing writer's text is passed on as it is.
  writer = InstallFakeWriter("writer_exit_code.sh", dir / "bin/pst_writer");
  EXPECT_FALSE(ConvertFake());
  EXPECT_EQ(GetLastEngineError(), "pst_writer exited with code 3: bad seed: " + seed);
  // The conversion runs on a thread of its own: its error reaches the
  // caller's thread and is logged once.
  EXPECT_EQ(gLog.LinesWith("error | pst_writer exited with code 3").size(), 1u);
}

// Real archives through the real libpff. The attachments must come back
// byte for byte as pffexport extracts them.
TEST_F(PstExport, RealArchiveWithAttachmentAndInlineImage) {
  const std::string source = kFixtures + "/ruby-msg__attachAndInline.pst";
  TempFolder exported;
  const platform::ProcessResult pff =
      platform::RunProcess({"pffexport", "-q", "-m", "all", "-t", exported / "x", source});
  ASSERT_TRUE(pff.started) << pff.startError;
  const std::string pffMessage = exported / "x.export/Outlook データ ファイルのトップ/Message00001/Attachments/";

  const std::string att = AttachmentFolder();
  const std::string head =
      ManifestHead() +
      R"({"subject":"Attach and inline","bodyPlain":"\r\n \r\n","from":{"name":"","email":""},)"
      R"("recipients":[{"name":"xmailuser@xmailserver.test","email":"xmailuser@xmailserver.test","type":"to"}],)"
      R"("date":"2021-07-27T22:19:50Z","read":true,"attachments":[{"path":")" + att + R"(m00000_a001.bin","name":"attach.png"})";
  const std::string inlineImage =
      R"(,{"path":")" + att + R"(m00000_a002.bin","name":"image001.png","cid":"image001.png@01D78380.EF6DC500","mime":"image/png"})";
  const std::string tail = R"(]}],"folders":[]}})";

  for (const bool includeImages : {false, true}) {
    std::filesystem::remove_all(dir / "log");
    std::filesystem::create_directories(dir / "log");
    ASSERT_TRUE(Convert(source, 0, includeImages)) << GetLastEngineError();
    EXPECT_EQ(Manifest(1), head + (includeImages ? inlineImage : "") + tail);
    EXPECT_EQ(ReadFile(dir / "log/run1/att/m00000_a001.bin"), ReadFile(pffMessage + "1_attach.png"));
    EXPECT_EQ(Exists(dir / "log/run1/att/m00000_a002.bin"), includeImages);
    if (includeImages) {
      EXPECT_EQ(ReadFile(dir / "log/run1/att/m00000_a002.bin"), ReadFile(pffMessage + "2_image001.png"));
    }
  }
}

// Recipients come from the recipient table: To and Cc (and the SMTP address,
// where the display text has names only). The filter is asked about exactly
// the identities the collection pass gives.
TEST_F(PstExport, RealOstKeepsCcRecipientsAndTheCollectionIdentities) {
  const std::string source = kFixtures + "/aspose__SampleOstFile.ost";
  std::vector<std::pair<std::wstring, int32_t>> asked;
  const MessageSkipFilter filter = [&](const std::wstring& path, int32_t index) {
    asked.emplace_back(path, index);
    return path != L"IPM_SUBTREE\\Sent Items";
  };
  ASSERT_TRUE(Convert(source, 0, false, &filter)) << GetLastEngineError();

  std::vector<CollectedMessage> collected;
  ASSERT_TRUE(CollectPstMessages(W(source).c_str(), &collected)) << GetLastEngineError();
  std::vector<std::pair<std::wstring, int32_t>> identities;
  for (const CollectedMessage& m : collected) identities.emplace_back(m.folderPath, m.indexInFolder);
  EXPECT_EQ(asked, identities);

  const std::string manifest = Manifest(1);
  const std::string sent = R"({"name":"Sent Items","messages":[{"subject":"first email","bodyHtml":")";
  const size_t at = manifest.find(sent);
  ASSERT_NE(at, std::string::npos);
  const std::string rest =
      R"(","from":{"name":"Saqib Razzaq","email":"/O=HOME ORGANIZATION/OU=EXCHANGE ADMINISTRATIVE GROUP )"
      R"((FYDIBOHF23SPDLT)/CN=RECIPIENTS/CN=SAQIB RAZZAQ2EE05199"},"recipients":[)"
      R"({"name":"Saqib Razzaq","email":"saqib.razzaq@ex2010.local","type":"to"},)"
      R"({"name":"Administrator","email":"Administrator@ex2010.local","type":"cc"}],)"
      R"("date":"2011-03-19T11:19:03Z","read":true,"attachments":[]},)";
  EXPECT_NE(manifest.find(rest, at + sent.size()), std::string::npos);
  // Only the six messages of Sent Items were written; every other folder with
  // mail is there with an empty list.
  size_t subjects = 0;
  for (size_t p = manifest.find("\"subject\""); p != std::string::npos; p = manifest.find("\"subject\"", p + 1)) {
    ++subjects;
  }
  EXPECT_EQ(subjects, 6u);
  EXPECT_NE(manifest.find(R"({"name":"Inbox","messages":[],"folders":[{"name":"sub1","messages":[],"folders":[]},)"),
            std::string::npos);
}

TEST_F(PstExport, RealArchiveWithTwoHundredRecipients) {
  ASSERT_TRUE(Convert(kFixtures + "/ruby-msg__200_recipients.pst")) << GetLastEngineError();
  std::string rows;
  for (int i = 1; i <= 200; ++i) {
    const std::string address = "xmailuser" + std::to_string(i) + "@xmailserver.test";
    rows += std::string(i == 1 ? "" : ",") + R"({"name":")" + address + R"(","email":")" + address +
            R"(","type":"to"})";
  }
  EXPECT_NE(Manifest(1).find(R"("recipients":[)" + rows + "]"), std::string::npos);
}

// End to end with our own writer, once it is built: the written PST, read
// back through the engine, gives the same manifest as its source.
TEST_F(PstExport, RoundTripThroughTheRealWriter) {
  const testing::BuiltWriter built = testing::FindBuiltWriter();
  if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
  const std::wstring& realWriter = built.writer;
  const std::wstring& realSeed = built.seed;
  const std::string seedBefore = ReadFile(N(realSeed));

  for (const char* name : {"ruby-msg__attachAndInline.pst", "ruby-msg__200_recipients.pst", "ruby-msg__msgInMsg.pst",
                           "pstsdk__submessage.pst"}) {
    std::filesystem::remove_all(dir / "log");
    std::filesystem::create_directories(dir / "log");
    const std::string source = kFixtures + "/" + name;
    ASSERT_TRUE(Convert(source, 0, true)) << GetLastEngineError();
    const std::string original = Manifest(1);

    const std::string written = dir / "written.pst";
    if (!ConvertOstToPst(W(source).c_str(), W(written).c_str(), realWriter.c_str(), realSeed.c_str(), 0, true,
                         nullptr)) {
      const std::string error = GetLastEngineError();
      // The writer is being built up in stages; a stage that cannot write
      // messages yet says so, and then there is nothing to compare.
      if (error.find("not supported by this version of pst_writer") != std::string::npos) GTEST_SKIP() << error;
      FAIL() << error;
    }
    EXPECT_EQ(ReadFile(N(realSeed)), seedBefore);  // the shared seed is never changed
    std::filesystem::remove_all(dir / "log");
    std::filesystem::create_directories(dir / "log");
    ASSERT_TRUE(Convert(written, 0, true)) << GetLastEngineError();
    EXPECT_EQ(Manifest(1), original) << name;
  }
}


// The real writer stopped in the second of three chunks: the conversion
// fails with its exit code, the third chunk's writer, started meanwhile,
// is given up before it touches the output, and the output is rolled back
// to the first chunk: node for node what writing that chunk alone makes.
TEST_F(PstExport, ARealWriterStoppedInALaterChunkLeavesExactlyTheChunksBefore) {
  const testing::BuiltWriter built = testing::FindBuiltWriter();
  if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
  for (int i = 0; i < 4001; ++i) fake.AddMessage(fake.Root(), "m" + std::to_string(i));
  fake.Install();
  const std::string first = dir / "first.pst";
  ASSERT_TRUE(ConvertOstToPst(fake.path.c_str(), W(first).c_str(), built.writer.c_str(), built.seed.c_str(),
                              kManifestChunkSize, false, nullptr))
      << GetLastEngineError();
  const ScopedEnv stop{"PST_WRITER_TEST_STOP", "message:100"};
  EXPECT_FALSE(ConvertOstToPst(fake.path.c_str(), W(output).c_str(), built.writer.c_str(), built.seed.c_str(), 0,
                               false, nullptr));
  EXPECT_EQ(std::string(GetLastEngineError()).rfind("pst_writer exited with code 137", 0), 0u) << GetLastEngineError();
  // The stopped run's blocks in space the maps show free may stay there.
  EXPECT_EQ(std::filesystem::file_size(output), std::filesystem::file_size(first));
  const std::string checker = N(GetExeFolder()) + "/../bin/pst_check";
  const platform::ProcessResult rolledBack = platform::RunProcess({checker, output, "--dump"});
  EXPECT_EQ(rolledBack.exitCode, 0) << rolledBack.output.substr(0, 500);
  EXPECT_TRUE(rolledBack.output == platform::RunProcess({checker, first, "--dump"}).output);
  EXPECT_TRUE(tovrin::testing::NoWorkFolderLeft());
}

// What pffexport shows of the attached messages below `exported`, keyed by
// the path from a message's "Attachments" folder down: subject and sender
// of each attached message, its body and the bytes of its attachments.
std::map<std::string, std::string> AttachedMessageParts(const std::string& exported) {
  std::map<std::string, std::string> parts;
  for (const auto& e : std::filesystem::recursive_directory_iterator(exported)) {
    const std::string path = e.path().string();
    const size_t at = path.find("/Attachments/Attachment");
    if (!e.is_regular_file() || at == std::string::npos) continue;
    const std::string key = path.substr(at);
    const std::string name = e.path().filename().string();
    if (name == "OutlookHeaders.txt") {
      for (const std::string& line : ReadLines(path)) {
        for (const char* field : {"Subject:", "Sender name:", "Sender email address:"}) {
          if (line.rfind(field, 0) == 0) parts[key + " " + field] = line.substr(line.find_first_not_of('\t', std::strlen(field)));
        }
      }
    } else if (name == "Message.txt" || name == "Message.html" || e.path().parent_path().filename() == "Attachments") {
      parts[key] = ReadFile(path);
    }
  }
  return parts;
}

// Archives whose messages carry attached messages keep them in a copy: the
// attached messages' subjects, senders, bodies and attachment bytes read
// back as pffexport reads them from the source.
TEST_F(PstExport, RealArchivesKeepTheirAttachedMessages) {
  const testing::BuiltWriter built = testing::FindBuiltWriter();
  if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
  const std::wstring& realWriter = built.writer;
  const std::wstring& realSeed = built.seed;
  for (const char* name : {"ruby-msg__msgInMsg.pst", "pstsdk__submessage.pst"}) {
    SCOPED_TRACE(name);
    const std::string source = kFixtures + "/" + name;
    const std::string written = dir / "written.pst";
    ASSERT_TRUE(ConvertOstToPst(W(source).c_str(), W(written).c_str(), realWriter.c_str(), realSeed.c_str(), 0, true,
                                nullptr))
        << GetLastEngineError();
    TempFolder exported;
    for (const std::string& file : {source, written}) {
      const platform::ProcessResult pff = platform::RunProcess(
          {"pffexport", "-q", "-m", "all", "-t", exported / (file == source ? "source" : "copy"), file});
      ASSERT_EQ(pff.exitCode, 0) << pff.output;
    }
    const auto original = AttachedMessageParts(exported / "source.export");
    ASSERT_GE(original.size(), 4u);  // subject, sender name and address, body
    EXPECT_EQ(AttachedMessageParts(exported / "copy.export"), original);
  }
}
}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// A message or folder that libpff faults on cannot be written; the rest of
// the archive still is, and the identities of what follows stay aligned with
// the collection's.
TEST_F(PstExport, FaultsInsideLibpffSkipOnlyWhatCannotBeRead) {
  platform::InstallFaultGuardHandler();
  FakeItem& inbox = fake.AddFolder(fake.Root(), "Inbox");
  fake.AddMessage(inbox, "before");
  FakeItem& bad = fake.AddMessage(inbox, "body faults");
  bad.plainBody = "unreadable";
  FakeLibpff::Set(bad, FakeCall::MessageGetPlainBody, FakeMode::Fault);
  fake.AddMessage(inbox, "after");
  FakeItem& badFolder = fake.AddFolder(fake.Root(), "Bad name");
  fake.AddMessage(badFolder, "below a folder whose name faults");
  FakeLibpff::Set(badFolder, FakeCall::FolderGetNameSize, FakeMode::Fault);
  fake.AddMessage(fake.AddFolder(fake.Root(), "Fine"), "fine");

  std::vector<std::pair<std::wstring, int32_t>> asked;
  const MessageSkipFilter keepAll = [&asked](const std::wstring& folder, int32_t index) {
    asked.emplace_back(folder, index);
    return false;
  };
  ASSERT_TRUE(ConvertFake(0, false, &keepAll)) << GetLastEngineError();
  const std::string manifest = Manifest(1);
  EXPECT_NE(manifest.find("\"before\""), std::string::npos);
  EXPECT_NE(manifest.find("\"after\""), std::string::npos);
  EXPECT_NE(manifest.find("\"fine\""), std::string::npos);
  EXPECT_EQ(manifest.find("body faults"), std::string::npos);
  EXPECT_EQ(manifest.find("Bad name"), std::string::npos);
  EXPECT_EQ(asked, (std::vector<std::pair<std::wstring, int32_t>>{
                       {L"Inbox", 0}, {L"Inbox", 1}, {L"Inbox", 2}, {L"Fine", 0}}));
  bool logged = false;
  for (const auto& line : gLog.Lines()) logged |= line.find(L"write_skip") == 0;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tovrin
