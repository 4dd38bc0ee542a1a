// Table context (TC): rows of property bags with a fixed column set. Each row
// is a fixed-size record (row id first, then 8/4/2/1-byte cells, then a
// bitmap of which cells exist); the rows live in the heap while small and in
// a sub-node once larger than a heap allocation.
#pragma once

#include <string>
#include <vector>

#include "tools/pst_writer/ltp/heap.h"
#include "tools/pst_writer/ltp/node_parts.h"
#include "tools/pst_writer/ltp/property.h"

namespace pstw {

struct TableColumn {
  uint32_t tag = 0;     // property id << 16 | type
  uint16_t offset = 0;  // of the cell in the row
  uint8_t size = 0;     // cell bytes (4 for variable-size values: their HNID)
  uint8_t bit = 0;      // the cell's bit in the existence bitmap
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

// Lays out columns for `tags` (the row id and row version are added).
Table MakeTable(std::vector<uint32_t> tags);

// Writes the table. Throws kIo.
NodeParts WriteTableContext(NdbWriter& w, const Table& table, LocalNids& nids);

// Reads a table from its data blocks. Empty error on success; the row index
// and the row matrix are checked against each other.
std::string ReadTableContext(const std::vector<Bytes>& blocks, const SubnodeReader& subnodes, Table& table);

}  // namespace pstw
