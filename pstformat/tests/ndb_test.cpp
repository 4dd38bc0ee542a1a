// The node database on its own: checksums, the encoding, the header, and
// files written through NdbWriter read back by NdbReader and passed by the
// structural checker, with data trees, sub-node trees and B-trees at every
// depth the format has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "tools/pst_writer/check/checker.h"
#include "pstformat/ltp/node_parts.h"
#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/free_runs.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/ndb/ndb_writer.h"
#include "pstformat/ndb/permute.h"
#include "pstformat/ndb/reencode.h"
#include "pstformat/testing/block_trailer.h"
#include "tools/pst_writer/tests/test_util.h"

namespace pstformat {
namespace {

using test::TempDir;

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
  return b;
}

TEST(NdbCrc, MatchesTheHeaderChecksumsOfARealFile) {
  std::string h = test::ReadAll(test::Fixture("outlook-pst-rs__Empty.pst")).substr(0, kHeaderSize);
  const auto* p = reinterpret_cast<const uint8_t*>(h.data());
  EXPECT_EQ(Crc32(p + 8, 471), Get32(p + 4));
  EXPECT_EQ(Crc32(p + 8, 516), Get32(p + 524));
  EXPECT_EQ(Crc32(nullptr, 0), 0u);

  // Every length around the 16- and 64-byte steps of the wide path, at odd
  // starts and from other running values, against the tables.
  std::vector<uint8_t> bytes(1100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 97 + (i >> 5));
  for (uint32_t from : {0u, 0xFFFFFFFFu, 0x12345678u}) {
    for (size_t start : {0, 3}) {
      for (size_t length = 0; start + length <= bytes.size(); ++length) {
        ASSERT_EQ(Crc32(bytes.data() + start, length, from), Crc32ByTable(bytes.data() + start, length, from))
            << from << " " << start << " " << length;
      }
    }
  }
}

TEST(NdbPermute, IsABijectionWithTheKnownFirstEntries) {
  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  PermuteEncode(all, 256);
  EXPECT_EQ(all[0], 65);
  EXPECT_EQ(all[255], 61);
  bool seen[256] = {};
  for (uint8_t v : all) seen[v] = true;
  for (bool s : seen) EXPECT_TRUE(s);
  PermuteDecode(all, 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(all[i], i);

  // Runs of every length around the 64-byte steps of the wide path, at odd
  // starts, against the table one byte at a time.
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  PermuteEncode(table, 256);
  std::vector<uint8_t> plain(300);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 151 + 7);
  for (size_t start : {0, 1, 13}) {
    for (size_t length = 0; length + start <= plain.size(); ++length) {
      std::vector<uint8_t> run(plain.begin() + static_cast<ptrdiff_t>(start),
                               plain.begin() + static_cast<ptrdiff_t>(start + length));
      PermuteEncode(run.data(), run.size());
      for (size_t i = 0; i < length; ++i) ASSERT_EQ(run[i], table[plain[start + i]]) << start << " " << length;
      PermuteDecode(run.data(), run.size());
      ASSERT_TRUE(std::equal(run.begin(), run.end(), plain.begin() + static_cast<ptrdiff_t>(start))) << length;
    }
  }
}

// Every way this processor runs the permutation gives the table's bytes,
// for every byte value, over lengths around the 32- and 64-byte steps of
// the vector ways and at odd starts.
TEST(NdbPermute, EveryKernelHereEncodesAsTheTable) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(PermuteEncodeWith("bytes", table, 256));
  std::vector<uint8_t> plain(600);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 151 + i / 256 * 7);
  const std::vector<std::string> kernels = PermuteKernels();
  ASSERT_FALSE(kernels.empty());
  for (const std::string& kernel : kernels) {
    for (size_t start : {0, 1, 31}) {
      for (size_t length : {0, 1, 31, 32, 33, 63, 64, 65, 96, 256, 511, 512, 569}) {
        std::vector<uint8_t> run(plain.begin() + static_cast<ptrdiff_t>(start),
                                 plain.begin() + static_cast<ptrdiff_t>(start + length));
        ASSERT_TRUE(PermuteEncodeWith(kernel, run.data(), run.size())) << kernel;
        for (size_t i = 0; i < length; ++i) {
          ASSERT_EQ(run[i], table[plain[start + i]]) << kernel << " " << start << " " << length << " " << i;
        }
      }
    }
  }
  uint8_t byte = 0;
  EXPECT_FALSE(PermuteEncodeWith("no such way", &byte, 1));
}

TEST(NdbHeader, RefusesDamageAndAnsiAndRoundTrips) {
  std::string raw = test::ReadAll(test::Fixture("outlook-pst-rs__Empty.pst")).substr(0, kHeaderSize);
  auto* p = reinterpret_cast<uint8_t*>(raw.data());
  HeaderParse ok = ParseHeader(p, raw.size());
  ASSERT_TRUE(ok.error.empty()) << ok.error;
  EXPECT_EQ(ok.header.root.fileEof, 271360u);
  EXPECT_EQ(ok.header.cryptMethod, kCryptPermute);
  Header h = ok.header;
  h.unique += 1;
  SerializeHeader(h);
  HeaderParse again = ParseHeader(h.raw, kHeaderSize);
  ASSERT_TRUE(again.error.empty());
  EXPECT_EQ(again.header.unique, ok.header.unique + 1);

  std::string bad = raw;
  bad[200] ^= 1;
  EXPECT_NE(ParseHeader(reinterpret_cast<uint8_t*>(bad.data()), bad.size()).error.find("partial CRC"),
            std::string::npos);
  bad = raw;
  bad[520] ^= 1;  // beyond the partial CRC's range: only the full CRC sees it
  EXPECT_NE(ParseHeader(reinterpret_cast<uint8_t*>(bad.data()), bad.size()).error.find("full CRC"), std::string::npos);
  std::string ansi = test::ReadAll(test::Fixture("pstsdk__sample2.pst")).substr(0, kHeaderSize);
  HeaderParse a = ParseHeader(reinterpret_cast<uint8_t*>(ansi.data()), ansi.size());
  EXPECT_TRUE(a.ansi);
  EXPECT_FALSE(ParseHeader(reinterpret_cast<const uint8_t*>("hello"), 5).error.empty());
}

// Writes nodes whose data trees have the given sizes, then reads them back.
TEST(NdbWriterTest, DataTreesOfEverySizeReadBack) {
  TempDir dir;
  const std::vector<size_t> sizes = {1, kMaxBlockData, kMaxBlockData + 1, 3 * kMaxBlockData + 5,
                                     kMaxXBlockEntries * kMaxBlockData + 100};  // the last needs an XXBLOCK
  for (uint8_t crypt : {kCryptNone, kCryptPermute, kCryptCyclic}) {
    std::string path = dir / ("trees" + std::to_string(crypt) + ".pst");
    {
      NdbWriter w;
      OrThrow(w.CreateNew(path, crypt));
      for (size_t i = 0; i < sizes.size(); ++i) {
        DataTreeBuilder b(w);
        Bytes data = Pattern(sizes[i], static_cast<uint32_t>(i));
        // Feed in odd pieces: the builder must cut blocks itself.
        for (size_t off = 0; off < data.size(); off += 5000) {
          OrThrow(b.Append(data.data() + off, std::min<size_t>(5000, data.size() - off)));
        }
        OrThrow(w.SetNode(MakeNid(kNidTypeLtp, static_cast<uint32_t>(0x400 + i)), OrThrow(b.Finish()), 0, 0));
      }
      OrThrow(w.Finish());
    }
    NdbReader r;
    OrThrow(r.Open(path));
    EXPECT_TRUE(r.faults().empty());
    EXPECT_EQ(r.header().cryptMethod, crypt);
    for (size_t i = 0; i < sizes.size(); ++i) {
      const NbtEntry* n = r.FindNode(MakeNid(kNidTypeLtp, static_cast<uint32_t>(0x400 + i)));
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(OrThrow(r.ReadData(n->data)), Pattern(sizes[i], static_cast<uint32_t>(i))) << sizes[i];
    }
    CheckReport rep = CheckPstFile(path, false);
    EXPECT_TRUE(rep.ok()) << (rep.faults.empty() ? "" : rep.faults[0]);
    // The same trees in the 4 KiB-page layout with compressed blocks: only a
    // reader that asks for the layout opens it (never the writer's seed
    // reading), and it reads the same data.
    const std::string big = dir / ("trees" + std::to_string(crypt) + ".ost");
    OrThrow(WriteBigPageCopy(path, big, true));
    NdbReader refusing;
    EXPECT_EQ(refusing.Open(big).kind(), ErrorKind::kDamaged);
    NdbReader b;
    OrThrow(b.Open(big, {.bigPagesAllowed = true}));
    EXPECT_TRUE(b.faults().empty());
    for (size_t i = 0; i < sizes.size(); ++i) {
      const NbtEntry* n = b.FindNode(MakeNid(kNidTypeLtp, static_cast<uint32_t>(0x400 + i)));
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(OrThrow(b.ReadData(n->data)), Pattern(sizes[i], static_cast<uint32_t>(i))) << sizes[i];
    }
  }
}

TEST(NdbWriterTest, SubnodeTreesAndDeepBTreesReadBack) {
  TempDir dir;
  std::string path = dir / "deep.pst";
  const size_t kNodes = 5000;    // 15 per NBT leaf page: three levels
  const size_t kSubnodes = 700;  // more than one SLBLOCK: an SIBLOCK above them
  {
    NdbWriter w;
    OrThrow(w.CreateNew(path, kCryptPermute));
    std::vector<SubnodeEntry> subs;
    for (size_t i = 0; i < kSubnodes; ++i) {
      Bytes d = Pattern(10 + i % 50, static_cast<uint32_t>(i));
      subs.push_back({MakeNid(kNidTypeLtp, static_cast<uint32_t>(i + 1)), OrThrow(w.WriteBlock(d.data(), d.size(), false)), 0});
    }
    Bytes top = Pattern(100, 9);
    OrThrow(w.SetNode(MakeNid(kNidTypeLtp, 0x400), OrThrow(w.WriteBlock(top.data(), top.size(), false)), OrThrow(w.WriteSubnodeTree(subs)), 0));
    for (size_t i = 1; i < kNodes; ++i) {
      Bytes d = Pattern(i % 300 + 1, static_cast<uint32_t>(i));
      OrThrow(w.SetNode(MakeNid(kNidTypeLtp, static_cast<uint32_t>(0x400 + i)), OrThrow(w.WriteBlock(d.data(), d.size(), false)), 0, 0));
    }
    OrThrow(w.Finish());
  }
  NdbReader r;
  OrThrow(r.Open(path));
  ASSERT_TRUE(r.faults().empty()) << r.faults()[0];
  EXPECT_EQ(r.nodes().size(), kNodes);
  uint8_t maxLevel = 0;
  for (const auto& p : r.pages()) maxLevel = std::max(maxLevel, p.level);
  EXPECT_GE(maxLevel, 2);
  auto subs = OrThrow(r.ReadSubnodes(r.FindNode(MakeNid(kNidTypeLtp, 0x400))->sub));
  ASSERT_EQ(subs.size(), kSubnodes);
  EXPECT_EQ(OrThrow(r.ReadData(subs[699].data)), Pattern(10 + 699 % 50, 699));
  // Looked up one by one, as a seed extended in place is read, hopping from
  // leaf to leaf of both trees and back, every key gives what the whole
  // read found, and a key between two present ones is absent.
  for (size_t step : {size_t{1}, size_t{37}}) {
    // A reader of its own for each order: a key found once is kept, and
    // would not be looked up in the pages again.
    NdbReader lazy;
    OrThrow(lazy.Open(path, {.load = false, .walk = false}));
    for (size_t k = 0; k < kNodes; ++k) {
      const NbtEntry& want = r.nodes()[k * step % kNodes];
      const NbtEntry* got = OrThrow(lazy.LookupNode(want.nid));
      ASSERT_NE(got, nullptr) << Hex(want.nid);
      EXPECT_EQ(got->data, want.data);
      EXPECT_EQ(got->sub, want.sub);
      const std::optional<BbtEntry> block = OrThrow(lazy.LookupBlock(want.data));
      ASSERT_TRUE(block.has_value()) << Hex(want.data);
      EXPECT_EQ(block->ib, r.FindBlock(want.data)->ib);
      EXPECT_EQ(OrThrow(lazy.LookupNode(want.nid + 1)), nullptr);  // the next index, of a type no node has
    }
  }
  CheckReport rep = CheckPstFile(path, false);
  EXPECT_TRUE(rep.ok()) << (rep.faults.empty() ? "" : rep.faults[0]);
}

// A value read later is first checked (CheckDataTree): the check must pass
// exactly when the full read does, on sound trees and on each kind of
// damaged one, and the read must say what is wrong.
TEST(NdbReaderTest, DataTreeCheckPassesExactlyWhenTheTreeReads) {
  TempDir dir;
  const std::string path = dir / "trees.pst";
  struct Case {
    const char* name;
    Bid root = 0;
    const char* error;  // in the read's error; null for a sound tree
    uint64_t size = 0;
    bool loop = false;  // the error marked as damage that loops
  };
  std::vector<Case> cases;
  {
    NdbWriter w;
    OrThrow(w.CreateNew(path, kCryptNone));
    const Bytes a = Pattern(300, 1), b = Pattern(500, 2), c = Pattern(200, 3);
    const Bid leafA = OrThrow(w.WriteBlock(a.data(), a.size(), false));
    const Bid leafB = OrThrow(w.WriteBlock(b.data(), b.size(), false));
    const Bid leafC = OrThrow(w.WriteBlock(c.data(), c.size(), false));
    auto inner = [&w](uint8_t level, const std::vector<Bid>& children, uint32_t total) {
      Bytes x = {kBtypeXBlock, level};
      Append16(x, static_cast<uint16_t>(children.size()));
      Append32(x, total);
      for (Bid child : children) Append64(x, child);
      return OrThrow(w.WriteBlock(x.data(), x.size(), true));
    };
    const Bid x = inner(1, {leafA, leafB}, 800);
    cases = {
        {"one leaf", leafA, nullptr, 300},
        {"one level", x, nullptr, 800},
        {"two levels", inner(2, {x, inner(1, {leafC}, 200)}, 1000), nullptr, 1000},
        // Shared blocks read as they stand; only blocks named over and
        // over beyond the tree's own are damage that loops.
        {"an inner block named twice", inner(2, {x, x}, 1600), nullptr, 1600},
        {"a leaf named twice", inner(1, {leafA, leafA}, 600), nullptr, 600},
        {"a leaf named over and over", inner(1, std::vector<Bid>(40, leafA), 12000), "is named over and over", 0,
         true},
        {"a leaf at level 2", inner(2, {leafA}, 300), "has a leaf at level 2"},
        {"an inner block below level 1", inner(1, {x}, 800), "nests too deep"},
        {"a level the parent does not name", inner(2, {inner(2, {x}, 800)}, 800), "at the wrong level"},
        {"a block the file lacks", inner(1, {leafA, 0x7FFFFFF0}, 600), "not in the block B-tree"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
      OrThrow(w.SetNode(MakeNid(kNidTypeLtp, static_cast<uint32_t>(0x400 + i)), cases[i].root, 0, 0));
    }
    OrThrow(w.Finish());
  }
  NdbReader r;
  OrThrow(r.Open(path));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t size = 0;
    const bool checked = r.CheckDataTree(c.root, size);
    const Result<std::vector<Bytes>> read = r.ReadDataBlocks(c.root);
    EXPECT_EQ(checked, read.ok()) << read.error().text();
    if (c.error == nullptr) {
      EXPECT_TRUE(checked);
      EXPECT_EQ(size, c.size);
    } else {
      EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
      EXPECT_EQ(read.error().loops(), c.loop) << read.error().text();
    }
  }
}

// Damage that loops is told by its mark, never by its words: the mark goes
// wherever the error goes (a prefix, a copy, a throw and a guard), and
// damage thrown without it does not gain it from its words.
TEST(NdbErrors, TheLoopMarkTravelsWithTheErrorWhateverItsWords) {
  const Status within = LoopDamage("a structure comes back round").Within("table 0x8022: ");
  const Status copy = within;
  EXPECT_EQ(copy.kind(), ErrorKind::kDamaged);
  EXPECT_TRUE(copy.loops());
  const Status guarded = Guard([&] { OrThrow(copy); });
  EXPECT_EQ(guarded.text(), "table 0x8022: a structure comes back round");
  EXPECT_TRUE(guarded.loops());
  EXPECT_TRUE(Guard([]() -> int { ThrowLoopDamage("round again"); }).error().loops());
  EXPECT_FALSE(Guard([] { ThrowDamaged("page at 0x4400 is reached twice"); }).loops());
  EXPECT_FALSE(Status().loops());
}

// A block whose trailer has one field wrong is read when the trailer's CRC
// proves its data, and only by a reader that asks for it (the checker and
// the writer still refuse it); the read is noted on the reading thread.
// Two wrong fields, a wrong CRC beside a wrong field, or a size that is
// not zero and not the block's, still refuse the block, in a data tree too.
TEST(NdbReaderTest, ABlockWithOneWrongTrailerFieldIsReadWhereItsCrcProvesItsData) {
  TempDir dir;
  const std::string path = dir / "trailers.pst";
  // Each case damages its own block: bytes of the Unicode trailer (size 0,
  // signature 2, CRC 4, bid 8) and of the data, xor-ed.
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint8_t>> trailer;
    bool dataChanged;
    bool readAlone;      // by a reader that forgives nothing and checks CRCs
    bool readForgiving;  // by the reader that forgives, CRCs otherwise unchecked
    const char* note;    // what that read notes; null for nothing
  };
  // Block i holds 200 + i bytes: case 3's size (203, 0xCB) xor-ed to zero.
  const Case cases[] = {
      {"sound", {}, false, true, true, nullptr},
      {"signature", {{2, 0x5A}}, false, false, true, "block signature mismatch"},
      {"bid", {{9, 0x10}}, false, false, true, "bid in trailer differs"},
      {"size of zero", {{0, 0xCB}}, false, false, true, "size in trailer differs"},
      {"other size", {{0, 0x01}}, false, false, false, nullptr},
      {"signature and bid", {{2, 0x5A}, {9, 0x10}}, false, false, false, nullptr},
      {"signature and data", {{2, 0x5A}}, true, false, false, nullptr},
      // A wrong CRC alone is read as libpff reads it.
      {"CRC alone", {{4, 0x01}}, false, false, true, nullptr},
  };
  std::vector<Bid> blocks, trees;
  std::vector<Bytes> data;
  {
    NdbWriter w;
    OrThrow(w.CreateNew(path, kCryptNone));
    for (size_t i = 0; i < std::size(cases); ++i) {
      data.push_back(Pattern(200 + i, static_cast<uint32_t>(i)));
      blocks.push_back(OrThrow(w.WriteBlock(data.back().data(), data.back().size(), false)));
      const Bytes sound = Pattern(300, 99);
      Bytes x = {kBtypeXBlock, 1};
      Append16(x, 2);
      Append32(x, static_cast<uint32_t>(data.back().size() + sound.size()));
      Append64(x, OrThrow(w.WriteBlock(sound.data(), sound.size(), false)));
      Append64(x, blocks.back());
      trees.push_back(OrThrow(w.WriteBlock(x.data(), x.size(), true)));
      OrThrow(w.SetNode(MakeNid(kNidTypeLtp, static_cast<uint32_t>(0x400 + i)), trees.back(), 0, 0));
    }
    OrThrow(w.Finish());
  }
  {
    NdbReader clean;
    OrThrow(clean.Open(path));
    std::vector<BbtEntry> entries;
    for (Bid b : blocks) entries.push_back(*clean.FindBlock(b));
    const Format format = clean.format();
    clean.file().Close();
    for (size_t i = 0; i < std::size(cases); ++i) {
      const uint64_t trailer = testing::BlockTrailerAt(format, entries[i]);
      for (const auto& [at, mask] : cases[i].trailer) {
        ASSERT_TRUE(testing::FlipByteInFile(path, trailer + at, mask));
      }
      if (cases[i].dataChanged) {
        ASSERT_TRUE(testing::FlipByteInFile(path, entries[i].ib + 7, 0x01));
      }
    }
  }
  NdbReader plain, forgiving;
  OrThrow(plain.Open(path));
  OrThrow(forgiving.Open(path, {.blockCrcChecked = false, .intactBlocksForgiven = true}));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain.ReadBlock(blocks[i]).ok(), c.readAlone);
    const bool read = c.readForgiving;
    BlockDamageNotes notes;
    const Result<Bytes> block = forgiving.ReadBlock(blocks[i]);
    ASSERT_EQ(block.ok(), read) << block.error().text();
    if (read && !c.dataChanged) {
      EXPECT_EQ(*block, data[i]);
    }
    if (c.note != nullptr) {
      EXPECT_NE(notes.first().find(c.note), std::string::npos) << notes.first();
    } else {
      EXPECT_EQ(notes.first(), "");
    }
    // In a data tree, a value read later is checked first: the check
    // agrees with the read.
    uint64_t size = 0;
    EXPECT_EQ(forgiving.CheckDataTree(trees[i], size), read);
    EXPECT_EQ(forgiving.ReadData(trees[i]).ok(), read);
  }
  // Notes nest, and a read outside any is noted nowhere.
  BlockDamageNotes outer;
  {
    BlockDamageNotes inner;
    ASSERT_TRUE(forgiving.ReadBlock(blocks[1]).ok());
    EXPECT_NE(inner.first(), "");
  }
  EXPECT_EQ(outer.first(), "");
}

// A tree's leaves that lie side by side are read with one call, and a
// node's blocks with one call after ReadAheadNode: what either read gives,
// and how it fails on a damaged leaf, is what reading each block alone
// gives, with each reader's rules.
TEST(NdbReaderTest, BlocksReadTogetherReadAsEachAlone) {
  TempDir dir;
  const std::string sound = dir / "written.pst";
  std::vector<Bid> leaves;
  Bid data = 0, tree = 0, subTree = 0, subData = 0;
  {
    NdbWriter w;
    OrThrow(w.CreateNew(sound, kCryptPermute));
    // The node's own data first, the sub-node tree last, as a node is
    // commonly laid out: one sub-node holds the tree, another a block.
    const Bytes own = Pattern(900, 8);
    data = OrThrow(w.WriteBlock(own.data(), own.size(), false));
    for (uint32_t i = 0; i < 4; ++i) {
      const Bytes d = Pattern(kMaxBlockData - 100 * i, i);
      leaves.push_back(OrThrow(w.WriteBlock(d.data(), d.size(), false)));
    }
    Bytes x = {kBtypeXBlock, 1};
    Append16(x, 4);
    Append32(x, 4 * kMaxBlockData - 600);
    for (Bid leaf : leaves) Append64(x, leaf);
    tree = OrThrow(w.WriteBlock(x.data(), x.size(), true));
    const Bytes s = Pattern(700, 9);
    subData = OrThrow(w.WriteBlock(s.data(), s.size(), false));
    subTree = OrThrow(w.WriteSubnodeTree({{MakeNid(kNidTypeLtp, 1), tree, 0}, {MakeNid(kNidTypeLtp, 2), subData, 0}}));
    OrThrow(w.SetNode(MakeNid(kNidTypeLtp, 0x400), data, subTree, 0));
    OrThrow(w.Finish());
  }
  std::vector<BbtEntry> entries;
  Format format;
  {
    NdbReader r;
    OrThrow(r.Open(sound));
    format = r.format();
    for (Bid leaf : leaves) entries.push_back(*r.FindBlock(leaf));
  }
  for (size_t i = 1; i < entries.size(); ++i) {
    ASSERT_EQ(entries[i].ib, entries[i - 1].ib + format.DiskSize(entries[i - 1].cb)) << "leaves not side by side";
  }
  // Trailer bytes (size 0, signature 2, bid 8) or data bytes of one leaf, xor-ed.
  struct Case {
    const char* name;
    size_t leaf;
    int64_t trailerAt;  // -1: the data is changed instead
    uint8_t mask;
  };
  const Case cases[] = {
      {"sound", 0, 0, 0},
      {"a wrong bid in the third trailer", 2, 9, 0x10},
      {"changed data in the second", 1, -1, 0x01},
      {"another size in the last trailer", 3, 0, 0x01},
  };
  const NdbOpenOptions kinds[] = {{}, {.blockCrcChecked = false, .intactBlocksForgiven = true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".pst");
    std::filesystem::copy_file(sound, path);
    if (c.mask != 0) {
      const BbtEntry& e = entries[c.leaf];
      const uint64_t at = c.trailerAt < 0 ? e.ib + 7 : testing::BlockTrailerAt(format, e) + c.trailerAt;
      ASSERT_TRUE(testing::FlipByteInFile(path, at, c.mask));
    }
    for (const NdbOpenOptions& options : kinds) {
      SCOPED_TRACE(options.intactBlocksForgiven ? "forgiving" : "plain");
      // Each block alone, in the order a tree's read takes them.
      NdbReader alone;
      OrThrow(alone.Open(path, options));
      std::vector<Bytes> expected;
      std::string error, note;
      {
        BlockDamageNotes notes;
        for (Bid leaf : leaves) {
          Result<Bytes> b = alone.ReadBlock(leaf);
          if (!b) {
            error = b.error().text();
            break;
          }
          expected.push_back(std::move(b).value());
        }
        note = notes.first();
      }
      NdbReader checking;
      OrThrow(checking.Open(path, options));
      uint64_t checkedSize = 0;
      const bool checked = checking.CheckDataTree(tree, checkedSize);
      for (bool nodeAhead : {false, true}) {
        SCOPED_TRACE(nodeAhead ? "after ReadAheadNode" : "the tree alone");
        NdbReader together;
        OrThrow(together.Open(path, options));
        BlockDamageNotes notes;
        if (nodeAhead) together.ReadAheadNode(data, subTree);
        const Result<std::vector<Bytes>> read = together.ReadDataBlocks(tree);
        uint64_t size = 0;
        EXPECT_EQ(together.CheckDataTree(tree, size), checked);
        EXPECT_EQ(size, checkedSize);
        EXPECT_EQ(notes.first(), note);
        if (error.empty()) {
          ASSERT_TRUE(read.ok()) << read.error().text();
          EXPECT_EQ(*read, expected);
        } else {
          EXPECT_EQ(read.error().text(), error);
        }
        const auto subs = OrThrow(together.ReadSubnodes(subTree));
        ASSERT_EQ(subs.size(), 2u);
        EXPECT_EQ(subs[0].data, tree);
        EXPECT_EQ(OrThrow(together.ReadData(subs[1].data)), Pattern(700, 9));
        EXPECT_EQ(OrThrow(together.ReadData(data)), Pattern(900, 8));
      }
    }
  }
}

// The word-at-a-time scan of an allocation map finds the runs a bit-by-bit
// one does: runs crossing words, touching either end, single free units.
TEST(NdbFreeRuns, FindEveryRunOfClearBitsInMapOrder) {
  auto byBits = [](const std::vector<uint8_t>& bits) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t u = 0, start = 0, n = 0; u <= kPageDataSize * 8; ++u) {
      if (u < kPageDataSize * 8 && !(bits[u / 8] & (0x80u >> (u % 8)))) {
        if (n++ == 0) start = u;
      } else if (n > 0) {
        runs.emplace_back(start, n);
        n = 0;
      }
    }
    return runs;
  };
  std::vector<std::vector<uint8_t>> maps(7, std::vector<uint8_t>(kPageDataSize, 0xFF));
  std::fill(maps[1].begin(), maps[1].end(), 0x00);                      // one run of the whole map
  maps[2][0] = 0x7F;                                                   // the first unit alone
  maps[2][kPageDataSize - 1] = 0xFE;                                   // the last unit alone
  std::fill(maps[3].begin() + 5, maps[3].begin() + 21, 0x00);           // across two word boundaries
  maps[3][4] = 0xF0;
  maps[3][21] = 0x3F;
  for (size_t i = 0; i < kPageDataSize; ++i) maps[4][i] = i % 2 ? 0x55 : 0xAA;  // every other unit
  std::fill(maps[5].begin() + 400, maps[5].end(), 0x00);                 // to the end
  for (size_t i = 0; i < kPageDataSize; ++i) maps[6][i] = static_cast<uint8_t>((i * 37 + 11) ^ (i >> 3));
  for (size_t m = 0; m < maps.size(); ++m) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    ForEachFreeRun(maps[m].data(), [&](uint32_t first, uint32_t length) { runs.emplace_back(first, length); });
    EXPECT_EQ(runs, byBits(maps[m])) << "map " << m;
  }
}

// Past the first 128 allocation maps the file needs free-map pages; a file
// of that size must still pass and be read by libpff.
TEST(NdbWriterTest, LargeFileGetsFreeMapPages) {
  TempDir dir;
  std::string path = dir / "large.pst";
  const size_t kBytes = 130 * kAMapCoverage;
  {
    NdbWriter w;
    OrThrow(w.CreateNew(path, kCryptNone));
    DataTreeBuilder b(w);
    Bytes chunk = Pattern(1 << 20, 3);
    for (size_t done = 0; done < kBytes; done += chunk.size()) OrThrow(b.Append(chunk.data(), chunk.size()));
    OrThrow(w.SetNode(MakeNid(kNidTypeLtp, 0x400), OrThrow(b.Finish()), 0, 0));
    OrThrow(w.Finish());
  }
  NdbReader r;
  OrThrow(r.Open(path));
  EXPECT_GT(r.header().root.fileEof, AMapOffset(kFirstFMapAMap));
  uint8_t trailer[16];
  r.file().ReadAt(AMapOffset(kFirstFMapAMap) + 2 * kPageSize + kPageDataSize, trailer, sizeof trailer);
  EXPECT_EQ(trailer[0], kPtypeFMap);
  CheckReport rep = CheckPstFile(path, false);
  EXPECT_TRUE(rep.ok()) << (rep.faults.empty() ? "" : rep.faults[0]);
}

// Past the first 128 regions the writer looks for a seed's free space only
// where the free maps show some: space freed there by one run is still
// found and used by the next, once the space before it is taken.
TEST(NdbWriterTest, SpaceFreedFarIntoALargeSeedIsUsedAgain) {
  TempDir dir;
  const std::string path = dir / "large.pst";
  const Nid big = MakeNid(kNidTypeLtp, 0x400), small = MakeNid(kNidTypeLtp, 0x401);
  {
    NdbWriter w;
    OrThrow(w.CreateNew(path, kCryptNone));
    DataTreeBuilder b(w);
    Bytes chunk = Pattern(1 << 20, 3);
    for (size_t done = 0; done < 130 * kAMapCoverage; done += chunk.size()) OrThrow(b.Append(chunk.data(), chunk.size()));
    OrThrow(w.SetNode(big, OrThrow(b.Finish()), 0, 0));
    Bytes d = Pattern(4000, 4);
    OrThrow(w.SetNode(small, OrThrow(w.WriteBlock(d.data(), d.size(), false)), 0, 0));
    OrThrow(w.Finish());
  }
  uint64_t freedAt = 0;
  {
    // Frees the small node's block.
    NdbReader r;
    OrThrow(r.Open(path, {.writable = true, .load = false, .walk = false}));
    freedAt = r.FindBlock(r.FindNode(small)->data)->ib;
    NdbWriter w;
    OrThrow(w.Continue(r));
    Bytes d = Pattern(100, 5);
    OrThrow(w.SetNode(small, OrThrow(w.WriteBlock(d.data(), d.size(), false)), 0, 0));
    OrThrow(w.Finish());
  }
  ASSERT_GT(freedAt, AMapOffset(kFirstFMapAMap + 1));
  // Free space below the freed block, in the runs the writer takes.
  uint64_t freeBelow = 0;
  {
    NdbReader r;
    OrThrow(r.Open(path));
    std::vector<uint8_t> bits(kPageDataSize);
    for (uint64_t region = 0; AMapOffset(region) < freedAt - kAMapCoverage; ++region) {
      r.file().ReadAt(AMapOffset(region), bits.data(), bits.size());
      uint64_t run = 0;
      for (size_t u = 0; u <= bits.size() * 8; ++u) {
        if (u < bits.size() * 8 && !(bits[u / 8] & (0x80u >> (u % 8)))) {
          ++run;
          continue;
        }
        if (run * kBlockAlign >= 512) freeBelow += run * kBlockAlign;
        run = 0;
      }
    }
  }
  // Blocks small enough for every run taken, and more than the space below
  // holds.
  const int kBlocks = static_cast<int>(freeBelow / 448) + 16;
  std::vector<Nid> written;
  {
    NdbReader r;
    OrThrow(r.Open(path, {.writable = true, .load = false, .walk = false}));
    NdbWriter w;
    OrThrow(w.Continue(r));
    for (int i = 0; i < kBlocks; ++i) {
      Bytes d = Pattern(400, 6 + static_cast<uint32_t>(i));
      written.push_back(OrThrow(w.AllocateNid(kNidTypeLtp)));
      OrThrow(w.SetNode(written.back(), OrThrow(w.WriteBlock(d.data(), d.size(), false)), 0, 0));
    }
    OrThrow(w.Finish());
  }
  NdbReader r;
  OrThrow(r.Open(path));
  bool reused = false;
  for (Nid nid : written) {
    const uint64_t at = r.FindBlock(r.FindNode(nid)->data)->ib;
    reused = reused || (at >= freedAt && at < freedAt + 4096);
  }
  EXPECT_TRUE(reused) << kBlocks << " blocks, " << freeBelow << " bytes free below";
  EXPECT_TRUE(CheckPstFile(path, false).ok());
}

// A failure inside the writer comes back to its caller as a Status of its
// kind with the text that says what was wrong; nothing is thrown across.
TEST(NdbWriterTest, FailuresAnswerWithTheirKindAndText) {
  TempDir dir;
  const std::string path = dir / "errors.pst";
  NdbWriter w;
  ASSERT_TRUE(w.CreateNew(path, kCryptPermute).ok());
  const Bytes tooLarge(kMaxBlockData + 1, 0);
  const Bid unknown = 0x7F00;  // a bid this file never handed out
  struct Case {
    const char* what;
    std::function<Status()> call;
    ErrorKind kind;
    std::string text;  // its start
  };
  const std::vector<Case> cases = {
      {"a second file at the same path", [&] { return NdbWriter().CreateNew(path, kCryptPermute); }, ErrorKind::kIo,
       "cannot create"},
      {"a block above its size", [&] { return w.WriteBlock(tooLarge.data(), tooLarge.size(), false).error(); },
       ErrorKind::kInternal, "block of 8177 bytes is too large"},
      {"a block the file does not have", [&] { return w.ReadBlock(unknown).error(); }, ErrorKind::kDamaged,
       "block " + Hex(unknown) + " is not in the block B-tree"},
      {"a data tree over a block the file does not have", [&] { return DataTreeEditor(w).Open(unknown); },
       ErrorKind::kDamaged, "block " + Hex(unknown) + " is not in the block B-tree"},
      {"a stand-in bid never placed", [&] { return NdbWriter::Placed({}, Bid{1} << 62).error(); },
       ErrorKind::kInternal, "a block names one not placed before it"},
  };
  for (const Case& c : cases) {
    Status s;
    ASSERT_NO_THROW(s = c.call()) << c.what;
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.kind(), c.kind) << c.what;
    EXPECT_EQ(s.text().substr(0, c.text.size()), c.text) << c.what << ": " << s.text();
  }
  // The writer is still good after every one of them.
  const Bytes d = Pattern(100, 3);
  const Result<Bid> written = w.WriteBlock(d.data(), d.size(), false);
  ASSERT_TRUE(written.ok());
  EXPECT_TRUE(w.SetNode(MakeNid(kNidTypeLtp, 0x401), *written, 0, 0).ok());
  EXPECT_TRUE(w.Finish().ok());
  EXPECT_TRUE(CheckPstFile(path, false).ok());
}

// Building a message inside another's building (an attached message made
// ahead of its turn) records into the inner recording until it ends, then
// into the outer one again.
TEST(NdbWriterTest, ARecordingInsideAnotherTakesItsBlocksUntilItEnds) {
  NdbWriter unused;  // nothing reaches it: every block goes to a recording
  const Bytes d = Pattern(64, 4);
  RecordedBlocks outer, inner;
  {
    BlockRecording a(outer, kCryptPermute);
    ASSERT_TRUE(unused.WriteBlock(d.data(), d.size(), false).ok());
    {
      BlockRecording b(inner, kCryptPermute);
      ASSERT_TRUE(unused.WriteBlock(d.data(), d.size(), false).ok());
      ASSERT_TRUE(unused.WriteBlock(d.data(), d.size(), true).ok());
    }
    ASSERT_TRUE(unused.WriteBlock(d.data(), d.size(), true).ok());
  }
  ASSERT_EQ(outer.blocks.size(), 2u);
  EXPECT_FALSE(outer.blocks[0].internal);
  EXPECT_TRUE(outer.blocks[1].internal);
  ASSERT_EQ(inner.blocks.size(), 2u);
  EXPECT_TRUE(inner.blocks[1].internal);
}

TEST(NdbWriterTest, ReplacingANodeFreesItsOldBlocks) {
  TempDir dir;
  std::string path = dir / "replace.pst";
  NdbWriter w;
  OrThrow(w.CreateNew(path, kCryptPermute));
  Bytes a = Pattern(20000, 1), b = Pattern(50, 2);
  DataTreeBuilder tb(w);
  OrThrow(tb.Append(a.data(), a.size()));
  Bid tree = OrThrow(tb.Finish());
  OrThrow(w.SetNode(0x400 << 5 | kNidTypeLtp, tree, 0, 0));
  OrThrow(w.SetNode(0x400 << 5 | kNidTypeLtp, OrThrow(w.WriteBlock(b.data(), b.size(), false)), 0, 0));
  OrThrow(w.Finish());
  NdbReader r;
  OrThrow(r.Open(path));
  EXPECT_EQ(r.blocks().size(), 1u);  // the XBLOCK and its three leaves are gone
  EXPECT_TRUE(CheckPstFile(path, false).ok());
}

// Appending to a large file keeps the seed's entries on disk (the writer's
// memory holds only this run's changes) and rewrites only the pages that must
// change: the header, the density list and the allocation maps of the regions
// whose space changed. Every block and old B-tree page keeps its bytes.
TEST(NdbWriterTest, AppendingRewritesOnlyWhatChanged) {
  TempDir dir;
  const std::string seed = dir / "seed.pst", out = dir / "out.pst";
  const uint32_t kNodes = 20000;
  {
    NdbWriter w;
    OrThrow(w.CreateNew(seed, kCryptPermute));
    for (uint32_t i = 0; i < kNodes; ++i) {
      Bytes d = Pattern(150 + i % 100, i);
      OrThrow(w.SetNode(MakeNid(kNidTypeLtp, 0x401 + i), OrThrow(w.WriteBlock(d.data(), d.size(), false)), 0, 0));
    }
    OrThrow(w.Finish());
  }
  std::filesystem::copy_file(seed, out);
  {
    NdbReader r;
    OrThrow(r.Open(out, {.writable = true, .load = false}));
    EXPECT_TRUE(r.nodes().empty());  // nothing of the seed's entries loaded
    NdbWriter w;
    OrThrow(w.Continue(r));
    Bytes d = Pattern(300, 7);
    Nid nid = OrThrow(w.AllocateNid(kNidTypeLtp));
    EXPECT_EQ(nid, MakeNid(kNidTypeLtp, 0x401 + kNodes));
    OrThrow(w.SetNode(nid, OrThrow(w.WriteBlock(d.data(), d.size(), false)), 0, 0));
    // Replacing a seed node's data releases its seed block.
    OrThrow(w.SetNode(MakeNid(kNidTypeLtp, 0x401), OrThrow(w.WriteBlock(d.data(), d.size(), false)), 0, 0));
    EXPECT_EQ(w.changedNodes(), 2u);
    EXPECT_EQ(w.changedBlocks(), 3u);
    OrThrow(w.Finish());
  }
  CheckReport rep = CheckPstFile(out, false);
  ASSERT_TRUE(rep.ok()) << rep.faults[0];
  EXPECT_EQ(rep.nodes, kNodes + 1);
  EXPECT_EQ(rep.blocks, kNodes + 1);
  std::string a = test::ReadAll(seed), b = test::ReadAll(out);
  ASSERT_GT(a.size(), 10 * kAMapCoverage);
  NdbReader before;
  ASSERT_TRUE(before.Open(seed, {.load = false}).ok());
  // Up to the seed's last allocation; the space after it was free.
  std::vector<uint64_t> changed;
  for (uint64_t off = 0; off < before.liveEnd(); off += kPageSize) {
    if (a.compare(off, kPageSize, b, off, kPageSize) != 0) changed.push_back(off);
  }
  EXPECT_LE(changed.size(), 16u);  // the old B-trees span a few regions
  for (uint64_t off : changed) {
    bool mapPage = off >= kFirstAMapOffset && (off - kFirstAMapOffset) % kAMapCoverage == 0;
    EXPECT_TRUE(off < kHeaderSize || off == 0x4200 || mapPage) << "page at " << off << " changed";
  }
}

// Continuing a seed changes its B-trees only where this run changed them:
// entries added past the right edge, before the first key and in the
// middle, blocks whose last reference went (whole leaves of them), a
// reference added. The result walks clean and holds exactly the expected
// entries, and most of the seed's B-tree pages stay where they were.
TEST(NdbWriterTest, ContinuingChangesOnlyThePathsToWhatChanged) {
  TempDir dir;
  const std::string seed = dir / "seed.pst", out = dir / "out.pst";
  const uint32_t kNodes = 20000;  // three levels in both trees
  std::map<Nid, Bytes> expect;
  {
    NdbWriter w;
    OrThrow(w.CreateNew(seed, kCryptPermute));
    for (uint32_t i = 0; i < kNodes; ++i) {
      Bytes d = Pattern(40 + i % 100, i);
      const Nid nid = MakeNid(kNidTypeLtp, 0x401 + i);
      OrThrow(w.SetNode(nid, OrThrow(w.WriteBlock(d.data(), d.size(), false)), 0, 0));
      expect[nid] = d;
    }
    OrThrow(w.Finish());
  }
  std::filesystem::copy_file(seed, out);
  NdbReader before;
  ASSERT_TRUE(before.Open(seed).ok());
  ASSERT_TRUE(before.faults().empty());
  std::set<uint64_t> seedPages;
  for (const auto& p : before.pages()) seedPages.insert(p.ib);
  Bid shared = 0;
  {
    NdbReader r;
    OrThrow(r.Open(out, {.writable = true, .load = false, .walk = false}));  // as a seed extended in place: no walk
    NdbWriter w;
    OrThrow(w.Continue(r));
    auto put = [&](Nid nid, uint32_t seedValue) {
      Bytes d = Pattern(60, seedValue);
      OrThrow(w.SetNode(nid, OrThrow(w.WriteBlock(d.data(), d.size(), false)), 0, 0));
      expect[nid] = d;
    };
    for (uint32_t i = 0; i < 3000; ++i) put(OrThrow(w.AllocateNid(kNidTypeLtp)), 100000 + i);  // the right edge
    put(MakeNid(kNidTypeLtp, 0x300), 7);                                             // before the first key
    for (uint32_t i = 0; i < 400; ++i) put(MakeNid(kNidTypeLtp, 0x401 + 5000 + i), 200000 + i);  // whole leaves
    for (uint32_t i = 0; i < kNodes; i += 997) put(MakeNid(kNidTypeLtp, 0x401 + i), 300000 + i);  // scattered
    // A seed block gains a reference: a node of this run shares it.
    shared = before.FindNode(MakeNid(kNidTypeLtp, 0x401 + 12345))->data;
    OrThrow(w.AddRef(shared));
    OrThrow(w.SetNode(MakeNid(kNidTypeLtp, 0x300 + 1), shared, 0, 0));
    expect[MakeNid(kNidTypeLtp, 0x300 + 1)] = expect[MakeNid(kNidTypeLtp, 0x401 + 12345)];
    OrThrow(w.Finish());
  }
  NdbReader after;
  OrThrow(after.Open(out));
  ASSERT_TRUE(after.faults().empty()) << after.faults()[0];
  ASSERT_EQ(after.nodes().size(), expect.size());
  for (const NbtEntry& n : after.nodes()) {
    ASSERT_EQ(OrThrow(after.ReadData(n.data)), expect.at(n.nid)) << Hex(n.nid);
  }
  EXPECT_EQ(after.FindBlock(shared)->cRef, 3);  // two nodes and the count's own one
  CheckReport rep = CheckPstFile(out, false);
  ASSERT_TRUE(rep.ok()) << rep.faults[0];
  EXPECT_EQ(rep.blocks, expect.size() - 1);  // the shared block counts once
  size_t kept = 0;
  for (const auto& p : after.pages()) kept += seedPages.count(p.ib);
  EXPECT_GT(kept, seedPages.size() * 3 / 4) << kept << " of " << seedPages.size();
}

// Writes a seed of `count` small nodes (ids 0x401 up) and returns where its
// node B-tree's right-most leaf is.
uint64_t WriteSeedOfNodes(const std::string& seed, uint32_t count) {
  {
    NdbWriter w;
    OrThrow(w.CreateNew(seed, kCryptPermute));
    for (uint32_t i = 0; i < count; ++i) {
      Bytes d = Pattern(50, i);
      OrThrow(w.SetNode(MakeNid(kNidTypeLtp, 0x401 + i), OrThrow(w.WriteBlock(d.data(), d.size(), false)), 0, 0));
    }
    OrThrow(w.Finish());
  }
  NdbReader clean;
  OrThrow(clean.Open(seed));
  uint64_t lastLeaf = 0;
  for (const auto& p : clean.pages()) {
    if (p.type == kPtypeNbt && p.level == 0) lastLeaf = p.ib;
  }
  return lastLeaf;
}

// A seed extended in place is not walked whole; a damaged page on the way
// to what changes is still found, and nothing claims the run succeeded.
TEST(NdbWriterTest, ContinuingFindsADamagedPageOnTheWay) {
  TempDir dir;
  const std::string seed = dir / "seed.pst";
  const uint64_t lastLeaf = WriteSeedOfNodes(seed, 3000);  // a leaf an added node changes
  {
    File f;
    f.OpenExisting(seed, true);
    uint8_t b = 0;
    f.ReadAt(lastLeaf + 10, &b, 1);
    b ^= 0x40;
    f.WriteAt(lastLeaf + 10, &b, 1);
    f.Close();
  }
  NdbReader r;
  OrThrow(r.Open(seed, {.writable = true, .load = false, .walk = false}));
  {
    // A look-up that reads the damaged page answers with the fault.
    NdbReader lookup;
    OrThrow(lookup.Open(seed, {.load = false, .walk = false}));
    Status last;
    ASSERT_NO_THROW(last = lookup.LookupNode(MakeNid(kNidTypeLtp, 0x401 + 2999)).error());
    EXPECT_EQ(last.kind(), ErrorKind::kDamaged) << last.text();
  }
  NdbWriter w;
  try {
    OrThrow(w.Continue(r));
    Bytes d = Pattern(50, 1);
    OrThrow(w.SetNode(OrThrow(w.AllocateNid(kNidTypeLtp)), OrThrow(w.WriteBlock(d.data(), d.size(), false)), 0, 0));
    OrThrow(w.Finish(false));
    FAIL() << "a damaged B-tree page went unnoticed";
  } catch (const PstError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kDamaged) << e.what();
  }
}

// A seed's right-most node B-tree leaf out of order still answers for each
// of its ids when extended in place: none is taken as free and given again.
TEST(NdbWriterTest, ContinuingFindsEveryIdOfAnUnorderedLastLeaf) {
  TempDir dir;
  const std::string seed = dir / "seed.pst";
  const uint64_t lastLeaf = WriteSeedOfNodes(seed, 100);
  {
    // The leaf's last two entries change places.
    File f;
    f.OpenExisting(seed, true);
    uint8_t page[kPageSize];
    f.ReadAt(lastLeaf, page, sizeof page);
    const uint32_t n = page[kBtEntriesSize];
    ASSERT_GE(n, 2u);
    uint8_t* a = page + (n - 2) * kNbtLeafEntrySize;
    uint8_t* b = page + (n - 1) * kNbtLeafEntrySize;
    std::swap_ranges(a, b, b);
    Put32(page + kPageDataSize + 4, Crc32(page, kPageDataSize));
    f.WriteAt(lastLeaf, page, sizeof page);
    f.Close();
  }
  NdbReader r;
  OrThrow(r.Open(seed, {.writable = true, .load = false, .walk = false}));
  NdbWriter w;
  OrThrow(w.Continue(r));
  for (uint32_t i = 0; i < 100; ++i) EXPECT_NE(OrThrow(w.FindNode(MakeNid(kNidTypeLtp, 0x401 + i))), nullptr) << i;
  EXPECT_EQ(OrThrow(w.FindNode(MakeNid(kNidTypeLtp, 0x401 + 100))), nullptr);
}

// Blocks built on another thread are recorded and placed later; the file
// must come out as if they had been written then, in every encoding (the
// cyclic one is keyed by the real bid), for data trees of one block, of
// XBLOCKs and of an XXBLOCK, and sub-node trees of one and two levels.
TEST(NdbWriterTest, RecordedBlocksPlaceAsWrittenDirectly) {
  for (uint8_t method : {kCryptNone, kCryptPermute, kCryptCyclic}) {
    TempDir dir;
    auto build = [&](NdbWriter& w) {
      std::vector<SubnodeEntry> subs;
      for (size_t i = 0; i < 400; ++i) {  // two SLBLOCKs under an SIBLOCK
        Bytes d = Pattern(10 + i % 30, static_cast<uint32_t>(i));
        subs.push_back({MakeNid(kNidTypeLtp, static_cast<uint32_t>(i + 1)), OrThrow(w.WriteBlock(d.data(), d.size(), false)), 0});
      }
      std::vector<Bytes> big;
      for (size_t i = 0; i < 1100; ++i) big.push_back(Pattern(kMaxBlockData, static_cast<uint32_t>(i)));  // an XXBLOCK
      subs.push_back({MakeNid(kNidTypeLtp, 0x300), OrThrow(w.WriteDataTree(big)), 0});
      DataTreeBuilder tree(w);
      Bytes middle = Pattern(30000, 5);
      OrThrow(tree.Append(middle.data(), middle.size()));
      return std::pair<Bid, Bid>(OrThrow(tree.Finish()), OrThrow(w.WriteSubnodeTree(subs)));
    };
    auto write = [&](const std::string& path, bool recorded) {
      NdbWriter w;
      OrThrow(w.CreateNew(path, method));
      Bytes first = Pattern(77, 1);
      OrThrow(w.SetNode(MakeNid(kNidTypeLtp, 0x401), OrThrow(w.WriteBlock(first.data(), first.size(), false)), 0, 0));
      std::pair<Bid, Bid> roots;
      if (recorded) {
        RecordedBlocks blocks;
        {
          NdbWriter unused;
          BlockRecording recording(blocks, method);
          roots = build(unused);
        }
        const std::vector<Bid> placed = OrThrow(w.Place(blocks));
        roots = {OrThrow(NdbWriter::Placed(placed, roots.first)), OrThrow(NdbWriter::Placed(placed, roots.second))};
      } else {
        roots = build(w);
      }
      OrThrow(w.SetNode(MakeNid(kNidTypeLtp, 0x402), roots.first, roots.second, 0));
      OrThrow(w.Finish(false));
    };
    write(dir / "direct.pst", false);
    write(dir / "placed.pst", true);
    EXPECT_TRUE(test::ReadAll(dir / "direct.pst") == test::ReadAll(dir / "placed.pst")) << int(method);
    EXPECT_TRUE(CheckPstFile(dir / "placed.pst", false).ok()) << int(method);
  }
}

}  // namespace
}  // namespace pstformat
