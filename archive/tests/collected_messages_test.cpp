#include "archive/collected_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "archive/internal/property_readers.h"

namespace tovrin {
namespace {

constexpr int64_t kDate = 133500000000000000LL;  // 2024

CollectedMessage Record(const std::wstring& folder, int32_t index, const std::string& subject) {
  CollectedMessage m;
  m.folderPath = folder;
  m.indexInFolder = index;
  m.subject = subject;
  m.senderAddress = "ann@example.org";
  m.recipientsText = "bob@example.org;cy@example.org";
  m.attachmentNames = "a.pdf|b.txt";
  m.bodyHash = 0x0123456789ABCDEFULL;
  m.date = kDate;
  m.size = 4294967280LL;
  m.displaySubject = m.subject;
  m.displaySender = m.senderAddress;
  m.displayDate = FormatIsoDate(static_cast<uint64_t>(kDate));
  return m;
}

// Every member of a record, in one comparable and printable tuple.
auto Members(const CollectedMessage& m) {
  return std::tie(m.folderPath, m.indexInFolder, m.runningNumber, m.subject, m.senderAddress, m.recipientsText,
                  m.attachmentNames, m.bodyHash, m.date, m.size, m.displaySubject, m.displaySender, m.displayDate);
}

void ExpectSame(const CollectedMessage& a, const CollectedMessage& b, const std::string& label) {
  EXPECT_EQ(Members(a), Members(b)) << label;
}

// Every record reads back as it went in, whichever of its display texts are
// stored and however long its texts are; records held in a chunk of their
// own leave the chunk being filled as it was.
TEST(CollectedMessages, EveryRecordReadsBackAsItWentIn) {
  struct Case {
    const char* label;
    void (*change)(CollectedMessage&);
  };
  const Case cases[] = {
      {"display texts made from the key texts", [](CollectedMessage&) {}},
      {"display subject of its own", [](CollectedMessage& m) { m.displaySubject = "RE: " + m.subject; }},
      {"sender name shown", [](CollectedMessage& m) {
         m.senderAddress.clear();
         m.displaySender = "Ann Example";
       }},
      {"no date", [](CollectedMessage& m) {
         m.date = 0;
         m.displayDate.clear();
       }},
      {"date text not the date's own", [](CollectedMessage& m) { m.displayDate = "yesterday"; }},
      {"date text without a date", [](CollectedMessage& m) {
         m.date = 0;
         m.displayDate = "2024-01-01T00:00:00Z";
       }},
      {"every text empty", [](CollectedMessage& m) {
         m = CollectedMessage{};
         m.folderPath = L"Inbox";
       }},
      {"texts across the one-byte length", [](CollectedMessage& m) {
         m.subject.assign(127, 's');
         m.senderAddress.assign(128, 'a');
         m.recipientsText.assign(16384, 'r');
         m.displaySubject.assign(20000, 'd');
       }},
      {"zero bytes and bytes above 0x7F", [](CollectedMessage& m) {
         m.subject = std::string("a\0b\xC3\x84", 5);
         m.displaySubject = m.subject;
       }},
      {"record larger than a chunk's quarter", [](CollectedMessage& m) { m.attachmentNames.assign(600000, 'x'); }},
      {"negative size and index", [](CollectedMessage& m) {
         m.size = -1;
         m.indexInFolder = -5;
       }},
  };
  std::vector<CollectedMessage> records;
  const std::wstring folders[] = {L"", L"Inbox", L"Inbox\\Projekte \x00C4", L"Inbox"};
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      CollectedMessage m = Record(folders[records.size() % 4], static_cast<int32_t>(records.size()),
                                  "Subject " + std::to_string(records.size()));
      c.change(m);
      m.runningNumber = static_cast<int32_t>(records.size());
      records.push_back(m);
    }
  }
  // Enough small records after the large ones to fill several chunks.
  for (int i = 0; i < 20000; ++i) {
    CollectedMessage m = Record(L"Archive", i, "Quarterly report number " + std::to_string(i));
    m.runningNumber = static_cast<int32_t>(records.size());
    records.push_back(m);
  }

  const CollectedMessages packed(records);
  ASSERT_EQ(packed.size(), records.size());
  size_t i = 0;
  for (const CollectedMessage& m : packed) {
    const std::string label = i < 3 * std::size(cases) ? cases[i % std::size(cases)].label : "small record";
    ExpectSame(m, records[i], label + " #" + std::to_string(i));
    const CollectedMessageView view = packed.View(i);
    EXPECT_EQ(*view.folderPath, records[i].folderPath);
    EXPECT_EQ(view.displaySubject, records[i].displaySubject) << label;
    EXPECT_EQ(view.displaySender, records[i].displaySender) << label;
    EXPECT_EQ(packed.FolderPath(i), records[i].folderPath);
    EXPECT_EQ(packed.IndexInFolder(i), records[i].indexInFolder);
    EXPECT_EQ(packed.Date(i), records[i].date);
    ++i;
    if (HasFailure()) break;
  }
  EXPECT_EQ(i, records.size());
}

// A folder path is one entry of the table however many records lie in it,
// and a record packed before its folder is known lands under the folder
// given later.
TEST(CollectedMessages, FoldersAreHeldOnceAndGivenAfterTheTexts) {
  CollectedMessages packed;
  const CollectedMessages::Packed early = packed.Pack(Record(L"ignored", 7, "early"));
  for (int i = 0; i < 1000; ++i) packed.push_back(Record(L"Inbox\\A rather long folder name", i, "x"));
  packed.Append(early, packed.AddFolder(L"Sent"));
  EXPECT_EQ(packed.AddFolder(L"Inbox\\A rather long folder name"), 0u);
  EXPECT_EQ(packed.FolderPath(1000), L"Sent");
  EXPECT_EQ(packed[1000].subject, "early");
  EXPECT_EQ(packed[1000].indexInFolder, 7);
  EXPECT_EQ(packed[1000].runningNumber, 1000);
  packed.clear();
  EXPECT_TRUE(packed.empty());
  EXPECT_EQ(packed.HeldBytes(), 0u);
}

}  // namespace
}  // namespace tovrin
