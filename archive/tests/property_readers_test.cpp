/*
 * Tests the property readers in three groups: pure text and date helpers on literal inputs,
 * readers run against a fake libpff, and readers run on fixture archives through the real library.
 * FakeReaders installs the fake as the loaded API in SetUp. Each fake item can be told to fail,
 * return nothing or fault on a chosen call, and TearDown checks that every handle and error was
 * released. RealReaders loads the real library and opens files below kFixtures. Both fixtures
 * unload the library at the end, so the next test starts from nothing loaded.
 */
#include "archive/internal/property_readers.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/internal/seh_guard.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/test_support_archive.h"
#include "platform/fault_guard.h"
#include "platform/text.h"

namespace tovrin {
namespace {

using testing::FakeCall;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::FakeMode;
using testing::FileTimeOf;

// Fixture directory given by the build; OpenRoot joins archive names to it with '/'.
const std::string kFixtures = TOVRIN_FIXTURE_DIR;

TEST(PropertyText, PureHelpers) {
  // Only a leading 0x01 followed by another byte is stripped, together with that byte; a lone 0x01
  // stays as it is.
  EXPECT_EQ(StripSubjectMarker("\x01\x05Re: hello"), "Re: hello");
  EXPECT_EQ(StripSubjectMarker("\x01"), "\x01");
  EXPECT_EQ(StripSubjectMarker("plain"), "plain");
  EXPECT_EQ(StripSubjectMarker(""), "");

  // Names are split at ';', trimmed, lowercased and sorted, empty ones are dropped and duplicates
  // kept, so "Bob; ann ;;ANN" gives ann, ann, bob.
  EXPECT_EQ(RecipientsKeyFromDisplayTo("Bob; ann ;;ANN"), "ann;ann;bob");
  EXPECT_EQ(RecipientsKeyFromDisplayTo(""), "");
  EXPECT_EQ(RecipientsKeyFromDisplayTo(" ;\t\r\n; "), "");
  EXPECT_EQ(RecipientsKeyFromDisplayTo("b;a;"), "a;b");
  // Sorting is by byte, so the UTF-8 lead byte 0xC3 sorts after every ASCII letter; lowercasing
  // leaves it alone, as the next check shows.
  EXPECT_EQ(RecipientsKeyFromDisplayTo("\xc3\x84rger;zed;Z"), "z;zed;\xc3\x84rger");  // high bytes sort last

  EXPECT_EQ(ToLowerText("MiXeD \xc3\x84 123"), "mixed \xc3\x84 123");

  // The output stops at whole seconds, so the second argument does not show in the string.
  EXPECT_EQ(FormatIsoDate(FileTimeOf(1577934245, 6780000)), "2020-01-02T03:04:05Z");
  // Zero and 0x8000000000000000 both count as no time and give an empty string, while 1 (100 ns
  // after the 1601 epoch) is a real time.
  EXPECT_EQ(FormatIsoDate(0), "");
  EXPECT_EQ(FormatIsoDate(0x8000000000000000ULL), "");
  EXPECT_EQ(FormatIsoDate(1), "1601-01-01T00:00:00Z");
  EXPECT_EQ(FormatIsoDate(FileTimeOf(253402300799, 0)), "9999-12-31T23:59:59Z");
  // Past year 9999 the year takes five digits rather than being cut to four.
  EXPECT_EQ(FormatIsoDate(FileTimeOf(253402300800, 0)), "10000-01-01T00:00:00Z");  // no digit is cut
}

class FakeReaders : public ::testing::Test {
 protected:
  void SetUp() override { fake.Install(); }
  // Runs after every FakeReaders test, so each test must free every handle it takes with Handle.
  void TearDown() override {
    // Every item handed out was freed, every error released, nothing twice.
    EXPECT_EQ(fake.LiveItems(), leakedItems);
    EXPECT_EQ(fake.LiveErrors(), 0u);
    EXPECT_EQ(fake.BadFrees(), 0);
    // Leaves no API loaded, so the next test's SetUp or LoadLibpff starts clean.
    UnloadLibpff();
  }
  libpff_item_t* Handle(FakeItem& item) { return fake.NewHandle(&item); }

  FakeLibpff fake;
  // Expected count of items still live at TearDown; zero unless a test raises it.
  size_t leakedItems = 0;  // handles a faulted step may leave behind
};

TEST_F(FakeReaders, PropertyTextAndTimes) {
  FakeItem& msg = fake.AddMessage(fake.Root(), "\x01\x05Subject");
  msg.props.texts[kEntrySenderName] = "Ann";
  msg.props.filetimes[kEntryDeliveryTime] = 42;
  libpff_item_t* h = Handle(msg);
  EXPECT_EQ(ReadPropertyText(h, kEntrySubject), "\x01\x05Subject");  // terminator dropped, marker kept
  EXPECT_EQ(ReadPropertyText(h, kEntrySenderName), "Ann");
  EXPECT_EQ(ReadPropertyText(h, kEntrySenderEmail), "");  // absent
  EXPECT_EQ(ReadPropertyFiletime(h, kEntryDeliveryTime), 42u);
  EXPECT_EQ(ReadPropertyFiletime(h, kEntryClientSubmitTime), 0u);

  // Each of the two string calls is broken in turn, both by failing and by returning nothing.
  // Clearing modes after each case keeps only one call broken at a time, and every case must read
  // as an empty string.
  for (FakeCall call : {FakeCall::MessageGetStringSize, FakeCall::MessageGetString}) {
    for (FakeMode mode : {FakeMode::Fail, FakeMode::Nothing}) {
      FakeLibpff::Set(msg, call, mode);
      EXPECT_EQ(ReadPropertyText(h, kEntrySenderName), "");
      msg.modes.clear();
    }
  }
  FakeLibpff::Set(msg, FakeCall::ItemGetFiletime, FakeMode::Fail);
  EXPECT_EQ(ReadPropertyFiletime(h, kEntryDeliveryTime), 0u);
  msg.modes.clear();
  fake.FreeHandle(h);

  // Without the optional filetime entry there is no time at all.
  LibpffApi api = fake.Api();
  // With the entry point nulled, ReadPropertyFiletime has to check the pointer before calling it
  // and report 0 even though the value is set.
  api.libpff_item_get_entry_value_filetime = nullptr;
  fake.Install(api);
  h = Handle(msg);
  EXPECT_EQ(ReadPropertyFiletime(h, kEntryDeliveryTime), 0u);
  fake.FreeHandle(h);
}

// A code page of 0 names none; a file whose code page libpff cannot give
// counts as Windows-1252.
TEST_F(FakeReaders, BodyCodepageAndFileCodepage) {
  FakeItem& msg = fake.AddMessage(fake.Root(), "s");
  libpff_item_t* h = Handle(msg);
  // Neither code page is set, so the caller's fallback 1250 is used.
  EXPECT_EQ(MessageBodyCodepage(h, 1250), 1250u);
  msg.props.values32[kEntryInternetCodepage] = 0;
  msg.props.values32[kEntryMessageCodepage] = 1251;
  // An internet code page of 0 is skipped, so the message code page 1251 wins.
  EXPECT_EQ(MessageBodyCodepage(h, 1250), 1251u);
  msg.props.values32[kEntryInternetCodepage] = 932;
  // A nonzero internet code page takes precedence over the message code page.
  EXPECT_EQ(MessageBodyCodepage(h, 1250), 932u);
  FakeLibpff::Set(msg, FakeCall::ItemGet32Bit, FakeMode::Fail);
  // A failing 32-bit read falls back to the caller's value rather than returning 0.
  EXPECT_EQ(MessageBodyCodepage(h, 1250), 1250u);
  fake.FreeHandle(h);

  EXPECT_EQ(ReadFileAnsiCodepage(nullptr), 1252u);  // the double lacks the entry point
  LibpffApi api = fake.Api();
  // A captureless lambda converts to the plain function pointer the API table holds.
  api.libpff_file_get_ascii_codepage = [](libpff_file_t*, int* codepage, libpff_error_t**) {
    *codepage = 1257;
    return 1;
  };
  fake.Install(api);
  libpff_file_t* file = nullptr;
  // The address of a local pointer serves as a non-null file handle; the replaced entry point
  // never looks at it.
  EXPECT_EQ(ReadFileAnsiCodepage(reinterpret_cast<libpff_file_t*>(&file)), 1257u);
  api.libpff_file_get_ascii_codepage = [](libpff_file_t*, int* codepage, libpff_error_t**) {
    *codepage = 1257;
    return -1;
  };
  fake.Install(api);
  // A return other than 1 counts as failure, so the 1257 it wrote is ignored and the result is
  // 1252.
  EXPECT_EQ(ReadFileAnsiCodepage(reinterpret_cast<libpff_file_t*>(&file)), 1252u);
}

TEST_F(FakeReaders, BodiesAndRecipientsKey) {
  FakeItem& msg = fake.AddMessage(fake.Root(), "s");
  // The explicit length keeps the two trailing NULs, which the reader must trim.
  msg.htmlBody = std::string("<b>hi</b>\0\0", 11);  // stored with extra zero bytes
  msg.props.texts[kEntryDisplayTo] = "Bob; ann ;;ANN";
  libpff_item_t* h = Handle(msg);
  const LibpffApi& api = GetLibpffApi();
  EXPECT_EQ(ReadBodyText(api.libpff_message_get_html_body_size, api.libpff_message_get_html_body, h), "<b>hi</b>");
  EXPECT_EQ(ReadBodyText(api.libpff_message_get_plain_text_body_size, api.libpff_message_get_plain_text_body, h),
            "");  // no plain body
  // A null size function yields an empty string instead of a call through null.
  EXPECT_EQ(ReadBodyText(nullptr, api.libpff_message_get_html_body, h), "");
  FakeLibpff::Set(msg, FakeCall::MessageGetHtmlBody, FakeMode::Fail);
  EXPECT_EQ(ReadBodyText(api.libpff_message_get_html_body_size, api.libpff_message_get_html_body, h), "");
  msg.modes.clear();
  EXPECT_EQ(RecipientsKeyText(h), "ann;ann;bob");
  msg.props.texts.erase(kEntryDisplayTo);
  EXPECT_EQ(RecipientsKeyText(h), "");
  fake.FreeHandle(h);

  FakeItem& folder = fake.AddFolder(fake.Root(), "Inbox");
  h = Handle(folder);
  // ReadBodyText works with any size and get pair, here a folder's UTF-8 name.
  EXPECT_EQ(ReadBodyText(api.libpff_folder_get_utf8_name_size, api.libpff_folder_get_utf8_name, h), "Inbox");
  fake.FreeHandle(h);
}

TEST_F(FakeReaders, FolderHasMailLooksThroughEveryLevel) {
  FakeItem& contacts = fake.AddFolder(fake.Root(), "Contacts");
  // A message of type 8 is not counted as mail, so Contacts alone has none.
  fake.AddMessage(contacts, "card", 8);
  libpff_item_t* h = Handle(contacts);
  EXPECT_FALSE(FolderHasMail(h));
  FakeItem& sub = fake.AddFolder(contacts, "Secure");
  // The S/MIME message is one level down, so FolderHasMail must descend into sub-folders.
  fake.AddMessage(sub, "signed", kItemTypeEmailSmime);
  EXPECT_TRUE(FolderHasMail(h));

  // Unreadable counts and fetches are skipped, not fatal.
  FakeItem& broken = fake.AddFolder(fake.Root(), "Broken");
  FakeItem& hidden = fake.AddMessage(broken, "mail");
  // Failing the message fetch, returning nothing, failing the count and failing the type read each
  // hide the only message, and the folder reads as having no mail. Once the modes are cleared, it
  // has mail again.
  FakeLibpff::Set(hidden, FakeCall::FolderGetSubMessage, FakeMode::Fail);
  libpff_item_t* b = Handle(broken);
  EXPECT_FALSE(FolderHasMail(b));
  FakeLibpff::Set(hidden, FakeCall::FolderGetSubMessage, FakeMode::Nothing);
  EXPECT_FALSE(FolderHasMail(b));
  hidden.modes.clear();
  FakeLibpff::Set(broken, FakeCall::FolderGetNumberOfSubMessages, FakeMode::Fail);
  EXPECT_FALSE(FolderHasMail(b));
  broken.modes.clear();
  FakeLibpff::Set(hidden, FakeCall::ItemGetType, FakeMode::Fail);
  EXPECT_FALSE(FolderHasMail(b));
  hidden.modes.clear();
  EXPECT_TRUE(FolderHasMail(b));
  fake.FreeHandle(b);
  fake.FreeHandle(h);
}

TEST_F(FakeReaders, MailRootIsTheOneSubFolderWithMail) {
  FakeItem& search = fake.AddFolder(fake.Root(), "Search Root");
  fake.AddMessage(search, "contact", 8);
  FakeItem& top = fake.AddFolder(fake.Root(), "Top of Personal Folders");
  FakeItem& level2 = fake.AddFolder(top, "Inbox");
  FakeItem& level3 = fake.AddFolder(level2, "Projects");
  fake.AddMessage(level3, "deep mail");
  fake.AddFolder(fake.Root(), "Unreadable");
  // This folder's sub-folder fetch fails; the search must pass over it instead of stopping.
  FakeLibpff::Set(*fake.Root().subFolders.back(), FakeCall::FolderGetSubFolder, FakeMode::Fail);

  libpff_item_t* root = Handle(fake.Root());
  // Seeded with a nonzero pointer to prove FindMailRootFolder always writes toFree.
  libpff_item_t* toFree = reinterpret_cast<libpff_item_t*>(1);
  // Only Top of Personal Folders has mail (three levels down), so it is returned and handed to the
  // caller to free.
  libpff_item_t* found = FindMailRootFolder(root, toFree);
  EXPECT_EQ(fake.ItemOf(found), &top);
  EXPECT_EQ(toFree, found);
  FreeLibpffItem(toFree);

  // Two sub-folders with mail: the root itself, nothing to free.
  fake.AddMessage(search, "mail too");
  // Search Root now has mail too; with two candidates, the root itself is returned and toFree is
  // cleared.
  found = FindMailRootFolder(root, toFree);
  EXPECT_EQ(found, root);
  EXPECT_EQ(toFree, nullptr);

  // A root with messages of its own is the mail root.
  fake.AddMessage(fake.Root(), "at the root", 8);
  EXPECT_EQ(FindMailRootFolder(root, toFree), root);
  EXPECT_EQ(toFree, nullptr);
  fake.FreeHandle(root);

  // A root without sub-folders too.
  FakeLibpff lone;
  // A second fake replaces the first as the installed API.
  lone.Install();
  libpff_item_t* loneRoot = lone.NewHandle(&lone.Root());
  EXPECT_EQ(FindMailRootFolder(loneRoot, toFree), loneRoot);
  lone.FreeHandle(loneRoot);
  // Reinstalls the first fake, so TearDown checks the handles of the fake this test used.
  fake.Install();
}

TEST_F(FakeReaders, AFaultInsideAReadIsSkippedUnderTheGuard) {
  // The handler must be installed before RunGuarded can turn the fault into a return.
  platform::InstallFaultGuardHandler();
  FakeItem& folder = fake.AddFolder(fake.Root(), "Damaged");
  FakeItem& bad = fake.AddMessage(folder, "boom");
  FakeLibpff::Set(bad, FakeCall::ItemGetType, FakeMode::Fault);
  struct Context {
    libpff_item_t* folder;
    bool hasMail = false;
  } ctx{Handle(folder)};
  uint32_t code = 0;
  EXPECT_FALSE(RunGuarded([](void* c) {
    auto* x = static_cast<Context*>(c);
    x->hasMail = FolderHasMail(x->folder);
  }, &ctx, &code));
  // 0xC0000005 is the access-violation code; hasMail stays false because the assignment never ran.
  EXPECT_EQ(code, 0xC0000005u);
  EXPECT_FALSE(ctx.hasMail);
  fake.FreeHandle(ctx.folder);
  // The faulted step left its message handle behind, as the guard allows.
  leakedItems = 1;
}

// The readers on real archives through the real library.
class RealReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unloads any API left by an earlier test so LoadLibpff loads the real library.
    UnloadLibpff();
    std::wstring path;
    std::string error;
    ASSERT_TRUE(LoadLibpff(path, error)) << error;
  }
  void TearDown() override {
    libpff_error_t* err = nullptr;
    const LibpffApi& api = GetLibpffApi();
    // Closes and frees the file only if OpenRoot started one, releasing the error after each call.
    if (file_ != nullptr) {
      api.libpff_file_close(file_, &err);
      ReleaseLibpffError(&err);
      api.libpff_file_free(&file_, &err);
      ReleaseLibpffError(&err);
    }
    UnloadLibpff();
  }
  libpff_item_t* OpenRoot(const std::string& name) {
    const LibpffApi& api = GetLibpffApi();
    libpff_error_t* err = nullptr;
    // file_ is set here, before open can fail, so TearDown still frees it.
    api.libpff_file_initialize(&file_, &err);
    ReleaseLibpffError(&err);
    const std::wstring path = platform::Utf8ToWide(kFixtures + "/" + name);
    // A failed open returns null, which the tests check with ASSERT_NE.
    if (api.libpff_file_open_wide(file_, path.c_str(), api.libpff_get_access_flags_read(), &err) != 1) {
      ReleaseLibpffError(&err);
      return nullptr;
    }
    libpff_item_t* root = nullptr;
    api.libpff_file_get_root_folder(file_, &root, &err);
    ReleaseLibpffError(&err);
    return root;
  }
  static std::string Name(libpff_item_t* folder) {
    const LibpffApi& api = GetLibpffApi();
    return ReadBodyText(api.libpff_folder_get_utf8_name_size, api.libpff_folder_get_utf8_name, folder);
  }
  // The sub-folder of `folder` named `name`; the caller frees it.
  static libpff_item_t* SubFolderNamed(libpff_item_t* folder, const std::string& name) {
    const LibpffApi& api = GetLibpffApi();
    int count = 0;
    libpff_error_t* err = nullptr;
    api.libpff_folder_get_number_of_sub_folders(folder, &count, &err);
    ReleaseLibpffError(&err);
    // Sub-folders that do not match are freed at once; the first match is returned without
    // freeing.
    for (int i = 0; i < count; ++i) {
      libpff_item_t* sub = nullptr;
      api.libpff_folder_get_sub_folder(folder, i, &sub, &err);
      ReleaseLibpffError(&err);
      if (Name(sub) == name) return sub;
      FreeLibpffItem(sub);
    }
    return nullptr;
  }

  libpff_file_t* file_ = nullptr;
};

TEST_F(RealReaders, SampleMessageOfARealArchive) {
  libpff_item_t* root = OpenRoot("pstsdk__sample1.pst");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(FolderHasMail(root));
  libpff_item_t* toFree = nullptr;
  libpff_item_t* top = FindMailRootFolder(root, toFree);
  EXPECT_EQ(Name(top), "Top of Outlook data file");
  // The mail root is a sub-folder of the root here, so it is the handle the caller must free.
  EXPECT_EQ(toFree, top);
  libpff_item_t* sample = SubFolderNamed(top, "Sample1");
  ASSERT_NE(sample, nullptr);

  const LibpffApi& api = GetLibpffApi();
  libpff_item_t* msg = nullptr;
  libpff_error_t* err = nullptr;
  ASSERT_EQ(api.libpff_folder_get_sub_message(sample, 0, &msg, &err), 1);
  ReleaseLibpffError(&err);
  EXPECT_EQ(StripSubjectMarker(ReadPropertyText(msg, kEntrySubject)), "Here is a sample message");
  EXPECT_EQ(ReadPropertyText(msg, kEntrySenderName), "Terry Mahaffey");
  EXPECT_EQ(RecipientsKeyText(msg), "terry mahaffey");
  EXPECT_EQ(FormatIsoDate(ReadPropertyFiletime(msg, kEntryClientSubmitTime)), "2010-03-15T17:12:05Z");
  EXPECT_EQ(FormatIsoDate(ReadPropertyFiletime(msg, kEntryDeliveryTime)), "2010-03-15T17:12:07Z");
  const std::string plain =
      ReadBodyText(api.libpff_message_get_plain_text_body_size, api.libpff_message_get_plain_text_body, msg);
  EXPECT_EQ(plain.rfind("With a sample attachment.", 0), 0u) << plain;
  // The body must come back without its stored terminator.
  EXPECT_EQ(plain.find('\0'), std::string::npos);
  const std::string attachmentName = [&] {
    libpff_item_t* att = nullptr;
    // The attachment handle is freed inside the lambda, so only its name leaves it.
    api.libpff_message_get_attachment(msg, 0, &att, &err);
    ReleaseLibpffError(&err);
    std::string n = ReadPropertyText(att, kEntryAttachLongFilename);
    FreeLibpffItem(att);
    return n;
  }();
  EXPECT_EQ(attachmentName, "leah_thumper.jpg");

  // Handles are freed innermost first, ending with the root.
  FreeLibpffItem(msg);
  FreeLibpffItem(sample);
  FreeLibpffItem(toFree);
  FreeLibpffItem(root);
}

TEST_F(RealReaders, HtmlBodyOfARealArchive) {
  libpff_item_t* root = OpenRoot("tika__testPST_variousBodyTypes.pst");
  ASSERT_NE(root, nullptr);
  libpff_item_t* toFree = nullptr;
  libpff_item_t* top = FindMailRootFolder(root, toFree);
  libpff_item_t* inbox = SubFolderNamed(top, "Inbox");
  ASSERT_NE(inbox, nullptr);
  libpff_item_t* tmp = SubFolderNamed(inbox, "tmp");
  ASSERT_NE(tmp, nullptr);
  const LibpffApi& api = GetLibpffApi();
  int count = 0;
  libpff_error_t* err = nullptr;
  api.libpff_folder_get_number_of_sub_messages(tmp, &count, &err);
  ReleaseLibpffError(&err);
  // The fixture's tmp folder holds four messages, and each subject must contain "original email".
  EXPECT_EQ(count, 4);
  int withHtml = 0;
  for (int i = 0; i < count; ++i) {
    libpff_item_t* msg = nullptr;
    api.libpff_folder_get_sub_message(tmp, i, &msg, &err);
    ReleaseLibpffError(&err);
    EXPECT_NE(ReadPropertyText(msg, kEntrySubject).find("original email"), std::string::npos);
    const std::string html = ReadBodyText(api.libpff_message_get_html_body_size, api.libpff_message_get_html_body, msg);
    if (html.find("<html") != std::string::npos) ++withHtml;
    FreeLibpffItem(msg);
  }
  // The folder holds body types of several kinds, so only some messages are expected to have an
  // HTML body.
  EXPECT_GT(withHtml, 0);
  FreeLibpffItem(tmp);
  FreeLibpffItem(inbox);
  FreeLibpffItem(toFree);
  FreeLibpffItem(root);
}

}  // namespace
}  // namespace tovrin
