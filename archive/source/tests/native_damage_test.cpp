// Our reader's source on damaged files, without libpff behind it: every
// truncated or byte-flipped copy of the fixtures, and trees that name
// themselves, either read or fail with an error; none crashes, hangs or
// takes memory without bound. Each run happens in a child process with a
// time and address-space limit, so a fault shows as that child's failure and
// names the copy it was reading.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/source/native_source.h"
#include "archive/source/tests/peak_resident.h"
#include "archive/source/tests/source_dump.h"
#include "archive/source/tests/temp_dir.h"
#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/ndb/ndb_writer.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using sourcetest::FreshTempDir;

constexpr unsigned kSecondsPerRun = 120;
constexpr rlim_t kAddressSpace = 4ull << 30;  // the reader's share stays far below

// Runs `body` in a child limited in time and address space; the child's
// exit status, or a description of its end.
std::string RunLimited(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(kSecondsPerRun);
    rlimit limit{kAddressSpace, kAddressSpace};
    setrlimit(RLIMIT_AS, &limit);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with " + std::to_string(WEXITSTATUS(status));
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(NativeDamage, TruncatedAndByteFlippedFixturesNeverCrashHangOrGrow) {
  const fs::path dir = FreshTempDir("native_damage");
  std::vector<std::string> fixtures;
  for (const auto& entry : fs::directory_iterator(PST_FIXTURES_DIR)) {
    if (entry.path().extension() != ".md") fixtures.push_back(entry.path().string());
  }
  std::sort(fixtures.begin(), fixtures.end());
  const std::string failure = RunLimited([&] {
    std::mt19937 random(20261214);
    const std::string copy = (dir / "copy.pst").string();
    for (const auto& fixture : fixtures) {
      const std::vector<uint8_t> original = ReadAll(fixture);
      if (original.size() < 1024) continue;
      std::vector<std::pair<std::string, std::vector<uint8_t>>> mutants;
      for (size_t cut : {size_t{600}, original.size() / 4, original.size() / 2, original.size() - 1}) {
        mutants.emplace_back("cut at " + std::to_string(cut),
                             std::vector<uint8_t>(original.begin(), original.begin() + static_cast<long>(cut)));
      }
      // Flips past the header (a damaged header is simply refused), where
      // the B-trees, heaps and tables lie.
      std::uniform_int_distribution<size_t> where(pstformat::kHeaderSize, original.size() - 1);
      for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> bytes = original;
        std::string name = "flipped at";
        for (int k = 0; k < 1 + i % 4; ++k) {
          const size_t at = where(random);
          bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1u << (random() % 8)));
          name += " " + std::to_string(at);
        }
        mutants.emplace_back(name, std::move(bytes));
      }
      for (const auto& [name, bytes] : mutants) {
        std::printf("reading %s %s\n", fs::path(fixture).filename().c_str(), name.c_str());
        std::fflush(stdout);
        WriteAll(copy, bytes);
        std::string error;
        if (ArchiveSourcePtr source = OpenNativeSource(copy, error)) {
          std::vector<std::string> lines;
          sourcetest::SourceDumper().Dump(*source, lines);
        }
      }
    }
  });
  EXPECT_EQ(failure, "") << "the last copy named above broke the reader";
  fs::remove_all(dir);
}

// Trees whose blocks name themselves: a data tree's XXBLOCK as its own child
// and a sub-node SIBLOCK as its own child. Followed blindly, either recurses
// until the stack is gone.
TEST(NativeDamage, TreesThatNameThemselvesAreRefused) {
  const fs::path dir = FreshTempDir("native_cycles");
  const std::string path = (dir / "cycles.pst").string();
  {
    pstformat::NdbWriter w;
    pstformat::OrThrow(w.CreateNew(path, pstformat::kCryptNone));
    // Block ids are handed out in order: the next internal block's id
    // follows the probe's.
    const uint8_t probe[8] = {pstformat::kBtypeXBlock, 1, 0, 0, 0, 0, 0, 0};
    const pstformat::Bid probeBid = pstformat::OrThrow(w.WriteBlock(probe, sizeof probe, true));
    const pstformat::Bid self = probeBid + pstformat::kBidStep;
    pstformat::Bytes xx = {pstformat::kBtypeXBlock, 2, 1, 0, 0x10, 0, 0, 0};
    pstformat::AppendBytes(xx, &self, 8);
    ASSERT_EQ(pstformat::OrThrow(w.WriteBlock(xx.data(), xx.size(), true)), self);
    const pstformat::Bid selfSi = self + pstformat::kBidStep;
    pstformat::Bytes si = {pstformat::kBtypeSLBlock, 1, 1, 0, 0, 0, 0, 0};
    pstformat::Append64(si, 0x21);
    pstformat::Append64(si, selfSi);
    ASSERT_EQ(pstformat::OrThrow(w.WriteBlock(si.data(), si.size(), true)), selfSi);
    const uint8_t small[4] = {1, 2, 3, 4};
    const pstformat::Bid leaf = pstformat::OrThrow(w.WriteBlock(small, sizeof small, false));
    pstformat::OrThrow(w.SetNode(pstformat::kNidMessageStore, self, selfSi, 0));
    pstformat::OrThrow(w.SetNode(pstformat::kNidRootFolder, leaf, 0, pstformat::kNidRootFolder));
    pstformat::OrThrow(w.SetNode(pstformat::MakeNid(pstformat::kNidTypeHierarchyTable, pstformat::NidIndex(pstformat::kNidRootFolder)), leaf, 0, 0));
    pstformat::OrThrow(w.SetNode(pstformat::MakeNid(pstformat::kNidTypeContentsTable, pstformat::NidIndex(pstformat::kNidRootFolder)), leaf, 0, 0));
    pstformat::OrThrow(w.Finish());
  }
  const std::string failure = RunLimited([&] {
    std::string error;
    ArchiveSourcePtr source = OpenNativeSource(path, error);
    if (source == nullptr) _exit(3);
    SourceItemPtr store;
    if (source->MessageStore(store) != Got::kValue) _exit(4);
    int sets = 0;
    // Reading the store's values follows its data tree; its recipients its
    // sub-nodes. Both must fail, not recurse.
    if (store->RecordSetCount(sets) != Got::kFailed) _exit(5);
    if (store->error().find("level") == std::string::npos) _exit(6);
    SourceItemPtr recipients;
    if (store->Recipients(recipients) != Got::kFailed) _exit(7);
  });
  EXPECT_EQ(failure, "");
  fs::remove_all(dir);
}

// The message store's trees, as a test's archive gives them.
struct StoreTrees {
  pstformat::Bid data = 0;
  pstformat::Bid sub = 0;
};

// An archive our reader opens: a root folder with its tables and a message
// store, whose trees `build` writes (given a small block that any node may
// use as its data), along with any other node it wants.
void WriteArchive(const std::string& path, const std::function<StoreTrees(pstformat::NdbWriter&, pstformat::Bid)>& build) {
  pstformat::NdbWriter w;
  pstformat::OrThrow(w.CreateNew(path, pstformat::kCryptNone));
  const uint8_t small[4] = {1, 2, 3, 4};
  const pstformat::Bid leaf = pstformat::OrThrow(w.WriteBlock(small, sizeof small, false));
  const StoreTrees store = build(w, leaf);
  pstformat::OrThrow(w.SetNode(pstformat::kNidMessageStore, store.data != 0 ? store.data : leaf, store.sub, 0));
  pstformat::OrThrow(w.SetNode(pstformat::kNidRootFolder, leaf, 0, pstformat::kNidRootFolder));
  pstformat::OrThrow(w.SetNode(pstformat::MakeNid(pstformat::kNidTypeHierarchyTable, pstformat::NidIndex(pstformat::kNidRootFolder)), leaf, 0, 0));
  pstformat::OrThrow(w.SetNode(pstformat::MakeNid(pstformat::kNidTypeContentsTable, pstformat::NidIndex(pstformat::kNidRootFolder)), leaf, 0, 0));
  pstformat::OrThrow(w.Finish());
}

// Opens `path` with our reader alone and hands the message store to `body`;
// the child's exit code says which step failed.
std::string WithStore(const std::string& path, const std::function<int(SourceItem&)>& body) {
  return RunLimited([&] {
    std::string error;
    ArchiveSourcePtr source = OpenNativeSource(path, error);
    if (source == nullptr) _exit(3);
    SourceItemPtr store;
    if (source->MessageStore(store) != Got::kValue) _exit(4);
    const int code = body(*store);
    if (code != 0) _exit(code);
  });
}

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A part of a message whose own sub-nodes do not read (here the recipients
// table's, which name a block the file does not hold): the call fails, and
// what it built on the way is freed. Thousands of messages of a damaged
// archive each failing so must not add up.
TEST(NativeDamage, APartWhoseSubnodesDoNotReadLeavesNothingBehind) {
  const fs::path dir = FreshTempDir("native_parts");
  const std::string path = (dir / "parts.pst").string();
  WriteArchive(path, [](pstformat::NdbWriter& w, pstformat::Bid leaf) {
    pstformat::Bytes sl = {pstformat::kBtypeSLBlock, 0, 1, 0, 0, 0, 0, 0};
    pstformat::Append64(sl, pstformat::kNidRecipientTable);
    pstformat::Append64(sl, leaf);
    pstformat::Append64(sl, 0x7FFFFFF0);  // no such block
    return StoreTrees{0, pstformat::OrThrow(w.WriteBlock(sl.data(), sl.size(), true))};
  });
  const std::string failure = WithStore(path, [](SourceItem& store) {
    auto fail = [&] {
      SourceItemPtr recipients;
      const Got r = store.Recipients(recipients);
      return r == Got::kFailed && recipients == nullptr &&
             store.error().find("not in the block B-tree") != std::string::npos;
    };
    for (int i = 0; i < 50; ++i) {
      if (!fail()) return 5;
    }
    const size_t before = HeapInUse();
    for (int i = 0; i < 5000; ++i) fail();
    // An item left behind each time would be megabytes.
    return HeapInUse() > before + 64 * 1024 ? 6 : 0;
  });
  EXPECT_EQ(failure, "");
  fs::remove_all(dir);
}

// A data tree that names one inner block over and over, and a sub-node
// tree that names one twice: read as they stand, a file of a few blocks
// would stand for gigabytes, or give its sub-nodes twice. (A data tree that
// shares a block a few times reads: ndb_test.)
TEST(NativeDamage, TreesThatShareABlockAreRefused) {
  const fs::path dir = FreshTempDir("native_shared");
  const std::string path = (dir / "shared.pst").string();
  for (const bool dataTree : {true, false}) {
    SCOPED_TRACE(dataTree ? "data tree" : "sub-node tree");
    fs::remove(path);
    WriteArchive(path, [&](pstformat::NdbWriter& w, pstformat::Bid leaf) {
      if (dataTree) {
        pstformat::Bytes x = {pstformat::kBtypeXBlock, 1, 1, 0, 4, 0, 0, 0};
        pstformat::Append64(x, leaf);
        const pstformat::Bid xb = pstformat::OrThrow(w.WriteBlock(x.data(), x.size(), true));
        pstformat::Bytes xx = {pstformat::kBtypeXBlock, 2, 40, 0, 160, 0, 0, 0};
        for (int i = 0; i < 40; ++i) pstformat::Append64(xx, xb);
        return StoreTrees{pstformat::OrThrow(w.WriteBlock(xx.data(), xx.size(), true)), 0};
      }
      pstformat::Bytes sl = {pstformat::kBtypeSLBlock, 0, 1, 0, 0, 0, 0, 0};
      pstformat::Append64(sl, pstformat::kNidRecipientTable);
      pstformat::Append64(sl, leaf);
      pstformat::Append64(sl, 0);
      const pstformat::Bid slb = pstformat::OrThrow(w.WriteBlock(sl.data(), sl.size(), true));
      pstformat::Bytes si = {pstformat::kBtypeSLBlock, 1, 2, 0, 0, 0, 0, 0};
      for (int i = 0; i < 2; ++i) {
        pstformat::Append64(si, pstformat::kNidRecipientTable);
        pstformat::Append64(si, slb);
      }
      return StoreTrees{0, pstformat::OrThrow(w.WriteBlock(si.data(), si.size(), true))};
    });
    const std::string failure = WithStore(path, [&](SourceItem& store) {
      int sets = 0;
      if (store.RecordSetCount(sets) != Got::kFailed) return 5;
      const std::string& text = store.error();
      if (text.find(dataTree ? "data-tree block" : "sub-node block") == std::string::npos) return 6;
      if (text.find(dataTree ? "named over and over" : "named twice") == std::string::npos) return 7;
      if (!static_cast<NativeItem&>(store).FoundLoop()) return 8;
      return 0;
    });
    EXPECT_EQ(failure, "");
  }
  fs::remove_all(dir);
}

// A heap of one block: `data` after the heap's header, and a page map whose
// allocation i (hid i << 5, the user root being 0x20) spans offsets
// bounds[i - 1] to bounds[i].
pstformat::Bytes OneBlockHeap(uint8_t clientSig, const pstformat::Bytes& data, const std::vector<uint16_t>& bounds) {
  pstformat::Bytes heap = {0, 0, 0xEC, clientSig, 0x20, 0, 0, 0, 0, 0, 0, 0};
  heap.insert(heap.end(), data.begin(), data.end());
  if (heap.size() % 2 != 0) heap.push_back(0);
  const auto map = static_cast<uint16_t>(heap.size());
  heap[0] = static_cast<uint8_t>(map);
  heap[1] = static_cast<uint8_t>(map >> 8);
  pstformat::Append16(heap, static_cast<uint16_t>(bounds.size() - 1));
  pstformat::Append16(heap, 0);
  for (uint16_t at : bounds) pstformat::Append16(heap, at);
  return heap;
}

// The same with `allocations` laid out one after another.
pstformat::Bytes OneBlockHeap(uint8_t clientSig, const std::vector<pstformat::Bytes>& allocations) {
  pstformat::Bytes data;
  std::vector<uint16_t> bounds = {12};
  for (const auto& a : allocations) {
    data.insert(data.end(), a.begin(), a.end());
    bounds.push_back(static_cast<uint16_t>(12 + data.size()));
  }
  return OneBlockHeap(clientSig, data, bounds);
}

// A heap whose page map gives 500 allocations the bytes of one leaf, all
// named once by the root: read as they stand, the tree's records would be
// hundreds of times the heap's size (and a heap of many blocks so, the
// file's).
pstformat::Bytes OverlappingHeap(const pstformat::Bytes& leaf) {
  constexpr uint16_t kFanOut = 500;
  pstformat::Bytes data = {0xB5, 2, 6, 1, 0x40, 0, 0, 0};
  const uint16_t root = static_cast<uint16_t>(12 + data.size());
  const uint16_t leafAt = static_cast<uint16_t>(root + 6 * kFanOut);
  const uint16_t end = static_cast<uint16_t>(leafAt + leaf.size());
  // Allocation 1 is the header, 2 the root, then 3, 5, ... the leaf (those
  // between span nothing readable).
  std::vector<uint16_t> bounds = {12, root, leafAt};
  for (uint16_t k = 0; k < kFanOut; ++k) {
    pstformat::Append16(data, k);
    pstformat::Append32(data, (3u + 2u * k) << 5);
    bounds.push_back(end);
    bounds.push_back(leafAt);
  }
  bounds.pop_back();
  data.insert(data.end(), leaf.begin(), leaf.end());
  return OneBlockHeap(0xBC, data, bounds);
}

// An index node of a B-tree-on-heap with two-byte keys: `count` entries in
// key order, all naming `child`.
pstformat::Bytes IndexNode(size_t count, uint32_t child) {
  pstformat::Bytes node;
  for (size_t i = 0; i < count; ++i) {
    pstformat::Append16(node, static_cast<uint16_t>(i));
    pstformat::Append32(node, child);
  }
  return node;
}

using sourcetest::PeakResident;

// The name-to-id map's B-tree-on-heap whose index nodes name one child 600
// times each (two levels: 360,000 paths to one leaf), name themselves, name
// an ancestor, or name distinct allocations that share their bytes: the
// archive is refused at once, with memory bounded by its own size rather
// than by the paths through it.
TEST(NativeDamage, HeapTreesThatNameAChildAgainAreRefusedInBoundedMemory) {
  const fs::path dir = FreshTempDir("native_bth");
  // Keys from 0, the first key each index node names, so that only the
  // repeated child is at fault.
  pstformat::Bytes leaf;
  for (uint16_t id = 0; id < 100; ++id) {
    pstformat::Append16(leaf, id);
    pstformat::Append16(leaf, 0x0003);
    pstformat::Append32(leaf, id);
  }
  auto header = [](uint8_t levels, uint32_t root) {
    pstformat::Bytes h = {0xB5, 2, 6, levels};
    pstformat::Append32(h, root);
    return h;
  };
  // Allocations: the header 0x20, then 0x40, 0x60, 0x80.
  const struct {
    const char* name;
    pstformat::Bytes heap;
    const char* error;
    bool loop;  // the refusal marked as damage that loops
  } cases[] = {
      {"one child 600 times a level",
       OneBlockHeap(0xBC, {header(2, 0x40), IndexNode(600, 0x60), IndexNode(600, 0x80), leaf}), "reached twice", true},
      {"a node naming itself", OneBlockHeap(0xBC, {header(2, 0x40), IndexNode(600, 0x40), leaf}), "reached twice",
       true},
      {"a node naming its parent",
       OneBlockHeap(0xBC, {header(3, 0x40), IndexNode(600, 0x60), IndexNode(600, 0x40), leaf}), "reached twice", true},
      {"allocations sharing their bytes", OverlappingHeap(leaf), "allocation offsets out of order", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "bth.pst").string();
    fs::remove(path);
    const pstformat::Bytes& heap = c.heap;
    ASSERT_LE(heap.size(), 8176u);
    WriteArchive(path, [&](pstformat::NdbWriter& w, pstformat::Bid) {
      pstformat::OrThrow(w.SetNode(pstformat::kNidNameToIdMap, pstformat::OrThrow(w.WriteBlock(heap.data(), heap.size(), false)), 0, 0));
      return StoreTrees{};
    });
    const std::string failure = RunLimited([&] {
      // The peak so far is forgotten: what follows is the open's own.
      std::ofstream("/proc/self/clear_refs") << "5";
      const size_t before = PeakResident();
      std::string error;
      bool loop = !c.loop;
      if (OpenNativeSource(path, error, nullptr, &loop) != nullptr) _exit(3);
      if (error.find(c.error) == std::string::npos) _exit(4);
      if (loop != c.loop) _exit(6);
      if (PeakResident() > before + (50u << 20)) _exit(5);
    });
    EXPECT_EQ(failure, "");
  }
  fs::remove_all(dir);
}

// B-tree pages, each entered once: an index page that also names a page
// of its neighbour's (keys still in order, each first key its entry's)
// makes the page reachable twice, and loses the page its entry named
// before. Each level names only the one below it, so this is damage, not a
// loop: the walk reads no page twice, and the file is not kept from libpff.
// A damaged node B-tree hides items no one could name, and refuses the
// file; a damaged block B-tree costs only the blocks it hides, whose items
// fail their reads alone.
TEST(NativeDamage, BTreePagesReachedTwiceAreDamageNotLoops) {
  const fs::path dir = FreshTempDir("native_btree");
  const std::string path = (dir / "btree.pst").string();
  for (const bool nodeTree : {true, false}) {
    SCOPED_TRACE(nodeTree ? "node B-tree" : "block B-tree");
    fs::remove(path);
    // Enough nodes, each with a block of its own, for three levels of pages
    // in either tree.
    std::vector<pstformat::Nid> messages;
    WriteArchive(path, [&](pstformat::NdbWriter& w, pstformat::Bid) {
      for (uint32_t i = 0; i < 700; ++i) {
        const uint8_t data[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 7, 7};
        const pstformat::Bid block = pstformat::OrThrow(w.WriteBlock(data, sizeof data, false));
        const pstformat::Nid nid = pstformat::MakeNid(pstformat::kNidTypeNormalMessage, 0x400 + i);
        pstformat::OrThrow(w.SetNode(nid, block, 0, pstformat::kNidRootFolder));
        messages.push_back(nid);
      }
      return StoreTrees{};
    });
    pstformat::Bref root;
    pstformat::Format fmt;
    {
      pstformat::NdbReader r;
      ASSERT_TRUE(r.Open(path).ok());
      ASSERT_TRUE(r.faults().empty());
      root = nodeTree ? r.header().root.nbt : r.header().root.bbt;
      fmt = r.format();
    }
    std::vector<uint8_t> bytes = ReadAll(path);
    auto page = [&](uint64_t ib) { return bytes.data() + ib; };
    auto entry = [&](uint64_t ib, uint32_t i) { return page(ib) + i * fmt.EntrySize(page(ib)); };
    ASSERT_EQ(fmt.Level(page(root.ib)), 2);
    ASSERT_GE(fmt.Count(page(root.ib)), 2u);
    // The first index page's last entry is pointed at the second's first child.
    const uint64_t first = pstformat::Get64(entry(root.ib, 0) + 16);
    const uint64_t second = pstformat::Get64(entry(root.ib, 1) + 16);
    std::memcpy(entry(first, fmt.Count(page(first)) - 1), entry(second, 0), fmt.btIntermediate);
    const uint32_t crc = pstformat::Crc32(page(first), fmt.pageTrailerAt);
    std::memcpy(page(first) + fmt.pageTrailerAt + 4, &crc, 4);
    WriteAll(path, bytes);

    pstformat::NdbReader r;
    ASSERT_TRUE(r.Open(path).ok());
    ASSERT_FALSE(r.faults().empty());
    EXPECT_NE(r.faults().front().find("reached twice"), std::string::npos) << r.faults().front();
    EXPECT_FALSE(r.firstFault().loops());
    EXPECT_EQ(r.nodeTreeFaults(), nodeTree ? 1u : 0u);
    EXPECT_LE(r.pages().size() * fmt.pageSize, bytes.size());
    const std::string failure = RunLimited([&] {
      std::string error, damage;
      bool loop = true;
      ArchiveSourcePtr source = OpenNativeSource(path, error, &damage, &loop);
      if (loop) _exit(3);
      if (nodeTree) {
        if (source != nullptr) _exit(4);
        return;
      }
      if (source == nullptr) _exit(5);
      if (damage.find("reached twice") == std::string::npos) _exit(6);
      // The messages whose blocks the lost page held fail for it alone
      // (the others' four bytes are no property context either).
      int lost = 0, found = 0;
      for (const pstformat::Nid nid : messages) {
        SourceItemPtr item;
        if (source->ItemById(nid, item) != Got::kValue) _exit(7);
        int sets = 0;
        const bool missing =
            item->RecordSetCount(sets) == Got::kFailed && item->error().find("not in the block B-tree") != std::string::npos;
        ++(missing ? lost : found);
      }
      if (lost == 0 || found <= lost) _exit(8);
    });
    EXPECT_EQ(failure, "");
  }
  fs::remove_all(dir);
}

// A message store whose record set holds, beside its display name, a value
// of a type the format does not define (0xD41F, as damage leaves): the value
// is listed among the entries, with no bytes, so that a copy can say it
// left it out, but never found; the rest reads.
TEST(NativeDamage, ValuesOfTypesTheFormatDoesNotDefineAreLeftOut) {
  const fs::path dir = FreshTempDir("native_types");
  const std::string path = (dir / "types.pst").string();
  pstformat::Bytes records;
  pstformat::Append16(records, 0x3001);
  pstformat::Append16(records, 0x001F);
  pstformat::Append32(records, 0x60);
  pstformat::Append16(records, 0x3602);
  pstformat::Append16(records, 0xD41F);
  pstformat::Append32(records, 7);
  pstformat::Bytes header = {0xB5, 2, 6, 0};
  pstformat::Append32(header, 0x40);
  const pstformat::Bytes heap = OneBlockHeap(0xBC, {header, records, {'S', 0, 't', 0}});
  WriteArchive(path, [&](pstformat::NdbWriter& w, pstformat::Bid) {
    return StoreTrees{pstformat::OrThrow(w.WriteBlock(heap.data(), heap.size(), false)), 0};
  });
  std::string error;
  ArchiveSourcePtr source = OpenNativeSource(path, error);
  ASSERT_NE(source, nullptr) << error;
  SourceItemPtr store;
  ASSERT_EQ(source->MessageStore(store), Got::kValue) << source->error();
  int entries = 0;
  ASSERT_EQ(store->EntryCount(0, entries), Got::kValue) << store->error();
  ASSERT_EQ(entries, 2);
  SourceEntry entry;
  ASSERT_EQ(store->Entry(0, 0, entry), Got::kValue) << store->error();
  EXPECT_EQ(entry.entryType, 0x3001u);
  EXPECT_EQ(entry.valueType, 0x001Fu);
  ASSERT_EQ(store->Entry(0, 1, entry), Got::kValue) << store->error();
  EXPECT_EQ(entry.entryType, 0x3602u);
  EXPECT_EQ(entry.valueType, 0xD41Fu);
  EXPECT_EQ(entry.size, 0u);
  std::string data;
  EXPECT_EQ(store->EntryData(0, 1, data), Got::kNone);
  uint32_t value = 0;
  EXPECT_EQ(store->Value32(0, 0x3602, value, true), Got::kNone);
  std::string name;
  EXPECT_EQ(store->String(0, 0x3001, name), Got::kValue);
  EXPECT_EQ(name, "St");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tovrin
