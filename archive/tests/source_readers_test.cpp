/*
 * Tests for the readers that take text, times, code pages, bodies, recipient keys and folder
 * structure from archive items. FakeReaders runs them over an in-memory fake of libpff in which
 * any call can be set to fail, return nothing or fault. Its TearDown checks that item handles were
 * released. RealReaders runs them on fixture archives opened through the engine's source. The last
 * test reads every fixture message twice, once live from libpff and once recorded into a snapshot
 * and parsed back, and expects the two readings to match field by field.
 */
#include "archive/walk/source_readers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/source/seh_guard.h"
#include "archive/source/engine_source.h"
#include "archive/source/item_snapshot.h"
#include "archive/source/libpff_source.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/fake_source.h"
#include "archive/tests/test_support_archive.h"
#include "platform/fault_guard.h"

namespace tovrin {
namespace {

using testing::FakeCall;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::FakeMode;
using testing::FileTimeOf;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

TEST(PropertyText, PureHelpers) {
  // The marker is two bytes starting with 0x01, and both are removed. A lone 0x01 has no second
  // byte, so it is returned unchanged.
  EXPECT_EQ(StripSubjectMarker("\x01\x05Re: hello"), "Re: hello");
  EXPECT_EQ(StripSubjectMarker("\x01"), "\x01");
  EXPECT_EQ(StripSubjectMarker("plain"), "plain");
  EXPECT_EQ(StripSubjectMarker(""), "");

  // The display text is split on ';', each name is trimmed and lowercased, and empty names are
  // dropped. The rest are sorted and joined with ';'. Duplicates stay: "Bob; ann ;;ANN" gives ann,
  // ann, bob.
  EXPECT_EQ(RecipientsKeyFromDisplayTo("Bob; ann ;;ANN"), "ann;ann;bob");
  EXPECT_EQ(RecipientsKeyFromDisplayTo(""), "");
  EXPECT_EQ(RecipientsKeyFromDisplayTo(" ;\t\r\n; "), "");
  EXPECT_EQ(RecipientsKeyFromDisplayTo("b;a;"), "a;b");
  EXPECT_EQ(RecipientsKeyFromDisplayTo("\xc3\x84rger;zed;Z"), "z;zed;\xc3\x84rger");  // high bytes sort last

  // Only ASCII letters are lowered; the UTF-8 bytes of Ä pass through unchanged.
  EXPECT_EQ(ToLowerText("MiXeD \xc3\x84 123"), "mixed \xc3\x84 123");

  // The sub-second part passed to FileTimeOf does not appear in the output. Zero and a value with
  // the top bit set both mean no date and give "". A single tick rounds down to the first second
  // of 1601. Year 10000 is written with all five digits.
  EXPECT_EQ(FormatIsoDate(FileTimeOf(1577934245, 6780000)), "2020-01-02T03:04:05Z");
  EXPECT_EQ(FormatIsoDate(0), "");
  EXPECT_EQ(FormatIsoDate(0x8000000000000000ULL), "");
  EXPECT_EQ(FormatIsoDate(1), "1601-01-01T00:00:00Z");
  EXPECT_EQ(FormatIsoDate(FileTimeOf(253402300799, 0)), "9999-12-31T23:59:59Z");
  EXPECT_EQ(FormatIsoDate(FileTimeOf(253402300800, 0)), "10000-01-01T00:00:00Z");  // no digit is cut
}

class FakeReaders : public ::testing::Test {
 protected:
  // Install points the readers' libpff calls at this fake, so every call below is served from its
  // items and modes.
  void SetUp() override { fake.Install(); }
  void TearDown() override {
    // Every item handed out was freed, every error released, nothing twice.
    EXPECT_EQ(fake.LiveItems(), leakedItems);
  }
  SourceItemPtr Item(FakeItem& item) { return testing::FakeSourceItemOf(item); }

  FakeLibpff fake;
  size_t leakedItems = 0;  // handles a faulted step may leave behind
};

TEST_F(FakeReaders, PropertyTextAndTimes) {
  FakeItem& msg = fake.AddMessage(fake.Root(), "\x01\x05Subject");
  msg.props.texts[kEntrySenderName] = "Ann";
  msg.props.filetimes[kEntryDeliveryTime] = 42;
  SourceItemPtr h = Item(msg);
  // The raw reader keeps the subject marker, and StripSubjectMarker is a separate step. A property
  // that is absent reads as "".
  EXPECT_EQ(ReadPropertyText(*h, kEntrySubject), "\x01\x05Subject");  // terminator dropped, marker kept
  EXPECT_EQ(ReadPropertyText(*h, kEntrySenderName), "Ann");
  EXPECT_EQ(ReadPropertyText(*h, kEntrySenderEmail), "");  // absent
  EXPECT_EQ(ReadPropertyFiletime(*h, kEntryDeliveryTime), 42u);
  EXPECT_EQ(ReadPropertyFiletime(*h, kEntryClientSubmitTime), 0u);

  // Either of the two string calls failing or returning nothing gives "". modes.clear() restores
  // normal behaviour before the next combination is tried.
  for (FakeCall call : {FakeCall::MessageGetStringSize, FakeCall::MessageGetString}) {
    for (FakeMode mode : {FakeMode::Fail, FakeMode::Nothing}) {
      FakeLibpff::Set(msg, call, mode);
      EXPECT_EQ(ReadPropertyText(*h, kEntrySenderName), "");
      msg.modes.clear();
    }
  }
  FakeLibpff::Set(msg, FakeCall::ItemGetFiletime, FakeMode::Fail);
  // A failed filetime read gives 0, the same value as an absent one, which FormatIsoDate then
  // prints as "".
  EXPECT_EQ(ReadPropertyFiletime(*h, kEntryDeliveryTime), 0u);
  msg.modes.clear();
}

// A code page of 0 names none.
TEST_F(FakeReaders, BodyCodepage) {
  FakeItem& msg = fake.AddMessage(fake.Root(), "s");
  SourceItemPtr h = Item(msg);
  // The internet code page wins when it is nonzero, then the message code page, and then the
  // caller's fallback. With the internet page at 0 and the message page at 1251 the result is
  // 1251. Setting the internet page to 932 makes it 932. If the 32-bit read fails, the result
  // drops back to 1250.
  EXPECT_EQ(MessageBodyCodepage(*h, 1250), 1250u);
  msg.props.values32[kEntryInternetCodepage] = 0;
  msg.props.values32[kEntryMessageCodepage] = 1251;
  EXPECT_EQ(MessageBodyCodepage(*h, 1250), 1251u);
  msg.props.values32[kEntryInternetCodepage] = 932;
  EXPECT_EQ(MessageBodyCodepage(*h, 1250), 932u);
  FakeLibpff::Set(msg, FakeCall::ItemGet32Bit, FakeMode::Fail);
  EXPECT_EQ(MessageBodyCodepage(*h, 1250), 1250u);
}

TEST_F(FakeReaders, BodiesAndRecipientsKey) {
  FakeItem& msg = fake.AddMessage(fake.Root(), "s");
  msg.htmlBody = std::string("<b>hi</b>\0\0", 11);  // stored with extra zero bytes
  msg.props.texts[kEntryDisplayTo] = "Bob; ann ;;ANN";
  SourceItemPtr h = Item(msg);
  // Trailing zero bytes of the stored HTML are cut, so the 11 stored bytes read as 9.
  EXPECT_EQ(ReadHtmlBodyStored(*h), "<b>hi</b>");
  EXPECT_EQ(ReadPlainBody(*h), "");  // no plain body
  FakeLibpff::Set(msg, FakeCall::MessageGetHtmlBody, FakeMode::Fail);
  EXPECT_EQ(ReadHtmlBodyStored(*h), "");
  msg.modes.clear();
  // RecipientsKeyText builds its key from the display-to property, giving the same result as
  // RecipientsKeyFromDisplayTo on that text.
  EXPECT_EQ(RecipientsKeyText(*h), "ann;ann;bob");
  msg.props.texts.erase(kEntryDisplayTo);
  EXPECT_EQ(RecipientsKeyText(*h), "");

  FakeItem& folder = fake.AddFolder(fake.Root(), "Inbox");
  EXPECT_EQ(ReadFolderName(*Item(folder)), "Inbox");
}

TEST_F(FakeReaders, FolderHasMailLooksThroughEveryLevel) {
  FakeItem& contacts = fake.AddFolder(fake.Root(), "Contacts");
  fake.AddMessage(contacts, "card", 8);
  SourceItemPtr h = Item(contacts);
  // A folder whose only message was added with type 8 has no mail. A mail message one level down
  // in Secure makes the whole Contacts tree count.
  EXPECT_FALSE(FolderHasMail(*h));
  FakeItem& sub = fake.AddFolder(contacts, "Secure");
  fake.AddMessage(sub, "signed", kSourceTypeEmailSmime);
  EXPECT_TRUE(FolderHasMail(*h));

  // Unreadable counts and fetches are skipped, not fatal.
  FakeItem& broken = fake.AddFolder(fake.Root(), "Broken");
  FakeItem& hidden = fake.AddMessage(broken, "mail");
  FakeLibpff::Set(hidden, FakeCall::FolderGetSubMessage, FakeMode::Fail);
  SourceItemPtr b = Item(broken);
  // A failed or empty fetch, a failed count and a failed type read each make the message invisible
  // without stopping the search. The last check, with modes cleared, shows that the message is
  // found when nothing fails.
  EXPECT_FALSE(FolderHasMail(*b));
  FakeLibpff::Set(hidden, FakeCall::FolderGetSubMessage, FakeMode::Nothing);
  EXPECT_FALSE(FolderHasMail(*b));
  hidden.modes.clear();
  FakeLibpff::Set(broken, FakeCall::FolderGetNumberOfSubMessages, FakeMode::Fail);
  EXPECT_FALSE(FolderHasMail(*b));
  broken.modes.clear();
  FakeLibpff::Set(hidden, FakeCall::ItemGetType, FakeMode::Fail);
  EXPECT_FALSE(FolderHasMail(*b));
  hidden.modes.clear();
  EXPECT_TRUE(FolderHasMail(*b));
}

TEST_F(FakeReaders, MailRootIsTheOneSubFolderWithMail) {
  FakeItem& search = fake.AddFolder(fake.Root(), "Search Root");
  fake.AddMessage(search, "contact", 8);
  FakeItem& top = fake.AddFolder(fake.Root(), "Top of Personal Folders");
  FakeItem& level2 = fake.AddFolder(top, "Inbox");
  FakeItem& level3 = fake.AddFolder(level2, "Projects");
  fake.AddMessage(level3, "deep mail");
  fake.AddFolder(fake.Root(), "Unreadable");
  // The last sub-folder of the root cannot list its sub-folders, and the search skips it.
  FakeLibpff::Set(*fake.Root().subFolders.back(), FakeCall::FolderGetSubFolder, FakeMode::Fail);

  SourceItemPtr root = Item(fake.Root());
  SourceItemPtr found = FindMailRootFolder(*root);
  // Top is found through two levels of folders below it, and Search Root is passed over because
  // its only message has type 8.
  EXPECT_EQ(testing::FakeItemOf(found.get()), &top);
  // The handle is released before the fake's tree changes, so the TearDown count sees it freed.
  found.reset();

  // Two sub-folders with mail: the root itself (null).
  fake.AddMessage(search, "mail too");
  // With two sub-folders holding mail there is no single mail root, and the result is null.
  EXPECT_EQ(FindMailRootFolder(*root), nullptr);

  // A root with messages of its own is the mail root.
  fake.AddMessage(fake.Root(), "at the root", 8);
  EXPECT_EQ(FindMailRootFolder(*root), nullptr);
  root.reset();

  // A root without sub-folders too.
  FakeLibpff lone;
  lone.Install();
  // A second fake is installed for an empty root. Installing `fake` again afterwards means the
  // TearDown count is made against the fake this test used.
  EXPECT_EQ(FindMailRootFolder(*testing::FakeSourceItemOf(lone.Root())), nullptr);
  fake.Install();
}

TEST_F(FakeReaders, AFaultInsideAReadIsSkippedUnderTheGuard) {
  platform::InstallFaultGuardHandler();
  FakeItem& folder = fake.AddFolder(fake.Root(), "Damaged");
  FakeItem& bad = fake.AddMessage(folder, "boom");
  FakeLibpff::Set(bad, FakeCall::ItemGetType, FakeMode::Fault);
  struct Context {
    SourceItemPtr folder;
    bool hasMail = false;
  } ctx{Item(folder)};
  uint32_t code = 0;
  EXPECT_FALSE(RunGuarded([](void* c) {
    auto* x = static_cast<Context*>(c);
    x->hasMail = FolderHasMail(*x->folder);
  }, &ctx, &code));
  EXPECT_EQ(code, 0xC0000005u);
  // The fault ends the step before the assignment, so hasMail keeps its initial false.
  EXPECT_FALSE(ctx.hasMail);
  ctx.folder.reset();
  // The faulted step left its message item behind, as the guard allows.
  leakedItems = 1;
}

// The readers on real archives through the engine's source.
class RealReaders : public ::testing::Test {
 protected:
  SourceItemPtr OpenRoot(const std::string& name) {
    // The source is kept in source_ so that it stays open for the rest of the test.
    OpenedSource opened = OpenEngineSource(kFixtures + "/" + name);
    if (!opened) return nullptr;
    source_ = std::move(opened).value();
    SourceItemPtr root;
    if (source_->RootFolder(root) != Got::kValue) return nullptr;
    return root;
  }
  // The sub-folder of `folder` named `name`.
  static SourceItemPtr SubFolderNamed(SourceItem& folder, const std::string& name) {
    // Sub-folders that cannot be fetched are skipped, and the first one with a matching name is
    // returned.
    const int count = CountOf(folder, SourceItem::List::kSubFolders);
    for (int i = 0; i < count; ++i) {
      SourceItemPtr sub = ChildOf(folder, SourceItem::List::kSubFolders, i);
      if (sub && ReadFolderName(*sub) == name) return sub;
    }
    return nullptr;
  }

  ArchiveSourcePtr source_;
};

TEST_F(RealReaders, SampleMessageOfARealArchive) {
  SourceItemPtr root = OpenRoot("pstsdk__sample1.pst");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(FolderHasMail(*root));
  SourceItemPtr top = FindMailRootFolder(*root);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(ReadFolderName(*top), "Top of Outlook data file");
  SourceItemPtr sample = SubFolderNamed(*top, "Sample1");
  ASSERT_NE(sample, nullptr);

  SourceItemPtr msg = ChildOf(*sample, SourceItem::List::kMessages, 0);
  ASSERT_NE(msg, nullptr);
  // The stored subject carries a marker, so it is compared after stripping. The recipients key
  // comes out lowercased.
  EXPECT_EQ(StripSubjectMarker(ReadPropertyText(*msg, kEntrySubject)), "Here is a sample message");
  EXPECT_EQ(ReadPropertyText(*msg, kEntrySenderName), "Terry Mahaffey");
  EXPECT_EQ(RecipientsKeyText(*msg), "terry mahaffey");
  EXPECT_EQ(FormatIsoDate(ReadPropertyFiletime(*msg, kEntryClientSubmitTime)), "2010-03-15T17:12:05Z");
  EXPECT_EQ(FormatIsoDate(ReadPropertyFiletime(*msg, kEntryDeliveryTime)), "2010-03-15T17:12:07Z");
  const std::string plain = ReadPlainBody(*msg);
  // The plain body must begin with this text and must not contain a zero byte.
  EXPECT_EQ(plain.rfind("With a sample attachment.", 0), 0u) << plain;
  EXPECT_EQ(plain.find('\0'), std::string::npos);
  SourceItemPtr attachment;
  ASSERT_EQ(msg->Attachment(0, attachment), Got::kValue);
  EXPECT_EQ(ReadPropertyText(*attachment, kEntryAttachLongFilename), "leah_thumper.jpg");
  // With index 0, ReadAttachmentName returns the same long file name as the raw property.
  EXPECT_EQ(ReadAttachmentName(*attachment, 0), "leah_thumper.jpg");
}

TEST_F(RealReaders, HtmlBodyOfARealArchive) {
  SourceItemPtr root = OpenRoot("tika__testPST_variousBodyTypes.pst");
  ASSERT_NE(root, nullptr);
  SourceItemPtr top = FindMailRootFolder(*root);
  // This archive may have no single mail root, in which case Inbox is looked up under the archive
  // root itself.
  SourceItem& mailRoot = top ? *top : *root;
  SourceItemPtr inbox = SubFolderNamed(mailRoot, "Inbox");
  ASSERT_NE(inbox, nullptr);
  SourceItemPtr tmp = SubFolderNamed(*inbox, "tmp");
  ASSERT_NE(tmp, nullptr);
  const int count = CountOf(*tmp, SourceItem::List::kMessages);
  EXPECT_EQ(count, 4);
  int withHtml = 0;
  for (int i = 0; i < count; ++i) {
    SourceItemPtr msg = ChildOf(*tmp, SourceItem::List::kMessages, i);
    ASSERT_NE(msg, nullptr);
    EXPECT_NE(ReadPropertyText(*msg, kEntrySubject).find("original email"), std::string::npos);
    // At least one of the four messages must carry a stored HTML body.
    if (ReadHtmlBodyStored(*msg).find("<html") != std::string::npos) ++withHtml;
  }
  EXPECT_GT(withHtml, 0);
}

// The program's readers over a message: what collection and writing take.
std::vector<std::string> ReadersSee(SourceItem& message) {
  char id[16];
  // The identifier is compared as hex text, so it takes its place in the vector next to the other
  // strings.
  std::snprintf(id, sizeof id, "%x", ReadItemIdentifier(message));
  std::vector<std::string> seen = {ReadPropertyText(message, kEntrySubject),
                                   ReadPlainBody(message),
                                   ReadHtmlBodyUtf8(message, 1252),
                                   FormatIsoDate(ReadMessageDate(message)),
                                   RecipientsKeyText(message),
                                   id};
  const int attachments = AttachmentCountOf(message);
  for (int i = 0; i < attachments; ++i) {
    SourceItemPtr attachment = AttachmentOf(message, i);
    // An attachment that cannot be fetched still fills its slot with "-", so the positions in the
    // two vectors keep lining up.
    seen.push_back(attachment ? ReadAttachmentName(*attachment, i) : "-");
  }
  return seen;
}

// Each message of `folder` and its sub-folders, compared as the program's
// readers see it: from libpff's live item, and from its snapshot recorded
// as the trial process records it (the message read again for each).
int CompareReadersOnSnapshots(SourceItem& folder, int depth) {
  int compared = 0;
  const int messages = CountOf(folder, SourceItem::List::kMessages);
  for (int i = 0; i < messages; ++i) {
    SourceItemPtr recorded = ChildOf(folder, SourceItem::List::kMessages, i);
    SourceItemPtr live = ChildOf(folder, SourceItem::List::kMessages, i);
    // A message that cannot be fetched either time is skipped and not counted.
    if (!recorded || !live) continue;
    std::string snapshot, why, error;
    // A failure to record or to parse is reported as a test failure, but the walk goes on with the
    // next message.
    if (!RecordItem(*recorded, {}, snapshot, why, RecordShortcuts::kLibpffItem)) {
      ADD_FAILURE() << why;
      continue;
    }
    SourceItemPtr parsed = ParseItemSnapshot(snapshot, error);
    if (!parsed) {
      ADD_FAILURE() << error;
      continue;
    }
    // The vectors are compared element by element, so every reader must give the same value for
    // both sources, in the same order.
    EXPECT_EQ(ReadersSee(*live), ReadersSee(*parsed));
    ++compared;
  }
  // Sub-folders below depth 20 are not visited, which bounds the recursion whatever folder tree
  // the archive holds.
  const int folders = depth < 20 ? CountOf(folder, SourceItem::List::kSubFolders) : 0;
  for (int i = 0; i < folders; ++i) {
    if (SourceItemPtr sub = ChildOf(folder, SourceItem::List::kSubFolders, i)) {
      compared += CompareReadersOnSnapshots(*sub, depth + 1);
    }
  }
  return compared;
}

// A message libpff read in a trial process reaches the program as a
// snapshot: the program's readers take from it what they take from libpff.
TEST(SnapshotReaders, SeeOfEveryFixtureMessageWhatTheySeeOfLibpffs) {
  int files = 0, compared = 0;
  // Only .pst and .ost files are read, and a file that opens without a readable root folder is
  // passed over.
  for (const auto& file : std::filesystem::directory_iterator(kFixtures)) {
    if (file.path().extension() != ".pst" && file.path().extension() != ".ost") continue;
    std::string error;
    ArchiveSourcePtr source = OpenLibpffSource(file.path().string(), error);
    // When libpff itself cannot be loaded, GTEST_SKIP ends the whole test rather than the current
    // file.
    if (!source && IsLibpffLoadError(error)) GTEST_SKIP() << "no libpff: " << error;
    SourceItemPtr root;
    if (!source || source->RootFolder(root) != Got::kValue) continue;
    SCOPED_TRACE(file.path().filename().string());
    ++files;
    compared += CompareReadersOnSnapshots(*root, 0);
  }
  // The minimums make sure the comparison actually covered many files and messages, not a handful
  // that happened to open.
  EXPECT_GE(files, 10);
  EXPECT_GE(compared, 100);
}

}  // namespace
}  // namespace tovrin
