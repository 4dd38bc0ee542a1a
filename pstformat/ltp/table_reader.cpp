// Reading table contexts.
#include <algorithm>
#include <set>

#include "pstformat/ltp/table_context.h"
#include "pstformat/ltp/value_loader.h"

namespace pstformat {

// The header is a 22-byte fixed part (signature, column count, the four group ends from byte 2,
// the row index's HID at byte 10, the row matrix's HNID at byte 14) followed by an 8-byte
// descriptor per column: tag, offset, size, bit. For example, 3 columns need exactly 46 bytes.
Status ParseTableInfo(const Bytes& info, Table& table) {
  if (info.size() < 22 || info[0] != kClientSigTc) return Damaged("bad table header");
  size_t cols = info[1];
  if (info.size() != 22 + 8 * cols) return Damaged("table header size does not match its column count");
  table = Table{};
  for (int i = 0; i < 4; ++i) table.ends[i] = Get16(info.data() + 2 + 2 * i);
  // The group ends may be equal (an empty group) but never decrease.
  if (!(table.ends[0] <= table.ends[1] && table.ends[1] <= table.ends[2] && table.ends[2] <= table.ends[3])) {
    return Damaged("table cell groups out of order");
  }
  // The bitmap needs a bit per column, rounded up to whole bytes: 9 columns need 2 bytes.
  if (table.ends[3] - table.ends[2] < static_cast<int>((cols + 7) / 8)) return Damaged("table existence bitmap too small");
  std::set<uint8_t> bits;
  for (size_t i = 0; i < cols; ++i) {
    const uint8_t* c = info.data() + 22 + 8 * i;
    TableColumn col{Get32(c), Get16(c + 4), c[6], c[7]};
    uint16_t type = static_cast<uint16_t>(col.tag & 0xFFFF);
    // Some writers give a 4-byte value an 8-byte cell; only too small a cell
    // is unreadable.
    bool sizeOk = IsVariable(type) ? col.size == 4 : col.size >= FixedSize(type);
    // A cell must end before the bitmap starts, at ends[2].
    if (!sizeOk || col.offset + col.size > table.ends[2]) {
      return Damaged("table column " + Hex(col.tag) + " has a bad cell (" + std::to_string(col.size) + " bytes at " +
             std::to_string(col.offset) + ", cells end at " + std::to_string(table.ends[2]) + ")");
    }
    // Bits must be unique and fall inside the bitmap: a 2-byte bitmap allows bits 0 to 15.
    if (!bits.insert(col.bit).second || col.bit >= 8u * (table.ends[3] - table.ends[2])) {
      return Damaged("table column " + Hex(col.tag) + " has a bad existence bit");
    }
    table.columns.push_back(col);
  }
  return {};
}

// The heap pointer is kept before any check, so later calls read from `heap`. The row index is the
// BTH whose HID sits at header byte 10. The row matrix's HNID sits at byte 14.
Status TableReader::Open(const HeapReader& heap, const TcReadOptions& options) {
  heap_ = &heap;
  if (heap.clientSig() != kClientSigTc) return Damaged("heap is not a table context");
  Bytes info;
  if (!heap.Get(heap.userRoot(), info)) return Damaged("bad table header");
  Status err = ParseTableInfo(info, layout_);
  if (!err) return err;
  // byBit_ holds only the columns of defined types; layout_ keeps them all.
  byBit_.clear();
  for (const auto& c : layout_.columns) {
    const uint16_t type = static_cast<uint16_t>(c.tag);
    if (IsDefinedType(type)) {
      byBit_.push_back(c);
    } else if (!options.skipUndefinedTypes) {
      return Damaged("table column " + Hex(c.tag) + " has a type the format does not define");
    }
  }
  // Cells are listed in the order of their existence bits, as libpff lists them.
  std::stable_sort(byBit_.begin(), byBit_.end(),
                   [](const TableColumn& a, const TableColumn& b) { return a.bit < b.bit; });
  err = ReadBth(heap, Get32(info.data() + 10), index_);
  if (!err) return err;
  // Each row index record maps a 4-byte row id to a 4- or 2-byte row number in the matrix.
  if (index_.keySize != 4 || (index_.dataSize != 4 && index_.dataSize != 2)) {
    return Damaged("table row index has a bad record size");
  }
  hnidRows_ = Get32(info.data() + 14);
  return {};
}

// An HNID of 0 gives no blocks and no rows, so the row index must then be empty. A HID names a
// single heap allocation; any other value is a sub-node, read as its data blocks.
Status TableReader::RowMatrix(const SubnodeValues& values, std::vector<Bytes>& blocks,
                              std::vector<const uint8_t*>& rowPtrs) const {
  const HeapReader& heap = *heap_;
  blocks.clear();
  rowPtrs.clear();
  if (hnidRows_ != 0) {
    if (IsHid(hnidRows_)) {
      Bytes all;
      if (!heap.Get(hnidRows_, all)) return Damaged("table rows refer to a missing allocation");
      blocks.push_back(std::move(all));
    } else {
      const Result<bool> found = values.ReadBlocks(hnidRows_, blocks);
      if (!found) return found.error();
      if (!*found) return Damaged("table rows refer to a missing sub-node");
    }
  }
  const uint16_t rowSize = layout_.rowSize();
  // Rows never straddle blocks; a block may end in unused bytes.
  for (const Bytes& b : blocks) {
    // The row size is checked only when there are blocks, so an empty table with a zero row size
    // passes.
    if (rowSize == 0) return Damaged("table rows have no size");
    // Only a heap-held matrix must be an exact multiple of the row size; sub-node blocks may end
    // in spare bytes. For example, 20-byte rows in an 8176-byte block give 408 rows and 16 unused
    // bytes.
    if (blocks.size() == 1 && IsHid(hnidRows_) && b.size() % rowSize != 0) {
      return Damaged("table row matrix is not a whole number of rows");
    }
    for (size_t off = 0; off + rowSize <= b.size(); off += rowSize) rowPtrs.push_back(b.data() + off);
  }
  // With equal counts, distinct in-range row numbers make the index and the matrix a one-to-one
  // match. Each row's first 4 bytes must also equal its key.
  if (index_.count() != rowPtrs.size()) return Damaged("table row index and row matrix disagree on the row count");
  std::vector<bool> seen(rowPtrs.size(), false);
  for (size_t i = 0; i < index_.count(); ++i) {
    const uint32_t at = index_.dataSize == 4 ? Get32(index_.data(i)) : Get16(index_.data(i));
    if (at >= rowPtrs.size() || seen[at]) return Damaged("table row index points to a bad row");
    seen[at] = true;
    if (Get32(rowPtrs[at]) != Get32(index_.key(i))) return Damaged("table row id differs from its index entry");
  }
  return {};
}

Status TableReader::ReadRows(const SubnodeValues& values, std::vector<ReadPropList>& rows,
                                  std::vector<uint32_t>* ids) const {
  rows.clear();
  if (ids != nullptr) ids->clear();
  const HeapReader& heap = *heap_;
  std::vector<Bytes> matrixBlocks;
  std::vector<const uint8_t*> rowPtrs;
  if (Status err = RowMatrix(values, matrixBlocks, rowPtrs); !err) return err;
  ValueLoader loader(heap, values);
  rows.reserve(rowPtrs.size());
  for (const uint8_t* row : rowPtrs) {
    // The existence bitmap starts right after the 1-byte cells, at ends[2].
    const uint8_t* bitmap = row + layout_.ends[2];
    ReadPropList cells;
    cells.reserve(byBit_.size());
    for (const auto& c : byBit_) {
      ReadProp p;
      p.id = static_cast<uint16_t>(c.tag >> 16);
      p.type = static_cast<uint16_t>(c.tag);
      // Bits run from the most significant bit of each byte: bit 10 is mask 0x20 of byte 1.
      p.present = (bitmap[c.bit / 8] & (0x80 >> (c.bit % 8))) != 0;
      const uint8_t* v = row + c.offset;
      if (!IsVariable(p.type)) {
        // Only the type's size is copied, so an 8-byte cell holding a 4-byte value yields its
        // first 4 bytes.
        p.data.assign(v, v + FixedSize(p.type));
      } else {
        // One loader serves the whole table, so its bounds on repeated references span all rows. A
        // failing value fails the read only if its bit is set; otherwise it is cleared and reading
        // goes on.
        Status err = loader.Load(Get32(v), p.data);
        if (!err) {
          if (p.present) return err.Within("table cell " + Hex(c.tag) + ": ");
          p.data.clear();
        }
      }
      cells.push_back(std::move(p));
    }
    rows.push_back(std::move(cells));
    if (ids != nullptr) ids->push_back(Get32(row));
  }
  return {};
}

// The column is the first in bit order with that property id, whatever its type. Ids are collected
// even when no column matches; cells then stay default, not present.
Status TableReader::ReadColumn(const SubnodeValues& values, uint16_t id, std::vector<uint32_t>& ids,
                               ReadPropList& cells) const {
  ids.clear();
  cells.clear();
  std::vector<Bytes> matrixBlocks;
  std::vector<const uint8_t*> rowPtrs;
  if (Status err = RowMatrix(values, matrixBlocks, rowPtrs); !err) return err;
  const auto column = std::find_if(byBit_.begin(), byBit_.end(),
                                   [id](const TableColumn& c) { return static_cast<uint16_t>(c.tag >> 16) == id; });
  ValueLoader loader(*heap_, values);
  ids.reserve(rowPtrs.size());
  cells.resize(rowPtrs.size());
  for (size_t r = 0; r < rowPtrs.size(); ++r) {
    const uint8_t* row = rowPtrs[r];
    ids.push_back(Get32(row));
    if (column == byBit_.end()) continue;
    ReadProp& p = cells[r];
    p.id = id;
    p.type = static_cast<uint16_t>(column->tag);
    p.present = (row[layout_.ends[2] + column->bit / 8] & (0x80 >> (column->bit % 8))) != 0;
    if (!p.present) continue;
    const uint8_t* v = row + column->offset;
    if (!IsVariable(p.type)) {
      p.data.assign(v, v + FixedSize(p.type));
    } else if (!loader.Load(Get32(v), p.data)) {
      p.present = false;
      p.data.clear();
    }
  }
  return {};
}

// Default options apply, so a column of an undefined type fails the read.
Status ReadTableContext(const std::vector<Bytes>& blocks, const SubnodeReader& subnodes, Table& table) {
  HeapReader heap;
  Status err = heap.Open(blocks);
  if (!err) return err;
  TableReader reader;
  err = reader.Open(heap);
  if (!err) return err;
  std::vector<ReadPropList> rows;
  std::vector<uint32_t> ids;
  err = reader.ReadRows(FunctionSubnodeValues(subnodes), rows, &ids);
  if (!err) return err;
  // Columns and group ends come from the reader; rows are appended below.
  table = reader.layout();
  for (size_t r = 0; r < rows.size(); ++r) {
    TableRow row;
    row.id = ids[r];
    for (const auto& p : rows[r]) {
      // Absent cells are dropped. The row id cell is dropped too because it travels as row.id; the
      // row version stays among the values.
      if (!p.present || PropTag(p.id, p.type) == kTagRowId) continue;
      PropValue v;
      v.type = p.type;
      v.data.assign(p.data.begin(), p.data.end());
      row.values[p.id] = std::move(v);
    }
    table.rows.push_back(std::move(row));
  }
  return {};
}

}  // namespace pstformat
