// The structural checker: its verdict on every fixture, and a table of
// copies of a good file with exactly one fault put in, each of which it must
// refuse naming that fault. Most of these faults pass libpff and readpst
// unnoticed, which is why the checker exists.
#include "tools/pst_writer/check/checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "pstformat/ltp/heap.h"
#include "pstformat/ltp/property.h"
#include "pstformat/messaging/name_map.h"
#include "pstformat/messaging/store.h"
#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/ndb/permute.h"
#include "tools/pst_writer/tests/test_util.h"
#include "tools/pst_writer/writer_main.h"

namespace pstformat {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string Faults(const CheckReport& r) {
  std::string s;
  for (const auto& f : r.faults) s += f + "\n";
  return s;
}

TEST(CheckerFixtures, VerdictOnEveryFixture) {
  struct Case {
    const char* file;
    const char* fault;  // nullptr: must pass
  } cases[] = {
      {"libyal-testdata__outlook.pst", nullptr},
      {"ruby-msg__200_recipients.pst", nullptr},
      {"ruby-msg__attachAndInline.pst", nullptr},
      {"ruby-msg__msgInMsg.pst", nullptr},
      {"pstsdk__sample1.pst", nullptr},
      {"pstsdk__submessage.pst", nullptr},
      {"pstsdk__test_unicode.pst", nullptr},
      {"java-libpst__dist-list.pst", nullptr},
      {"java-libpst__passworded.pst", nullptr},
      {"tika__testPST_variousBodyTypes.pst", nullptr},
      {"tika__testPST_2014.pst", nullptr},
      {"aspose__SampleOstFile.ost", nullptr},
      // Two hash-bucket records name the wrong entries.
      {"aspose__PersonalStorageFile1.pst", "name-to-id map: hash bucket 208: 1 records match no entry, 1 entries are missing"},
      {"outlook-pst-rs__Empty.pst", nullptr},
      // The twelve contacts libpff cannot read either: their property
      // contexts list keys out of order.
      {"aspose__Chunks_Test_part1.pst", "node 0x200784: property context: B-tree-on-heap keys out of order"},
      {"aspose__AddingBulkMessagesWithImprovedPerformance.pst", "header partial CRC mismatch"},
      {"pstreader__truncated-in-header.bin", "shorter than a PST header"},
      // The ANSI (32-bit) format is read too, though never written.
      {"pstsdk__sample2.pst", nullptr},
      {"pstsdk__test_ansi.pst", nullptr},
      {"go-pst__32-bit.pst", nullptr},
  };
  for (const auto& c : cases) {
    CheckReport r = CheckPstFile(test::Fixture(c.file));
    if (!c.fault) {
      EXPECT_TRUE(r.ok()) << c.file << ":\n" << Faults(r);
    } else {
      EXPECT_FALSE(r.ok()) << c.file;
      EXPECT_NE(Faults(r).find(c.fault), std::string::npos) << c.file << ":\n" << Faults(r);
    }
  }
  CheckReport chunks = CheckPstFile(test::Fixture("aspose__Chunks_Test_part1.pst"));
  // ... and a density list whose CRC does not match: readers never look at
  // it; the same hash-bucket records as its sibling file; and named
  // properties its name-to-id map lacks: 49 contacts hold 0x80A9, ten
  // attachments' tables 0x80DF; and its hidden search folder has no search
  // contents table.
  EXPECT_EQ(chunks.faults.size(), 13u + 2 + 49 + 10 + 1) << Faults(chunks);
  EXPECT_NE(Faults(chunks).find("folder 0x2223 lacks its search contents table 0x2230"), std::string::npos);
  EXPECT_NE(Faults(chunks).find("density list: page CRC mismatch"), std::string::npos);
  EXPECT_NE(Faults(chunks).find("property 0x80a90003 has no name in the name-to-id map"), std::string::npos);
}

// Edits a copy of a PST in place, keeping every checksum other than the one
// a case means to break.
class Patcher {
 public:
  explicit Patcher(const std::string& path) : path_(path), data_(test::ReadAll(path)) { OrThrow(reader_.Open(path)); }
  ~Patcher() { test::WriteAll(path_, data_); }
  uint8_t* at(uint64_t off) { return reinterpret_cast<uint8_t*>(data_.data()) + off; }
  const NdbReader& reader() const { return reader_; }
  void FixHeader() {
    Put32(at(4), Crc32(at(8), 471));
    Put32(at(524), Crc32(at(8), 516));
  }
  void FixPage(uint64_t ib) { Put32(at(ib + kPageDataSize + 4), Crc32(at(ib), kPageDataSize)); }
  const PageRef& Page(uint8_t type, uint8_t level) const {
    for (const auto& p : reader_.pages()) {
      if (p.type == type && p.level == level) return p;
    }
    throw std::runtime_error("no such page");
  }
  BbtEntry Block(std::function<bool(const BbtEntry&)> pred) const {
    for (const auto& b : reader_.blocks()) {
      if (pred(b)) return b;
    }
    throw std::runtime_error("no such block");
  }
  void FixBlock(const BbtEntry& b) {
    Put32(at(b.ib + BlockDiskSize(b.cb) - kBlockTrailerSize + 4), Crc32(at(b.ib), b.cb));
  }
  // Decodes a data block, lets `edit` change it, encodes it again.
  void EditData(const BbtEntry& b, std::function<void(uint8_t*)> edit) {
    PermuteDecode(at(b.ib), b.cb);
    edit(at(b.ib));
    PermuteEncode(at(b.ib), b.cb);
    FixBlock(b);
  }
  BbtEntry NodeData(Nid nid) const {
    Bid bid = reader_.FindNode(nid)->data;
    return Block([bid](const BbtEntry& b) { return b.bid == bid; });
  }
  // The byte offset of a node's NBT leaf entry.
  uint64_t NbtEntryOf(Nid nid) {
    for (const auto& p : reader_.pages()) {
      if (p.type != kPtypeNbt || p.level != 0) continue;
      for (uint32_t i = 0; i < *at(p.ib + kBtEntriesSize); ++i) {
        if (Get32(at(p.ib + i * kNbtLeafEntrySize)) == nid) return p.ib + i * kNbtLeafEntrySize;
      }
    }
    throw std::runtime_error("no such node");
  }
  uint64_t PageOf(uint64_t off) const { return off / kPageSize * kPageSize; }

 private:
  std::string path_;
  std::string data_;
  NdbReader reader_;
};

// A writer-made file with a bit of everything: folders, a hierarchy table
// whose rows live in a sub-node, several B-tree pages.
std::string MakeGoodFile(const TempDir& dir) {
  std::string json = "{\"root\":{\"folders\":[";
  for (int i = 0; i < 120; ++i) json += (i ? "," : "") + std::string("{\"name\":\"Ordner ") + std::to_string(i) + "\"}";
  json += "]}}";
  test::WriteAll(dir / "m.json", json);
  std::ostringstream out, err;
  EXPECT_EQ(
      RunWriterProgram({"--manifest", dir / "m.json", "--seed", PST_SEED_FILE, "--out", dir / "good.pst"}, out, err), 0)
      << err.str();
  // And one message in the mail root, with an attached message and a named
  // property (the map's second name: 0x8001), and an associated item.
  Store s;
  OrThrow(s.Open(dir / "good.pst"));
  MessageModel m;
  m.props[0x001A] = MakeUnicodeUtf8("IPM.Note");
  m.props[0x0037] = MakeUnicodeUtf8("Hallo");
  PropertyName name;
  name.guid = kPsPublicStrings;
  name.lid = 0x8600;
  EXPECT_EQ(OrThrow(OrThrow(s.Names())->IdOf(name)), 0x8001);
  m.props[0x8001] = MakeInt32(7);
  AttachmentModel attached;
  attached.props[0x3705] = MakeInt32(5);
  attached.embedded = std::make_unique<MessageModel>();
  attached.embedded->props[0x0037] = MakeUnicodeUtf8("Drinnen");
  m.attachments.push_back(std::move(attached));
  OrThrow(s.AddMessage(s.MailRoot(), m));
  MessageModel view;
  view.props[0x001A] = MakeUnicodeUtf8("IPM.Microsoft.FolderDesign.NamedView");
  view.props[0x0E07] = MakeInt32(0x40);
  OrThrow(s.AddMessage(s.MailRoot(), view, {.associated = true}));
  OrThrow(s.CreateSearchFolder(kNidRootFolder, u"Erinnerungen"));
  OrThrow(s.Commit());
  return dir / "good.pst";
}

// Values too large for the heap live in sub-nodes as raw bytes. Raw bytes
// that happen to begin like a heap (signature 0xEC, then a property context's,
// table's or B-tree's client signature) are still values, not broken heaps:
// random attachment data does so about once in 22,000 attachments. Both the
// message's own value and its attachments' (sub-nodes of a sub-node) count.
TEST(CheckerValues, ValuesBeginningLikeAHeapAreNotHeaps) {
  TempDir dir;
  const std::string path = dir / "values.pst";
  fs::copy_file(PST_SEED_FILE, path);
  auto heapLike = [](uint8_t clientSig) {
    Bytes b(kMaxHeapAlloc + 500, 0x5A);
    b[0] = b[1] = 0xFF;  // a page map offset far beyond the block
    b[2] = kHeapSig;
    b[3] = clientSig;
    return b;
  };
  Store s;
  OrThrow(s.Open(path));
  MessageModel m;
  m.props[0x001A] = MakeUnicodeUtf8("IPM.Note");
  m.props[0x1013] = MakeBinary(heapLike(kClientSigPc));
  for (uint8_t sig : {kClientSigPc, kClientSigTc, kClientSigBth}) {
    AttachmentModel a;
    a.props[0x3705] = MakeInt32(1);
    a.props[0x3701] = MakeBinary(heapLike(sig));
    m.attachments.push_back(std::move(a));
  }
  OrThrow(s.AddMessage(s.MailRoot(), m));
  OrThrow(s.Commit());

  CheckReport r = CheckPstFile(path);
  EXPECT_TRUE(r.ok()) << Faults(r);
  // The listing shows them as values too, not as heaps it cannot read.
  std::istringstream dump(DumpPstFile(path));
  for (std::string line; std::getline(dump, line);) EXPECT_EQ(line.find("error"), std::string::npos) << line;
}

// The listing of contents leaves out where things lie but nothing they hold:
// the same two messages written in one commit and in two (blocks laid out
// and freed differently) list alike, and a long value that differs only far
// past its first bytes lists differently.
TEST(CheckerListing, ContentsListAlikeHoweverLaidOutAndApartByAnyByte) {
  TempDir dir;
  auto message = [](const std::string& subject, size_t changedAt) {
    MessageModel m;
    m.props[0x001A] = MakeUnicodeUtf8("IPM.Note");
    m.props[0x0037] = MakeUnicodeUtf8(subject);
    Bytes body(6000, 0x41);  // a value of a sub-node of its own
    if (changedAt < body.size()) body[changedAt] = 0x42;
    m.props[0x1013] = MakeBinary(body);
    return m;
  };
  auto write = [&](const std::string& name, bool twoCommits, size_t changedAt) {
    const std::string path = dir / name;
    fs::copy_file(PST_SEED_FILE, path);
    Store s;
    OrThrow(s.Open(path));
    OrThrow(s.AddMessage(s.MailRoot(), message("Erste", SIZE_MAX)));
    if (twoCommits) {
      OrThrow(s.Commit());
      Store again;
      OrThrow(again.Open(path));
      OrThrow(again.AddMessage(again.MailRoot(), message("Zweite", changedAt)));
      OrThrow(again.Commit());
    } else {
      OrThrow(s.AddMessage(s.MailRoot(), message("Zweite", changedAt)));
      OrThrow(s.Commit());
    }
    EXPECT_TRUE(CheckPstFile(path).ok()) << name;
    return path;
  };
  const std::string once = write("once.pst", false, SIZE_MAX);
  const std::string twice = write("twice.pst", true, SIZE_MAX);
  const std::string changed = write("changed.pst", false, 4321);

  ASSERT_NE(DumpPstFile(once), DumpPstFile(twice)) << "the two files lie alike: nothing is shown";
  const std::string listed = DumpPstContents(once);
  for (const char* part : {"\"Erste\"", "\"Zweite\""}) EXPECT_NE(listed.find(part), std::string::npos) << part;
  for (const char* bad : {"error", "FAULT", "unreadable"}) EXPECT_EQ(listed.find(bad), std::string::npos) << bad;
  EXPECT_EQ(listed, DumpPstContents(twice));
  EXPECT_NE(listed, DumpPstContents(changed));
}

TEST(CheckerFaults, EachSingleFaultIsFoundAndNamed) {
  TempDir dir;
  const std::string good = MakeGoodFile(dir);
  CheckReport base = CheckPstFile(good);
  ASSERT_TRUE(base.ok()) << Faults(base);
  const Nid topNid = 0x8022, topHierarchy = 0x802D;  // the seed's first folder: the mail root, and its table

  struct Case {
    const char* name;
    std::function<void(Patcher&)> fault;
    const char* expect;
  } cases[] = {
      {"header partial CRC", [](Patcher& p) { ++*p.at(4); }, "header partial CRC mismatch"},
      {"header full CRC", [](Patcher& p) { ++*p.at(516); }, "header full CRC mismatch"},
      {"allocation maps marked invalid",
       [](Patcher& p) {
         *p.at(kHdrRoot + 68) = 0;
         p.FixHeader();
       },
       "allocation maps are marked invalid"},
      {"end of file wrong",
       [](Patcher& p) {
         Put64(p.at(kHdrRoot + 4), Get64(p.at(kHdrRoot + 4)) + kAMapCoverage);
         p.FixHeader();
       },
       "end of file"},
      {"free space total wrong",
       [](Patcher& p) {
         Put64(p.at(kHdrRoot + 20), Get64(p.at(kHdrRoot + 20)) - 64);
         p.FixHeader();
       },
       "header: free space"},
      {"encoding flag cleared while data stay encoded",
       [](Patcher& p) {
         *p.at(kHdrCrypt) = kCryptNone;
         p.FixHeader();
       },
       "is not a property context or table"},
      {"node B-tree page CRC", [](Patcher& p) { ++*p.at(p.Page(kPtypeNbt, 0).ib + 8); },
       "node B-tree: page CRC mismatch"},
      {"block B-tree page signature", [](Patcher& p) { Put16(p.at(p.Page(kPtypeBbt, 0).ib + kPageDataSize + 2), 0); },
       "block B-tree: page signature mismatch"},
      {"block B-tree keys out of order",
       [](Patcher& p) {
         uint64_t ib = p.Page(kPtypeBbt, 0).ib;
         uint8_t tmp[kBbtLeafEntrySize];
         std::memcpy(tmp, p.at(ib), sizeof tmp);
         std::memcpy(p.at(ib), p.at(ib + kBbtLeafEntrySize), sizeof tmp);
         std::memcpy(p.at(ib + kBbtLeafEntrySize), tmp, sizeof tmp);
         p.FixPage(ib);
       },
       "keys out of order"},
      {"block CRC", [](Patcher& p) { ++*p.at(p.NodeData(kNidMessageStore).ib + 20); }, "block CRC mismatch"},
      {"block signature",
       [](Patcher& p) {
         const BbtEntry& b = p.NodeData(kNidMessageStore);
         Put16(p.at(b.ib + BlockDiskSize(b.cb) - kBlockTrailerSize + 2), 0);
       },
       "block signature mismatch"},
      {"block trailer bid",
       [](Patcher& p) {
         const BbtEntry& b = p.NodeData(kNidMessageStore);
         Put64(p.at(b.ib + BlockDiskSize(b.cb) - kBlockTrailerSize + 8), b.bid + 4);
       },
       "bid in trailer differs"},
      {"AMap trailer bid",
       [](Patcher& p) { Put64(p.at(kFirstAMapOffset + kPageDataSize + 8), kFirstAMapOffset + kPageSize); },
       "allocation map: page bid"},
      {"AMap marks its own page free",
       [](Patcher& p) {
         *p.at(kFirstAMapOffset) = 0;
         p.FixPage(kFirstAMapOffset);
       },
       "as free"},
      {"AMap marks a block free",
       [](Patcher& p) {
         uint64_t unit = (p.NodeData(kNidMessageStore).ib - kFirstAMapOffset) / 64;
         *p.at(kFirstAMapOffset + unit / 8) &= static_cast<uint8_t>(~(0x80u >> (unit % 8)));
         p.FixPage(kFirstAMapOffset);
       },
       "marks space in use"},
      {"PMap page CRC", [](Patcher& p) { *p.at(kFirstAMapOffset + kPageSize + 3) = 0; },
       "PMap page: page CRC mismatch"},
      {"density list CRC", [](Patcher& p) { *p.at(0x4200 + 2) = 7; }, "density list: page CRC mismatch"},
      {"node data in no block",
       [](Patcher& p) {
         uint64_t e = p.NbtEntryOf(topNid);
         Put64(p.at(e + 8), 0x7FFFFFF0);
         p.FixPage(p.PageOf(e));
       },
       "which is not in the block B-tree"},
      {"reference count too low",
       [](Patcher& p) {
         Bid bid = p.reader().FindNode(topNid)->data;
         uint64_t ib = p.Page(kPtypeBbt, 0).ib;
         for (const auto& pg : p.reader().pages()) {
           if (pg.type != kPtypeBbt || pg.level != 0) continue;
           for (uint32_t i = 0; i < *p.at(pg.ib + kBtEntriesSize); ++i) {
             if (Get64(p.at(pg.ib + i * kBbtLeafEntrySize)) == bid) {
               ib = pg.ib;
               Put16(p.at(ib + i * kBbtLeafEntrySize + 18), 0);
             }
           }
         }
         p.FixPage(ib);
       },
       "reference count 0"},
      {"folder moved under a parent that does not list it",
       [](Patcher& p) {
         uint64_t e = p.NbtEntryOf(0x8062);  // Deleted Items, listed by the mail root
         Put32(p.at(e + 24), kNidRootFolder);
         p.FixPage(p.PageOf(e));
       },
       "is missing from the hierarchy table of its parent"},
      {"search folder without its search contents table",
       [](Patcher& p) {
         for (const auto& n : p.reader().nodes()) {
           if (NidType(n.nid) != kNidTypeSearchContentsTable || n.nid == kNidSearchContentsTableTemplate) continue;
           uint64_t e = p.NbtEntryOf(n.nid);
           Put32(p.at(e), n.nid + 1);  // now the next type's node of that index, which no node is
           p.FixPage(p.PageOf(e));
         }
       },
       "lacks its search contents table"},
      {"message outside its folder's contents table",
       [](Patcher& p) {
         Nid msg = 0;
         for (const auto& n : p.reader().nodes()) {
           if (NidType(n.nid) == kNidTypeNormalMessage) msg = n.nid;
         }
         uint64_t e = p.NbtEntryOf(msg);
         Put32(p.at(e + 24), 0x8062);  // claims Deleted Items as its folder
         p.FixPage(p.PageOf(e));
       },
       "is missing from the contents table of its folder 0x8062"},
      {"associated item outside its folder's associated contents table",
       [](Patcher& p) {
         Nid item = 0;
         for (const auto& n : p.reader().nodes()) {
           if (NidType(n.nid) == kNidTypeAssocMessage) item = n.nid;
         }
         uint64_t e = p.NbtEntryOf(item);
         Put32(p.at(e + 24), 0x8062);
         p.FixPage(p.PageOf(e));
       },
       "is missing from the associated contents table of its folder 0x8062"},
      {"named property beyond the name-to-id map",
       [](Patcher& p) {
         for (const auto& n : p.reader().nodes()) {
           if (NidType(n.nid) != kNidTypeNormalMessage) continue;
           // The record of 0x8001 (an int32), the message's highest id: a
           // higher one keeps the keys in order.
           const uint8_t record[4] = {0x01, 0x80, 0x03, 0x00};
           p.EditData(p.NodeData(n.nid), [&](uint8_t* d) {
             const BbtEntry& b = p.NodeData(n.nid);
             uint8_t* at = std::search(d, d + b.cb, record, record + 4);
             ASSERT_NE(at, d + b.cb);
             at[1] = 0x8F;
           });
         }
       },
       "property 0x8f010003 has no name in the name-to-id map"},
      {"a value of a type the format does not define",
       [](Patcher& p) {
         for (const auto& n : p.reader().nodes()) {
           if (NidType(n.nid) != kNidTypeNormalMessage) continue;
           const uint8_t record[4] = {0x01, 0x80, 0x03, 0x00};  // 0x8001, an int32
           p.EditData(p.NodeData(n.nid), [&](uint8_t* d) {
             const BbtEntry& b = p.NodeData(n.nid);
             uint8_t* at = std::search(d, d + b.cb, record, record + 4);
             ASSERT_NE(at, d + b.cb);
             Put16(at + 2, 0xD41F);
           });
         }
       },
       "property 0x8001 has type 0xd41f, which the format does not define"},
      {"name-to-id map bucket record changed",
       [](Patcher& p) {
         // The added name's record (number 0x8600, GUID field 2 << 1, index
         // 1) as the entry stream and its bucket both hold it.
         const uint8_t record[8] = {0x00, 0x86, 0x00, 0x00, 0x04, 0x00, 0x01, 0x00};
         for (const auto& b : p.reader().blocks()) {
           if (b.bid & kBidInternal) continue;
           p.EditData(b, [&](uint8_t* d) {
             uint8_t* at = std::search(d, d + b.cb, record, record + 8);
             if (at != d + b.cb) at[0] = 0x01;
           });
         }
       },
       "name-to-id map: hash bucket"},
      {"heap page map broken",
       [](Patcher& p) { p.EditData(p.NodeData(kNidMessageStore), [](uint8_t* d) { Put16(d, 2); }); },
       "property context: heap block 0 page map"},
      {"heap signature lost", [](Patcher& p) { p.EditData(p.NodeData(kNidNameToIdMap), [](uint8_t* d) { d[2] = 0; }); },
       "node 0x61 is not a property context or table"},
      {"table row id differs from its index",
       [&](Patcher& p) {
         // The mail root's hierarchy rows sit in a sub-node: change the first row's id.
         const NbtEntry* n = p.reader().FindNode(topHierarchy);
         auto subs = OrThrow(p.reader().ReadSubnodes(n->sub));
         Bid rows = subs.at(0).data;
         const BbtEntry& b = p.Block([rows](const BbtEntry& e) { return e.bid == rows; });
         p.EditData(b, [](uint8_t* d) { Put32(d, Get32(d) + 32); });
       },
       "table row id differs from its index entry"},
      {"attached message's object names no sub-node",
       [](Patcher& p) {
         for (const auto& n : p.reader().nodes()) {
           if (NidType(n.nid) != kNidTypeNormalMessage) continue;
           for (const auto& sub : OrThrow(p.reader().ReadSubnodes(n.sub))) {
             if (NidType(sub.nid) != kNidTypeAttachment) continue;
             // The object value: the message's sub-node id (the attachment's
             // first local one) and its size, 0 here.
             const uint8_t object[8] = {0x24, 0, 0, 0, 0, 0, 0, 0};
             const BbtEntry& b = p.Block([&](const BbtEntry& e) { return e.bid == sub.data; });
             p.EditData(b, [&](uint8_t* d) {
               uint8_t* at = std::search(d, d + b.cb, object, object + 8);
               ASSERT_NE(at, d + b.cb);
               at[0] = 0x44;
             });
           }
         }
       },
       "object property 0x3701 names no sub-node"},
      // Sub-nodes that are no value of their owner are still read as heaps.
      {"attached message's heap page map broken",
       [](Patcher& p) {
         for (const auto& n : p.reader().nodes()) {
           if (NidType(n.nid) != kNidTypeNormalMessage) continue;
           for (const auto& sub : OrThrow(p.reader().ReadSubnodes(n.sub))) {
             if (NidType(sub.nid) != kNidTypeAttachment) continue;
             const Bid inner = OrThrow(p.reader().ReadSubnodes(sub.sub)).at(0).data;
             p.EditData(p.Block([&](const BbtEntry& e) { return e.bid == inner; }),
                        [](uint8_t* d) { Put16(d, 0xFFFF); });
           }
         }
       },
       "sub-node 0x24: property context: heap block 0 page map outside the block"},
      {"data-tree total size",
       [&](Patcher& p) {
         const BbtEntry& x = p.Block([](const BbtEntry& e) { return (e.bid & kBidInternal) && e.cb >= 8; });
         uint8_t* d = p.at(x.ib);
         if (d[0] == kBtypeXBlock) {
           Put32(d + 4, Get32(d + 4) + 1);
         } else {
           Put16(d + 2, Get16(d + 2) + 1);  // a sub-node block claiming one entry more
         }
         p.FixBlock(x);
       },
       "does not match its entry count"},
  };
  for (const auto& c : cases) {
    std::string copy = dir / "bad.pst";
    fs::remove(copy);
    fs::copy_file(good, copy);
    {
      Patcher p(copy);
      c.fault(p);
    }
    CheckReport r = CheckPstFile(copy);
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_NE(Faults(r).find(c.expect), std::string::npos) << c.name << ":\n" << Faults(r);
    // The program says so too, with exit code 1.
    auto run = test::RunProgram({PST_CHECK_EXE, copy});
    EXPECT_EQ(run.exitCode, 1) << c.name;
  }
}

}  // namespace
}  // namespace pstformat
