// Heaps, B-trees on heaps, property contexts and tables: written through the
// node database and read back, at the sizes where their layout changes (a
// heap spilling into more blocks, index levels, values and row matrices
// moving into sub-nodes).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/text.h"
#include "tools/pst_writer/check/checker.h"
#include "pstformat/ltp/flat_map.h"
#include "pstformat/ltp/heap.h"
#include "pstformat/ltp/property_context.h"
#include "pstformat/ltp/subnode_values.h"
#include "pstformat/ltp/table_context.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"
#include "tools/pst_writer/tests/test_util.h"

namespace pstformat {
namespace {

using test::TempDir;

TEST(Heap, SpillsIntoMoreBlocksWithValidPageMaps) {
  HeapBuilder heap(kClientSigPc);
  std::vector<Hid> hids;
  for (uint32_t i = 0; i < 3000; ++i) hids.push_back(OrThrow(heap.Allocate(Bytes(1 + i % 200, static_cast<uint8_t>(i)))));
  heap.SetUserRoot(hids[0]);
  std::vector<Bytes> blocks = heap.Build();
  ASSERT_GT(blocks.size(), 9u);  // past block 8, which carries a fill-level bitmap
  for (const auto& b : blocks) EXPECT_LE(b.size(), kMaxBlockData);
  HeapReader r;
  ASSERT_EQ(r.Open(blocks).text(), "");
  EXPECT_EQ(r.allocationCount(), 3000u);
  for (uint32_t i = 0; i < 3000; ++i) {
    Bytes out;
    ASSERT_TRUE(r.Get(hids[i], out));
    EXPECT_EQ(out, Bytes(1 + i % 200, static_cast<uint8_t>(i)));
  }
  Bytes out;
  EXPECT_FALSE(r.Get(hids.back() + (1 << 5), out));  // one past the last allocation of its block
}

TEST(Bth, IndexLevelsAppearAndKeysComeBackSorted) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{500}, size_t{40000}}) {
    HeapBuilder heap(kClientSigTc);
    std::vector<BthRecord> recs;
    for (size_t i = 0; i < count; ++i) {
      BthRecord r;
      Append32(r.key, static_cast<uint32_t>((i * 7919) % 1000003));  // unsorted input
      Append32(r.data, static_cast<uint32_t>(i));
      recs.push_back(r);
    }
    heap.SetUserRoot(OrThrow(BuildBth(heap, 4, 4, recs)));
    HeapReader hr;
    ASSERT_EQ(hr.Open(heap.Build()).text(), "");
    BthRecords back;
    ASSERT_EQ(ReadBth(hr, hr.userRoot(), back).text(), "") << count;
    EXPECT_EQ(back.count(), count);
    for (size_t i = 1; i < back.count(); ++i) EXPECT_LT(Get32(back.key(i - 1)), Get32(back.key(i)));
  }
}

struct Stored {
  NdbReader reader;
  std::vector<SubnodeEntry> subs;
  std::vector<Bytes> blocks;
  SubnodeReader sub() {
    return [this](Nid s, std::vector<Bytes>& out) { return ReadListedSubnode(reader, subs, s, out); };
  }
};

template <typename WriteFn>
void WriteOneNode(const std::string& path, WriteFn fn, Stored& st) {
  {
    NdbWriter w;
    OrThrow(w.CreateNew(path, kCryptPermute));
    LocalNids nids;
    NodeParts parts = fn(w, nids);
    OrThrow(CommitNode(w, MakeNid(kNidTypeLtp, 0x400), parts, 0));
    OrThrow(w.Finish());
  }
  OrThrow(st.reader.Open(path));
  const NbtEntry* n = st.reader.FindNode(MakeNid(kNidTypeLtp, 0x400));
  ASSERT_NE(n, nullptr);
  st.subs = OrThrow(st.reader.ReadSubnodes(n->sub));
  st.blocks = OrThrow(st.reader.ReadDataBlocks(n->data));
  CheckReport rep = CheckPstFile(path, false);
  EXPECT_TRUE(rep.ok()) << (rep.faults.empty() ? "" : rep.faults[0]);
}

// Writes `t` as the one node of a new file and reads it back.
Table WrittenAndRead(const std::string& path, const Table& t, Stored& st) {
  WriteOneNode(path, [&](NdbWriter& w, LocalNids& nids) { return OrThrow(WriteTableContext(w, t, nids)); }, st);
  Table back;
  EXPECT_EQ(ReadTableContext(st.blocks, st.sub(), back).text(), "");
  return back;
}

// Texts whose ASCII runs end before, at and after eight bytes, followed by
// wider characters, a surrogate pair, a NUL or a byte that is not UTF-8.
TEST(UnicodeText, AsciiRunsOfEveryLengthDecodeAndRepairAsOneCharacterAtATime) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
    bool repaired;
  };
  const Case cases[] = {
      {"", u"", false},
      {"Seven!!", u"Seven!!", false},
      {"Eight!!!", u"Eight!!!", false},
      {"Eight!!!ü", u"Eight!!!ü", false},
      {"Sixteen chars...😀x", u"Sixteen chars...😀x", false},
      {std::string("Eight\0!!Nine!!!!", 17), std::u16string(u"Eight\0!!Nine!!!!", 17), false},
      {"Eight!!!\xFFtail", u"Eight!!!\uFFFDtail", true},
      {"Sixteen chars...\xC3", u"Sixteen chars...\uFFFD", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC then ASCII after", u"日本 then ASCII after", false},
  };
  for (const Case& c : cases) {
    bool repaired = !c.repaired;
    EXPECT_EQ(Utf8ToUtf16(c.utf8, &repaired), c.utf16) << c.utf8;
    EXPECT_EQ(repaired, c.repaired) << c.utf8;
    const Bytes bytes = Utf16ToBytes(c.utf16);
    ASSERT_EQ(bytes.size(), 2 * c.utf16.size());
    for (size_t i = 0; i < c.utf16.size(); ++i) EXPECT_EQ(Get16(bytes.data() + 2 * i), c.utf16[i]) << c.utf8;
    EXPECT_EQ(BytesToUtf16(bytes), c.utf16);
  }
}

// Texts of ASCII runs of any length between wider characters, surrogate
// pairs, NULs, encoded surrogates, overlong forms, stray and cut-off bytes:
// decoded as the platform's own conversion decodes them, and repaired
// exactly when that conversion changes the text.
TEST(UnicodeText, MixedTextsDecodeAsThePlatformConversion) {
  const std::string pieces[] = {"a",          "Besprechung ", std::string(15, 'x'), std::string(16, 'y'),
                                std::string(1, '\0'), "\xC3\xA9",  "\xE4\xBC\x9A",        "\xF0\x9F\x98\x80",
                                "\xED\xA0\x80", "\xC0\xAF",    "\xE0\x80\xAF",        "\xF4\x90\x80\x80",
                                "\x80",       "\xFF",          "\xE4\xBC",            "\xF0\x9F\x98"};
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t count = next() % 12;
    // Most texts well formed, so that the direct decoding is what is tested.
    const size_t kinds = round % 3 == 0 ? std::size(pieces) : 8;
    for (size_t k = 0; k < count; ++k) text += pieces[next() % kinds];
    const std::wstring wide = platform::Utf8ToWide(text);
    const std::string le = platform::WideToUtf16Le(wide);
    std::u16string want(le.size() / 2, u'\0');
    for (size_t i = 0; i < want.size(); ++i) {
      want[i] = static_cast<char16_t>(static_cast<uint8_t>(le[2 * i]) | (static_cast<uint8_t>(le[2 * i + 1]) << 8));
    }
    bool repaired = false;
    ASSERT_EQ(Utf8ToUtf16(text, &repaired), want) << round;
    ASSERT_EQ(repaired, platform::WideToUtf8(wide) != text) << round;
  }
}

// The flat map stands in for std::map in every property bag: each operation
// must answer as std::map does and leave the same items in the same order.
struct MapOp {
  char kind;  // [ operator[] (assigns), e emplace, i insert, a insert_or_assign, x erase by key,
              // b erase through find, t at, c count and find
  uint16_t key;
  int value;
};

template <class M>
std::string Apply(M& m, const MapOp& op) {
  switch (op.kind) {
    case '[':
      m[op.key] = op.value;
      return {};
    case 'e': {
      const auto [it, added] = m.emplace(op.key, op.value);
      return std::to_string(added) + ":" + std::to_string(it->first) + "=" + std::to_string(it->second);
    }
    case 'i': {
      const auto [it, added] = m.insert({op.key, op.value});
      return std::to_string(added) + ":" + std::to_string(it->second);
    }
    case 'a': {
      const auto [it, added] = m.insert_or_assign(op.key, op.value);
      return std::to_string(added) + ":" + std::to_string(it->second);
    }
    case 'x':
      return std::to_string(m.erase(op.key));
    case 'b': {
      auto it = m.find(op.key);
      if (it == m.end()) return "none";
      it = m.erase(it);
      return it == m.end() ? "end" : std::to_string(it->first);
    }
    case 't':
      try {
        return std::to_string(m.at(op.key));
      } catch (const std::out_of_range&) {
        return "out of range";
      }
    case 'c': {
      const auto& c = m;
      return std::to_string(c.count(op.key)) + (c.find(op.key) == c.end() ? "/-" : "/" + std::to_string(c.find(op.key)->second));
    }
  }
  return "bad op";
}

template <class M>
std::string Items(const M& m) {
  std::string out = std::to_string(m.size()) + (m.empty() ? " empty:" : ":");
  for (const auto& [k, v] : m) out += " " + std::to_string(k) + "=" + std::to_string(v);
  return out;
}

void ExpectSameAsStdMap(const std::vector<MapOp>& ops, const std::string& name) {
  std::map<uint16_t, int> want;
  FlatMap<uint16_t, int> got;
  for (size_t i = 0; i < ops.size(); ++i) {
    const std::string wantAnswer = Apply(want, ops[i]);
    ASSERT_EQ(Apply(got, ops[i]), wantAnswer) << name << " op " << i << " '" << ops[i].kind << "' " << ops[i].key;
    ASSERT_EQ(Items(got), Items(want)) << name << " after op " << i;
  }
}

TEST(LtpFlatMap, AnswersAndOrdersAsStdMap) {
  const struct {
    const char* name;
    std::vector<MapOp> ops;
  } cases[] = {
      {"ascending then overwrites", {{'[', 1, 10}, {'[', 2, 20}, {'[', 3, 30}, {'[', 2, 21}, {'a', 3, 31}, {'a', 4, 40}}},
      {"descending and middle",
       {{'[', 0xFFFF, 1}, {'[', 0x8000, 2}, {'[', 0, 3}, {'[', 0x3001, 4}, {'[', 0x0E07, 5}, {'[', 0x8001, 6}}},
      {"emplace and insert keep the old value",
       {{'e', 5, 1}, {'e', 5, 2}, {'i', 5, 3}, {'i', 4, 4}, {'e', 6, 6}, {'t', 5, 0}, {'c', 4, 0}}},
      {"erase first, middle, last and missing",
       {{'[', 1, 1}, {'[', 2, 2}, {'[', 3, 3}, {'[', 4, 4}, {'x', 1, 0}, {'b', 3, 0}, {'b', 4, 0}, {'x', 9, 0},
        {'b', 9, 0}, {'x', 2, 0}, {'x', 2, 0}}},
      {"lookups in an empty map", {{'t', 0, 0}, {'c', 0, 0}, {'x', 0, 0}, {'b', 0, 0}, {'[', 0, 7}, {'t', 0, 0}}},
      {"operator[] on a missing key makes a default value", {{'[', 7, 1}, {'c', 3, 0}, {'a', 3, 0}, {'t', 3, 0}}},
  };
  for (const auto& c : cases) ExpectSameAsStdMap(c.ops, c.name);

  // A long mixed run over few keys, so that every place is hit many times.
  std::vector<MapOp> mixed;
  uint32_t seed = 12345;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const char kinds[] = "[[[eiaxbtc";
    mixed.push_back({kinds[(seed >> 8) % 10], static_cast<uint16_t>((seed >> 16) % 40), static_cast<int>(i)});
  }
  ExpectSameAsStdMap(mixed, "mixed");
}

TEST(PropertyContext, EveryValueKindRoundTrips) {
  TempDir dir;
  PropertyBag bag;
  bag[0x0E07] = MakeInt32(0xDEADBEEF);
  bag[0x0E1B] = MakeBool(true);
  bag[0x0E06] = MakeInt64(0x01D9000012345678ull, kPtSysTime);
  bag[0x0037] = MakeUnicodeUtf8("Grüße 😀 日本");
  bag[0x1000] = MakeUnicode(std::u16string(5000, u'x'));  // beyond a heap allocation: a sub-node
  bag[0x3701] = MakeBinary(Bytes(100000, 0xAB));          // a data tree in a sub-node
  bag[0x0070] = MakeUnicode(u"");                         // empty: no storage at all
  std::string file = dir / "att.bin";
  test::WriteAll(file, std::string(20000, 'z'));
  PropValue streamed{kPtBinary, false, {}, file};
  bag[0x3702] = streamed;
  // A pipe named as a value's file has no size: an empty value, read at
  // once rather than waiting for someone to write to the pipe.
  const std::string pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  bag[0x3703] = PropValue{kPtBinary, false, {}, pipe};
  Stored st;
  WriteOneNode(
      dir / "pc.pst", [&](NdbWriter& w, LocalNids& nids) { return OrThrow(WritePropertyContext(w, bag, nids)); }, st);
  PropertyBag back;
  ASSERT_EQ(ReadPropertyContext(st.blocks, st.sub(), back).text(), "");
  EXPECT_EQ(st.subs.size(), 3u);
  bag[0x3702] = MakeBinary(Bytes(20000, 'z'));
  bag[0x3703] = MakeBinary({});
  ASSERT_EQ(back.size(), bag.size());
  for (const auto& [id, v] : bag) {
    EXPECT_EQ(back[id].type, v.type) << id;
    EXPECT_EQ(back[id].data, v.data) << id;
  }
}

// Blocks built ahead on a helper thread keep the buffers they were built in
// (heap blocks, data blocks of values and files): a message built after a
// larger one on the same thread comes out exactly as when built alone, with
// nothing of the one before in it.
TEST(PropertyContext, BuiltAfterALargerOneEqualsBuiltAlone) {
  TempDir dir;
  const std::string bigFile = dir / "big.bin", smallFile = dir / "small.bin";
  test::WriteAll(bigFile, std::string(3 * kMaxBlockData + 5, 'B'));
  test::WriteAll(smallFile, std::string(50, 's'));
  PropertyBag big, small;
  big[0x0037] = MakeUnicode(std::u16string(1700, u'b'));  // a heap block nearly full
  for (uint16_t id = 0x8000; id < 0x8400; ++id) big[id] = MakeInt64(id, kPtSysTime);  // a second heap block
  big[0x1000] = MakeBinary(Bytes(2 * kMaxBlockData + 123, 0xBB));
  big[0x3701] = PropValue{kPtBinary, false, {}, bigFile};
  small[0x0037] = MakeUnicodeUtf8("small");
  small[0x1000] = MakeBinary(Bytes(kMaxBlockData - 1, 0x11));
  small[0x3701] = PropValue{kPtBinary, false, {}, smallFile};
  struct Built {
    RecordedBlocks blocks;
    NodeParts parts;
  };
  auto build = [](const PropertyBag& bag, Built& out) {
    NdbWriter unused;
    BlockRecording recording(out.blocks, kCryptPermute);
    LocalNids nids;
    out.parts = OrThrow(WritePropertyContext(unused, bag, nids));
  };
  Built first, after, alone;
  std::thread([&] {
    build(big, first);
    build(small, after);
  }).join();
  std::thread([&] { build(small, alone); }).join();
  ASSERT_EQ(after.blocks.blocks.size(), alone.blocks.blocks.size());
  for (size_t i = 0; i < alone.blocks.blocks.size(); ++i) {
    const RecordedBlocks::Block &a = after.blocks.blocks[i], &b = alone.blocks.blocks[i];
    EXPECT_TRUE(a.data == b.data && a.internal == b.internal && a.encoded == b.encoded && a.crc == b.crc) << i;
  }
  EXPECT_EQ(after.parts.data, alone.parts.data);
  ASSERT_EQ(after.parts.subs.size(), alone.parts.subs.size());
  for (size_t i = 0; i < alone.parts.subs.size(); ++i) {
    EXPECT_EQ(after.parts.subs[i].nid, alone.parts.subs[i].nid);
    EXPECT_EQ(after.parts.subs[i].data, alone.parts.subs[i].data);
  }
}

TEST(TableContext, SmallAndLargeTablesRoundTrip) {
  for (size_t rows : {size_t{0}, size_t{3}, size_t{2000}}) {
    TempDir dir;
    Table t = OrThrow(MakeTable({0x3001001F, 0x36020003, 0x360A000B, 0x0E330014, 0x0FF90102}));
    for (size_t i = 0; i < rows; ++i) {
      TableRow r;
      r.id = static_cast<uint32_t>(0x8022 + 32 * i);
      r.values[0x3001] = MakeUnicodeUtf8("Ordner " + std::to_string(i));
      r.values[0x3602] = MakeInt32(static_cast<uint32_t>(i));
      if (i % 2) r.values[0x360A] = MakeBool(true);  // absent in even rows
      r.values[0x0E33] = MakeInt64(i * 1000);
      if (i == 1) r.values[0x0FF9] = MakeBinary(Bytes(4000, 1));  // a cell beyond the heap
      t.rows.push_back(r);
    }
    Stored st;
    Table back = WrittenAndRead(dir / "tc.pst", t, st);
    ASSERT_EQ(back.rows.size(), rows);
    if (rows == 2000) {
      EXPECT_FALSE(st.subs.empty());  // the row matrix left the heap
    }
    for (size_t i = 0; i < rows; ++i) {
      EXPECT_EQ(back.rows[i].id, t.rows[i].id);
      EXPECT_EQ(Utf16ToUtf8(BytesToUtf16(back.rows[i].values[0x3001].data)), "Ordner " + std::to_string(i));
      EXPECT_EQ(back.rows[i].values.count(0x360A), i % 2);
      EXPECT_EQ(back.rows[i].values[0x0E33].data, t.rows[i].values[0x0E33].data);
    }
    if (rows > 1) {
      EXPECT_EQ(back.rows[1].values[0x0FF9].data, Bytes(4000, 1));
    }
  }
}

// Rows listed out of id order get a row index sorted by id that still
// points each id at its own row, as rows listed in order do.
TEST(TableContext, RowsOutOfIdOrderKeepTheirIndex) {
  for (const std::vector<uint32_t>& ids :
       {std::vector<uint32_t>{0x8062, 0x8022, 0x8042}, std::vector<uint32_t>{0x8022, 0x8062, 0x8042}}) {
    TempDir dir;
    Table t = OrThrow(MakeTable({0x36020003}));
    for (size_t i = 0; i < ids.size(); ++i) {
      TableRow r;
      r.id = ids[i];
      r.values[0x3602] = MakeInt32(static_cast<uint32_t>(i));
      t.rows.push_back(r);
    }
    Stored st;
    Table back = WrittenAndRead(dir / "tc.pst", t, st);
    ASSERT_EQ(back.rows.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(back.rows[i].id, ids[i]);
      EXPECT_EQ(back.rows[i].values[0x3602].data, t.rows[i].values[0x3602].data);
    }
    // The row index itself: keys rising, each naming its own row.
    HeapReader heap;
    ASSERT_EQ(heap.Open(st.blocks).text(), "");
    const uint8_t* info = nullptr;
    size_t infoSize = 0;
    ASSERT_TRUE(heap.Find(heap.userRoot(), info, infoSize));
    ASSERT_GE(infoSize, 14u);
    BthRecords index;
    ASSERT_EQ(ReadBth(heap, Get32(info + 10), index).text(), "");
    ASSERT_EQ(index.count(), ids.size());
    for (size_t i = 0; i < index.count(); ++i) {
      if (i > 0) {
        EXPECT_LT(Get32(index.key(i - 1)), Get32(index.key(i)));
      }
      const uint32_t row = Get32(index.data(i));
      ASSERT_LT(row, ids.size());
      EXPECT_EQ(Get32(index.key(i)), ids[row]);
    }
  }
}

// Reopens `path` as an appending run does and hands `fn` the writer; the
// number of blocks the run wrote comes back.
template <typename EditFn>
uint64_t EditInPlace(const std::string& path, EditFn fn) {
  NdbReader r;
  OrThrow(r.Open(path, {.writable = true, .load = false}));
  NdbWriter w;
  OrThrow(w.Continue(r));
  const Bid before = w.header().nextBlockBid;
  fn(w);
  const uint64_t written = (w.header().nextBlockBid - before) / kBidStep;
  OrThrow(w.Finish(false));
  r.file().Close();
  CheckReport rep = CheckPstFile(path, false);
  EXPECT_TRUE(rep.ok()) << (rep.faults.empty() ? "" : rep.faults[0]);
  return written;
}

Bytes LeafBytes(size_t i, size_t round) { return Bytes(16 + i % 50, static_cast<uint8_t>(i * 31 + round)); }

// The block table's pages of `path`.
std::set<uint64_t> BbtPages(const std::string& path) {
  NdbReader r;
  OrThrow(r.Open(path));
  std::set<uint64_t> pages;
  for (const PageRef& p : r.pages()) {
    if (p.type == kPtypeBbt) pages.insert(p.ib);
  }
  return pages;
}

// Data trees at the sizes where their shape changes: one block, a full
// XBLOCK, an XXBLOCK whose first XBLOCKs stay shared. The blocks an edit
// leaves alone keep their block table entries where they are, though a
// new XBLOCK now holds them: only the pages of the entries that change are
// written again.
TEST(DataTreeEditor, ReplacesAndAppendsBlocksAndSharesTheRest) {
  struct Case {
    size_t initial;
    std::vector<size_t> replace;
    size_t append;
    uint64_t written;     // the changed and new blocks, and the XBLOCKs above them
    size_t newBbtPages;   // at most
  };
  const Case cases[] = {{1, {0}, 0, 1, 2},
                        {1, {}, 5, 5 + 1, 2},
                        {1021, {}, 1, 1 + 1 + 1, 4},  // the full XBLOCK is shared under a new XXBLOCK
                        {1021, {1020}, 0, 1 + 1, 4},
                        {2100, {2050, 3}, 1200, 1202 + 3 + 1, 80}};
  const Nid nid = MakeNid(kNidTypeLtp, 0x400);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.initial);
    TempDir dir;
    std::vector<Bytes> expect;
    for (size_t i = 0; i < c.initial; ++i) expect.push_back(LeafBytes(i, 0));
    {
      NdbWriter w;
      OrThrow(w.CreateNew(dir / "t.pst", kCryptPermute));
      OrThrow(w.SetNode(nid, OrThrow(w.WriteDataTree(expect)), 0, 0));
      OrThrow(w.Finish(false));
    }
    const std::set<uint64_t> pagesBefore = BbtPages(dir / "t.pst");
    const uint64_t written = EditInPlace(dir / "t.pst", [&](NdbWriter& w) {
      DataTreeEditor e(w);
      OrThrow(e.Open(OrThrow(w.FindNode(nid))->data));
      ASSERT_EQ(e.size(), c.initial);
      for (size_t i : c.replace) {
        ASSERT_EQ(OrThrow(e.Leaf(i)), expect[i]);
        expect[i] = LeafBytes(i, 1);
        OrThrow(e.Set(i, expect[i]));
      }
      for (size_t i = 0; i < c.append; ++i) {
        expect.push_back(LeafBytes(c.initial + i, 1));
        OrThrow(e.Set(e.size(), expect.back(), i % 2 == 0));
      }
      OrThrow(w.SetNode(nid, OrThrow(e.Finish()), 0, 0));
    });
    EXPECT_EQ(written, c.written);
    size_t newPages = 0;
    for (uint64_t ib : BbtPages(dir / "t.pst")) newPages += pagesBefore.count(ib) == 0 ? 1 : 0;
    EXPECT_LE(newPages, c.newBbtPages);
    NdbReader r;
    OrThrow(r.Open(dir / "t.pst"));
    EXPECT_EQ(OrThrow(r.ReadDataBlocks(r.FindNode(nid)->data)), expect);
  }
}

TableRow AppendedRow(size_t i) {
  TableRow r;
  r.id = static_cast<uint32_t>(MakeNid(kNidTypeNormalMessage, static_cast<uint32_t>(0x401 + i)));
  r.values[0x0037] = MakeUnicodeUtf8("Betreff " + std::to_string(i));
  r.values[0x0E08] = MakeInt32(static_cast<uint32_t>(i));
  if (i % 2) r.values[0x0E1B] = MakeBool(true);                             // absent in even rows
  if (i % 997 == 5) r.values[0x0FF9] = MakeBinary(Bytes(4000, uint8_t(i)));  // a cell beyond the heap
  return r;
}

// Rows added in rounds, each a run of its own, to tables that start empty,
// with the row matrix in the heap, and with thousands of rows: every row
// comes back in order, and a round writes a few blocks, not the table.
TEST(TableAppender, RowsAddedInRoundsComeBackInOrderAndOnlyFewBlocksAreWritten) {
  const Table layout = OrThrow(MakeTable({0x0037001F, 0x0E080003, 0x0E1B000B, 0x0FF90102}));
  const Nid nid = MakeNid(kNidTypeLtp, 0x400);  // a table of no folder: its rows need no messages
  for (size_t initial : {size_t{0}, size_t{3}, size_t{20000}}) {
    SCOPED_TRACE(initial);
    TempDir dir;
    {
      NdbWriter w;
      OrThrow(w.CreateNew(dir / "t.pst", kCryptPermute));
      Table t = layout;
      for (size_t i = 0; i < initial; ++i) t.rows.push_back(AppendedRow(i));
      LocalNids nids;
      OrThrow(CommitNode(w, nid, OrThrow(WriteTableContext(w, t, nids)), 0));
      OrThrow(w.Finish(false));
    }
    size_t total = initial;
    for (size_t round : {1, 40, 700, 5}) {
      const uint64_t written = EditInPlace(dir / "t.pst", [&](NdbWriter& w) {
        TableAppender a(w);
        const NbtEntry n = *OrThrow(w.FindNode(nid));
        ASSERT_TRUE(OrThrow(a.Open(n.data, n.sub, AppendedRow(total).id)));
        ASSERT_EQ(a.rowCount(), total);
        for (size_t i = 0; i < round; ++i) OrThrow(a.Add(AppendedRow(total + i)));
        const auto [data, sub] = OrThrow(a.Finish());
        OrThrow(w.SetNode(nid, data, sub, 0));
      });
      total += round;
      if (round == 5 && initial > 0) {
        EXPECT_LE(written, 16u);
      }
    }
    NdbReader r;
    OrThrow(r.Open(dir / "t.pst"));
    const NbtEntry* n = r.FindNode(nid);
    Stored st;
    st.subs = OrThrow(r.ReadSubnodes(n->sub));
    OrThrow(st.reader.Open(dir / "t.pst"));
    Table back;
    ASSERT_EQ(ReadTableContext(OrThrow(r.ReadDataBlocks(n->data)), st.sub(), back).text(), "");
    ASSERT_EQ(back.rows.size(), total);
    for (size_t i = 0; i < total; ++i) {
      const TableRow want = AppendedRow(i);
      ASSERT_EQ(back.rows[i].id, want.id) << i;
      for (const auto& [id, v] : want.values) EXPECT_EQ(back.rows[i].values[id].data, v.data) << i << " " << id;
      EXPECT_EQ(back.rows[i].values.count(0x0E1B), i % 2) << i;
    }
  }
}

// Ids at or below the present ones cannot go at the end of the row index.
TEST(TableAppender, RefusesIdsThatWouldNotRise) {
  TempDir dir;
  const Nid nid = MakeNid(kNidTypeLtp, 0x400);  // a table of no folder: its rows need no messages
  Table t = OrThrow(MakeTable({0x0037001F}));
  for (size_t i = 0; i < 10; ++i) t.rows.push_back(AppendedRow(i));
  {
    NdbWriter w;
    OrThrow(w.CreateNew(dir / "t.pst", kCryptPermute));
    LocalNids nids;
    OrThrow(CommitNode(w, nid, OrThrow(WriteTableContext(w, t, nids)), 0));
    OrThrow(w.Finish(false));
  }
  NdbReader r;
  OrThrow(r.Open(dir / "t.pst", {.writable = true, .load = false}));
  NdbWriter w;
  OrThrow(w.Continue(r));
  const NbtEntry n = *OrThrow(w.FindNode(nid));
  EXPECT_FALSE(OrThrow(TableAppender(w).Open(n.data, n.sub, AppendedRow(9).id)));
  TableAppender appender(w);
  ASSERT_TRUE(OrThrow(appender.Open(n.data, n.sub, AppendedRow(10).id)));
  // A caller's fault comes back as an error of its kind, not as a throw.
  const Status falling = appender.Add(AppendedRow(3));
  EXPECT_EQ(falling.kind(), ErrorKind::kInternal);
  EXPECT_EQ(falling.text(), "table rows must be added by rising id");
}

}  // namespace
}  // namespace pstformat
