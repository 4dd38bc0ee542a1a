#include "archive/collected_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "archive/walk/property_readers.h"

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
  // Enough small records after the large ones to fill several chunks, with
  // senders and recipient lists that repeat, and enough distinct ones that
  // the table of texts kept once grows several times.
  for (int i = 0; i < 20000; ++i) {
    CollectedMessage m = Record(L"Archive", i, "Quarterly report number " + std::to_string(i));
    m.senderAddress = "sender" + std::to_string(i % 5000) + "@example.org";
    m.displaySender = i % 7 == 0 ? "Sender " + std::to_string(i) : m.senderAddress;
    m.recipientsText = "bob@example.org;x" + std::to_string(i % 3) + "@example.org";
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

// A sender address or recipient list met again is kept once: its records
// read it from one place, even when the table that finds it grew several
// times since its first record; different texts never share a place, and a
// text too short to be worth sharing stays in its record.
TEST(CollectedMessages, ATextMetAgainIsKeptOnce) {
  std::vector<CollectedMessage> records;
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 3000; ++k) {
      CollectedMessage m = Record(L"Inbox", static_cast<int32_t>(records.size()), "s");
      m.senderAddress = "sender" + std::to_string(k) + "@example.org";
      m.recipientsText = "to" + std::to_string(k % 1000) + "@example.org;cc@example.org";
      records.push_back(m);
    }
  }
  CollectedMessage shortSender = Record(L"Inbox", 0, "s");
  shortSender.senderAddress = "a@b.cd";
  records.push_back(shortSender);
  records.push_back(shortSender);
  const CollectedMessages packed(records);

  std::map<std::string, const char*> placeOf;
  std::set<const char*> places;
  for (size_t i = 0; i + 2 < records.size(); ++i) {
    const CollectedMessageView view = packed.View(i);
    for (const std::string_view text : {view.senderAddress, view.recipientsText}) {
      const auto [first, added] = placeOf.emplace(std::string(text), text.data());
      if (added) {
        EXPECT_TRUE(places.insert(text.data()).second) << text << " shares another text's place";
      } else {
        EXPECT_EQ(text.data(), first->second) << text << " is kept again at record " << i;
      }
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(placeOf.size(), 4000u);
  const size_t last = records.size() - 1;
  EXPECT_EQ(packed.View(last).senderAddress, shortSender.senderAddress);
  EXPECT_NE(packed.View(last).senderAddress.data(), packed.View(last - 1).senderAddress.data());
}

// Records appended under their folder's key before the folders are known
// are put in the order of their keys' ranks where they lie, each key's in
// the order they came, across the blocks records are kept in: two keys of
// one path stay apart, a left-out key (and one nothing names) is dropped.
TEST(CollectedMessages, RecordsAppendedUnderKeysArePlacedByRank) {
  struct Case {
    const char* label;
    std::vector<uint32_t> keysAsMet;  // a run of records for each
    std::vector<uint32_t> rankOfKey;
  };
  const uint32_t out = CollectedMessages::kLeftOut;
  const Case cases[] = {
      {"already in order", {0, 1, 2}, {0, 1, 2}},
      {"met in reverse", {0, 1, 2}, {2, 1, 0}},
      {"one left out in the middle", {0, 1, 2}, {0, out, 1}},
      {"a key met twice, ranks with gaps", {0, 1, 0, 2}, {5, 9, 1}},
      {"a key no rank names", {0, 1, 2, 3}, {1, 0, 2}},
  };
  const std::wstring paths[] = {L"Inbox", L"Sent", L"Inbox", L"Drafts"};  // keys 0 and 2 share a path
  const std::vector<const std::wstring*> pathOfKey = {&paths[0], &paths[1], &paths[2], &paths[3]};
  for (const Case& c : cases) {
    CollectedMessages packed;
    // Runs of differing lengths, the longest across several blocks.
    std::vector<std::pair<uint32_t, CollectedMessage>> met;
    for (size_t run = 0; run < c.keysAsMet.size(); ++run) {
      const int length = run == 1 ? 9000 : 100 + static_cast<int>(run);
      for (int i = 0; i < length; ++i) {
        CollectedMessage m = Record(L"not used", i, "run " + std::to_string(run) + " #" + std::to_string(i));
        m.folderPath = paths[c.keysAsMet[run]];
        packed.AppendUnder(c.keysAsMet[run], m);
        met.emplace_back(c.keysAsMet[run], m);
      }
    }
    std::vector<CollectedMessage> expected;
    auto rankOf = [&](uint32_t key) { return key < c.rankOfKey.size() ? c.rankOfKey[key] : out; };
    std::stable_sort(met.begin(), met.end(), [&](const auto& a, const auto& b) { return rankOf(a.first) < rankOf(b.first); });
    for (auto& [key, m] : met) {
      if (rankOf(key) == out) break;
      m.runningNumber = static_cast<int32_t>(expected.size());
      expected.push_back(m);
    }

    packed.Place(c.rankOfKey, pathOfKey);
    ASSERT_EQ(packed.size(), expected.size()) << c.label;
    for (size_t i = 0; i < expected.size(); ++i) {
      ExpectSame(packed[i], expected[i], std::string(c.label) + " #" + std::to_string(i));
      if (HasFailure()) return;
    }
    // What comes after the placing lands behind it, under its own folder.
    packed.push_back(Record(L"Later", 3, "later"));
    EXPECT_EQ(packed.FolderPath(expected.size()), L"Later") << c.label;
    EXPECT_EQ(packed[expected.size()].runningNumber, static_cast<int32_t>(expected.size())) << c.label;
    packed.clear();
    EXPECT_TRUE(packed.empty());
    EXPECT_EQ(packed.HeldBytes(), 0u);
  }
}

}  // namespace
}  // namespace tovrin
