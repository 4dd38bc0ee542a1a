// Table context (TC): rows of property bags with a fixed column set. Each row
// is a fixed-size record (row id first, then 8/4/2/1-byte cells, then a
// bitmap of which cells exist); the rows live in the heap while small and in
// a sub-node once larger than a heap allocation.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pstformat/ltp/heap.h"
#include "pstformat/ltp/node_parts.h"
#include "pstformat/ltp/property.h"
#include "pstformat/ltp/read_value.h"
#include "pstformat/ltp/subnode_values.h"

namespace pstformat {

struct TableColumn {
  uint32_t tag = 0;     // property id << 16 | type
  uint16_t offset = 0;  // of the cell in the row
  uint8_t size = 0;     // cell bytes (4 for variable-size values: their HNID)
  uint8_t bit = 0;      // the cell's bit in the existence bitmap
  bool operator==(const TableColumn&) const = default;
};

constexpr uint32_t kTagRowId = 0x67F20003;
constexpr uint32_t kTagRowVersion = 0x67F30003;

struct TableRow {
  uint32_t id = 0;
  PropertyBag values;
};

struct Table {
  std::vector<TableColumn> columns;  // sorted by tag
  uint16_t ends[4] = {};             // end of 8/4-byte cells, 2-byte, 1-byte, bitmap (= row size)
  std::vector<TableRow> rows;
  uint16_t rowSize() const { return ends[3]; }
};

// Lays out columns for `tags` (the row id and row version are added);
// kBadInput for a tag of a type the format does not define.
Result<Table> MakeTable(std::vector<uint32_t> tags);

// Writes the table. Fails with kIo.
Result<NodeParts> WriteTableContext(NdbWriter& w, const Table& table, LocalNids& nids);

// A row whose values stay in a bag kept elsewhere (a message's recipient or
// attachment): written as a TableRow holding those values would be, without
// a copy of them.
struct TableRowRef {
  uint32_t id = 0;
  const PropertyBag* values = nullptr;
  // The row's value of property `id`, or null; null: the bag's own value.
  const PropValue* (*find)(const PropertyBag& values, uint16_t id) = nullptr;

  // The row's value of `property`, or null.
  const PropValue* Find(uint16_t property) const;
};

// A row encoded ahead of its turn, on any thread, for one table layout: its
// bytes with the fixed-size cells and the bitmap in place, and its
// variable-size cells, which go to the table's heap in their turn, by
// property and cell offset in column order.
struct PreparedRow {
  Bytes bytes;
  uint16_t idOffset = 0;  // of the row id's cell
  std::vector<std::pair<uint16_t, uint16_t>> variable;
};

// Encodes `row` (its id left for later) as a table of `layout` holds it.
PreparedRow PrepareRow(const Table& layout, const TableRowRef& row);

// Writes a table with the columns of `layout` (its own rows are not
// written) and `rows`. Fails with kIo.
Result<NodeParts> WriteTableContext(NdbWriter& w, const Table& layout, const std::vector<TableRowRef>& rows,
                                    LocalNids& nids);

// Reads a table from its data blocks (kDamaged when damaged); the row index
// and the row matrix are checked against each other.
Status ReadTableContext(const std::vector<Bytes>& blocks, const SubnodeReader& subnodes, Table& table);

// The table's header (TCINFO) into `table`'s cell groups and columns (in
// the header's order); kDamaged when it is damaged.
Status ParseTableInfo(const Bytes& info, Table& table);

struct TcReadOptions {
  // Columns of types the format does not define are left out rather than
  // failing the table.
  bool skipUndefinedTypes = false;
};

// Reads a table context cell by cell.
class TableReader {
 public:
  // Reads the header and the row index of the table in `heap`, which must
  // outlive the reader; kDamaged when they are damaged.
  Status Open(const HeapReader& heap, const TcReadOptions& options = {});
  // The columns and cell groups; no rows.
  const Table& layout() const { return layout_; }
  // Rows, as the row index lists them.
  size_t rowCount() const { return index_.count(); }
  // Every row in the row matrix's order, its cells in the order of their
  // existence bits, `present` as the bit says. A variable-size cell whose
  // bit is clear keeps the value its row references where that reads, else
  // none. The matrix and the row index are checked against each other.
  // `ids` (optional) gets each row's id.
  Status ReadRows(const SubnodeValues& values, std::vector<ReadPropList>& rows,
                       std::vector<uint32_t>* ids = nullptr) const;
  // Every row's id and its cell of property `id` (of whatever type the
  // column has), in the row matrix's order, loading no other column's
  // values. A cell the table has no column for, whose bit is clear or
  // whose value does not load is not present. The matrix and the row index
  // are checked as ReadRows checks them.
  Status ReadColumn(const SubnodeValues& values, uint16_t id, std::vector<uint32_t>& ids, ReadPropList& cells) const;

 private:
  // The row matrix's blocks and where each row starts in them, checked
  // against the row index.
  Status RowMatrix(const SubnodeValues& values, std::vector<Bytes>& blocks, std::vector<const uint8_t*>& rowPtrs) const;
  const HeapReader* heap_ = nullptr;
  Table layout_;
  std::vector<TableColumn> byBit_;
  BthRecords index_;
  uint32_t hnidRows_ = 0;
};

// Adds rows to a table in place: each row goes to the end of the row matrix,
// its values to the heap's last blocks, its id to the row index, so a table
// of any size changes by a few blocks (its last matrix block, the heap
// blocks that grow, the row index's rightmost nodes and the data trees'
// XBLOCKs above them). Memory holds the blocks being changed and eight bytes
// per added row.
class TableAppender {
 public:
  explicit TableAppender(NdbWriter& w);
  ~TableAppender();
  // Opens the table stored in `data` and `sub`. False, having changed
  // nothing, when its layout does not allow appending rows with ids from
  // `firstNewId` on in place (a row index of other record sizes, matrix
  // blocks of unequal rows, present ids not below it): the caller then
  // rewrites the table whole. Fails with kDamaged when the table is damaged.
  Result<bool> Open(Bid data, Bid sub, uint32_t firstNewId);
  // Starts a new table with the columns of `layout` and no rows. Fails with
  // kIo.
  Status Create(const Table& layout);
  uint32_t rowCount() const { return rowCount_; }
  const std::vector<TableColumn>& columns() const { return layout_.columns; }
  // Appends a row; ids must rise (kInternal otherwise). Fails with kIo.
  Status Add(const TableRow& row);
  // The same for a row whose values stay where they are.
  Status Add(const TableRowRef& row);
  // Whether the table's columns and cells are those of `layout`.
  bool HasLayout(const Table& layout);
  // The same for a row prepared for this table's layout (HasLayout); its
  // variable-size values are taken from `row`. The table comes out as Add
  // would have made it.
  Status Add(const TableRowRef& row, const PreparedRow& prepared);
  // Writes what changed and returns the node's new data and sub-node tree
  // roots, each holding a reference of its own: SetNode with them releases
  // the old ones. Fails with kIo, kDamaged on a damaged row index.
  Result<std::pair<Bid, Bid>> Finish();

 private:
  bool OpenOrThrow(Bid data, Bid sub, uint32_t firstNewId);
  void CreateOrThrow(const Table& layout);
  template <typename Find>
  void AddOrThrow(uint32_t id, const Find& find);
  template <typename Encode>
  void AddEncodedOrThrow(uint32_t id, const Encode& encode);
  std::pair<Bid, Bid> FinishOrThrow();
  void FlushTail();
  NdbWriter& w_;
  std::unique_ptr<HeapEditor> heap_;
  Table layout_;  // columns only
  const Table* sameLayout_ = nullptr;  // the layout HasLayout found last
  Hid infoHid_ = 0;
  Bytes info_;
  Hid rowIndex_ = 0;
  uint32_t hnidRows_ = 0;
  Bid oldSub_ = 0;
  std::vector<SubnodeEntry> subs_;  // the node's sub-nodes before
  NodeParts added_;                 // sub-nodes of added large values
  LocalNids nids_;
  bool heapRows_ = true;  // the row matrix is (still) a heap allocation
  Bytes heapMatrix_;
  std::unique_ptr<DataTreeEditor> matrix_;
  Bytes tail_;  // rows of the last, partial matrix block
  size_t tailIndex_ = 0;
  Bytes records_;  // row index records to add: id, row number
  uint32_t rowCount_ = 0;
  uint32_t lastId_ = 0;
  bool haveId_ = false;
  Bid createdRoot_ = 0;  // the empty table Create() wrote
};

}  // namespace pstformat
