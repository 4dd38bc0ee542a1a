// Data trees: a stream's blocks under XBLOCKs and an XXBLOCK, written whole
// (WriteDataTree), as the bytes arrive (DataTreeBuilder) or changed in place
// (DataTreeEditor). Declared with the writer in ndb_writer.h.
#include "pstformat/ndb/ndb_writer.h"

#include <algorithm>

#include "pstformat/ndb/errors.h"

namespace pstformat {

namespace {
// An XBLOCK (level 1) or XXBLOCK (level 2) over `kids`, holding `total` bytes
// below it.
Bytes XBlock(uint8_t level, const std::vector<Bid>& kids, uint64_t total) {
  if (total > 0xFFFFFFFFull) ThrowBadInput("a value larger than 4 GiB cannot be stored");
  Bytes b{kBtypeXBlock, level};
  Append16(b, static_cast<uint32_t>(kids.size()));
  Append32(b, static_cast<uint32_t>(total));
  for (Bid k : kids) Append64(b, k);
  return b;
}

// Groups `children` (bids with the byte counts below them) under XBLOCKs, and
// those under one XXBLOCK when more than one XBLOCK is needed.
Bid BuildXTree(NdbWriter& w, const std::vector<std::pair<Bid, uint64_t>>& leaves) {
  if (leaves.empty()) return 0;
  if (leaves.size() == 1) return leaves[0].first;
  auto writeLevel = [&w](const std::vector<std::pair<Bid, uint64_t>>& kids, uint8_t level) {
    std::vector<std::pair<Bid, uint64_t>> parents;
    for (size_t i = 0; i < kids.size(); i += kMaxXBlockEntries) {
      const size_t n = std::min<size_t>(kMaxXBlockEntries, kids.size() - i);
      std::vector<Bid> bids;
      uint64_t total = 0;
      for (size_t k = 0; k < n; ++k) {
        bids.push_back(kids[i + k].first);
        total += kids[i + k].second;
      }
      const Bytes b = XBlock(level, bids, total);
      parents.push_back({OrThrow(w.WriteBlock(b.data(), b.size(), true)), total});
    }
    return parents;
  };
  auto x = writeLevel(leaves, 1);
  if (x.size() == 1) return x[0].first;
  auto xx = writeLevel(x, 2);
  if (xx.size() != 1) ThrowBadInput("a value is too large for a data tree");
  return xx[0].first;
}
}  // namespace

Result<Bid> NdbWriter::WriteDataTree(std::vector<Bytes> blocks) {
  return Guard([&] {
    std::vector<std::pair<Bid, uint64_t>> leaves;
    leaves.reserve(blocks.size());
    for (Bytes& b : blocks) {
      const uint64_t size = b.size();
      leaves.push_back({TakeBlockOrThrow(b, false), size});
    }
    return BuildXTree(*this, leaves);
  });
}

Status DataTreeBuilder::Append(const uint8_t* data, size_t size) {
  return Guard([&] {
    total_ += size;
    while (size > 0) {
      // A block recorded takes the buffer with it: the next one is sized
      // at once for what this call brings, rather than grown piece by piece
      // or taken whole for a small value.
      if (pending_.empty()) pending_.reserve(std::min<size_t>(size, kMaxBlockData));
      size_t take = std::min<size_t>(size, kMaxBlockData - pending_.size());
      pending_.insert(pending_.end(), data, data + take);
      data += take;
      size -= take;
      if (pending_.size() == kMaxBlockData) {
        leaves_.push_back(writer_.TakeBlockOrThrow(pending_, false));
        pending_.clear();
      }
    }
  });
}

Result<Bid> DataTreeBuilder::Finish() {
  return Guard([&] {
    if (!pending_.empty()) leaves_.push_back(writer_.TakeBlockOrThrow(pending_, false));
    pending_.clear();
    std::vector<std::pair<Bid, uint64_t>> leaves;
    uint64_t left = total_;
    for (Bid b : leaves_) {
      uint64_t n = std::min<uint64_t>(left, kMaxBlockData);
      leaves.push_back({b, n});
      left -= n;
    }
    return BuildXTree(writer_, leaves);
  });
}

namespace {
// An XBLOCK's or XXBLOCK's children, checked for the expected level.
std::vector<Bid> XBlockKids(const Bytes& b, uint8_t level, Bid bid) {
  if (b.size() < 8 || b[0] != kBtypeXBlock || b[1] != level) ThrowDamaged("bad data-tree block " + Hex(bid));
  const uint32_t count = Get16(b.data() + 2);
  if (count == 0 || 8 + 8ull * count > b.size()) ThrowDamaged("data-tree block " + Hex(bid) + " has a bad size");
  std::vector<Bid> kids(count);
  for (uint32_t i = 0; i < count; ++i) kids[i] = Get64(b.data() + 8 + 8 * i);
  return kids;
}

}  // namespace

void DataTreeEditor::OpenOrThrow(Bid root) {
  groups_.clear();
  changed_.clear();
  count_ = 0;
  total_ = 0;
  if (root == 0) return;
  if (!(root & kBidInternal)) {
    BbtEntry e;
    if (!w_.LookupBlockOrThrow(root, e)) ThrowDamaged("block " + Hex(root) + " is not in the block B-tree");
    Group g;
    g.count = 1;
    g.total = e.cb;
    g.kids = {root};
    g.loaded = true;
    groups_.push_back(std::move(g));
  } else {
    const Bytes b = w_.ReadBlockOrThrow(root);
    const uint8_t level = b.size() >= 2 ? b[1] : 0;
    if (level == 1) {
      Group g;
      g.xblock = root;
      g.kids = XBlockKids(b, 1, root);
      g.count = g.kids.size();
      g.total = Get32(b.data() + 4);
      g.loaded = true;
      groups_.push_back(std::move(g));
    } else {
      // Only the XBLOCKs' sizes are kept; their entries are read again when
      // one of them changes.
      for (Bid x : XBlockKids(b, 2, root)) {
        const Bytes xb = w_.ReadBlockOrThrow(x);
        Group g;
        g.xblock = x;
        g.count = XBlockKids(xb, 1, x).size();
        g.total = Get32(xb.data() + 4);
        groups_.push_back(std::move(g));
      }
    }
  }
  for (const auto& g : groups_) {
    count_ += g.count;
    total_ += g.total;
  }
}

void DataTreeEditor::Locate(size_t i, size_t& group, size_t& offset) const {
  for (group = 0; group < groups_.size(); ++group) {
    if (i < groups_[group].count) {
      offset = i;
      return;
    }
    i -= groups_[group].count;
  }
  ThrowInternal("data block " + std::to_string(i) + " is beyond the tree");
}

std::vector<Bid>& DataTreeEditor::Kids(Group& g) {
  if (!g.loaded) {
    g.kids = XBlockKids(w_.ReadBlockOrThrow(g.xblock), 1, g.xblock);
    g.loaded = true;
  }
  return g.kids;
}

uint32_t DataTreeEditor::OldSize(size_t i) {
  size_t g = 0, k = 0;
  Locate(i, g, k);
  BbtEntry e;
  const Bid bid = Kids(groups_[g])[k];
  if (!w_.LookupBlockOrThrow(bid, e)) ThrowDamaged("block " + Hex(bid) + " is not in the block B-tree");
  return e.cb;
}

Bytes DataTreeEditor::LeafOrThrow(size_t i) {
  auto it = changed_.find(i);
  if (it != changed_.end()) return it->second.bid ? w_.ReadBlockOrThrow(it->second.bid) : it->second.data;
  size_t g = 0, k = 0;
  Locate(i, g, k);
  return w_.ReadBlockOrThrow(Kids(groups_[g])[k]);
}

void DataTreeEditor::SetOrThrow(size_t i, Bytes data, bool final) {
  if (data.size() > kMaxBlockData || i > count_) ThrowInternal("bad data block for a data tree");
  uint32_t oldSize = 0;
  if (i == count_) {
    if (groups_.empty() || groups_.back().count == kMaxXBlockEntries) {
      Group g;
      g.loaded = true;
      groups_.push_back(std::move(g));
    }
    ++groups_.back().count;
    ++count_;
  } else {
    auto it = changed_.find(i);
    if (it == changed_.end()) {
      oldSize = OldSize(i);
    } else {
      oldSize = it->second.size;
      if (it->second.bid) w_.ReleaseOrThrow(it->second.bid);  // written in this run and no longer used
    }
  }
  size_t g = 0, k = 0;
  Locate(i, g, k);
  Group& group = groups_[g];
  group.dirty = true;
  group.total = group.total - oldSize + data.size();
  total_ = total_ - oldSize + data.size();
  Slot& slot = changed_[i];
  slot.size = static_cast<uint32_t>(data.size());
  slot.bid = 0;
  if (final) {
    slot.bid = w_.TakeBlockOrThrow(data, false);
    slot.data = Bytes();
  } else {
    slot.data = std::move(data);
  }
}

Bid DataTreeEditor::FinishOrThrow() {
  if (count_ == 0) return 0;
  std::vector<Bid> tops;
  size_t first = 0;
  for (auto& g : groups_) {
    if (!g.dirty && g.xblock) {
      w_.AddRefOrThrow(g.xblock);
      tops.push_back(g.xblock);
      first += g.count;
      continue;
    }
    std::vector<Bid> kids;
    if (g.xblock || g.loaded) kids = Kids(g);
    kids.resize(g.count, 0);
    for (size_t k = 0; k < g.count; ++k) {
      auto it = changed_.find(first + k);
      if (it == changed_.end()) {
        w_.AddRefOrThrow(kids[k]);
        continue;
      }
      Slot& s = it->second;
      if (!s.bid) s.bid = w_.TakeBlockOrThrow(s.data, false);
      kids[k] = s.bid;
      s.data = Bytes();
    }
    first += g.count;
    // A tree of one data block needs no XBLOCK.
    if (groups_.size() == 1 && kids.size() == 1) return kids[0];
    const Bytes b = XBlock(1, kids, g.total);
    tops.push_back(w_.WriteBlockOrThrow(b.data(), b.size(), true));
  }
  changed_.clear();
  if (tops.size() == 1) return tops[0];
  if (tops.size() > kMaxXBlockEntries) ThrowBadInput("a value is too large for a data tree");
  const Bytes xx = XBlock(2, tops, total_);
  return w_.WriteBlockOrThrow(xx.data(), xx.size(), true);
}

// The public calls: each answers with what its body gives or the PstError it
// raised, so that nothing is thrown across the layer.
Status DataTreeEditor::Open(Bid root) {
  return Guard([&] { OpenOrThrow(root); });
}
Result<Bytes> DataTreeEditor::Leaf(size_t i) {
  return Guard([&] { return LeafOrThrow(i); });
}
Status DataTreeEditor::Set(size_t i, Bytes data, bool final) {
  return Guard([&] { SetOrThrow(i, std::move(data), final); });
}
Result<Bid> DataTreeEditor::Finish() {
  return Guard([&] { return FinishOrThrow(); });
}

}  // namespace pstformat
