/*
 * Tests the HTML preview of archived messages: the header block of From, Date, To and Subject
 * lines, how a body is judged to be a whole document, a fragment or plain text and wrapped to
 * match, and the archive's PreviewMessage path that writes numbered pages under the engine temp
 * folder. BuildHeaderBlock, BuildPreviewHtml and InsertHeaderBlock are called directly. The
 * fixture builds a fake libpff archive with three Inbox messages, opens it and loads folder index
 * 1. It then checks the written pages, the error strings, the previewsRunning counter and that no
 * fake items stay alive. A last test uses a real PST fixture file.
 */
#include "archive/message_preview.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "enginecore/engine_folders.h"
#include "enginecore/whole_files.h"
#include "archive/pst_archive.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/stand_in_archive.h"
#include "platform/fault_guard.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"
#include "platform/thread_start.h"

namespace tovrin {
namespace {

using testing::FakeCall;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::FakeMode;

// Directory of real archive files, fixed at build time by TOVRIN_FIXTURE_DIR.
const std::string kFixtures = TOVRIN_FIXTURE_DIR;
// Every header block starts with this div, so a style change in the builder must be copied here.
constexpr char kBlockOpen[] =
    "<div style=\"font-family:Segoe UI,Arial,sans-serif;font-size:13px;margin-bottom:12px;\">";
// 2024-01-01 00:00:00 UTC as a FILETIME.
constexpr uint64_t kNewYear2024 = 133485408000000000ULL;

// Wide paths are turned into UTF-8 so they join std::string values and print readably in failures.
std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }

// Only the subject is set, so the header block of such a row holds at most a Subject line.
PstMessageInfo Row(const std::string& subject) {
  PstMessageInfo row;
  row.subject = subject;
  return row;
}

// Name, To and subject have &, < and > escaped, and the sender is shown as "name <email>". With
// only an address the name is empty, which leaves two spaces before &lt;. An empty row gives just
// the opening div and the rule.
TEST(PreviewPage, HeaderBlockLines) {
  PstMessageInfo row;
  row.senderName = "Ann & Co";
  row.senderEmail = "ann@example.org";
  row.displayTo = "Bob <bob@example.org>";
  row.subject = "Q&A <today>";
  row.date = kNewYear2024;
  // The lines come in the order From, Date, To, Subject, and the FILETIME date is written in UTC
  // with a +0000 offset.
  EXPECT_EQ(BuildHeaderBlock(row), std::string(kBlockOpen) +
                                       "<div><b>From:</b> Ann &amp; Co &lt;ann@example.org&gt;</div>"
                                       "<div><b>Date:</b> Mon, 01 Jan 2024 00:00:00 +0000</div>"
                                       "<div><b>To:</b> Bob &lt;bob@example.org&gt;</div>"
                                       "<div><b>Subject:</b> Q&amp;A &lt;today&gt;</div>"
                                       "<hr/></div>");
  PstMessageInfo addressOnly;
  addressOnly.senderEmail = "x@y";
  EXPECT_EQ(BuildHeaderBlock(addressOnly), std::string(kBlockOpen) + "<div><b>From:</b>  &lt;x@y&gt;</div><hr/></div>");
  EXPECT_EQ(BuildHeaderBlock(PstMessageInfo{}), std::string(kBlockOpen) + "<hr/></div>");
}

// Whole documents get a UTF-8 byte order mark, and the header goes right after the body tag,
// whatever its case, or at the very start if there is none. Fragments are wrapped in a div and
// plain text is escaped inside pre, both within pageStart.
TEST(PreviewPage, PagesByKindOfBody) {
  const PstMessageInfo row = Row("S&");
  const std::string block = BuildHeaderBlock(row);
  // The wrapper used for fragments and text declares utf-8 and uses the escaped subject as its
  // title.
  const std::string pageStart =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>S&amp;</title></head><body>" + block;
  const std::string pre = "<pre style=\"white-space:pre-wrap;font-family:Segoe UI,Arial,sans-serif;\">";
  // This comment is 4 + 70 + 3 = 77 bytes, so the html tag that follows begins past byte 64 and
  // the body counts as a fragment.
  const std::string longComment = "<!--" + std::string(70, '-') + "-->";
  struct Case {
    const char* what;
    std::string body;
    std::string page;
  };
  const Case cases[] = {
      {"document with doctype and an upper-case body tag",
       "<!DOCTYPE html><html><head><meta charset=\"windows-1252\"></head><BODY class=\"x\">hi</BODY></html>",
       kUtf8ByteOrderMark + std::string("<!DOCTYPE html><html><head><meta charset=\"windows-1252\"></head>") +
           "<BODY class=\"x\">" + block +
           "hi</BODY></html>"},
      {"document without body tag", "<html>hi</html>", kUtf8ByteOrderMark + block + "<html>hi</html>"},
      {"html tag after the 64th byte: a fragment", longComment + "<html><body>x</body></html>",
       pageStart + "<div>" + longComment + "<html><body>x</body></html></div></body></html>"},
      {"plain text with only a less-than sign", "a < b", pageStart + pre + "a &lt; b</pre></body></html>"},
      {"plain text with an address in brackets", "Ann <ann@x>", pageStart + "<div>Ann <ann@x></div></body></html>"},
      {"four bytes are never a document", "<htm", pageStart + pre + "&lt;htm</pre></body></html>"},
      {"plain text", "line 1\n\"2\"", pageStart + pre + "line 1\n&quot;2&quot;</pre></body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BuildPreviewHtml(row, c.body), c.page);
  }
  // No subject: an empty title and no Subject line.
  const std::string untitled = BuildPreviewHtml(Row(""), "text");
  EXPECT_NE(untitled.find("<title></title>"), std::string::npos);
  EXPECT_EQ(untitled.find("Subject:"), std::string::npos);
}

// "<body" with no closing '>' is not taken as a body tag, so the block goes in front. Once the tag
// is closed, the block lands just after the '>'.
TEST(PreviewPage, InsertHeaderBlockNeedsAClosedBodyTag) {
  EXPECT_EQ(InsertHeaderBlock("<html><body", "B"), "B<html><body");
  EXPECT_EQ(InsertHeaderBlock("<body>x", "B"), "<body>Bx");
}

class MessagePreview : public ::testing::Test {
 protected:
  // The HTML message stores its body in Windows-1252 with code page 1252 set. That lets the test
  // check that \xAE comes out as the UTF-8 pair \xC2\xAE. "Nothing" has neither body, and all
  // three must load from folder index 1.
  void SetUp() override {
    platform::InstallFaultGuardHandler();
    standIn_.emplace(fake_, "preview");
    FakeItem& inbox = fake_.AddFolder(fake_.Root(), "Inbox");
    FakeItem& html = fake_.AddMessage(inbox, "Html & more");
    html.htmlBody = "<html><body bgcolor=white><p>Hi\xAE</p></body></html>";  // stored in Windows-1252
    html.props.values32[0x3FDE] = 1252;
    html.plainBody = "Hi";
    html.props.texts[0x0C1A] = "Ann";
    FakeItem& plain = fake_.AddMessage(inbox, "Plain");
    plain.plainBody = "1 < 2";
    fake_.AddMessage(inbox, "Nothing");
    fake_.Install();
    std::string error;
    ASSERT_TRUE(archive_.Open(fake_.path.c_str(), error, true)) << error;
    ASSERT_TRUE(archive_.LoadAllFolderMessages(1, error)) << error;
    ASSERT_EQ(archive_.messages.size(), 3u);
  }
  // The engine source opener is cleared so later tests do not reach the fake library.
  void TearDown() override {
    archive_.Close();
    SetEngineSourceOpener({});
  }
  // A failed read is only an EXPECT, so the empty text that comes back makes the next comparison
  // fail as well.
  std::string ReadPage(const std::wstring& page) {
    std::string text;
    EXPECT_TRUE(ReadFileToString(page, text));
    return text;
  }

  // Emplaced in SetUp, after the fault guard handler, with fake_ and the name "preview".
  std::optional<testing::StandInArchive> standIn_;
  FakeLibpff fake_;
  PstArchive archive_;
};

// Each successful preview takes the next number N and writes pst_preview/N/preview.html. The HTML
// body keeps its own markup with the header inserted after the body tag, while the plain body gets
// the full wrapper page.
TEST_F(MessagePreview, WritesNumberedPagesAndSkipsMessagesWithoutBody) {
  std::wstring page, folder;
  std::string error;
  const std::wstring base = GetEngineTempBase();
  ASSERT_FALSE(base.empty());

  ASSERT_TRUE(archive_.PreviewMessage(archive_.messages[0], page, folder, error)) << error;
  EXPECT_EQ(U8(folder), U8(base) + "pst_preview/0/");
  EXPECT_EQ(U8(page), U8(base) + "pst_preview/0/preview.html");
  EXPECT_EQ(ReadPage(page), kUtf8ByteOrderMark + std::string("<html><body bgcolor=white>") +
                                BuildHeaderBlock(archive_.messages[0]) + "<p>Hi\xC2\xAE</p></body></html>");
  EXPECT_NE(ReadPage(page).find("<div><b>Subject:</b> Html &amp; more</div>"), std::string::npos);

  // Neither body: no folder, and the number is not used up.
  EXPECT_FALSE(archive_.PreviewMessage(archive_.messages[2], page, folder, error));
  EXPECT_EQ(error, kErrNoBody);
  EXPECT_TRUE(page.empty());
  EXPECT_TRUE(folder.empty());
  struct stat st {};
  // A non-zero stat result means the path does not exist, so no folder 1 was made for the bodiless
  // message.
  EXPECT_NE(stat((U8(base) + "pst_preview/1").c_str(), &st), 0);

  ASSERT_TRUE(archive_.PreviewMessage(archive_.messages[1], page, folder, error)) << error;
  EXPECT_EQ(U8(folder), U8(base) + "pst_preview/1/");
  EXPECT_EQ(ReadPage(page), BuildPreviewHtml(archive_.messages[1], "1 < 2"));
  EXPECT_NE(ReadPage(page).find("1 &lt; 2</pre>"), std::string::npos);

  // Close does not reset the numbering.
  std::string reopenError;
  // The counter is not tied to the open archive: after opening again, the next page is number 2.
  ASSERT_TRUE(archive_.Open(fake_.path.c_str(), reopenError, true));
  ASSERT_TRUE(archive_.LoadAllFolderMessages(1, reopenError));
  ASSERT_TRUE(archive_.PreviewMessageAt(0, page, folder, error)) << error;
  EXPECT_EQ(U8(folder), U8(base) + "pst_preview/2/");
  // The count is back to zero and every fake item has been released, so nothing is left held after
  // a preview.
  EXPECT_EQ(archive_.previewsRunning.load(), 0);
  EXPECT_EQ(fake_.LiveItems(), 0u);
}

// Each failure sets its own error string. Index 9 is past the folder's messages and folder 7 does
// not exist. PreviewMessageAt rejects 3 (size 3) and -1, and leaves page untouched.
TEST_F(MessagePreview, FailuresSayWhyAndReleaseEverything) {
  std::wstring page = L"old", folder = L"old";
  std::string error;
  PstMessageInfo missing = archive_.messages[0];
  missing.indexInFolder = 9;
  EXPECT_FALSE(archive_.PreviewMessage(missing, page, folder, error));
  EXPECT_EQ(error, kErrMessageNotFound);
  EXPECT_TRUE(page.empty());

  PstMessageInfo nowhere = archive_.messages[0];
  nowhere.folderIndex = 7;
  EXPECT_FALSE(archive_.PreviewMessage(nowhere, page, folder, error));
  EXPECT_EQ(error, kErrFolderItemUnavailable);

  page = L"kept";
  EXPECT_FALSE(archive_.PreviewMessageAt(3, page, folder, error));
  EXPECT_EQ(error, kErrInvalidMessageIndex);
  EXPECT_EQ(page, L"kept");
  EXPECT_FALSE(archive_.PreviewMessageAt(-1, page, folder, error));

  // The page cannot be written: its folder's place is taken by a file.
  const std::string blocker = U8(GetEngineTempBase()) + "pst_preview";
  // The temporary stream writes and closes at the end of the statement, so a regular file takes
  // the place of the pst_preview directory.
  std::ofstream(blocker) << "x";
  EXPECT_FALSE(archive_.PreviewMessage(archive_.messages[0], page, folder, error));
  EXPECT_EQ(error, kErrPreviewWrite);
  // When writing fails, the page path has already been filled in.
  EXPECT_FALSE(page.empty());
  std::remove(blocker.c_str());

  // The call count shows that a closed archive is refused before any root-folder lookup in the
  // library.
  const int seen = fake_.Calls(FakeCall::FileGetRootFolder);
  archive_.Close();
  EXPECT_FALSE(archive_.PreviewMessage(archive_.messages.empty() ? PstMessageInfo{} : archive_.messages[0], page,
                                       folder, error));
  EXPECT_EQ(error, kErrArchiveNotOpen);
  EXPECT_EQ(fake_.Calls(FakeCall::FileGetRootFolder), seen);
  EXPECT_FALSE(archive_.PreviewMessageAt(0, page, folder, error));
  // After Close, PreviewMessageAt reports an invalid index rather than a closed archive.
  EXPECT_EQ(error, kErrInvalidMessageIndex);
  EXPECT_EQ(archive_.previewsRunning.load(), 0);
  EXPECT_EQ(fake_.LiveItems(), 0u);
}

// A preview waiting for the lock has already raised the count that listing
// waits on, and lowers it again after it is done.
TEST_F(MessagePreview, APreviewAnnouncesItselfBeforeWaitingForTheLock) {
  // While the test holds the mutex the previewer blocks. The spin loop ends only once the counter
  // has risen, so it must rise before the lock is taken, and done still being false shows the
  // previewer is still waiting.
  archive_.mutex.lock();
  std::atomic<bool> done{false};
  std::thread previewer([&] {
    platform::OnThreadStart();
    std::wstring page, folder;
    std::string error;
    archive_.PreviewMessage(archive_.messages[0], page, folder, error);
    done = true;
  });
  while (archive_.previewsRunning.load() == 0) std::this_thread::yield();
  EXPECT_FALSE(done.load());
  archive_.mutex.unlock();
  previewer.join();
  EXPECT_EQ(archive_.previewsRunning.load(), 0);
  // try_lock succeeding shows the previewer released the mutex when it finished.
  EXPECT_TRUE(archive_.mutex.try_lock());
  archive_.mutex.unlock();
}

// Real messages: the HTML body of one variant, the plain body of another.
TEST(MessagePreviewReal, BodyVariantsOfARealArchive) {
  // This test has no fixture, so it installs the handler and clears the opener itself so the real
  // file is read.
  platform::InstallFaultGuardHandler();
  SetEngineSourceOpener({});
  PstArchive archive;
  std::string error;
  ASSERT_TRUE(
      archive.Open(platform::Utf8ToWide(kFixtures + "/tika__testPST_variousBodyTypes.pst").c_str(), error, true))
      << error;
  // Every folder is loaded and the return values are ignored, and the four messages may come from
  // any of them.
  for (size_t i = 0; i < archive.folders.size(); ++i) archive.LoadAllFolderMessages(static_cast<int32_t>(i), error);
  ASSERT_EQ(archive.messages.size(), 4u);
  int documents = 0;
  for (const PstMessageInfo& row : archive.messages) {
    SCOPED_TRACE(row.subject);
    std::wstring page, folder;
    ASSERT_TRUE(archive.PreviewMessage(row, page, folder, error)) << error;
    std::string text;
    ASSERT_TRUE(ReadFileToString(page, text));
    const std::string block = BuildHeaderBlock(row);
    EXPECT_NE(text.find(block), std::string::npos);
    EXPECT_NE(block.find("<div><b>Subject:</b> " + EscapeHtml(row.subject) + "</div>"), std::string::npos);
    // A page that does not start with the wrapper prefix came from a message's own HTML document.
    if (text.rfind("<!DOCTYPE html><html><head><meta charset=\"utf-8\">", 0) != 0) ++documents;
    // Each page folder is deleted so real-archive pages do not pile up in the temp base.
    DeleteFolderTree(folder);
  }
  EXPECT_GT(documents, 0);  // at least one message carries its own HTML document
  archive.Close();
  SetEngineSourceOpener({});
}

}  // namespace
}  // namespace tovrin
