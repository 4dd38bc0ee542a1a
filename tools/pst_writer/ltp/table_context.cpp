/*
 * Lays out, writes and reads table contexts. MakeTable fixes the column geometry: offsets grouped
 * by cell size, the existence bits and the four group ends. WriteTableContext encodes each row
 * into a fixed-size record by that geometry, indexes row ids to row positions in a BTH, and puts
 * the row matrix in one heap allocation or a sub-node. It then stores the table header as the
 * heap's user root. ReadTableContext parses the same header, checks the columns, the index and the
 * matrix against one another, and only then decodes the cells into rows.
 */
#include "tools/pst_writer/ltp/table_context.h"

#include <algorithm>
#include <set>

#include "tools/pst_writer/ltp/property_context.h"
#include "tools/pst_writer/ndb/errors.h"

namespace pstw {

namespace {
// A type with no fixed size gets a 4-byte cell, which holds the HNID of its data.
uint8_t CellSize(uint16_t type) {
  uint32_t f = FixedSize(type);
  return static_cast<uint8_t>(f == 0 ? 4 : f);
}
}  // namespace

Table MakeTable(std::vector<uint32_t> tags) {
  // The row id and row version are taken out here and put back at offsets 0 and 4 with bits 0 and
  // 1; sort and unique also drop repeated tags.
  tags.erase(std::remove_if(tags.begin(), tags.end(), [](uint32_t t) { return t == kTagRowId || t == kTagRowVersion; }),
             tags.end());
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  Table t;
  std::vector<TableColumn> cols{{kTagRowId, 0, 4, 0}, {kTagRowVersion, 4, 4, 1}};
  uint16_t off = 8;
  uint8_t bit = 2;
  // 8-byte cells, then 4-byte ones, keep every cell naturally aligned.
  for (uint8_t size : {uint8_t{8}, uint8_t{4}, uint8_t{2}, uint8_t{1}}) {
    for (uint32_t tag : tags) {
      if (CellSize(static_cast<uint16_t>(tag & 0xFFFF)) != size) continue;
      cols.push_back({tag, off, size, bit++});
      off = static_cast<uint16_t>(off + size);
    }
    if (size == 4) t.ends[0] = off;
    if (size == 2) t.ends[1] = off;
    if (size == 1) t.ends[2] = off;
  }
  t.ends[3] = static_cast<uint16_t>(off + (cols.size() + 7) / 8);
  // Only the order changes for the header; each column's offset and bit stay as laid out.
  std::sort(cols.begin(), cols.end(), [](const TableColumn& a, const TableColumn& b) { return a.tag < b.tag; });
  t.columns = std::move(cols);
  return t;
}

NodeParts WriteTableContext(NdbWriter& w, const Table& table, LocalNids& nids) {
  NodeParts parts;
  HeapBuilder heap(kClientSigTc);
  const uint16_t rowSize = table.rowSize();
  // The existence bitmap follows the 1-byte cells.
  const size_t bitmapAt = table.ends[2];
  Bytes matrix;
  matrix.reserve(table.rows.size() * rowSize);
  std::vector<BthRecord> index;
  uint32_t rowIndex = 0;
  for (const auto& row : table.rows) {
    Bytes r(rowSize, 0);
    for (const auto& c : table.columns) {
      const uint16_t id = static_cast<uint16_t>(c.tag >> 16), type = static_cast<uint16_t>(c.tag & 0xFFFF);
      bool present = false;
      if (c.tag == kTagRowId) {
        Put32(r.data() + c.offset, row.id);
        present = true;
      } else {
        auto it = row.values.find(id);
        // A value is used only when its type equals the column's; otherwise its cell stays zero
        // and its bit stays clear.
        if (it != row.values.end() && it->second.type == type) {
          present = true;
          if (IsVariable(type)) {
            // The cell gets the 4-byte reference StoreValue returns; parts is passed so that a
            // value placed in a sub-node is recorded with this node.
            Put32(r.data() + c.offset, StoreValue(w, heap, it->second, nids, parts));
          } else {
            // Fixed data is copied up to the cell size; shorter data leaves the rest of the cell
            // zero.
            for (size_t i = 0; i < c.size && i < it->second.data.size(); ++i) r[c.offset + i] = it->second.data[i];
          }
        }
      }
      // Bits run from the high bit of each byte: bit 2 sets 0x20 in the first bitmap byte.
      if (present) r[bitmapAt + c.bit / 8] |= static_cast<uint8_t>(0x80u >> (c.bit % 8));
    }
    matrix.insert(matrix.end(), r.begin(), r.end());
    BthRecord rec;
    // Key is the row id, data the row's position in the matrix; BuildBth sorts the records by key.
    Append32(rec.key, row.id);
    Append32(rec.data, rowIndex++);
    index.push_back(std::move(rec));
  }
  Hid rowIndexHid = BuildBth(heap, 4, 4, std::move(index));
  uint32_t hnidRows = 0;
  // A matrix that fits one heap allocation stays in the heap; a larger one becomes a sub-node data
  // tree.
  if (!matrix.empty() && matrix.size() <= kMaxHeapAlloc) {
    hnidRows = heap.Allocate(matrix);
  } else if (!matrix.empty()) {
    // Rows never straddle blocks: each block holds a whole number of rows.
    size_t perBlock = kMaxBlockData / rowSize;
    std::vector<Bytes> blocks;
    for (size_t i = 0; i < matrix.size(); i += perBlock * rowSize) {
      size_t n = std::min(perBlock * rowSize, matrix.size() - i);
      blocks.emplace_back(matrix.begin() + static_cast<long>(i), matrix.begin() + static_cast<long>(i + n));
    }
    Nid nid = nids.Next();
    parts.subs.push_back({nid, w.WriteDataTree(blocks), 0});
    // The sub-node's nid stands in the header where a heap id would; the reader tells them apart
    // with IsHid.
    hnidRows = nid;
  }
  // Header layout, matched by ReadTableContext: signature, column count, the four ends at offset
  // 2, the row index hid at 10, the rows' HNID at 14, four zero bytes at 18, then 8 bytes per
  // column from offset 22.
  Bytes info{kClientSigTc, static_cast<uint8_t>(table.columns.size())};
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
  // Allocated last, after the index and any in-heap matrix, and made the user root the reader
  // starts from.
  heap.SetUserRoot(heap.Allocate(info));
  parts.data = w.WriteDataTree(heap.Build());
  return parts;
}

std::string ReadTableContext(const std::vector<Bytes>& blocks, const SubnodeReader& subnodes, Table& table) {
  HeapReader heap;
  std::string err = heap.Open(blocks);
  if (!err.empty()) return err;
  if (heap.clientSig() != kClientSigTc) return "heap is not a table context";
  Bytes info;
  if (!heap.Get(heap.userRoot(), info) || info.size() < 22 || info[0] != kClientSigTc) return "bad table header";
  size_t cols = info[1];
  // Example: 5 columns need exactly 22 + 40 = 62 bytes.
  if (info.size() != 22 + 8 * cols) return "table header size does not match its column count";
  table = Table{};
  for (int i = 0; i < 4; ++i) table.ends[i] = Get16(info.data() + 2 + 2 * i);
  if (!(table.ends[0] <= table.ends[1] && table.ends[1] <= table.ends[2] && table.ends[2] <= table.ends[3])) {
    return "table cell groups out of order";
  }
  if (table.ends[3] - table.ends[2] < static_cast<int>((cols + 7) / 8)) return "table existence bitmap too small";
  std::set<uint8_t> bits;
  for (size_t i = 0; i < cols; ++i) {
    const uint8_t* c = info.data() + 22 + 8 * i;
    TableColumn col{Get32(c), Get16(c + 4), c[6], c[7]};
    uint16_t type = static_cast<uint16_t>(col.tag & 0xFFFF);
    // Some writers give a 4-byte value an 8-byte cell; only too small a cell
    // is unreadable.
    bool sizeOk = IsVariable(type) ? col.size == 4 : col.size >= FixedSize(type);
    // A cell must also end before the bitmap, at ends[2].
    if (!sizeOk || col.offset + col.size > table.ends[2]) {
      return "table column " + Hex(col.tag) + " has a bad cell (" + std::to_string(col.size) + " bytes at " +
             std::to_string(col.offset) + ", cells end at " + std::to_string(table.ends[2]) + ")";
    }
    // Each bit must be unique and inside the bitmap bytes between ends[2] and ends[3].
    if (!bits.insert(col.bit).second || col.bit >= 8u * (table.ends[3] - table.ends[2])) {
      return "table column " + Hex(col.tag) + " has a bad existence bit";
    }
    table.columns.push_back(col);
  }
  uint8_t ks = 0, ds = 0;
  std::vector<BthRecord> index;
  err = ReadBth(heap, Get32(info.data() + 10), ks, ds, index);
  if (!err.empty()) return err;
  // Keys are 4-byte row ids; positions may be 4 or 2 bytes.
  if (ks != 4 || (ds != 4 && ds != 2)) return "table row index has a bad record size";
  uint32_t hnidRows = Get32(info.data() + 14);
  std::vector<Bytes> matrixBlocks;
  if (hnidRows != 0) {
    Bytes all;
    // A heap id means one in-heap matrix; anything else is read as a sub-node's blocks.
    if (IsHid(hnidRows)) {
      if (!heap.Get(hnidRows, all)) return "table rows refer to a missing allocation";
      matrixBlocks.push_back(std::move(all));
    } else if (!subnodes || !subnodes(hnidRows, matrixBlocks)) {
      return "table rows refer to a missing sub-node";
    }
  }
  const uint16_t rowSize = table.rowSize();
  std::vector<const uint8_t*> rowPtrs;
  // Rows never straddle blocks; a block may end in unused bytes.
  for (size_t bi = 0; bi < matrixBlocks.size(); ++bi) {
    const Bytes& b = matrixBlocks[bi];
    if (rowSize == 0) return "table rows have no size";
    // Only a single in-heap matrix must be an exact multiple of the row size; sub-node blocks may
    // carry trailing bytes, which the loop below ignores.
    if (matrixBlocks.size() == 1 && IsHid(hnidRows) && b.size() % rowSize != 0) {
      return "table row matrix is not a whole number of rows";
    }
    for (size_t off = 0; off + rowSize <= b.size(); off += rowSize) rowPtrs.push_back(b.data() + off);
  }
  if (index.size() != rowPtrs.size()) return "table row index and row matrix disagree on the row count";
  std::vector<bool> seen(rowPtrs.size(), false);
  for (const auto& rec : index) {
    uint32_t at = ds == 4 ? Get32(rec.data.data()) : Get16(rec.data.data());
    // With the counts equal and no position seen twice, every row is indexed exactly once.
    if (at >= rowPtrs.size() || seen[at]) return "table row index points to a bad row";
    seen[at] = true;
    // The first 4 bytes of each row must repeat the row id its index key gives.
    if (Get32(rowPtrs[at]) != Get32(rec.key.data())) return "table row id differs from its index entry";
  }
  for (const uint8_t* r : rowPtrs) {
    TableRow row;
    row.id = Get32(r);
    for (const auto& c : table.columns) {
      if (!(r[table.ends[2] + c.bit / 8] & (0x80u >> (c.bit % 8)))) continue;
      uint16_t id = static_cast<uint16_t>(c.tag >> 16), type = static_cast<uint16_t>(c.tag & 0xFFFF);
      // The row id is kept in row.id, not in values; the row version, when its bit is set, does go
      // into values.
      if (c.tag == kTagRowId) continue;
      PropValue v;
      v.type = type;
      if (IsVariable(type)) {
        if (!LoadValue(heap, subnodes, Get32(r + c.offset), v.data)) {
          return "table cell " + Hex(c.tag) + " refers to missing data";
        }
      } else {
        // Only FixedSize bytes are copied, so a cell wider than its type yields just the value's
        // own bytes.
        v.data.assign(r + c.offset, r + c.offset + FixedSize(type));
      }
      row.values[id] = std::move(v);
    }
    table.rows.push_back(std::move(row));
  }
  return {};
}

}  // namespace pstw
