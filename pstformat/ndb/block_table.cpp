/*
 * Keeps the block B-tree's leaf entries packed in parallel arrays: Add appends each entry to the
 * current run or opens a new one, Finish re-sorts the whole table if any entry came out of bid
 * order and then trims spare capacity, and Find, operator[] and Iterator rebuild a full BbtEntry
 * through At from its run's first bid plus the entry's step. runBid_ and runStart_ hold one value
 * per run, while bidStep_, ibUnits_, cb_ and cRef_ hold one value per entry at the same index.
 * wideIb_ holds the places that do not fit in 64-byte units.
 */
#include "pstformat/ndb/block_table.h"

#include <algorithm>

namespace pstformat {

BlockTable::Iterator& BlockTable::Iterator::operator++() {
  ++index_;
  // The iterator moves to the next run once its index reaches that run's first entry. Equality
  // compares indexes only, so end()'s run of 0 never matters.
  if (run_ + 1 < table_->runStart_.size() && index_ >= table_->runStart_[run_ + 1]) ++run_;
  return *this;
}

void BlockTable::clear() {
  runBid_.clear();
  runStart_.clear();
  bidStep_.clear();
  ibUnits_.clear();
  cb_.clear();
  cRef_.clear();
  wideIb_.clear();
  sorted_ = true;
}

void BlockTable::Add(const BbtEntry& e) {
  const size_t index = size();
  bool newRun = runBid_.empty();
  if (!newRun) {
    const Bid first = runBid_.back();
    const Bid last = first + bidStep_.back();
    // first + bidStep_.back() is the bid of the entry added last. An equal bid does not clear
    // sorted_, so duplicates stay in the order they were added.
    if (e.bid < last) sorted_ = false;
    // A new run opens when the step would be negative, when it would not fit in 16 bits (0x1000
    // then 0x11000 gives 0x10000), or when the run already has kRunLength entries.
    newRun = e.bid < first || e.bid - first > 0xFFFF || index - runStart_.back() >= kRunLength;
  }
  if (newRun) {
    runBid_.push_back(e.bid);
    runStart_.push_back(static_cast<uint32_t>(index));
  }
  bidStep_.push_back(static_cast<uint16_t>(e.bid - runBid_.back()));
  // An ib of 1216 is kept as 19 units, while 1220 is not a multiple of 64 and is kept whole. The
  // unit count may never equal kWideIb, so that value can only mean "kept whole".
  if (e.ib % kIbUnit == 0 && e.ib / kIbUnit < kWideIb) {
    ibUnits_.push_back(static_cast<uint32_t>(e.ib / kIbUnit));
  } else {
    ibUnits_.push_back(kWideIb);
    wideIb_.emplace_back(index, e.ib);
  }
  cb_.push_back(e.cb);
  cRef_.push_back(e.cRef);
}

void BlockTable::Finish() {
  if (!sorted_) {
    // Only a damaged tree gets here: its entries are laid out again in bid
    // order, so that look-ups by bid find them.
    std::vector<BbtEntry> all(begin(), end());
    // The stable sort keeps entries with equal bids in the order they were added.
    std::stable_sort(all.begin(), all.end(), [](const BbtEntry& a, const BbtEntry& b) { return a.bid < b.bid; });
    clear();
    for (const BbtEntry& e : all) Add(e);
  }
  runBid_.shrink_to_fit();
  runStart_.shrink_to_fit();
  bidStep_.shrink_to_fit();
  ibUnits_.shrink_to_fit();
  cb_.shrink_to_fit();
  cRef_.shrink_to_fit();
  wideIb_.shrink_to_fit();
}

size_t BlockTable::RunOf(size_t index) const {
  const auto after = std::upper_bound(runStart_.begin(), runStart_.end(), index);
  // This gives the last run starting at or below index. runStart_[0] is always 0, so any index
  // within the table finds a run.
  return static_cast<size_t>(after - runStart_.begin()) - 1;
}

uint64_t BlockTable::WideIb(size_t index) const {
  const auto it = std::lower_bound(wideIb_.begin(), wideIb_.end(), index,
                                   [](const std::pair<size_t, uint64_t>& w, size_t i) { return w.first < i; });
  // The search is not checked against the end, because At only calls it for an entry marked
  // kWideIb, and every such entry has a pair here.
  return it->second;
}

BbtEntry BlockTable::At(size_t index, size_t run) const {
  const uint32_t units = ibUnits_[index];
  return {runBid_[run] + bidStep_[index], units == kWideIb ? WideIb(index) : uint64_t{units} * kIbUnit, cb_[index],
          cRef_[index]};
}

BbtEntry BlockTable::operator[](size_t index) const { return At(index, RunOf(index)); }

std::optional<BbtEntry> BlockTable::Find(Bid bid) const {
  // The last run starting at or below the bid is the only one that can
  // hold it: runs are in bid order and each spans less than the gap to the
  // next one's first bid.
  const auto after = std::upper_bound(runBid_.begin(), runBid_.end(), bid);
  if (after == runBid_.begin()) return std::nullopt;
  const size_t run = static_cast<size_t>(after - runBid_.begin()) - 1;
  const Bid step = bid - runBid_[run];
  // A step above 16 bits cannot be stored in this run, and the next run starts beyond the bid, so
  // no entry holds it.
  if (step > 0xFFFF) return std::nullopt;
  const auto first = bidStep_.begin() + runStart_[run];
  const auto last = run + 1 < runStart_.size() ? bidStep_.begin() + runStart_[run + 1] : bidStep_.end();
  // Within a run the steps ascend once the table is sorted, so a binary search over them applies.
  const auto it = std::lower_bound(first, last, static_cast<uint16_t>(step));
  if (it == last || *it != step) return std::nullopt;
  return At(static_cast<size_t>(it - bidStep_.begin()), run);
}

}  // namespace pstformat
