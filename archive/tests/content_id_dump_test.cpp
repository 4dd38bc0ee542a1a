/*
 * Checks the content-id dump, which prints each message whose HTML body refers to a "cid:" part:
 * its body sizes and three values, its img tags, the text around a reference, and each attachment
 * with whether its content id is referred to, then a closing count. Tests on the fake libpff build
 * folders, messages and attachments, capture what the dump prints to stdout and compare it. The
 * fixture installs the fault guard, a cleared captured log and the fake before each test. Its
 * TearDown clears the log sink and the engine source opener, so the last test reads real archives
 * through the default opener.
 */
#include "archive/content_id_dump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/source/seh_guard.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/test_support_archive.h"
#include "enginecore/engine_log.h"
#include "platform/fault_guard.h"
#include "platform/text.h"

namespace tovrin {
namespace {

using testing::FakeCall;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::FakeMode;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

// Shared by every test of the fixture; SetUp clears it, so lines counted in one test come only
// from that test.
testing::CapturedLog gLog;

// The dump writes to stdout, so the output is captured around the call and returned whole,
// one-line failure messages included.
std::string Dump(const std::wstring& path, int32_t maximum) {
  ::testing::internal::CaptureStdout();
  DumpContentIdMessages(path.c_str(), maximum);
  return ::testing::internal::GetCapturedStdout();
}

class ContentIdDumpFake : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallFaultGuardHandler();
    gLog.Clear();
    gLog.Install();
    fake_.Install();
  }
  void TearDown() override {
    SetLogSink(nullptr);
    SetEngineSourceOpener({});
  }
  std::string Dump(int32_t maximum) { return tovrin::Dump(fake_.path, maximum); }
  FakeItem& Html(FakeItem& folder, const std::string& subject, const std::string& html) {
    FakeItem& m = fake_.AddMessage(folder, subject);
    m.htmlBody = html;
    return m;
  }
  // Sets the attachment's content id (0x3712) and its mime type (0x370E); the dump prints these as
  // "cid=[...]" and "mime=".
  static FakeItem& Inline(FakeLibpff& fake, FakeItem& message, const std::string& cid, const std::string& data) {
    FakeItem& a = fake.AddAttachment(message, "img.png", data);
    a.props.texts[0x3712] = cid;
    a.props.texts[0x370E] = "image/png";
    return a;
  }

  FakeLibpff fake_;
};

// The content id "Logo@1" matches both "cid:Logo@1" and "cid:logo@1", so att[0] shows MATCH=1;
// "other" is referred to by neither and shows MATCH=0.
TEST_F(ContentIdDumpFake, PrintsTheMessagesThatReferToInlineParts) {
  FakeItem& inbox = fake_.AddFolder(fake_.Root(), "Inbox");
  // Dumped: a reference and a matching part, with values of every kind.
  FakeItem& m = Html(inbox, "Pictures", "<p>x</p><img src=\"cid:Logo@1\" alt=a><img src=cid:logo@1>");
  m.plainBody = "plain";
  m.props.values32[0x3FDE] = 65001;
  FakeItem& logo = Inline(fake_, m, "Logo@1", "12345");
  logo.props.values32[0x3714] = 4;
  logo.props.values32[0x3705] = 1;
  Inline(fake_, m, "other", "");
  // Not dumped: the prefix in capitals only, and no content id.
  Html(inbox, "Capitals", "<img src=\"CID:x\">");
  fake_.AddMessage(inbox, "Plain").plainBody = "nothing";
  // Dumped without attachments; five img tags give three lines; the context
  // starts 30 bytes before the reference.
  Html(inbox, std::string(60, 's'), "<img a><img b><img c><img d><img e> cid:nothing");

  // Worked numbers: the first body is 57 bytes. The 60-character subject is printed as 55. Only
  // three of the last message's five img tags are listed. Its context starts 30 bytes before
  // "cid:", inside "<img a>", so it begins at "><img b>".
  EXPECT_EQ(Dump(10),
            "--- MSG: Pictures\n"
            "    body: html=57 plain=6 | nativeBody(0x1016)=-1 codepage(0x3FDE)=65001 hasRtf(0x1009)=-1 nAtt=2\n"
            "    IMG: <img src=\"cid:Logo@1\" alt=a>\n"
            "    IMG: <img src=cid:logo@1>\n"
            "    CID-CTX: ...<p>x</p><img src=\"cid:Logo@1\" alt=a><img src=cid:logo@1>...\n"
            "    att[0] MATCH=1 dataBytes=5 cid=[Logo@1] mime=image/png flags=4 render=-1 method=1\n"
            "    att[1] MATCH=0 dataBytes=0 cid=[other] mime=image/png flags=-1 render=-1 method=-1\n"
            "--- MSG: " + std::string(55, 's') + "\n"
            "    body: html=48 plain=0 | nativeBody(0x1016)=-1 codepage(0x3FDE)=-1 hasRtf(0x1009)=-1 nAtt=0\n"
            "    IMG: <img a>\n"
            "    IMG: <img b>\n"
            "    IMG: <img c>\n"
            "    CID-CTX: ...><img b><img c><img d><img e> cid:nothing...\n"
            "=== dumped 2 message(s) with cid ===\n");
}

TEST_F(ContentIdDumpFake, CutsTheContextAndAnUnclosedImgTag) {
  const std::string before(40, 'b');
  const std::string after(100, 'a');
  // 40 bytes precede the reference, and the img tag is never closed.
  Html(fake_.Root(), "long", before + "cid:" + after + "<img " + std::string(300, 'x'));
  // The context keeps 30 bytes before the reference and 56 after "cid:", 90 in all. The unclosed
  // tag is cut to 200 bytes: "<img " and 195 of the x's.
  const std::string out = Dump(5);
  EXPECT_NE(out.find("    CID-CTX: ..." + std::string(30, 'b') + "cid:" + std::string(56, 'a') + "...\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("    IMG: <img " + std::string(195, 'x') + "\n"), std::string::npos) << out;
}

TEST_F(ContentIdDumpFake, TheMaximumEndsTheWalk) {
  FakeItem& one = fake_.AddFolder(fake_.Root(), "One");
  FakeItem& two = fake_.AddFolder(fake_.Root(), "Two");
  Html(one, "first", "cid:a");
  Html(one, "second", "cid:b");
  Html(two, "third", "cid:c");
  std::string out = Dump(1);
  EXPECT_EQ(out.find("second"), std::string::npos);
  EXPECT_NE(out.find("=== dumped 1 message(s) with cid ===\n"), std::string::npos);
  // The walk stops as soon as the maximum is reached, so only one message was fetched and the
  // second folder was never opened.
  EXPECT_EQ(fake_.Calls(FakeCall::FolderGetSubMessage), 1);  // nothing of "Two" was looked at
  // A maximum of zero prints only the closing count.
  EXPECT_EQ(Dump(0), "=== dumped 0 message(s) with cid ===\n");
  EXPECT_EQ(fake_.LiveItems(), 0u);
}

// B lists its own parent and itself, which the dump must not follow forever. Its message is still
// printed once.
TEST_F(ContentIdDumpFake, EndsOnALoopingTree) {
  FakeItem& a = fake_.AddFolder(fake_.Root(), "A");
  a.identifier = 0x8062;
  FakeItem& b = fake_.AddFolder(a, "B");
  b.identifier = 0x8082;
  b.subFolders.push_back(&a);  // B lists its own parent
  b.subFolders.push_back(&b);  // and itself
  Html(b, "in B", "cid:x");
  // A chain deeper than any real tree, without identifiers to catch it.
  FakeItem* deep = &fake_.AddFolder(fake_.Root(), "deep");
  // A chain of 401 folders below the root with no identifiers to repeat; the dump gives up before
  // it reaches the message at the bottom.
  for (int i = 0; i < 400; ++i) deep = &fake_.AddFolder(*deep, "d");
  Html(*deep, "too deep", "cid:y");
  const std::string out = Dump(100);
  EXPECT_NE(out.find("--- MSG: in B\n"), std::string::npos);
  EXPECT_EQ(out.find("too deep"), std::string::npos);
  EXPECT_NE(out.find("=== dumped 1 message(s) with cid ===\n"), std::string::npos);
  EXPECT_EQ(fake_.LiveItems(), 0u);
}

// The fault in reading the first message's HTML body is caught by the guard and counted once. That
// message is left out and the walk goes on to the next one.
TEST_F(ContentIdDumpFake, AFaultingMessageIsSkipped) {
  FakeLibpff::Set(Html(fake_.Root(), "bad", "cid:x"), FakeCall::MessageGetHtmlBody, FakeMode::Fault);
  Html(fake_.Root(), "good", "cid:y");
  const uint32_t before = GetStructuredExceptionCount();
  const std::string out = Dump(10);
  EXPECT_EQ(out.find("bad"), std::string::npos);
  EXPECT_NE(out.find("--- MSG: good\n"), std::string::npos);
  EXPECT_NE(out.find("=== dumped 1 message(s) with cid ===\n"), std::string::npos);
  // The "in cid_dump_message" log line is written at most once per process, so an earlier test may
  // already have used it up; hence the LE check.
  EXPECT_EQ(GetStructuredExceptionCount(), before + 1);
  EXPECT_LE(gLog.LinesWith("in cid_dump_message").size(), 1u);  // once per process
}

// Each failure prints its one line. With no root folder, every item is released and the file is
// closed again.
TEST_F(ContentIdDumpFake, FailuresPrintTheirOneLine) {
  fake_.Set(FakeCall::FileGetRootFolder, FakeMode::Fail);
  EXPECT_EQ(Dump(10), "no root\n");
  EXPECT_EQ(fake_.LiveItems(), 0u);
  EXPECT_FALSE(fake_.fileOpen);
  // A path that does not exist fails at opening, before the fake's file_initialize is reached.
  EXPECT_EQ(tovrin::Dump(L"/no/such/archive.pst", 10), "open failed\n");
  fake_.Set(FakeCall::FileInitialize, FakeMode::Fail);
  EXPECT_EQ(Dump(10), "file_initialize failed\n");
}

// 0x1016 holds 2, but every 32-bit read fails, so all three values print as -1.
TEST_F(ContentIdDumpFake, AValueThatDoesNotReadPrintsMinusOne) {
  FakeItem& m = Html(fake_.Root(), "m", "cid:x");
  m.props.values32[0x1016] = 2;
  FakeLibpff::Set(m, FakeCall::ItemGet32Bit, FakeMode::Fail);
  EXPECT_NE(Dump(10).find("nativeBody(0x1016)=-1 codepage(0x3FDE)=-1 hasRtf(0x1009)=-1"), std::string::npos);
}

// --- real archives --------------------------------------------------------------

TEST(ContentIdDumpFixtures, PrintsTheStoredInlineParts) {
  // Clears any opener left from before, so the real archive is read through the default source.
  SetEngineSourceOpener({});
  EXPECT_EQ(Dump(platform::Utf8ToWide(kFixtures + "/ruby-msg__attachAndInline.pst"), 100),
            "--- MSG: Attach and inline\n"
            "    body: html=0 plain=6 | nativeBody(0x1016)=-1 codepage(0x3FDE)=20127 hasRtf(0x1009)=-1 nAtt=2\n"
            "    att[0] MATCH=0 dataBytes=1558 cid=[] mime= flags=0 render=4294967295 method=1\n"
            "    att[1] MATCH=0 dataBytes=809 cid=[image001.png@01D78380.EF6DC500] mime=image/png flags=4 "
            "render=4294967295 method=1\n"
            "=== dumped 1 message(s) with cid ===\n");

  std::string newsletter =
      "--- MSG: Undeliverable: 05 - test email - single meeting request\n"
      "    body: html=1575 plain=0 | nativeBody(0x1016)=-1 codepage(0x3FDE)=20127 hasRtf(0x1009)=-1 nAtt=1\n"
      "    att[0] MATCH=0 dataBytes=2460 cid=[c60cb2b5-d7d0-4027-bd1e-3407c9c92134] mime=message/rfc822 flags=-1 "
      "render=4294967295 method=5\n"
      "--- MSG: newsletter copy\n"
      "    body: html=29303 plain=0 | nativeBody(0x1016)=-1 codepage(0x3FDE)=20127 hasRtf(0x1009)=-1 nAtt=11\n"
      "    IMG: <img border=0 width=640 height=100 id=\"_x0000_i1030\" src=\"cid:image001.jpg@01CC77A9.CCF3CD50\" "
      "alt=\"Description: http://www.aspose.com/newsletters/092011/images/Sep2011Header.jpg\">\n"
      "    IMG: <img width=120 height=120 src=\"cid:image002.png@01CC77A9.CCF3CD50\" align=left "
      "alt=\"Description: Danny Cooper, Aspose Texas Team Leader\" v:shapes=\"Picture_x0020_11\">\n"
      "    IMG: <img width=120 height=120 src=\"cid:image003.png@01CC77A9.CCF3CD50\" align=left "
      "alt=\"Description: Careers icon\" v:shapes=\"Picture_x0020_10\">\n"
      "    CID-CTX: ...ht=100 id=\"_x0000_i1030\" src=\"cid:image001.jpg@01CC77A9.CCF3CD50\" "
      "alt=\"Description: http:/...\n";
  // Per attachment of the newsletter: its file extension, its data size and its mime type.
  const char* parts[][3] = {{"jpg", "20833", "image/jpeg"}, {"png", "16852", "image/png"},
                            {"png", "28825", "image/png"},  {"png", "6588", "image/png"},
                            {"png", "7352", "image/png"},   {"png", "20959", "image/png"},
                            {"png", "2582", "image/png"},   {"png", "3710", "image/png"},
                            {"png", "4070", "image/png"},   {"png", "3237", "image/png"},
                            {"png", "3877", "image/png"}};
  // The content id's number is padded to three digits: i=0 gives "image001", and i=9 gives
  // "image010".
  for (int i = 0; i < 11; ++i) {
    newsletter += "    att[" + std::to_string(i) + "] MATCH=1 dataBytes=" + parts[i][1] + " cid=[image" +
                  (i < 9 ? "00" : "0") + std::to_string(i + 1) + "." + parts[i][0] +
                  "@01CC77A9.CCF3CD50] mime=" + parts[i][2] + " flags=4 render=4294967295 method=1\n";
  }
  newsletter += "=== dumped 2 message(s) with cid ===\n";
  // The maximum of 2 ends the walk after the newsletter, the second message dumped.
  EXPECT_EQ(Dump(platform::Utf8ToWide(kFixtures + "/aspose__SampleOstFile.ost"), 2), newsletter);
}

}  // namespace
}  // namespace tovrin
