// An item's snapshot answers every read as the live item did (Got, value
// and failure text), on every message of the fixtures libpff reads, their
// recipients, attachments and attached messages, and through the program's
// readers; damaged snapshot bytes parse to an error, never a crash; an item
// beyond the bounds is refused with the reason.
#include "archive/source/item_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/source/libpff_source.h"
#include "archive/source/tests/peak_resident.h"
#include "archive/source/tests/source_dump.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using List = SourceItem::List;

// Formats a value as "0x" and uppercase hex digits with no padding, e.g. 0x0E1D gives "0xE1D";
// used in comparison labels and trace names.
std::string Hex(uint64_t v) {
  char text[24];
  snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// An item's data stream read in pieces of `pieces` sizes in turn: its bytes,
// then "end", or "failed: " and the text.
std::string ReadStream(SourceItem& item, const std::vector<size_t>& pieces) {
  // The marker is appended after a "|" separator, so a clean stream of "abc" gives "abc|end", and
  // a failure keeps the bytes read before it. `pieces` must not be empty, since the turn is taken
  // modulo its size.
  std::string bytes;
  for (size_t turn = 0;; ++turn) {
    // Sizes cycle by turn, e.g. {7, 1000, 4099, 1} reads 7, 1000, 4099, 1, then 7 again, so buffer
    // edges fall at many offsets.
    const size_t piece = pieces[turn % pieces.size()];
    std::vector<uint8_t> buffer(piece);
    // A negative count is a failure and zero is the end; anything else is appended, and reading
    // goes on.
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
  // At most 20 entries are kept (see Note), each prefixed with the path of the item where it was
  // found.
  std::vector<std::string> differences;
  // `items` counts every Items call, nested children included; `dataStreams` counts items whose
  // live stream gave bytes and ended cleanly; `attachedMessages` counts items whose
  // AttachedMessage led to a compared item.
  int items = 0, dataStreams = 0, attachedMessages = 0;

  // Walks both items in one fixed order of reads and recurses through Children into each
  // handed-out child, so `path_` must be set back to `path` after every child visit.
  void Items(SourceItem& live, SourceItem& snap, const std::string& path, int depth) {
    ++items;
    // Note prefixes differences with `path_`, so it names this item until a child overwrites it.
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
      // The probe range comes from the live side only; a negative count is clamped to 0, and a
      // failed Count probes just indices 0 to 2.
      const int count = got == Got::kValue ? std::max(c1, 0) : 0;
      // Reads past the end on purpose: with count 3 it asks for 0 to 5, so out-of-range children
      // must fail the same way on both sides.
      for (int i = 0; i <= count + 2; ++i) {
        Children("Child " + what + " " + std::to_string(i), live, snap, depth, [&](SourceItem& item, SourceItemPtr& child) {
          return item.Child(list, i, child);
        });
      }
      // Children's recursion left `path_` at the child's path; set back before the next list.
      path_ = path;
    }
    std::string s1, s2;
    Same("FolderName", live.FolderName(s1), snap.FolderName(s2), live, snap, s1, s2);
    Sets(live, snap);
    Same("PlainBody", live.PlainBody(s1), snap.PlainBody(s2), live, snap, s1, s2);
    Same("HtmlBody", live.HtmlBody(s1), snap.HtmlBody(s2), live, snap, s1, s2);
    // Recipients are handed out as one child item and compared like any other item.
    Children("Recipients", live, snap, depth, [](SourceItem& item, SourceItemPtr& child) { return item.Recipients(child); });
    path_ = path;
    int a1 = 0, a2 = 0;
    const Got counted = live.AttachmentCount(a1);
    Same("AttachmentCount", counted, snap.AttachmentCount(a2), live, snap, a1, a2);
    const int attachments = counted == Got::kValue ? std::max(a1, 0) : 0;
    // Starts at -1 and ends one past the count, e.g. 2 attachments asks for -1 to 3, so bad
    // indices are compared too.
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
    // The strings carry the end or failure marker, so a differing failure text counts as a
    // difference; only the two sizes are noted.
    if (liveData != snapData) Note("data: " + std::to_string(liveData.size()) + " / " + std::to_string(snapData.size()));
    // More than 4 characters means bytes came before the marker, since "|end" alone is 4 long; a
    // failed stream is never counted.
    if (liveData.size() > 4 && liveData.ends_with("|end")) ++dataStreams;
    // Items increments `items` when it recurses into an attached message, so growth past this
    // value means one was compared.
    const size_t before = items;
    Children("AttachedMessage", live, snap, depth,
             [](SourceItem& item, SourceItemPtr& child) { return item.AttachedMessage(child); });
    if (static_cast<size_t>(items) > before) ++attachedMessages;
    path_ = path;
  }

 private:
  // Compares the record sets entry by entry, collecting entry types along the way, then asks every
  // typed lookup for each collected type in every set index.
  void Sets(SourceItem& live, SourceItem& snap) {
    int n1 = 0, n2 = 0;
    const Got got = live.RecordSetCount(n1);
    Same("RecordSetCount", got, snap.RecordSetCount(n2), live, snap, n1, n2);
    // As with the lists, the set range comes from the live side and a failed count gives 0.
    const int sets = got == Got::kValue ? std::max(n1, 0) : 0;
    // Absent types; the sets' own types and names' numbers join them.
    std::set<uint32_t> types = {0x0E1D, 0x7FFF, 0x8000, 0x0001};
    // Probes -1 and the three indices past the last set, so every invalid set must fail alike.
    for (int s = -1; s <= sets + 2; ++s) {
      const std::string set = "set " + std::to_string(s);
      const Got counted = live.EntryCount(s, n1);
      Same("EntryCount " + set, counted, snap.EntryCount(s, n2), live, snap, n1, n2);
      // Entries are walked only in a valid set; elsewhere `entries` is 0 and only indices -1 to 1
      // are asked.
      const int entries = counted == Got::kValue && s >= 0 && s < sets ? std::max(n1, 0) : 0;
      for (int e = -1; e <= entries + 1; ++e) {
        const std::string at = set + " entry " + std::to_string(e);
        SourceEntry x, y;
        const Got read = live.Entry(s, e, x);
        // Zeros stand in for the values because SourceEntry is compared field by field below; the
        // fields are looked at only when both sides gave a value.
        if (Same("Entry " + at, read, snap.Entry(s, e, y), live, snap, 0, 0) && read == Got::kValue) {
          // The GUID is compared as its 16 raw bytes.
          if (x.entryType != y.entryType || x.valueType != y.valueType || x.size != y.size || x.named != y.named ||
              x.name.numeric != y.name.numeric || x.name.number != y.name.number || x.name.text != y.name.text ||
              x.name.rank != y.name.rank || std::memcmp(x.name.guid, y.name.guid, 16) != 0) {
            Note("Entry " + at + ": fields differ");
          }
          // Collected types make the later lookups hit present entries; a named numeric entry adds
          // its name number too, e.g. TinyItem's 0x8520.
          types.insert(x.entryType);
          if (x.named && x.name.numeric) types.insert(x.name.number);
        }
        std::string d1, d2;
        // Entry data is compared whatever Entry answered, so failures on bad indices are checked
        // as well.
        Same("EntryData " + at, live.EntryData(s, e, d1), snap.EntryData(s, e, d2), live, snap, d1, d2);
      }
    }
    // Second pass over the same set range, now with the absent types plus every collected one.
    for (int s = -1; s <= sets + 2; ++s) {
      for (uint32_t type : types) {
        const std::string at = "set " + std::to_string(s) + " type " + Hex(type);
        // Each lookup is asked with both values of the last flag.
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
        // MessageString takes no set, so it is asked once per type, on the pass for set 0.
        if (s == 0) {
          Same("MessageString " + at, live.MessageString(type, s1), snap.MessageString(type, s2), live, snap, s1, s2);
        }
      }
    }
  }

  // A child read of both; compared in turn when both hand one out.
  void Children(const std::string& what, SourceItem& live, SourceItem& snap, int depth,
                const std::function<Got(SourceItem&, SourceItemPtr&)>& read) {
    // The same read is applied to both sides; the children are compared only when both gave a
    // value.
    SourceItemPtr c1, c2;
    const Got got = read(live, c1);
    if (!Same(what, got, read(snap, c2), live, snap, 0, 0) || got != Got::kValue) return;
    // A value answer must hand out an item on both sides.
    if (c1 == nullptr || c2 == nullptr) {
      Note(what + ": no item handed out");
      return;
    }
    // Recursion stops below 12 levels; deeper items are not compared. The label extends the path,
    // e.g. "0x21/Attachment 0/AttachedMessage".
    if (depth < 12) Items(*c1, *c2, path_ + "/" + what, depth + 1);
  }

  // Returns false only when the Got answers differ; equal answers with differing values are noted
  // but return true, so callers still descend. T needs ==.
  template <class T>
  bool Same(const std::string& what, Got g1, Got g2, SourceItem& live, SourceItem& snap, const T& v1, const T& v2) {
    if (g1 != g2) {
      Note(what + ": got " + std::to_string(static_cast<int>(g1)) + " / " + std::to_string(static_cast<int>(g2)) +
           " [" + live.error() + "] [" + snap.error() + "]");
      return false;
    }
    if (g1 == Got::kValue && !(v1 == v2)) Note(what + ": values differ");
    // Failure texts must match word for word, as the snapshot keeps the live failure text.
    if (g1 == Got::kFailed && live.error() != snap.error()) {
      Note(what + ": texts differ [" + live.error() + "] [" + snap.error() + "]");
    }
    return true;
  }
  // Caps the list at 20 so one broken item cannot flood the test output.
  void Note(const std::string& what) {
    if (differences.size() < 20) differences.push_back(path_ + ": " + what);
  }

  // Path of the item currently being compared, built from the root message's identifier and the
  // read labels.
  std::string path_;
};

// Every message-like item of the folder tree (messages and associated
// contents), each read by a fresh fetch: `visit(fetch)`.
void EachMessage(SourceItem& folder, int depth,
                 const std::function<void(const std::function<SourceItemPtr()>&)>& visit) {
  // Messages and associated contents are visited; subfolders only lead further down.
  for (List list : {List::kMessages, List::kAssociated}) {
    int count = 0;
    if (folder.Count(list, count) != Got::kValue) continue;
    for (int i = 0; i < count; ++i) {
      // The fetch captures `folder` by reference, so it is valid only during `visit`; each call
      // reads the child anew and gives nullptr when that fails.
      visit([&folder, list, i] {
        SourceItemPtr item;
        return folder.Child(list, i, item) == Got::kValue ? std::move(item) : nullptr;
      });
    }
  }
  int folders = 0;
  // Descent stops below depth 20, after this folder's own messages were visited.
  if (depth > 20 || folder.Count(List::kSubFolders, folders) != Got::kValue) return;
  for (int i = 0; i < folders; ++i) {
    SourceItemPtr sub;
    if (folder.Child(List::kSubFolders, i, sub) == Got::kValue && sub) EachMessage(*sub, depth + 1, visit);
  }
}

// What comparing the messages of archives found.
struct Tally {
  // `refused` counts items RecordItem declined, `largest` is the biggest snapshot in bytes, and
  // `recordTime` sums only the time spent inside RecordItem.
  int files = 0, messages = 0, dataStreams = 0, attachedMessages = 0, items = 0, refused = 0;
  size_t largest = 0;
  std::chrono::steady_clock::duration recordTime{};
};

// Records every message-like item of the archive at `path` as the trial
// process does (with the libpff shortcuts) and compares its snapshot with
// the live item: every read and the test's transcript (the program's
// readers are compared in archive/tests/source_readers_test.cpp). False when libpff does not open the file or give its root.
bool CompareEveryMessage(const std::string& path, Tally& tally) {
  // A file libpff does not open returns false before it is counted in `tally.files`.
  std::string error;
  ArchiveSourcePtr source = OpenLibpffSource(path, error);
  if (source == nullptr) return false;
  SourceItemPtr root;
  if (source->RootFolder(root) != Got::kValue) return false;
  ++tally.files;
  // A folder is no message-like item.
  std::string folderBytes, folderWhy;
  // The root folder must be refused with a reason mentioning "folder", and must not be recorded.
  EXPECT_FALSE(RecordItem(*root, {}, folderBytes, folderWhy, RecordShortcuts::kLibpffItem)) << path;
  EXPECT_NE(folderWhy.find("folder"), std::string::npos) << folderWhy;

  EachMessage(*root, 0, [&](const std::function<SourceItemPtr()>& fetch) {
    // This fetch is used only for recording; the comparison below fetches anew, so its reads start
    // from an item that recording did not touch.
    SourceItemPtr recorded = fetch();
    if (!recorded) return;
    uint32_t id = 0;
    // The result is ignored; `id` stays 0 when Identifier fails and only labels the trace.
    recorded->Identifier(id);
    SCOPED_TRACE(fs::path(path).filename().string() + " item " + Hex(id));
    std::string snapshot, why, parseError;
    const auto start = std::chrono::steady_clock::now();
    // Default limits and the libpff shortcuts, the same as the trial process.
    const bool made = RecordItem(*recorded, {}, snapshot, why, RecordShortcuts::kLibpffItem);
    tally.recordTime += std::chrono::steady_clock::now() - start;
    if (!made) {
      // Only a damaged item may be refused, and only as a folder.
      EXPECT_NE(why.find("folder"), std::string::npos) << why;
      ++tally.refused;
      return;
    }
    tally.largest = std::max(tally.largest, snapshot.size());
    SourceItemPtr parsed = ParseItemSnapshot(snapshot, parseError);
    // A fatal assertion here returns from the lambda only, so the walk goes on with the next
    // message.
    ASSERT_NE(parsed, nullptr) << parseError;
    ++tally.messages;

    Comparer compare;
    SourceItemPtr live = fetch();
    ASSERT_NE(live, nullptr);
    compare.Items(*live, *parsed, Hex(id), 0);
    EXPECT_TRUE(compare.differences.empty()) << ::testing::PrintToString(compare.differences);
    tally.dataStreams += compare.dataStreams;
    tally.attachedMessages += compare.attachedMessages;
    tally.items += compare.items;

    // The test's transcript of a message.
    std::vector<std::string> liveDump, snapDump;
    // Fresh fetch and fresh parse: the comparison above read the data streams, so the transcript
    // starts from items that no earlier reads touched.
    live = fetch();
    parsed = ParseItemSnapshot(snapshot, parseError);
    sourcetest::SourceDumper().DumpMessage(*live, liveDump);
    sourcetest::SourceDumper().DumpMessage(*parsed, snapDump);
    // An empty first difference means the two transcripts are identical.
    EXPECT_EQ(sourcetest::FirstDifference(liveDump, snapDump), "");
  });
  return true;
}

// Probes one fixture first; when opening it fails because libpff itself cannot be loaded, the test
// is skipped rather than failed.
TEST(ItemSnapshot, AnswersEveryReadAsTheLiveItemOnEveryFixtureMessage) {
  std::string error;
  if (OpenLibpffSource(std::string(PST_FIXTURES_DIR) + "/pstsdk__sample1.pst", error) == nullptr &&
      IsLibpffLoadError(error)) {
    GTEST_SKIP() << "no libpff: " << error;
  }
  Tally tally;
  // Only the top level of the fixture directory is scanned, and only .pst and .ost files are
  // compared.
  for (const auto& file : fs::directory_iterator(PST_FIXTURES_DIR)) {
    if (file.path().extension() != ".pst" && file.path().extension() != ".ost") continue;
    CompareEveryMessage(file.path().string(), tally);  // libpff opens no damaged fixture
  }
  // The fixtures hold mail with attachments and attached messages.
  EXPECT_GE(tally.files, 10);
  // These floors make sure the walk reached real content, not only that nothing differed.
  EXPECT_GE(tally.messages, 100);
  EXPECT_EQ(tally.refused, 0);
  EXPECT_GE(tally.dataStreams, 20);
  EXPECT_GE(tally.attachedMessages, 2);
  std::printf(
      "[ snapshot ] %d files, %d messages, %d items, %d data streams, %d attached messages, largest %zu bytes, "
      "recorded in %lld ms\n",
      tally.files, tally.messages, tally.items, tally.dataStreams, tally.attachedMessages, tally.largest,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(tally.recordTime).count()));
}

// The shortcuts hold on damaged data too: copies of fixtures with a byte
// changed here and there (in entries, their bytes, tables and blocks) that
// libpff still opens answer from their snapshots as live.
TEST(ItemSnapshot, AnswersEveryReadAsTheLiveItemOnDamagedCopies) {
  // Same libpff probe and skip as the fixture test.
  std::string error;
  if (OpenLibpffSource(std::string(PST_FIXTURES_DIR) + "/pstsdk__sample1.pst", error) == nullptr &&
      IsLibpffLoadError(error)) {
    GTEST_SKIP() << "no libpff: " << error;
  }
  // The process id keeps the directories of concurrent runs apart.
  const fs::path dir = fs::temp_directory_path() / ("item_snapshot_damaged_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // A fixed seed gives the same damaged copies on every run, so a failure can be repeated.
  std::mt19937 random(6205);
  Tally tally;
  int copies = 0;
  for (const char* name : {"ruby-msg__attachAndInline.pst", "ruby-msg__200_recipients.pst", "pstsdk__test_ansi.pst",
                           "ruby-msg__msgInMsg.pst", "tika__testPST_2014.pst", "libyal-testdata__outlook.pst"}) {
    const std::string fixture = std::string(PST_FIXTURES_DIR) + "/" + name;
    std::ifstream in(fixture, std::ios::binary);
    const std::vector<char> original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The file must be longer than 0x4400 bytes so the range below holds at least one offset.
    ASSERT_GT(original.size(), 0x4400u) << fixture;
    // Offsets are drawn from 0x4400 to the last byte, both ends included; the bytes before 0x4400
    // are never changed.
    std::uniform_int_distribution<size_t> where(0x4400, original.size() - 1);
    // Ten copies per fixture, each with 8 bytes XORed with 0x5A; if an offset is drawn twice, the
    // two changes cancel.
    for (int i = 0; i < 10; ++i) {
      std::vector<char> bytes = original;
      for (int change = 0; change < 8; ++change) {
        const size_t at = where(random);
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
      }
      const std::string copy = (dir / (std::string(name) + "." + std::to_string(i))).string();
      std::ofstream(copy, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      SCOPED_TRACE(copy);
      // Only copies that libpff opened with a root folder count toward `copies`.
      if (CompareEveryMessage(copy, tally)) ++copies;
      // Each copy is removed once compared, so at most one is on disk at a time.
      fs::remove(copy);
    }
  }
  fs::remove_all(dir);
  // At least 20 of the 60 copies must open, so the damage is actually exercised.
  EXPECT_GE(copies, 20);
  EXPECT_GE(tally.messages, 40);
  std::printf("[ snapshot ] %d damaged copies, %d messages, %d items, %d refused\n", copies, tally.messages,
              tally.items, tally.refused);
}

// A small message-like item of our own: a message whose attachment holds
// data ending in a failure, or an attached message `nesting` levels deep,
// with recipients and one record set of two entries (one named).
class TinyItem final : public SourceItem {
 public:
  // Nesting counts the message-to-attachment levels: the default 1 gives message, message
  // attachment, attached message, then a data attachment.
  struct Shape {
    int nesting = 1;        // attached messages below the message
    size_t dataSize = 10;   // the innermost attachment's data
    bool endless = false;   // its data never ends
    uint8_t type = kSourceTypeEmail;
  };
  explicit TinyItem(Shape shape) : shape_(shape) {}

  // Comma operator: stores the type, then returns kValue.
  Got Type(uint8_t& type) override { return type = shape_.type, Got::kValue; }
  // The type is added so items of different types give different identifiers.
  Got Identifier(uint32_t& id) override { return id = 0x200004u + shape_.type, Got::kValue; }
  Got ParentIdentifier(uint32_t&) override { return Fail("no parent identifier"); }
  // Only the sub-item list answers, and it is empty; every other list fails.
  Got Count(List list, int& count) override {
    if (list != List::kSubItems) return Fail("not a folder");
    return count = 0, Got::kValue;
  }
  // Every child read fails, with the index in the text, so failure texts are compared.
  Got Child(List, int index, SourceItemPtr&) override { return Fail("no sub-item " + std::to_string(index)); }
  Got FolderName(std::string&) override { return Got::kNone; }
  // Only set 0 answers; type 0x8520 gives 7, and it matches the name number of entry 1, so the
  // Comparer asks for it.
  Got Value32(int set, uint32_t entryType, uint32_t& value, bool) override {
    if (set != 0) return Fail("no record set " + std::to_string(set));
    return entryType == 0x8520 ? (value = 7, Got::kValue) : Got::kNone;
  }
  Got Filetime(int set, uint32_t, uint64_t&, bool) override {
    return set != 0 ? Fail("no record set " + std::to_string(set)) : Got::kNone;
  }
  Got String(int set, uint32_t entryType, std::string& text) override {
    if (set != 0) return Fail("no record set " + std::to_string(set));
    // The value contains non-ASCII bytes, so a snapshot must keep text byte for byte.
    return entryType == 0x0037 ? (text = "Hi \xF0\x9F\x98\x80", Got::kValue) : Got::kNone;
  }
  Got BinarySize(int set, uint32_t, size_t&) override { return set != 0 ? Fail("no record set") : Got::kNone; }
  Got Binary(int set, uint32_t, std::vector<uint8_t>&) override { return set != 0 ? Fail("no record set") : Got::kNone; }
  // Same answers as String in set 0.
  Got MessageString(uint32_t entryType, std::string& text) override { return String(0, entryType, text); }
  Got PlainBody(std::string& text) override { return text = "body", Got::kValue; }
  Got HtmlBody(std::string&) override { return Got::kNone; }
  // Only an email has recipients; they form a TinyItem of recipient type with nesting 0 and no
  // data.
  Got Recipients(SourceItemPtr& recipients) override {
    if (shape_.type != kSourceTypeEmail) return Got::kNone;
    recipients = std::make_unique<TinyItem>(Shape{0, 0, false, kSourceTypeRecipients});
    return Got::kValue;
  }
  Got AttachmentCount(int& count) override {
    return shape_.type == kSourceTypeEmail ? (count = 1, Got::kValue) : Fail("not a message");
  }
  // Only index 0 of an email exists; the attachment copies the shape, so nesting, data size and
  // the endless flag carry down.
  Got Attachment(int index, SourceItemPtr& attachment) override {
    if (shape_.type != kSourceTypeEmail || index != 0) return Fail("no attachment " + std::to_string(index));
    Shape inner = shape_;
    inner.type = kSourceTypeAttachment;
    attachment = std::make_unique<TinyItem>(inner);
    return Got::kValue;
  }
  // Only an email answers with two column tags; other types answer kNone.
  Got AttachmentColumns(std::vector<uint32_t>& tags) override {
    return shape_.type == kSourceTypeEmail ? (tags = {0x37050003, 0x0E200003}, Got::kValue) : Got::kNone;
  }
  Got AttachmentType(AttachmentKind& kind) override {
    if (shape_.type != kSourceTypeAttachment) return Fail("not an attachment");
    // A positive nesting makes a message attachment; nesting 0 makes a data attachment.
    return kind = shape_.nesting > 0 ? AttachmentKind::kMessage : AttachmentKind::kData, Got::kValue;
  }
  Got DataSize(uint64_t& size) override {
    return shape_.type == kSourceTypeAttachment ? (size = shape_.dataSize, Got::kValue) : Fail("not an attachment");
  }
  // Only a data attachment reads. An endless one fills every buffer with 'x' forever; otherwise
  // digits cycle by absolute offset. E.g. 10 bytes read 7 at a time give "0123456", then "789",
  // then the failure.
  ssize_t ReadData(uint8_t* buffer, size_t size) override {
    if (shape_.type != kSourceTypeAttachment || shape_.nesting > 0) return Fail("no data"), -1;
    if (shape_.endless) return std::memset(buffer, 'x', size), static_cast<ssize_t>(size);
    const size_t n = std::min(size, shape_.dataSize - read_);
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>('0' + (read_ + i) % 10);
    read_ += n;
    // The data never ends cleanly: once it is exhausted, every read fails with "block 7
    // unreadable", since `read_` is never reset.
    return n > 0 ? static_cast<ssize_t>(n) : (Fail("block 7 unreadable"), -1);
  }
  // Each attached message is an email one level shallower, so nesting 50 gives 50 message and 50
  // attachment levels.
  Got AttachedMessage(SourceItemPtr& message) override {
    if (shape_.type != kSourceTypeAttachment || shape_.nesting == 0) return Got::kNone;
    Shape inner = shape_;
    inner.type = kSourceTypeEmail;
    --inner.nesting;
    message = std::make_unique<TinyItem>(inner);
    return Got::kValue;
  }
  Got RecordSetCount(int& count) override { return count = 1, Got::kValue; }
  Got EntryCount(int set, int& count) override {
    return set == 0 ? (count = 2, Got::kValue) : Fail("no record set " + std::to_string(set));
  }
  // Entry 0 is type 0x0037 with value type 0x001F; entry 1 is named, with number 0x8520 and a
  // first GUID byte of 0x08. Every other byte of its GUID is left zero.
  Got Entry(int set, int index, SourceEntry& entry) override {
    if (set != 0) return Fail("no record set " + std::to_string(set));
    if (index < 0 || index > 1) return Fail("no entry " + std::to_string(index));
    entry = SourceEntry{};
    entry.entryType = index == 0 ? 0x0037 : 0x8001;
    entry.valueType = index == 0 ? 0x001F : 0x0003;
    entry.size = 4;
    entry.named = index == 1;
    if (entry.named) {
      entry.name.number = 0x8520;
      entry.name.guid[0] = 0x08;
    }
    return Got::kValue;
  }
  Got EntryData(int set, int index, std::string& data) override {
    if (set != 0) return Fail("no record set " + std::to_string(set));
    if (index < 0 || index > 1) return Fail("no entry " + std::to_string(index));
    // An explicit length of 4 keeps the embedded zero bytes in both values.
    return data = index == 0 ? std::string("H\0i\0", 4) : std::string("\x07\0\0\0", 4), Got::kValue;
  }

 private:
  Shape shape_;
  // Position in the data stream, shared by all ReadData calls on this item.
  size_t read_ = 0;
};

// Asks everything of an item and of every item it hands out; what matters
// is that it ends, whatever the answers.
void AskEverything(SourceItem& item, int depth) {
  // Every answer is ignored; the scratch values only give the reads a place to write.
  uint8_t type = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int count = 0;
  size_t size = 0;
  std::string text;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> tags;
  SourceEntry entry;
  AttachmentKind kind = AttachmentKind::kUnknown;
  // Children are gathered and asked only after this item, so each is kept alive while it is
  // walked.
  std::vector<SourceItemPtr> handed;
  // Moves the child out, so the same pointer can be reused by the next read.
  auto take = [&](Got got, SourceItemPtr& child) {
    if (got == Got::kValue && child) handed.push_back(std::move(child));
  };
  item.Type(type);
  item.Identifier(u32);
  item.ParentIdentifier(u32);
  for (List list : {List::kSubFolders, List::kMessages, List::kAssociated, List::kSubItems}) {
    item.Count(list, count);
    // Indices -1 to 2 cover a negative index and ones past the end.
    for (int i = -1; i < 3; ++i) {
      SourceItemPtr child;
      take(item.Child(list, i, child), child);
    }
  }
  item.FolderName(text);
  for (int set = -1; set < 3; ++set) {
    item.EntryCount(set, count);
    for (int e = -1; e < 3; ++e) {
      item.Entry(set, e, entry);
      item.EntryData(set, e, text);
    }
    for (uint32_t t : {0x0037u, 0x8001u, 0x8520u, 0x0E1Du}) {
      // The last flag is true only for set 1, so both forms of the lookup are asked.
      item.Value32(set, t, u32, set == 1);
      item.Filetime(set, t, u64, set == 1);
      item.String(set, t, text);
      item.BinarySize(set, t, size);
      item.Binary(set, t, bytes);
      item.MessageString(t, text);
    }
  }
  item.RecordSetCount(count);
  item.PlainBody(text);
  item.HtmlBody(text);
  SourceItemPtr child;
  take(item.Recipients(child), child);
  item.AttachmentCount(count);
  for (int i = -1; i < 3; ++i) take(item.Attachment(i, child), child);
  item.AttachmentColumns(tags);
  item.AttachmentType(kind);
  item.DataSize(u64);
  uint8_t buffer[333];
  // At most 100000 reads of 333 bytes (33,300,000 bytes), so an endless stream still stops.
  for (int i = 0; i < 100000 && item.ReadData(buffer, sizeof buffer) > 0; ++i) {
  }
  take(item.AttachedMessage(child), child);
  // Recursion ends 100 levels deep, however deeply the parsed bytes nest items.
  if (depth < 100) {
    for (SourceItemPtr& sub : handed) AskEverything(*sub, depth + 1);
  }
}

// Records a TinyItem under the given limits, the defaults when none are passed; the recording must
// succeed.
std::string Snapshot(TinyItem::Shape shape, const SnapshotLimits& limits = {}) {
  TinyItem item(shape);
  std::string bytes, why;
  EXPECT_TRUE(RecordItem(item, limits, bytes, why)) << why;
  return bytes;
}

TEST(ItemSnapshot, DamagedBytesParseToAnErrorNeverACrashNorAHugeAllocation) {
  // The default shape: a message, a message attachment, an attached message and a 10-byte data
  // attachment.
  const std::string sound = Snapshot({});
  std::string error;
  {
    // The sound bytes answer as the item did, its data in odd pieces.
    SourceItemPtr parsed = ParseItemSnapshot(sound, error);
    ASSERT_NE(parsed, nullptr) << error;
    Comparer compare;
    TinyItem live({});
    compare.Items(live, *parsed, "tiny", 0);
    EXPECT_TRUE(compare.differences.empty()) << ::testing::PrintToString(compare.differences);
    // Exactly one attached message: only the outer attachment has nesting above 0.
    EXPECT_EQ(compare.attachedMessages, 1);
  }
  sourcetest::ForgetPeak();
  // Peak memory is measured from here, so the parses below can be bounded.
  const size_t before = sourcetest::PeakResident();
  // Every truncation fails.
  for (size_t size = 0; size < sound.size(); ++size) {
    EXPECT_EQ(ParseItemSnapshot(std::string_view(sound).substr(0, size), error), nullptr) << size;
    EXPECT_NE(error, "") << size;
  }
  // Every byte changed, and every byte made a huge number (a length, count,
  // index or argument), parses to an error or to an item that answers
  // whatever it answers.
  const std::string huge[] = {"\xFF", "\x80", std::string(1, '\0'), "\x7F", "\xFF\xFF\xFF\xFF\x0F",
                              "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F"};
  int refused = 0, parsed = 0;
  std::set<std::string> errors;
  // Each offset takes each of the 7 replacements, so there are seven parses per byte of the
  // snapshot.
  for (size_t at = 0; at < sound.size(); ++at) {
    for (const std::string& put : huge) {
      std::string bytes = sound;
      bytes.replace(at, 1, put);
      SourceItemPtr item = ParseItemSnapshot(bytes, error);
      if (item == nullptr) {
        EXPECT_NE(error, "") << at;
        errors.insert(error);
        ++refused;
        continue;
      }
      ++parsed;
      // An item that parses anyway must answer every read and end; its answers are not checked.
      AskEverything(*item, 0);
    }
  }
  // Most damaged snapshots must be refused rather than parsed.
  EXPECT_GT(refused, parsed);
  // Among them: a text's length, a count, and an index made huge.
  for (const char* expected : {"a text runs past the end", "a count beyond its answers", "a text index out of range",
                               "a number out of range"}) {
    // Each reason is prefixed with "not a sound item snapshot: ".
    EXPECT_TRUE(errors.contains(std::string("not a sound item snapshot: ") + expected)) << expected;
  }
  // None of it took memory beyond a few times the bytes.
  EXPECT_LT(sourcetest::PeakResident() - before, size_t{32} << 20);

  // Another version, bytes after the item, nothing at all.
  std::string wrongVersion = sound;
  // With the first byte set to 2, the error must name the version.
  wrongVersion[0] = 2;
  EXPECT_EQ(ParseItemSnapshot(wrongVersion, error), nullptr);
  EXPECT_NE(error.find("version"), std::string::npos) << error;
  // One extra zero byte after a sound snapshot is refused as bytes after the item.
  EXPECT_EQ(ParseItemSnapshot(sound + '\0', error), nullptr);
  EXPECT_NE(error.find("after the item"), std::string::npos) << error;
  // Empty input is refused; the error text is not checked here.
  EXPECT_EQ(ParseItemSnapshot("", error), nullptr);

  // Items nested beyond the bound: 100 levels, written under a bound of
  // 200, are refused under the default bound and read under 200.
  const std::string deep = Snapshot({.nesting = 50}, {.maxDepth = 200});
  EXPECT_EQ(ParseItemSnapshot(deep, error), nullptr);
  EXPECT_NE(error.find("80 levels"), std::string::npos) << error;
  SourceItemPtr deepItem = ParseItemSnapshot(deep, error, {.maxDepth = 200});
  ASSERT_NE(deepItem, nullptr) << error;
  // A snapshot bigger than the size bound is not looked at.
  EXPECT_EQ(ParseItemSnapshot(deep, error, {.maxDepth = 200, .maxBytes = 1000}), nullptr);
  EXPECT_NE(error, "");
}

TEST(ItemSnapshot, AnItemBeyondTheBoundsIsRefusedWithTheReason) {
  // Each case pairs an item shape and limits with text that the reason must contain.
  struct Case {
    const char* name;
    TinyItem::Shape shape;
    SnapshotLimits limits;
    const char* why;
  };
  // 3 << 20 is 3,145,728 bytes of data against a 1,048,576-byte bound; the endless stream hits the
  // same bound; nesting 50 passes the default 80 levels; maxBytes 64 * 20 gives the 20-answer
  // reason.
  const Case cases[] = {
      {"data over the size bound", {.nesting = 0, .dataSize = 3 << 20}, {.maxBytes = 1 << 20}, "more than 1048576 bytes"},
      {"a data stream without end", {.nesting = 0, .endless = true}, {.maxBytes = 1 << 20}, "more than 1048576 bytes"},
      {"nesting beyond the bound", {.nesting = 50}, {}, "more than 80 levels"},
      {"more answers than the bound", {}, {.maxBytes = 64 * 20}, "more than 20 answers"},
      {"a folder", {.type = kSourceTypeFolder}, {}, "a folder"},
  };
  for (const Case& c : cases) {
    TinyItem item(c.shape);
    // The preset text checks that a refused recording leaves the output untouched.
    std::string bytes = "untouched", why;
    EXPECT_FALSE(RecordItem(item, c.limits, bytes, why)) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(bytes, "untouched") << c.name;
  }
  // Within its bounds the same data is kept whole, recorded in about twice
  // its size of memory (the data, then the snapshot).
  constexpr size_t kData = 24 << 20;
  sourcetest::ForgetPeak();
  const size_t before = sourcetest::PeakResident();
  const std::string bytes = Snapshot({.nesting = 0, .dataSize = kData}, {.maxBytes = kData + (1 << 20)});
  // Peak growth must stay under two and a half times the data, 62,914,560 bytes.
  EXPECT_LT(sourcetest::PeakResident() - before, kData * 5 / 2);
  std::string error;
  SourceItemPtr message = ParseItemSnapshot(bytes, error, {.maxBytes = kData + (1 << 20)});
  ASSERT_NE(message, nullptr) << error;
  SourceItemPtr attachment;
  ASSERT_EQ(message->Attachment(0, attachment), Got::kValue);
  const std::string data = ReadStream(*attachment, {1 << 16});
  // All 25,165,824 bytes come back, then the failure TinyItem's stream ends with: 27 marker
  // characters, 25,165,851 in all.
  EXPECT_EQ(data.size(), kData + std::string("|failed: block 7 unreadable").size());
}

}  // namespace
}  // namespace tovrin
