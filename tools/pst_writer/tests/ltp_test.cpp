// Heaps, B-trees on heaps, property contexts and tables: written through the
// node database and read back, at the sizes where their layout changes (a
// heap spilling into more blocks, index levels, values and row matrices
// moving into sub-nodes).
#include <gtest/gtest.h>

#include "tools/pst_writer/check/checker.h"
#include "tools/pst_writer/ltp/heap.h"
#include "tools/pst_writer/ltp/property_context.h"
#include "tools/pst_writer/ltp/table_context.h"
#include "tools/pst_writer/ndb/ndb_reader.h"
#include "tools/pst_writer/tests/test_util.h"

namespace pstw {
namespace {

using test::TempDir;

TEST(Heap, SpillsIntoMoreBlocksWithValidPageMaps) {
  HeapBuilder heap(kClientSigPc);
  std::vector<Hid> hids;
  // Sizes cycle through 1 to 200 and each fill byte is the index cut to 8 bits. For example, i =
  // 205 gives 6 bytes of 0xCD, so the read-back loop can rebuild every expected value from i
  // alone.
  for (uint32_t i = 0; i < 3000; ++i) hids.push_back(heap.Allocate(Bytes(1 + i % 200, static_cast<uint8_t>(i))));
  heap.SetUserRoot(hids[0]);
  std::vector<Bytes> blocks = heap.Build();
  ASSERT_GT(blocks.size(), 9u);  // past block 8, which carries a fill-level bitmap
  // Every block must fit within kMaxBlockData, however many allocations the heap packed into it.
  for (const auto& b : blocks) EXPECT_LE(b.size(), kMaxBlockData);
  HeapReader r;
  ASSERT_EQ(r.Open(blocks), "");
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
  // The counts run from an empty tree and a lone record up to 40000, and each failure message
  // carries the count that broke.
  for (size_t count : {size_t{0}, size_t{1}, size_t{500}, size_t{40000}}) {
    HeapBuilder heap(kClientSigTc);
    std::vector<BthRecord> recs;
    for (size_t i = 0; i < count; ++i) {
      BthRecord r;
      // 1000003 is prime and no count reaches it, so the keys stay distinct but scattered. For
      // example, i = 1 gives 7919 while i = 127 gives 1005713 − 1000003 = 5710.
      Append32(r.key, static_cast<uint32_t>((i * 7919) % 1000003));  // unsorted input
      Append32(r.data, static_cast<uint32_t>(i));
      recs.push_back(r);
    }
    heap.SetUserRoot(BuildBth(heap, 4, 4, recs));
    HeapReader hr;
    ASSERT_EQ(hr.Open(heap.Build()), "");
    uint8_t ks = 0, ds = 0;
    std::vector<BthRecord> back;
    ASSERT_EQ(ReadBth(hr, hr.userRoot(), ks, ds, back), "") << count;
    EXPECT_EQ(back.size(), count);
    // The strict less-than proves both that the keys come back sorted and that no key is returned
    // twice.
    for (size_t i = 1; i < back.size(); ++i) EXPECT_LT(Get32(back[i - 1].key.data()), Get32(back[i].key.data()));
  }
}

// The sub() lambda captures this, so a Stored must stay in place and outlive any reader it hands
// out.
struct Stored {
  NdbReader reader;
  std::vector<SubnodeEntry> subs;
  std::vector<Bytes> blocks;
  SubnodeReader sub() {
    // The search over subs is linear, and an unknown nid yields false with out left untouched.
    return [this](Nid s, std::vector<Bytes>& out) {
      for (const auto& e : subs) {
        if (e.nid == s) {
          out = reader.ReadDataBlocks(e.data);
          return true;
        }
      }
      return false;
    };
  }
};

// The writer lives in an inner scope, so it is finished and destroyed before the same path is
// opened for reading.
template <typename WriteFn>
void WriteOneNode(const std::string& path, WriteFn fn, Stored& st) {
  {
    NdbWriter w;
    w.CreateNew(path, kCryptPermute);
    LocalNids nids;
    NodeParts parts = fn(w, nids);
    CommitNode(w, MakeNid(kNidTypeLtp, 0x400), parts, 0);
    w.Finish();
  }
  st.reader.Open(path);
  const NbtEntry* n = st.reader.FindNode(MakeNid(kNidTypeLtp, 0x400));
  // An ASSERT failure here leaves only this helper; the caller goes on with empty blocks, and its
  // own read then fails.
  ASSERT_NE(n, nullptr);
  st.subs = st.reader.ReadSubnodes(n->sub);
  st.blocks = st.reader.ReadDataBlocks(n->data);
  // The whole file is checked, and only the first fault is printed.
  CheckReport rep = CheckPstFile(path, false);
  EXPECT_TRUE(rep.ok()) << (rep.faults.empty() ? "" : rep.faults[0]);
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
  // The streamed value holds no bytes, only the file path. The expected bag is swapped for the
  // file's 20000 bytes before the comparison.
  PropValue streamed{kPtBinary, {}, file};
  bag[0x3702] = streamed;
  Stored st;
  WriteOneNode(
      dir / "pc.pst", [&](NdbWriter& w, LocalNids& nids) { return WritePropertyContext(w, bag, nids); }, st);
  PropertyBag back;
  ASSERT_EQ(ReadPropertyContext(st.blocks, st.sub(), back), "");
  EXPECT_EQ(st.subs.size(), 3u);
  bag[0x3702] = MakeBinary(Bytes(20000, 'z'));
  ASSERT_EQ(back.size(), bag.size());
  // back[id] inserts a default value for an id that is missing, which then fails the type
  // comparison.
  for (const auto& [id, v] : bag) {
    EXPECT_EQ(back[id].type, v.type) << id;
    EXPECT_EQ(back[id].data, v.data) << id;
  }
}

TEST(TableContext, SmallAndLargeTablesRoundTrip) {
  for (size_t rows : {size_t{0}, size_t{3}, size_t{2000}}) {
    TempDir dir;
    Table t = MakeTable({0x3001001F, 0x36020003, 0x360A000B, 0x0E330014, 0x0FF90102});
    for (size_t i = 0; i < rows; ++i) {
      TableRow r;
      // Row ids step by 32 from 0x8022, so row 2 gets 0x8062.
      r.id = static_cast<uint32_t>(0x8022 + 32 * i);
      r.values[0x3001] = MakeUnicodeUtf8("Ordner " + std::to_string(i));
      r.values[0x3602] = MakeInt32(static_cast<uint32_t>(i));
      if (i % 2) r.values[0x360A] = MakeBool(true);  // absent in even rows
      r.values[0x0E33] = MakeInt64(i * 1000);
      if (i == 1) r.values[0x0FF9] = MakeBinary(Bytes(4000, 1));  // a cell beyond the heap
      t.rows.push_back(r);
    }
    Stored st;
    WriteOneNode(
        dir / "tc.pst", [&](NdbWriter& w, LocalNids& nids) { return WriteTableContext(w, t, nids); }, st);
    Table back;
    ASSERT_EQ(ReadTableContext(st.blocks, st.sub(), back), "");
    ASSERT_EQ(back.rows.size(), rows);
    // Only the 2000-row table is required to move its matrix into a sub-node; the smaller tables
    // may keep it in the heap.
    if (rows == 2000) {
      EXPECT_FALSE(st.subs.empty());  // the row matrix left the heap
    }
    for (size_t i = 0; i < rows; ++i) {
      EXPECT_EQ(back.rows[i].id, t.rows[i].id);
      EXPECT_EQ(Utf16ToUtf8(BytesToUtf16(back.rows[i].values[0x3001].data)), "Ordner " + std::to_string(i));
      // count() gives 0 or 1, so odd rows must keep the boolean and even rows must lack it
      // entirely rather than hold a default.
      EXPECT_EQ(back.rows[i].values.count(0x360A), i % 2);
      EXPECT_EQ(back.rows[i].values[0x0E33].data, t.rows[i].values[0x0E33].data);
    }
    if (rows > 1) {
      // Row 1 alone carries the 4000-byte cell, so it can be checked only when that row exists.
      EXPECT_EQ(back.rows[1].values[0x0FF9].data, Bytes(4000, 1));
    }
  }
}

}  // namespace
}  // namespace pstw
