/*
 * Tests FolderTreeModel, whose Build turns a flat list of PstFolderInfo, each naming its parent by
 * index, into nodes with children, labels and icons. Checks set on the model and the counts in the
 * same list then give CheckedMessageCount, and RefreshLabels rebuilds the labels after counts
 * change. FolderIconIndex and ChooseAutoSelectFolder are checked on their own, and the last test
 * builds trees from real archive fixtures.
 */
#include "window/archive_panel/folder_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "window/archive_panel/folder_icons.h"

namespace window {
namespace {

// The fixture folder comes from the WINDOW_FIXTURE_DIR macro.
const std::string kFixtures = WINDOW_FIXTURE_DIR;

// A count of -1 stands for not counted yet; such a folder's label is its bare name, while a count
// of 0 still shows as "(0)".
tovrin::PstFolderInfo Folder(int index, int parent, const std::wstring& name, int count = -1) {
  tovrin::PstFolderInfo f;
  f.index = index;
  f.parentIndex = parent;
  f.name = name;
  f.messageCount = count;
  return f;
}

TEST(FolderIcons, WellKnownNamesInAnyCaseAndRootNames) {
  struct Case {
    std::wstring name;
    int icon;
  };
  // A name is matched whole after trimming spaces and tabs and ignoring case, in several scripts,
  // so "Inboxes" and root names fall back to the plain icon.
  const Case cases[] = {
      {L"Inbox", kIconInbox},          {L"  INBOX \t", kIconInbox},     {L"входящие", kIconInbox},
      {L"收件箱", kIconInbox},          {L"Sent Items", kIconSent},      {L"gesendete elemente", kIconSent},
      {L"Deleted Items", kIconDeleted}, {L"زباله\u200Cدان", kIconDeleted}, {L"DRAFTS", kIconDrafts},
      {L"پیش\u200Cنویس", kIconDrafts},  {L"Junk E-mail", kIconJunk},      {L"spam", kIconJunk},
      {L"Personal Folders", kIconPlain}, {L"Top of Outlook data file", kIconPlain},
      {L"", kIconPlain},               {L"Projects", kIconPlain},       {L"Inboxes", kIconPlain},
  };
  // Printing the name as UTF-8 shows which case failed.
  for (const Case& c : cases) EXPECT_EQ(FolderIconIndex(c.name), c.icon) << platform::WideToUtf8(c.name);
}

TEST(FolderTree, NestingLabelsAndChecks) {
  // Orphan names parent 5, which is above its own index 3, so it becomes a root; roots come out in
  // index order {0, 3, 4}.
  std::vector<tovrin::PstFolderInfo> folders = {
      Folder(0, -1, L"Root"), Folder(1, 0, L"Inbox", 3), Folder(2, 1, L"Sub", 0),
      Folder(3, 5, L"Orphan", 2),  // parent not below its own index: shown at the root
      Folder(4, 4, L"Self"),       // its own parent: also at the root
      Folder(5, 0, L"Sent", 4)};
  folders[5].checked = false;
  FolderTreeModel model;
  model.Build(folders);
  ASSERT_EQ(model.Size(), folders.size());
  EXPECT_EQ(model.Roots(), (std::vector<int>{0, 3, 4}));
  EXPECT_EQ(model.Node(0).children, (std::vector<int>{1, 5}));
  EXPECT_EQ(model.Node(1).children, (std::vector<int>{2}));
  EXPECT_EQ(model.Node(0).label, L"Root");
  EXPECT_EQ(model.Node(1).label, L"Inbox (3)");
  EXPECT_EQ(model.Node(2).label, L"Sub (0)");
  EXPECT_EQ(model.Node(1).icon, kIconInbox);
  // Checked folders with a known count above 0 add up; Sent is unchecked.
  EXPECT_EQ(model.CheckedMessageCount(folders), 5);
  // The model keeps its own checks, taken from the list in Build, so changing them here changes
  // the count without touching folders.
  model.SetChecked(5, true);
  model.SetChecked(3, false);
  // Sent now counts and Orphan does not: 3 + 0 + 4 = 7.
  EXPECT_EQ(model.CheckedMessageCount(folders), 7);

  folders[0].messageCount = 1;
  // Labels change only when RefreshLabels reads the new counts.
  model.RefreshLabels(folders);
  EXPECT_EQ(model.Node(0).label, L"Root (1)");
}

TEST(FolderTree, AutomaticSelection) {
  std::vector<tovrin::PstFolderInfo> empty = {Folder(0, -1, L"Root", 0), Folder(1, 0, L"A", 0), Folder(2, 0, L"B", 0)};
  // All counts are 0, so nothing is chosen unless the flag asks for a fallback.
  EXPECT_EQ(ChooseAutoSelectFolder(empty, false), -1);
  EXPECT_EQ(ChooseAutoSelectFolder(empty, true), 1);  // the first folder with a parent
  EXPECT_EQ(ChooseAutoSelectFolder({Folder(0, -1, L"Root", 0)}, true), 0);
  EXPECT_EQ(ChooseAutoSelectFolder({}, true), -1);
  std::vector<tovrin::PstFolderInfo> some = {Folder(0, -1, L"Root", 0), Folder(1, 0, L"A", -1), Folder(2, 0, L"B", 2)};
  // The first folder with a count above 0 is chosen; A's -1 does not count.
  EXPECT_EQ(ChooseAutoSelectFolder(some, false), 2);
}

// The tree of every readable fixture as the engine reads it: one node per
// folder, hung under the engine's parent, labelled with the engine's count.
TEST(FolderTree, RealArchivesAsTheEngineReadsThem) {
  for (const char* name : {"tika__testPST_2014.pst", "libyal-testdata__outlook.pst", "aspose__SampleOstFile.ost",
                           "pstsdk__sample2.pst", "outlook-pst-rs__Empty.pst"}) {
    SCOPED_TRACE(name);
    tovrin::PstArchive archive;
    std::string error;
    ASSERT_TRUE(archive.Open(platform::Utf8ToWide(kFixtures + "/" + name).c_str(), error, true)) << error;
    FolderTreeModel model;
    model.Build(archive.folders);
    ASSERT_EQ(model.Size(), archive.folders.size());
    int total = 0;
    for (size_t i = 0; i < archive.folders.size(); ++i) {
      const tovrin::PstFolderInfo& f = archive.folders[i];
      // Each node's parent is the engine's own parent index.
      EXPECT_EQ(model.Node(static_cast<int>(i)).parent, f.parentIndex);  // the engine lists parents first
      EXPECT_EQ(model.Node(static_cast<int>(i)).label, f.name);        // not counted yet
      // The count is also kept in the folder's messageCount, which the labels below show.
      const int count = archive.GetFolderMessageCount(static_cast<int>(i));
      total += count;
    }
    model.RefreshLabels(archive.folders);
    for (size_t i = 0; i < archive.folders.size(); ++i) {
      EXPECT_EQ(model.Node(static_cast<int>(i)).label,
                archive.folders[i].name + L" (" + std::to_wstring(archive.folders[i].messageCount) + L")");
    }
    // Every folder is still checked, so the checked count equals the sum of all folders' counts.
    EXPECT_EQ(model.CheckedMessageCount(archive.folders), total);
    if (std::string(name) == "tika__testPST_2014.pst") {
      EXPECT_EQ(total, 6);
    }
    if (std::string(name) == "libyal-testdata__outlook.pst") {
      bool inbox = false;
      for (size_t i = 0; i < model.Size(); ++i) inbox |= model.Node(static_cast<int>(i)).icon == kIconInbox;
      EXPECT_TRUE(inbox) << "the Chinese inbox gets the inbox icon";
    }
  }
}

}  // namespace
}  // namespace window
