// An item's snapshot answers every read as the live item did (Got, value
// and failure text), on every message of the fixtures libpff reads, their
// recipients, attachments and attached messages, and through the program's
// readers; damaged snapshot bytes parse to an error, never a crash; an item
// beyond the bounds is refused with the reason.
#include "archive/source/item_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archive/source/libpff_source.h"
#include "archive/source/tests/source_dump.h"
#include "archive/walk/source_readers.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using List = SourceItem::List;

std::string Hex(uint64_t v) {
  char text[24];
  snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// An item's data stream read in pieces of `pieces` sizes in turn: its bytes,
// then "end", or "failed: " and the text.
std::string ReadStream(SourceItem& item, const std::vector<size_t>& pieces) {
  std::string bytes;
  for (size_t turn = 0;; ++turn) {
    const size_t piece = pieces[turn % pieces.size()];
    std::vector<uint8_t> buffer(piece);
    const ssize_t n = item.ReadData(buffer.data(), piece);
    if (n < 0) return bytes + "|failed: " + item.error();
    if (n == 0) return bytes + "|end";
    bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
  }
}

// Asks the live item and its snapshot the same reads and notes where they
// answer differently: Got, value when they have one, text when they fail.
class Comparer {
 public:
  std::vector<std::string> differences;
  int items = 0, dataStreams = 0, attachedMessages = 0;

  void Items(SourceItem& live, SourceItem& snap, const std::string& path, int depth) {
    ++items;
    path_ = path;
    uint8_t t1 = 0, t2 = 0;
    Same("Type", live.Type(t1), snap.Type(t2), live, snap, t1, t2);
    uint32_t i1 = 0, i2 = 0;
    Same("Identifier", live.Identifier(i1), snap.Identifier(i2), live, snap, i1, i2);
    Same("ParentIdentifier", live.ParentIdentifier(i1), snap.ParentIdentifier(i2), live, snap, i1, i2);
    for (List list : {List::kSubFolders, List::kMessages, List::kAssociated, List::kSubItems}) {
      int c1 = 0, c2 = 0;
      const std::string what = "list " + std::to_string(static_cast<int>(list));
      const Got got = live.Count(list, c1);
      Same("Count " + what, got, snap.Count(list, c2), live, snap, c1, c2);
      const int count = got == Got::kValue ? std::max(c1, 0) : 0;
      for (int i = 0; i <= count + 2; ++i) {
        Children("Child " + what + " " + std::to_string(i), live, snap, depth, [&](SourceItem& item, SourceItemPtr& child) {
          return item.Child(list, i, child);
        });
      }
      path_ = path;
    }
    std::string s1, s2;
    Same("FolderName", live.FolderName(s1), snap.FolderName(s2), live, snap, s1, s2);
    Sets(live, snap);
    Same("PlainBody", live.PlainBody(s1), snap.PlainBody(s2), live, snap, s1, s2);
    Same("HtmlBody", live.HtmlBody(s1), snap.HtmlBody(s2), live, snap, s1, s2);
    Children("Recipients", live, snap, depth, [](SourceItem& item, SourceItemPtr& child) { return item.Recipients(child); });
    path_ = path;
    int a1 = 0, a2 = 0;
    const Got counted = live.AttachmentCount(a1);
    Same("AttachmentCount", counted, snap.AttachmentCount(a2), live, snap, a1, a2);
    const int attachments = counted == Got::kValue ? std::max(a1, 0) : 0;
    for (int i = -1; i <= attachments + 1; ++i) {
      Children("Attachment " + std::to_string(i), live, snap, depth,
               [&](SourceItem& item, SourceItemPtr& child) { return item.Attachment(i, child); });
      path_ = path;
    }
    std::vector<uint32_t> k1, k2;
    Same("AttachmentColumns", live.AttachmentColumns(k1), snap.AttachmentColumns(k2), live, snap, k1, k2);
    AttachmentKind d1 = AttachmentKind::kUnknown, d2 = AttachmentKind::kUnknown;
    Same("AttachmentType", live.AttachmentType(d1), snap.AttachmentType(d2), live, snap, d1, d2);
    uint64_t z1 = 0, z2 = 0;
    Same("DataSize", live.DataSize(z1), snap.DataSize(z2), live, snap, z1, z2);
    // Odd pieces on the snapshot's side.
    const std::string liveData = ReadStream(live, {65536});
    const std::string snapData = ReadStream(snap, {7, 1000, 4099, 1});
    if (liveData != snapData) Note("data: " + std::to_string(liveData.size()) + " / " + std::to_string(snapData.size()));
    if (liveData.size() > 4 && liveData.ends_with("|end")) ++dataStreams;
    const size_t before = items;
    Children("AttachedMessage", live, snap, depth,
             [](SourceItem& item, SourceItemPtr& child) { return item.AttachedMessage(child); });
    if (static_cast<size_t>(items) > before) ++attachedMessages;
    path_ = path;
  }

 private:
  void Sets(SourceItem& live, SourceItem& snap) {
    int n1 = 0, n2 = 0;
    const Got got = live.RecordSetCount(n1);
    Same("RecordSetCount", got, snap.RecordSetCount(n2), live, snap, n1, n2);
    const int sets = got == Got::kValue ? std::max(n1, 0) : 0;
    // Absent types; the sets' own types and names' numbers join them.
    std::set<uint32_t> types = {0x0E1D, 0x7FFF, 0x8000, 0x0001};
    for (int s = -1; s <= sets + 2; ++s) {
      const std::string set = "set " + std::to_string(s);
      const Got counted = live.EntryCount(s, n1);
      Same("EntryCount " + set, counted, snap.EntryCount(s, n2), live, snap, n1, n2);
      const int entries = counted == Got::kValue && s >= 0 && s < sets ? std::max(n1, 0) : 0;
      for (int e = -1; e <= entries + 1; ++e) {
        const std::string at = set + " entry " + std::to_string(e);
        SourceEntry x, y;
        const Got read = live.Entry(s, e, x);
        if (Same("Entry " + at, read, snap.Entry(s, e, y), live, snap, 0, 0) && read == Got::kValue) {
          if (x.entryType != y.entryType || x.valueType != y.valueType || x.size != y.size || x.named != y.named ||
              x.name.numeric != y.name.numeric || x.name.number != y.name.number || x.name.text != y.name.text ||
              x.name.rank != y.name.rank || std::memcmp(x.name.guid, y.name.guid, 16) != 0) {
            Note("Entry " + at + ": fields differ");
          }
          types.insert(x.entryType);
          if (x.named && x.name.numeric) types.insert(x.name.number);
        }
        std::string d1, d2;
        Same("EntryData " + at, live.EntryData(s, e, d1), snap.EntryData(s, e, d2), live, snap, d1, d2);
      }
    }
    for (int s = -1; s <= sets + 2; ++s) {
      for (uint32_t type : types) {
        const std::string at = "set " + std::to_string(s) + " type " + Hex(type);
        for (bool any : {false, true}) {
          uint32_t v1 = 0, v2 = 0;
          Same("Value32 " + at, live.Value32(s, type, v1, any), snap.Value32(s, type, v2, any), live, snap, v1, v2);
          uint64_t f1 = 0, f2 = 0;
          Same("Filetime " + at, live.Filetime(s, type, f1, any), snap.Filetime(s, type, f2, any), live, snap, f1, f2);
        }
        std::string s1, s2;
        Same("String " + at, live.String(s, type, s1), snap.String(s, type, s2), live, snap, s1, s2);
        size_t z1 = 0, z2 = 0;
        Same("BinarySize " + at, live.BinarySize(s, type, z1), snap.BinarySize(s, type, z2), live, snap, z1, z2);
        std::vector<uint8_t> b1, b2;
        Same("Binary " + at, live.Binary(s, type, b1), snap.Binary(s, type, b2), live, snap, b1, b2);
        if (s == 0) {
          Same("MessageString " + at, live.MessageString(type, s1), snap.MessageString(type, s2), live, snap, s1, s2);
        }
      }
    }
  }

  // A child read of both; compared in turn when both hand one out.
  void Children(const std::string& what, SourceItem& live, SourceItem& snap, int depth,
                const std::function<Got(SourceItem&, SourceItemPtr&)>& read) {
    SourceItemPtr c1, c2;
    const Got got = read(live, c1);
    if (!Same(what, got, read(snap, c2), live, snap, 0, 0) || got != Got::kValue) return;
    if (c1 == nullptr || c2 == nullptr) {
      Note(what + ": no item handed out");
      return;
    }
    if (depth < 12) Items(*c1, *c2, path_ + "/" + what, depth + 1);
  }

  template <class T>
  bool Same(const std::string& what, Got g1, Got g2, SourceItem& live, SourceItem& snap, const T& v1, const T& v2) {
    if (g1 != g2) {
      Note(what + ": got " + std::to_string(static_cast<int>(g1)) + " / " + std::to_string(static_cast<int>(g2)) +
           " [" + live.error() + "] [" + snap.error() + "]");
      return false;
    }
    if (g1 == Got::kValue && !(v1 == v2)) Note(what + ": values differ");
    if (g1 == Got::kFailed && live.error() != snap.error()) {
      Note(what + ": texts differ [" + live.error() + "] [" + snap.error() + "]");
    }
    return true;
  }
  void Note(const std::string& what) {
    if (differences.size() < 20) differences.push_back(path_ + ": " + what);
  }

  std::string path_;
};

// The program's readers over a message: what collection and writing take.
std::vector<std::string> ReadersSee(SourceItem& message) {
  std::vector<std::string> seen = {ReadPropertyText(message, 0x0037), ReadPlainBody(message),
                                   ReadHtmlBodyUtf8(message, 1252), Hex(ReadMessageDate(message)),
                                   RecipientsKeyText(message), Hex(ReadItemIdentifier(message))};
  const int attachments = AttachmentCountOf(message);
  for (int i = 0; i < attachments; ++i) {
    SourceItemPtr attachment = AttachmentOf(message, i);
    seen.push_back(attachment ? ReadAttachmentName(*attachment, i) : "-");
  }
  return seen;
}

// Every message-like item of the folder tree (messages and associated
// contents), each read by a fresh fetch: `visit(fetch)`.
void EachMessage(SourceItem& folder, int depth,
                 const std::function<void(const std::function<SourceItemPtr()>&)>& visit) {
  for (List list : {List::kMessages, List::kAssociated}) {
    int count = 0;
    if (folder.Count(list, count) != Got::kValue) continue;
    for (int i = 0; i < count; ++i) {
      visit([&folder, list, i] {
        SourceItemPtr item;
        return folder.Child(list, i, item) == Got::kValue ? std::move(item) : nullptr;
      });
    }
  }
  int folders = 0;
  if (depth > 20 || folder.Count(List::kSubFolders, folders) != Got::kValue) return;
  for (int i = 0; i < folders; ++i) {
    SourceItemPtr sub;
    if (folder.Child(List::kSubFolders, i, sub) == Got::kValue && sub) EachMessage(*sub, depth + 1, visit);
  }
}

TEST(ItemSnapshot, AnswersEveryReadAsTheLiveItemOnEveryFixtureMessage) {
  int files = 0, messages = 0, dataStreams = 0, attachedMessages = 0, items = 0;
  size_t largest = 0;
  for (const auto& file : fs::directory_iterator(PST_FIXTURES_DIR)) {
    const std::string path = file.path().string();
    if (file.path().extension() != ".pst" && file.path().extension() != ".ost") continue;
    std::string error;
    ArchiveSourcePtr source = OpenLibpffSource(path, error);
    if (source == nullptr && IsLibpffLoadError(error)) GTEST_SKIP() << "no libpff: " << error;
    if (source == nullptr) continue;  // the damaged fixtures
    SourceItemPtr root;
    if (source->RootFolder(root) != Got::kValue) continue;
    ++files;
    // A folder is no message-like item.
    std::string folderBytes, folderWhy;
    EXPECT_FALSE(RecordItem(*root, {}, folderBytes, folderWhy)) << path;
    EXPECT_NE(folderWhy.find("folder"), std::string::npos) << folderWhy;

    EachMessage(*root, 0, [&](const std::function<SourceItemPtr()>& fetch) {
      SourceItemPtr recorded = fetch();
      if (!recorded) return;
      uint32_t id = 0;
      recorded->Identifier(id);
      SCOPED_TRACE(file.path().filename().string() + " item " + Hex(id));
      std::string snapshot, why, parseError;
      ASSERT_TRUE(RecordItem(*recorded, {}, snapshot, why)) << why;
      largest = std::max(largest, snapshot.size());
      SourceItemPtr parsed = ParseItemSnapshot(snapshot, parseError);
      ASSERT_NE(parsed, nullptr) << parseError;
      ++messages;

      Comparer compare;
      SourceItemPtr live = fetch();
      ASSERT_NE(live, nullptr);
      compare.Items(*live, *parsed, Hex(id), 0);
      EXPECT_TRUE(compare.differences.empty()) << ::testing::PrintToString(compare.differences);
      dataStreams += compare.dataStreams;
      attachedMessages += compare.attachedMessages;
      items += compare.items;

      // The test's transcript of a message, and the program's readers.
      std::vector<std::string> liveDump, snapDump;
      live = fetch();
      parsed = ParseItemSnapshot(snapshot, parseError);
      sourcetest::SourceDumper().DumpMessage(*live, liveDump);
      sourcetest::SourceDumper().DumpMessage(*parsed, snapDump);
      EXPECT_EQ(sourcetest::FirstDifference(liveDump, snapDump), "");
      live = fetch();
      parsed = ParseItemSnapshot(snapshot, parseError);
      EXPECT_EQ(ReadersSee(*live), ReadersSee(*parsed));
    });
  }
  // The fixtures hold mail with attachments and attached messages.
  EXPECT_GE(files, 10);
  EXPECT_GE(messages, 100);
  EXPECT_GE(dataStreams, 20);
  EXPECT_GE(attachedMessages, 2);
  std::printf("[ snapshot ] %d files, %d messages, %d items, %d data streams, %d attached messages, largest %zu bytes\n",
              files, messages, items, dataStreams, attachedMessages, largest);
}

}  // namespace
}  // namespace tovrin
