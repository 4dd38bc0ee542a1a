// The block B-tree's leaf entries held in memory, packed: an open archive
// keeps one entry for every block it holds (several per message), so the
// table, not the messages, decides what a large file costs to keep open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "pstformat/ndb/format.h"

namespace pstformat {

struct BbtEntry {
  Bid bid = 0;
  uint64_t ib = 0;
  uint16_t cb = 0;    // data bytes in the block (without trailer and padding)
  uint16_t cRef = 0;  // references to it, plus one
};

// Entries in runs of up to 64 that share their first bid: each entry keeps
// its bid as a 16-bit step from it, its place in the file in 64-byte units
// (32 bits, up to 256 GiB) and its size and count as they are, 10 bytes in
// all against 24. A place that is not on a 64-byte boundary or lies beyond
// that (only in a damaged or foreign file) is kept whole beside the runs, so
// every entry reads back exactly as it went in.
class BlockTable {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = BbtEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = BbtEntry;

    Iterator(const BlockTable* table, size_t index, size_t run) : table_(table), index_(index), run_(run) {}
    BbtEntry operator*() const { return table_->At(index_, run_); }
    Iterator& operator++();
    bool operator==(const Iterator& other) const { return index_ == other.index_; }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const BlockTable* table_;
    size_t index_;
    size_t run_;
  };

  void clear();
  // Entries are added in key order, as the B-tree walk finds them; one out
  // of order (a damaged tree) is taken too, and Finish sorts them all.
  void Add(const BbtEntry& e);
  // Sorts when needed and gives back the room the adding left spare.
  void Finish();

  size_t size() const { return cb_.size(); }
  bool empty() const { return cb_.empty(); }
  BbtEntry operator[](size_t index) const;
  // The entry with this bid (as given: flags included), or none.
  std::optional<BbtEntry> Find(Bid bid) const;
  Iterator begin() const { return {this, 0, 0}; }
  Iterator end() const { return {this, size(), 0}; }

 private:
  static constexpr size_t kRunLength = 64;
  static constexpr uint32_t kIbUnit = 64;
  static constexpr uint32_t kWideIb = 0xFFFFFFFFu;

  BbtEntry At(size_t index, size_t run) const;
  size_t RunOf(size_t index) const;
  uint64_t WideIb(size_t index) const;

  std::vector<Bid> runBid_;         // the first bid of each run
  std::vector<uint32_t> runStart_;  // the index of each run's first entry
  std::vector<uint16_t> bidStep_;   // bid - its run's first bid
  std::vector<uint32_t> ibUnits_;   // ib / kIbUnit, or kWideIb
  std::vector<uint16_t> cb_;
  std::vector<uint16_t> cRef_;
  // Places kept whole, by entry index (ascending).
  std::vector<std::pair<size_t, uint64_t>> wideIb_;
  bool sorted_ = true;
};

}  // namespace pstformat
