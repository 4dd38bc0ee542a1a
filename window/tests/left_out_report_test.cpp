// What a run's result says of what a damaged source cost an archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "window/archive_panel/left_out_report.h"

namespace window {
namespace {

tovrin::CollectedMessage Message(const std::wstring& folder, int32_t index, const std::string& subject) {
  tovrin::CollectedMessage m;
  m.folderPath = folder;
  m.indexInFolder = index;
  m.displaySubject = subject;
  return m;
}

// Item indices are 0-based and shown 1-based, an empty folder path shows the root name given
// ("Top"), and an index of -1 stands for the folder's, or with no folder the archive's, own
// properties.
TEST(LeftOutReport, NamesEachPartWithItsMessageAndCountsOnlyWholeMessagesKept) {
  const std::vector<tovrin::CollectedMessage> messages = {Message(L"", 0, "Hello"), Message(L"Inbox", 2, "Quarterly"),
                                                          Message(L"Inbox", 3, "Removed")};
  const std::vector<tovrin::LeftOutItem> items = {
      {L"Inbox", 2, "attachment 1: its data could not be read"},
      {L"", 0, tovrin::kLeftOutWholeItem},
      {L"Inbox", 3, tovrin::kLeftOutWholeItem},
      {L"Contacts", 7, tovrin::kLeftOutWholeItem},  // not e-mail: not collected
      {L"Inbox", -1, "property 0x3001 of the folder: bad"},
      {L"", -1, "property 0x0E34 of the store: bad"},
      {L"", -1, std::string(tovrin::kLeftOutByWriterStart) + "manifest: member 'root.messages[3]': bad"},
  };
  // A subject is shown only where a collected message has the item's folder and index; the
  // Contacts item has none.
  EXPECT_EQ(platform::WideToUtf8(DescribeLeftOut(L"/out/a-dedup.pst", items, CollectedIndex(messages), L"Top")),
            "Left out of /out/a-dedup.pst, where the source archive is damaged:\n"
            "  Inbox, item 3 \"Quarterly\": attachment 1: its data could not be read\n"
            "  Top, item 1 \"Hello\": the item could not be read\n"
            "  Inbox, item 4 \"Removed\": the item could not be read\n"
            "  Contacts, item 8: the item could not be read\n"
            "  Inbox: property 0x3001 of the folder: bad\n"
            "  the archive's own properties: property 0x0E34 of the store: bad\n"
            "  the writer left out manifest: member 'root.messages[3]': bad\n");
  // No left-out items give an empty text, not a heading.
  EXPECT_EQ(DescribeLeftOut(L"/out/a-dedup.pst", {}, CollectedIndex(messages), L"Top"), L"");

  // kLeftOutListed + 3 items: kLeftOutListed lines are listed, then one line counts the 3 left
  // over.
  const std::vector<tovrin::LeftOutItem> many(kLeftOutListed + 3, items[3]);
  const std::string text = platform::WideToUtf8(DescribeLeftOut(L"a.pst", many, CollectedIndex(messages), L"Top"));
  EXPECT_NE(text.find("  ... and 3 more (the engine log lists them all)\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace window
