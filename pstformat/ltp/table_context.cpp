/*
 * Lays out, writes and extends table contexts. A table context is a heap holding a header, a
 * B-tree-on-heap row index from row id to row number, and a row matrix. MakeTable turns column
 * tags into a layout of cell offsets and existence bits. WriteTableOrThrow encodes every row with
 * EncodeRowWith, builds the index, and places the matrix in the heap or, when it is too large, in
 * a sub-node. It then writes the header as the heap's user root. TableAppender extends a written
 * table in a fixed order: Create or Open, then Add with strictly rising ids, then Finish, which
 * returns the new heap and sub-node tree roots.
 */
#include "pstformat/ltp/table_context.h"

#include <algorithm>
#include <set>

#include "pstformat/ltp/property_context.h"
#include "pstformat/ndb/errors.h"

namespace pstformat {

namespace {
// Variable-size types take a 4-byte cell holding their HNID.
uint8_t CellSize(uint16_t type) {
  uint32_t f = FixedSize(type);
  return static_cast<uint8_t>(f == 0 ? 4 : f);
}
}  // namespace

Result<Table> MakeTable(std::vector<uint32_t> tags) {
  // The row id and row version are removed here because they are always laid out first, at offsets
  // 0 and 4 with bits 0 and 1. Sorting and unique then merge any tag given twice into a single
  // column.
  tags.erase(std::remove_if(tags.begin(), tags.end(), [](uint32_t t) { return t == kTagRowId || t == kTagRowVersion; }),
             tags.end());
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  for (uint32_t tag : tags) {
    Status defined = RequireDefinedType(static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag));
    if (!defined.ok()) return defined;
  }
  Table t;
  std::vector<TableColumn> cols{{kTagRowId, 0, 4, 0}, {kTagRowVersion, 4, 4, 1}};
  uint16_t off = 8;
  uint8_t bit = 2;
  // 8-byte cells, then 4-byte ones, keep every cell naturally aligned.
  for (uint8_t size : {uint8_t{8}, uint8_t{4}, uint8_t{2}, uint8_t{1}}) {
    // Variable-size columns join the 4-byte pass through CellSize.
    for (uint32_t tag : tags) {
      if (CellSize(static_cast<uint16_t>(tag & 0xFFFF)) != size) continue;
      cols.push_back({tag, off, size, bit++});
      off = static_cast<uint16_t>(off + size);
    }
    // Example: an Int32 and a Boolean column. The Int32 goes at 8, so ends[0] = 12. There are no
    // 2-byte cells, so ends[1] = 12. The Boolean goes at 12, so ends[2] = 13. Four columns need
    // one bitmap byte, so ends[3] = 14.
    if (size == 4) t.ends[0] = off;
    if (size == 2) t.ends[1] = off;
    if (size == 1) t.ends[2] = off;
  }
  // The existence bitmap takes one bit per column, rounded up to whole bytes, after the 1-byte
  // cells.
  t.ends[3] = static_cast<uint16_t>(off + (cols.size() + 7) / 8);
  // Offsets were assigned by cell size, but the column list is kept in tag order.
  std::sort(cols.begin(), cols.end(), [](const TableColumn& a, const TableColumn& b) { return a.tag < b.tag; });
  t.columns = std::move(cols);
  return t;
}

namespace {

// Takes a row being encoded at `start` back off `out` unless marked done.
struct RowUndo {
  Bytes& out;
  size_t start;
  bool done = false;
  // If encoding leaves by an exception before `done` is set, unwinding trims the partial row away.
  ~RowUndo() {
    if (!done) out.resize(start);
  }
};

// Appends one row of the row matrix to `out`; `find(id)` gives the row's
// value of a property, or null; `store(id, value, offset)` gives a
// variable-size value's cell.
template <typename Find, typename Store>
void EncodeRowWith(const Table& table, uint32_t rowId, const Find& find, const Store& store, Bytes& out) {
  // The bitmap begins where the 1-byte cells end. The row starts zero-filled, so absent cells and
  // their bits read as 0.
  const size_t bitmapAt = table.ends[2];
  const size_t start = out.size();
  out.resize(start + table.rowSize(), 0);
  // A value that cannot be stored leaves `out` as it was.
  RowUndo undo{out, start};
  for (const auto& c : table.columns) {
    const uint16_t id = static_cast<uint16_t>(c.tag >> 16), type = static_cast<uint16_t>(c.tag & 0xFFFF);
    bool present = false;
    if (c.tag == kTagRowId) {
      Put32(out.data() + start + c.offset, rowId);
      present = true;
    } else if (const PropValue* v = find(id); v != nullptr && v->type == type) {
      present = true;
      if (IsVariable(type)) {
        const uint32_t cell = store(id, *v, c.offset);
        Put32(out.data() + start + c.offset, cell);
      } else {
        // Copies at most the cell size and no more than the value holds; a shorter value leaves
        // the remaining cell bytes zero.
        for (size_t i = 0; i < c.size && i < v->data.size(); ++i) out[start + c.offset + i] = v->data[i];
      }
    }
    // Bits run from the high bit: bit 0 is 0x80 of the first byte, and bit 10 is 0x20 of the
    // second.
    if (present) out[start + bitmapAt + c.bit / 8] |= static_cast<uint8_t>(0x80u >> (c.bit % 8));
  }
  undo.done = true;
}

// Variable-size values are stored through StoreValue as their cells are reached. A failure throws,
// and RowUndo then removes the row.
template <typename Find>
void EncodeRow(NdbWriter& w, HeapSink& heap, const Table& table, uint32_t rowId, const Find& find, LocalNids& nids,
               NodeParts& parts, Bytes& out) {
  EncodeRowWith(
      table, rowId, find,
      [&](uint16_t, const PropValue& v, uint16_t) { return OrThrow(StoreValue(w, heap, v, nids, parts)); }, out);
}

// The returned pointer points into `values` and lives only as long as it does.
const PropValue* FindIn(const PropertyBag& values, uint16_t id) {
  auto it = values.find(id);
  return it == values.end() ? nullptr : &it->second;
}

// `rowAt(i)` gives row i's id and a function that finds its values.
template <typename RowAt>
NodeParts WriteTableOrThrow(NdbWriter& w, const Table& table, size_t rowCount, const RowAt& rowAt, LocalNids& nids) {
  // Rows are encoded in call order into one matrix while the index gathers (id, row number) pairs.
  // Strictly rising ids let the index be built as already sorted; otherwise its records are handed
  // to BuildBth to order.
  NodeParts parts;
  HeapBuilder heap(kClientSigTc);
  const uint16_t rowSize = table.rowSize();
  Bytes matrix;
  matrix.reserve(rowCount * rowSize);
  // The row index, row id then row number, laid end to end; rows listed
  // in id order (as they usually are) need no sorting.
  Bytes index;
  index.reserve(rowCount * 8);
  bool ascending = true;
  for (uint32_t rowIndex = 0; rowIndex < rowCount; ++rowIndex) {
    const auto [id, find] = rowAt(rowIndex);
    EncodeRow(w, heap, table, id, find, nids, parts, matrix);
    // This compares with the previous row's id, found 8 bytes from the index end; an equal id also
    // counts as not ascending.
    if (rowIndex > 0 && id <= Get32(index.data() + index.size() - 8)) ascending = false;
    Append32(index, id);
    Append32(index, rowIndex);
  }
  Hid rowIndexHid = 0;
  if (ascending) {
    rowIndexHid = OrThrow(BuildSortedBth(heap, 4, 4, index));
  } else {
    std::vector<BthRecord> records(rowCount);
    for (size_t i = 0; i < records.size(); ++i) {
      records[i].key.assign(index.begin() + static_cast<std::ptrdiff_t>(8 * i),
                            index.begin() + static_cast<std::ptrdiff_t>(8 * i + 4));
      records[i].data.assign(index.begin() + static_cast<std::ptrdiff_t>(8 * i + 4),
                             index.begin() + static_cast<std::ptrdiff_t>(8 * i + 8));
    }
    rowIndexHid = OrThrow(BuildBth(heap, 4, 4, std::move(records)));
  }
  uint32_t hnidRows = 0;
  // A table with no rows gets HNID 0. A matrix up to kMaxHeapAlloc becomes one heap allocation; a
  // larger one goes to a new sub-node.
  if (!matrix.empty() && matrix.size() <= kMaxHeapAlloc) {
    hnidRows = OrThrow(heap.Allocate(matrix));
  } else if (!matrix.empty()) {
    // Rows never straddle blocks: each block holds a whole number of rows.
    size_t perBlock = kMaxBlockData / rowSize;
    std::vector<Bytes> blocks;
    for (size_t i = 0; i < matrix.size(); i += perBlock * rowSize) {
      size_t n = std::min(perBlock * rowSize, matrix.size() - i);
      blocks.emplace_back(matrix.begin() + static_cast<long>(i), matrix.begin() + static_cast<long>(i + n));
    }
    Nid nid = nids.Next();
    parts.subs.push_back({nid, OrThrow(w.WriteDataTree(std::move(blocks))), 0});
    hnidRows = nid;
  }
  // The header is the signature byte, a column count byte, the four 16-bit ends, the row index HID
  // at byte 10, the rows HNID at 14 and a zero 4-byte field at 18, then 8 bytes per column (tag,
  // offset, size, bit): 22 + 8n bytes in all.
  Bytes info;
  info.reserve(22 + 8 * table.columns.size());
  info.push_back(kClientSigTc);
  info.push_back(static_cast<uint8_t>(table.columns.size()));
  for (uint16_t e : table.ends) Append16(info, e);
  Append32(info, rowIndexHid);
  Append32(info, hnidRows);
  Append32(info, 0);
  for (const auto& c : table.columns) {
    Append32(info, c.tag);
    Append16(info, c.offset);
    info.push_back(c.size);
    info.push_back(c.bit);
  }
  // The header is allocated last and becomes the user root; the built heap is written as the
  // node's data tree.
  heap.SetUserRoot(OrThrow(heap.Allocate(info)));
  parts.data = OrThrow(w.WriteDataTree(heap.Build()));
  return parts;
}

}  // namespace

// Uses the row's own lookup when it has one, else searches its bag.
const PropValue* TableRowRef::Find(uint16_t property) const { return (find ? find : FindIn)(*values, property); }

// Guard turns anything thrown while writing into the returned error.
Result<NodeParts> WriteTableContext(NdbWriter& w, const Table& table, LocalNids& nids) {
  return Guard([&]() {
    return WriteTableOrThrow(
        w, table, table.rows.size(),
        [&table](size_t i) {
          const PropertyBag& values = table.rows[i].values;
          return std::pair(table.rows[i].id, [&values](uint16_t id) { return FindIn(values, id); });
        },
        nids);
  });
}

// Rows are laid out by `layout`, whose own rows are not used.
Result<NodeParts> WriteTableContext(NdbWriter& w, const Table& layout, const std::vector<TableRowRef>& rows,
                                    LocalNids& nids) {
  return Guard([&]() {
    return WriteTableOrThrow(
        w, layout, rows.size(),
        [&rows](size_t i) {
          const TableRowRef& row = rows[i];
          return std::pair(row.id, [&row](uint16_t id) { return row.Find(id); });
        },
        nids);
  });
}

TableAppender::TableAppender(NdbWriter& w) : w_(w) {}
TableAppender::~TableAppender() = default;

// Writes an empty table with the layout's columns and opens it with firstNewId 0. The root is kept
// so Finish can release it once the edited heap replaces it.
void TableAppender::CreateOrThrow(const Table& layout) {
  Table empty = layout;
  empty.rows.clear();
  LocalNids nids;
  NodeParts parts = OrThrow(WriteTableContext(w_, empty, nids));
  createdRoot_ = parts.data;
  if (!OpenOrThrow(parts.data, 0, 0)) ThrowInternal("a new table cannot take rows");
}

// Returns false when the table is sound but not of a shape this appender extends, and throws when
// it is damaged. It reads the header, the row index's last id, the sub-node list and the matrix's
// tail, in that order.
bool TableAppender::OpenOrThrow(Bid data, Bid sub, uint32_t firstNewId) {
  heap_ = std::make_unique<HeapEditor>(w_);
  OrThrow(heap_->Open(data));
  if (heap_->clientSig() != kClientSigTc) ThrowDamaged("heap is not a table context");
  infoHid_ = heap_->userRoot();
  if (!OrThrow(heap_->Get(infoHid_, info_))) ThrowDamaged("bad table header");
  OrThrow(ParseTableInfo(info_, layout_));
  const uint32_t rowSize = layout_.rowSize();
  if (rowSize == 0 || rowSize > kMaxBlockData) return false;
  // These are the row index HID and rows HNID offsets that WriteTableOrThrow lays out.
  rowIndex_ = Get32(info_.data() + 10);
  hnidRows_ = Get32(info_.data() + 14);

  // The row index must take 4-byte ids and row numbers, and every present id
  // must lie below the new ones, so that they go at its end.
  Bytes h;
  // The B-tree-on-heap header is 8 bytes: signature, key size, data size, index levels, then the
  // root HID at byte 4.
  if (!OrThrow(heap_->Get(rowIndex_, h)) || h.size() != 8 || h[0] != kClientSigBth) ThrowDamaged("bad table row index");
  if (h[1] != 4 || h[2] != 4) return false;
  Hid at = Get32(h.data() + 4);
  if (at != 0) {
    Bytes node;
    // Descends from the root through the last entry of each index node, whose HID fills that
    // node's last 4 bytes. At the leaf, the last record's first 4 bytes hold the greatest present
    // id.
    for (int level = h[3]; level >= 0; --level) {
      // Index entries and records are both eight bytes here.
      if (!OrThrow(heap_->Get(at, node)) || node.empty() || node.size() % 8 != 0) ThrowDamaged("bad table row index node");
      if (level > 0) at = Get32(node.data() + node.size() - 4);
    }
    lastId_ = Get32(node.data() + node.size() - 8);
    haveId_ = true;
    // AppendToBth adds records only at the end, so a table whose present ids reach firstNewId
    // cannot take the new rows.
    if (lastId_ >= firstNewId) return false;
  }

  oldSub_ = sub;
  subs_ = OrThrow(w_.ReadSubnodes(sub));
  nids_ = LocalNids(subs_);
  if (hnidRows_ == 0) return true;
  if (IsHid(hnidRows_)) {
    if (!OrThrow(heap_->Get(hnidRows_, heapMatrix_))) ThrowDamaged("table rows refer to a missing allocation");
    // A heap matrix that is not a whole number of rows cannot have its row count known.
    if (heapMatrix_.size() % rowSize != 0) return false;
    rowCount_ = static_cast<uint32_t>(heapMatrix_.size() / rowSize);
    return true;
  }
  auto e = std::find_if(subs_.begin(), subs_.end(), [this](const SubnodeEntry& s) { return s.nid == hnidRows_; });
  if (e == subs_.end()) ThrowDamaged("table rows refer to a missing sub-node");
  heapRows_ = false;
  matrix_ = std::make_unique<DataTreeEditor>(w_);
  OrThrow(matrix_->Open(e->data));
  // Every block but the last must hold as many rows as fit, as this writer
  // writes them, so that the row count follows from the sizes.
  const size_t full = kMaxBlockData / rowSize * rowSize, n = matrix_->size();
  if (n == 0) return false;
  tail_ = OrThrow(matrix_->Leaf(n - 1));
  if (tail_.empty() || tail_.size() % rowSize != 0 || tail_.size() > full ||
      matrix_->total() != (n - 1) * full + tail_.size()) {
    return false;
  }
  rowCount_ = static_cast<uint32_t>(matrix_->total() / rowSize);
  tailIndex_ = n - 1;
  // A full last block is left as it is, and new rows start a fresh block at index n.
  if (tail_.size() == full) {
    tail_.clear();
    tailIndex_ = n;
  }
  return true;
}

// Writes whole blocks from the front of the tail into the matrix and keeps less than one block's
// worth in the tail for later rows.
void TableAppender::FlushTail() {
  const size_t full = kMaxBlockData / layout_.rowSize() * layout_.rowSize();
  size_t off = 0;
  while (tail_.size() - off >= full) {
    OrThrow(matrix_->Set(tailIndex_++,
                         Bytes(tail_.begin() + static_cast<long>(off), tail_.begin() + static_cast<long>(off + full)),
                         true));
    off += full;
  }
  if (off) tail_.erase(tail_.begin(), tail_.begin() + static_cast<long>(off));
}

template <typename Find>
void TableAppender::AddOrThrow(uint32_t id, const Find& find) {
  AddEncodedOrThrow(id, [&](Bytes& out) { EncodeRow(w_, *heap_, layout_, id, find, nids_, added_, out); });
}

// Each row is appended to the heap matrix or the tail, and its (id, row number) pair is queued in
// records_ for Finish to add to the index.
template <typename Encode>
void TableAppender::AddEncodedOrThrow(uint32_t id, const Encode& encode) {
  // The id check spans both Open's last present id and earlier Adds.
  if (haveId_ && id <= lastId_) ThrowInternal("table rows must be added by rising id");
  lastId_ = id;
  haveId_ = true;
  encode(heapRows_ ? heapMatrix_ : tail_);
  Append32(records_, id);
  Append32(records_, rowCount_++);
  if (heapRows_) {
    // Once the heap matrix passes kMaxHeapAlloc, all of it becomes the tail of a new data tree
    // starting at block 0. FlushTail then cuts it into full blocks.
    if (heapMatrix_.size() <= kMaxHeapAlloc) return;
    // Too large for the heap: the rows move to a sub-node.
    heapRows_ = false;
    matrix_ = std::make_unique<DataTreeEditor>(w_);
    tailIndex_ = 0;
    tail_ = std::move(heapMatrix_);
    heapMatrix_.clear();
  }
  FlushTail();
}

// Writes what Add left pending, then the index records and the header, then finishes the heap. It
// then writes a sub-node tree holding the kept entries, the matrix and any new value sub-nodes.
std::pair<Bid, Bid> TableAppender::FinishOrThrow() {
  uint32_t hnid = hnidRows_;
  Bid matrixRoot = 0;
  if (heapRows_) {
    // The rows are rewritten in place when Replace takes them; otherwise they get a new allocation
    // and the old one is freed.
    if (!heapMatrix_.empty() && (hnid == 0 || !OrThrow(heap_->Replace(hnid, heapMatrix_)))) {
      hnid = OrThrow(heap_->Allocate(heapMatrix_));
      if (hnidRows_) OrThrow(heap_->Free(hnidRows_));
    }
  } else {
    if (!tail_.empty()) OrThrow(matrix_->Set(tailIndex_, std::move(tail_), true));
    matrixRoot = OrThrow(matrix_->Finish());
    // A matrix that was in the heap, or absent, is given a new sub-node id and its old allocation
    // is freed. An existing matrix sub-node keeps its id, and its entry is updated below.
    if (hnid == 0 || IsHid(hnid)) {
      if (hnid) OrThrow(heap_->Free(hnid));
      hnid = nids_.Next();
    }
  }
  OrThrow(AppendToBth(*heap_, rowIndex_, records_).Within("table row index: "));
  // The header changes only when the rows' HNID did.
  if (hnid != hnidRows_) {
    Put32(info_.data() + 14, hnid);
    if (!OrThrow(heap_->Replace(infoHid_, info_))) ThrowInternal("table header could not be rewritten");
  }
  const Bid data = OrThrow(heap_->Finish());

  Bid sub = oldSub_;
  // With rows in the heap and no new sub-nodes, the old sub-node tree is reused and takes one more
  // reference.
  if (heapRows_ && added_.subs.empty()) {
    if (sub) OrThrow(w_.AddRef(sub));
  } else {
    // Kept sub-nodes gain the reference the old sub-node tree gives up.
    std::vector<SubnodeEntry> all;
    bool matrixListed = false;
    for (SubnodeEntry e : subs_) {
      // The matrix entry takes the new tree root instead of a reference to the old one.
      if (!heapRows_ && e.nid == hnid) {
        e.data = matrixRoot;
        matrixListed = true;
      } else if (e.data) {
        OrThrow(w_.AddRef(e.data));
      }
      if (e.sub) OrThrow(w_.AddRef(e.sub));
      all.push_back(e);
    }
    // This matrix has just moved out of the heap and has no entry yet.
    if (!heapRows_ && !matrixListed) all.push_back({hnid, matrixRoot, 0});
    all.insert(all.end(), added_.subs.begin(), added_.subs.end());
    sub = OrThrow(w_.WriteSubnodeTree(std::move(all)));
  }
  // Releases the data tree that Create wrote; the data written above supersedes it.
  if (createdRoot_) OrThrow(w_.Release(createdRoot_));
  createdRoot_ = 0;
  return {data, sub};
}

Status TableAppender::Create(const Table& layout) {
  return Guard([&] { CreateOrThrow(layout); });
}
Result<bool> TableAppender::Open(Bid data, Bid sub, uint32_t firstNewId) {
  return Guard([&] { return OpenOrThrow(data, sub, firstNewId); });
}
Status TableAppender::Add(const TableRow& row) {
  return Guard([&] { AddOrThrow(row.id, [&row](uint16_t id) { return FindIn(row.values, id); }); });
}
Status TableAppender::Add(const TableRowRef& row) {
  return Guard([&] { AddOrThrow(row.id, [&row](uint16_t id) { return row.Find(id); }); });
}
// Copies a row that PrepareRow encoded, with its fixed cells and bitmap already set, then writes
// the row id. It fills each variable-size cell by storing that value now.
Status TableAppender::Add(const TableRowRef& row, const PreparedRow& prepared) {
  return Guard([&] {
    AddEncodedOrThrow(row.id, [&](Bytes& out) {
      const size_t start = out.size();
      out.insert(out.end(), prepared.bytes.begin(), prepared.bytes.end());
      RowUndo undo{out, start};  // a value that cannot be stored leaves `out` as it was
      Put32(out.data() + start + prepared.idOffset, row.id);
      for (const auto& [id, offset] : prepared.variable) {
        const PropValue* v = row.Find(id);
        if (v == nullptr) ThrowInternal("a prepared table row names a value its row lacks");
        Put32(out.data() + start + offset, OrThrow(StoreValue(w_, *heap_, *v, nids_, added_)));
      }
      undo.done = true;
    });
  });
}

// Remembers the address of a layout that matched, so later calls with the same object skip the
// comparison.
bool TableAppender::HasLayout(const Table& layout) {
  if (sameLayout_ == &layout) return true;
  if (layout.columns != layout_.columns ||
      !std::equal(std::begin(layout.ends), std::end(layout.ends), std::begin(layout_.ends))) {
    return false;
  }
  sameLayout_ = &layout;
  return true;
}

// Encodes the row with id 0. Each variable-size value is recorded as (id, cell offset) and its
// cell is left 0, for the PreparedRow form of Add to fill.
PreparedRow PrepareRow(const Table& layout, const TableRowRef& row) {
  PreparedRow p;
  p.variable.reserve(layout.columns.size());  // one allocation, not one per doubling
  EncodeRowWith(
      layout, 0, [&row](uint16_t id) { return row.Find(id); },
      [&p](uint16_t id, const PropValue&, uint16_t offset) {
        p.variable.push_back({id, offset});
        return uint32_t{0};
      },
      p.bytes);
  for (const auto& c : layout.columns) {
    // The row id's offset is taken from the layout itself rather than assumed.
    if (c.tag == kTagRowId) p.idOffset = c.offset;
  }
  return p;
}
Result<std::pair<Bid, Bid>> TableAppender::Finish() {
  return Guard([&] { return FinishOrThrow(); });
}

}  // namespace pstformat
