#include "pstformat/ndb/block_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pstformat {
namespace {

bool Same(const BbtEntry& a, const BbtEntry& b) {
  return a.bid == b.bid && a.ib == b.ib && a.cb == b.cb && a.cRef == b.cRef;
}

BlockTable TableOf(const std::vector<BbtEntry>& entries) {
  BlockTable t;
  for (const BbtEntry& e : entries) t.Add(e);
  t.Finish();
  return t;
}

// Entries that the packing must keep exactly: steps of 4, runs longer than
// one run, bids far apart, places off the 64-byte grid and beyond 256 GiB,
// the largest sizes and counts, internal bids beside external ones.
std::vector<BbtEntry> Awkward() {
  std::vector<BbtEntry> out;
  Bid bid = 4;
  for (int i = 0; i < 200; ++i, bid += 4) out.push_back({bid, 0x4400 + 64ull * i, static_cast<uint16_t>(i * 37), 2});
  out.push_back({bid += 0x10000, 0x123456, 8176, 0xFFFF});       // far from the run, place off the grid
  out.push_back({bid += 2, 1ull << 40, 0xFFFF, 1});               // internal bid, beyond 256 GiB
  out.push_back({bid += 0xFFFC, 64ull * 0xFFFFFFFFull, 0, 0});     // just past 32 bits of units
  out.push_back({bid += 4, 64ull * 0xFFFFFFFEull, 1, 2});          // the last place that packs
  out.push_back({0xFFFFFFFFFFFFFFF0ull, 0, 2, 2});                 // the largest bids
  out.push_back({0xFFFFFFFFFFFFFFFCull, 64, 3, 2});
  return out;
}

TEST(BlockTable, EveryEntryReadsBackAndIsFoundByItsBid) {
  const std::vector<BbtEntry> entries = Awkward();
  const BlockTable t = TableOf(entries);
  ASSERT_EQ(t.size(), entries.size());
  size_t i = 0;
  for (const BbtEntry e : t) {
    ASSERT_TRUE(Same(e, entries[i])) << "entry " << i;
    EXPECT_TRUE(Same(t[i], entries[i])) << "entry " << i;
    const std::optional<BbtEntry> found = t.Find(entries[i].bid);
    ASSERT_TRUE(found.has_value()) << "entry " << i;
    EXPECT_TRUE(Same(*found, entries[i])) << "entry " << i;
    ++i;
  }
  EXPECT_EQ(i, entries.size());
}

TEST(BlockTable, BidsItDoesNotHoldAreNotFound) {
  const BlockTable t = TableOf(Awkward());
  for (const Bid missing : {Bid{0}, Bid{2}, Bid{6}, Bid{4 + 4 * 200}, Bid{0xFFFFFFFFFFFFFFF4ull}, ~Bid{0}}) {
    EXPECT_FALSE(t.Find(missing).has_value()) << missing;
  }
  EXPECT_FALSE(BlockTable().Find(4).has_value());
}

TEST(BlockTable, EntriesOutOfOrderAreSortedAndFound) {
  // A damaged tree can list a page's keys above its parent's next key.
  std::vector<BbtEntry> entries = Awkward();
  std::reverse(entries.begin() + 50, entries.end());
  std::swap(entries[3], entries[120]);
  const BlockTable t = TableOf(entries);
  std::vector<BbtEntry> sorted = Awkward();
  ASSERT_EQ(t.size(), sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_TRUE(Same(t[i], sorted[i])) << "entry " << i;
    ASSERT_TRUE(t.Find(sorted[i].bid).has_value());
    EXPECT_TRUE(Same(*t.Find(sorted[i].bid), sorted[i]));
  }
}

}  // namespace
}  // namespace pstformat
