// Reading damaged heap structures: every bound the writer keeps is checked on
// read, and references that name the same bytes again are refused rather
// than read over and over.
#include <gtest/gtest.h>

#include "pstformat/ltp/heap.h"
#include "pstformat/ltp/property_context.h"
#include "pstformat/ltp/table_context.h"
#include "pstformat/messaging/name_entries.h"
#include "pstformat/ndb/errors.h"

namespace pstformat {
namespace {

Bytes BthHeader(uint8_t keySize, uint8_t dataSize, uint8_t levels, Hid root) {
  Bytes h = {kClientSigBth, keySize, dataSize, levels};
  Append32(h, root);
  return h;
}

// Two-byte keys with four bytes of data each.
Bytes Leaf(std::initializer_list<uint16_t> keys) {
  Bytes b;
  for (uint16_t k : keys) {
    Append16(b, k);
    Append32(b, k);
  }
  return b;
}

Bytes Index(std::initializer_list<std::pair<uint16_t, Hid>> entries) {
  Bytes b;
  for (const auto& [key, child] : entries) {
    Append16(b, key);
    Append32(b, child);
  }
  return b;
}

// A heap of the given allocations (hids 0x20, 0x40, ...); the first is the
// BTH header and the heap's root.
HeapReader HeapOf(const std::vector<Bytes>& allocations, uint8_t sig = kClientSigBth) {
  HeapBuilder b(sig);
  for (const auto& a : allocations) OrThrow(b.Allocate(a));
  b.SetUserRoot(0x20);
  HeapReader r;
  EXPECT_EQ(r.Open(b.Build()).text(), "");
  return r;
}

TEST(BthRead, RefusesWhatTheWriterNeverBuilds) {
  const struct {
    const char* name;
    std::vector<Bytes> allocations;
    const char* error;
    bool loop = false;  // the error marked as damage that loops
  } cases[] = {
      {"keys out of order", {BthHeader(2, 4, 0, 0x40), Leaf({1, 3, 2})}, "out of order"},
      {"equal keys", {BthHeader(2, 4, 0, 0x40), Leaf({1, 1})}, "out of order"},
      {"keys out of order across leaves",
       {BthHeader(2, 4, 1, 0x40), Index({{1, 0x60}, {2, 0x80}}), Leaf({1, 5}), Leaf({2, 3})},
       "out of order"},
      {"an index key that is not its child's first", {BthHeader(2, 4, 1, 0x40), Index({{0, 0x60}}), Leaf({1, 2})},
       "does not match"},
      {"one child named twice",
       {BthHeader(2, 4, 1, 0x40), Index({{1, 0x60}, {1, 0x60}}), Leaf({1, 2})},
       "reached twice", true},
      {"a node naming itself", {BthHeader(2, 4, 2, 0x40), Index({{1, 0x40}})}, "reached twice", true},
      {"a leaf that is not whole records", {BthHeader(2, 4, 0, 0x40), Bytes(7, 1)}, "bad size"},
      {"a missing child", {BthHeader(2, 4, 1, 0x40), Index({{1, 0x200}})}, "missing allocation"},
      {"keys wider than the format's", {BthHeader(17, 4, 0, 0x40), Bytes(21, 0)}, "geometry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeapReader heap = HeapOf(c.allocations);
    BthRecords records;
    const Status read = ReadBth(heap, 0x20, records);
    EXPECT_NE(read.text().find(c.error), std::string::npos) << read.text();
    EXPECT_EQ(read.loops(), c.loop) << read.text();
  }
}

// A reader of real archives takes unsorted keys in order (some writers
// leave a context so), but a key that repeats is still damage.
TEST(BthRead, UnsortedKeysAreReadInOrderWhenAsked) {
  BthRecords records;
  ASSERT_EQ(ReadBth(HeapOf({BthHeader(2, 4, 0, 0x40), Leaf({1, 3, 2})}), 0x20, records, true).text(), "");
  ASSERT_EQ(records.count(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Get16(records.key(i)), i + 1);
  EXPECT_NE(ReadBth(HeapOf({BthHeader(2, 4, 0, 0x40), Leaf({2, 1, 2})}), 0x20, records, true).text().find("repeated"),
            std::string::npos);
}

TEST(HeapRead, AllocationsThatOverlapAreRefused) {
  HeapBuilder b(kClientSigPc);
  OrThrow(b.Allocate(Bytes(40, 1)));
  OrThrow(b.Allocate(Bytes(40, 2)));
  std::vector<Bytes> blocks = b.Build();
  // The first allocation runs on over the second.
  const uint32_t pm = Get16(blocks[0].data());
  Put16(blocks[0].data() + pm + 6, 100);
  HeapReader r;
  EXPECT_NE(r.Open(blocks).text().find("out of order"), std::string::npos);
}

// A heap opened lazily reads block 0 and then only the blocks whose
// allocations are asked for, each once; a block that does not read, or
// whose page map is damaged, holds no allocation, and the others still
// read.
TEST(HeapRead, ALazyHeapReadsOnlyTheBlocksAskedFor) {
  HeapBuilder b(kClientSigTc);
  std::vector<Hid> hids;
  for (int i = 0; i < 12; ++i) hids.push_back(OrThrow(b.Allocate(Bytes(3000, static_cast<uint8_t>(i)))));
  std::vector<Bytes> blocks = b.Build();
  ASSERT_GE(blocks.size(), 4u);
  const size_t last = blocks.size() - 1;
  Put16(blocks[last].data(), 1);  // its page map inside its header
  std::vector<size_t> read;
  HeapReader heap;
  ASSERT_EQ(heap.OpenLazily(blocks.size(), [&](size_t i) -> Result<Bytes> {
                  read.push_back(i);
                  if (i == 2) return Damaged("block 2 does not read");
                  return blocks[i];
                }).text(),
            "");
  const uint8_t* data = nullptr;
  size_t size = 0;
  for (const Hid hid : hids) {
    const size_t block = hid >> 16;
    if (block != 1 && block != 2 && block != last) continue;
    EXPECT_EQ(heap.Find(hid, data, size), block == 1) << std::hex << hid;
    if (block == 1) {
      EXPECT_EQ(size, 3000u);
    }
  }
  EXPECT_EQ(read, (std::vector<size_t>{0, 1, 2, last}));
}

// Sub-nodes of fixed content, counting the bytes read.
class CountingSubnodes : public SubnodeValues {
 public:
  Result<bool> ReadBlocks(Nid nid, std::vector<Bytes>& out) const override {
    if (nid != kShared) return false;
    out = {Bytes(1 << 20, 0x5A)};
    bytesRead += out[0].size();
    return true;
  }
  static constexpr Nid kShared = (1u << 5) | kNidTypeLtp;
  mutable size_t bytesRead = 0;
};

// Every sub-node names one data tree of 1 MiB, as a damaged sub-node list
// may.
class OneTreeSubnodes : public SubnodeValues {
 public:
  Result<bool> ReadBlocks(Nid nid, std::vector<Bytes>& out) const override {
    if (NidType(nid) != kNidTypeLtp) return false;
    out = {Bytes(1 << 20, 0x5A)};
    bytesRead += out[0].size();
    return true;
  }
  Bid DataRoot(Nid nid) const override { return NidType(nid) == kNidTypeLtp ? 0x104 : 0; }
  mutable size_t bytesRead = 0;
};

// A table of `rows` rows with one binary column whose every cell holds `cell`.
// With `cellStep`, row r's cell holds `cell + r * cellStep`.
HeapReader TableOf(uint32_t rows, uint32_t cell, const std::vector<Bytes>& extra = {}, uint32_t cellStep = 0) {
  HeapBuilder b(kClientSigTc);
  const Hid info = OrThrow(b.Allocate(Bytes(22 + 16, 0)));  // filled below
  for (const auto& a : extra) OrThrow(b.Allocate(a));
  Bytes matrix, index;
  for (uint32_t r = 0; r < rows; ++r) {
    Append32(matrix, r);
    Append32(matrix, cell + r * cellStep);
    matrix.push_back(0xC0);  // both cells present
    Append32(index, r);
    Append32(index, r);
  }
  const Hid rowsHid = OrThrow(b.Allocate(matrix));
  const Hid leaf = OrThrow(b.Allocate(index));
  const Hid indexHeader = OrThrow(b.Allocate(BthHeader(4, 4, 0, leaf)));
  Bytes tc = {kClientSigTc, 2};
  for (uint32_t end : {8u, 8u, 8u, 9u}) Append16(tc, end);
  Append32(tc, indexHeader);
  Append32(tc, rowsHid);
  Append32(tc, 0);
  for (const auto& col : {TableColumn{kTagRowId, 0, 4, 0}, TableColumn{PropTag(0x3701, kPtBinary), 4, 4, 1}}) {
    Append32(tc, col.tag);
    Append16(tc, col.offset);
    tc.push_back(col.size);
    tc.push_back(col.bit);
  }
  std::vector<Bytes> blocks = b.Build();
  // The header was allocated first, so it sits right after the block header.
  std::copy(tc.begin(), tc.end(), blocks[0].begin() + 12);
  Put32(blocks[0].data() + 4, info);
  HeapReader r;
  EXPECT_EQ(r.Open(blocks).text(), "");
  return r;
}

TEST(TableRead, CellsThatShareTheirValueDoNotMultiplyWhatIsRead) {
  // The table's rows read through `values` are refused as damage that loops.
  const auto refusedAsLoop = [](const HeapReader& heap, const SubnodeValues& values, const char* found) {
    TableReader table;
    ASSERT_EQ(table.Open(heap).text(), "");
    std::vector<ReadPropList> rows;
    const Status read = table.ReadRows(values, rows);
    EXPECT_NE(read.text().find(found), std::string::npos) << read.text();
    EXPECT_TRUE(read.loops()) << read.text();
  };
  {
    SCOPED_TRACE("one large sub-node in every cell");
    CountingSubnodes subs;
    refusedAsLoop(TableOf(300, CountingSubnodes::kShared), subs, "more than one value");
    EXPECT_LE(subs.bytesRead, size_t{1} << 20);
  }
  {
    SCOPED_TRACE("a sub-node of its own in every cell, all naming one large tree");
    OneTreeSubnodes subs;
    refusedAsLoop(TableOf(300, CountingSubnodes::kShared, {}, 1u << 5), subs, "shares its data");
    EXPECT_LE(subs.bytesRead, size_t{1} << 20);
  }
  {
    SCOPED_TRACE("one heap allocation in every cell, beyond the heap's size");
    refusedAsLoop(TableOf(300, 0x40, {Bytes(3000, 0x11)}), CountingSubnodes(), "over and over");
  }
  {
    SCOPED_TRACE("a few cells sharing one small value still read");
    HeapReader heap = TableOf(2, 0x40, {Bytes(10, 0x11)});
    TableReader table;
    ASSERT_EQ(table.Open(heap).text(), "");
    std::vector<ReadPropList> rows;
    ASSERT_EQ(table.ReadRows(CountingSubnodes(), rows).text(), "");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][1].data.size(), 10u);
  }
}

TEST(PropertyTypes, ValuesOfUndefinedTypesAreRefusedOrLeftOut) {
  // A folder record whose display name is sound and whose next value has a
  // type the format does not define.
  Bytes records;
  Append16(records, 0x3001);
  Append16(records, kPtUnicode);
  Append32(records, 0x60);
  Append16(records, 0x3602);
  Append16(records, 0xD41F);
  Append32(records, 7);
  HeapReader heap = HeapOf({BthHeader(2, 6, 0, 0x40), records, {'I', 0, 'n', 0}}, kClientSigPc);
  // The same with an empty record (id and type 0) first, as some writers
  // leave them.
  Bytes withEmpty(8, 0);
  withEmpty.insert(withEmpty.end(), records.begin(), records.end());
  HeapReader emptyFirst = HeapOf({BthHeader(2, 6, 0, 0x40), withEmpty, {'I', 0, 'n', 0}}, kClientSigPc);
  ReadPropList props;
  const std::string err = ReadProperties(heap, CountingSubnodes(), PcReadOptions{}, props).text();
  EXPECT_NE(err.find("does not define"), std::string::npos) << err;
  PcReadOptions list;
  list.listUndefinedTypes = true;
  ASSERT_EQ(ReadProperties(heap, CountingSubnodes(), list, props).text(), "");
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].id, 0x3001);
  EXPECT_EQ(props[0].data.size(), 4u);
  EXPECT_TRUE(props[0].present);
  // Listed, with nothing of it read.
  EXPECT_EQ(props[1].id, 0x3602);
  EXPECT_EQ(props[1].type, 0xD41F);
  EXPECT_FALSE(props[1].present);
  EXPECT_TRUE(props[1].empty());
  ASSERT_EQ(ReadProperties(emptyFirst, CountingSubnodes(), list, props).text(), "");
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].id, 0x3001);

  EXPECT_TRUE(IsDefinedType(kPtMultiValued | kPtUnicode));
  EXPECT_FALSE(IsDefinedType(kPtMultiValued | kPtBoolean));
  EXPECT_FALSE(IsDefinedType(0xD41F));
  // The writer never writes one.
  try {
    OrThrow(MakeTable({PropTag(0x3602, 0xD41F)}));
    ADD_FAILURE() << "a column of an undefined type was laid out";
  } catch (const PstError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
  }
}

// The one size rule the engine's copier and the writer both apply.
TEST(PropertyTypes, ValueSizesFitTheirType) {
  using K = SizeMisfit::Kind;
  struct Case {
    uint16_t type;
    uint64_t size;
    K kind;
    uint32_t unit;
  };
  const Case cases[] = {
      {kPtSysTime, 0, K::kFixed, 8},      {kPtSysTime, 8, K::kNone, 0},
      {kPtBoolean, 4, K::kNone, 0},       {kPtBoolean, 5, K::kFixed, 1},
      {kPtInt16, 1, K::kFixed, 2},        {kPtBinary, 0, K::kNone, 0},
      {kPtGuid | kPtMultiValued, 17, K::kWholeValues, 16},
      {kPtInt64 | kPtMultiValued, 24, K::kNone, 0},
      {kPtUnicode | kPtMultiValued, 7, K::kNone, 0},
  };
  for (const Case& c : cases) {
    const SizeMisfit m = CheckValueSize(c.type, c.size);
    EXPECT_EQ(m.kind, c.kind) << Hex(c.type) << "/" << c.size;
    EXPECT_EQ(m.unit, c.unit) << Hex(c.type) << "/" << c.size;
  }
}

TEST(NameEntries, EachEntryNamesItsSetAndNumberOrName) {
  const Bytes guids(16, 0x77);
  Bytes strings;
  Append32(strings, 4);
  for (char16_t c : u"Ab") Append16(strings, c);
  Bytes entries;
  auto entry = [&](uint32_t number, uint16_t guidIndex, bool isString, uint16_t index) {
    Append32(entries, number);
    Append16(entries, static_cast<uint32_t>((guidIndex << 1) | (isString ? 1 : 0)));
    Append16(entries, index);
  };
  entry(0x8501, 1, false, 0);  // PS_MAPI by number
  entry(0, 3, true, 1);        // the stream's first GUID by name
  entry(40, 2, true, 2);       // a name outside the string stream
  entry(5, 4, false, 3);       // a GUID the stream does not hold
  entries.push_back(0xFF);     // a partial entry
  NameStreams s{guids.data(), guids.size(), entries.data(), entries.size(), strings.data(), strings.size()};
  const std::vector<NameEntry> got = ReadNameEntries(s);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0].guidKnown && got[0].guid == kPsMapi && !got[0].isString && got[0].number == 0x8501u);
  EXPECT_TRUE(got[1].guidKnown && got[1].guid[0] == 0x77 && got[1].nameKnown && got[1].name == u"Ab");
  EXPECT_EQ(got[1].index, 1);
  EXPECT_TRUE(got[2].guidKnown && got[2].guid == kPsPublicStrings && !got[2].nameKnown);
  EXPECT_FALSE(got[3].guidKnown);
}

}  // namespace
}  // namespace pstformat
