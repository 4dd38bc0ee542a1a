/*
 * Finds a message's recipient table and attachment table among its sub-nodes and reads them
 * through a StoreReader, and lists a folder's associated message ids. Both message tables go
 * through ReadPartTable, so their large values are looked up through the table's own sub-nodes and
 * then the message's. ReadAssociatedIds prefers the folder's associated contents table and falls
 * back to the node B-tree's children; either way it returns the ids sorted.
 */
#include "pstformat/messaging/message_parts_reader.h"

#include <algorithm>
#include <utility>

#include "pstformat/ltp/table_context.h"

namespace pstformat {
namespace {

// The property that names an attachment's or associated message's node in
// its table's rows.
constexpr uint16_t kRowNodeId = kTagRowId >> 16;

// A table kept in a sub-node of a message: its rows, read through its own
// sub-nodes and then the message's; `subs` is left holding both.
Result<std::vector<ReadPropList>> ReadPartTable(const StoreReader& store, const NodeRef& table,
                                                const std::vector<NodeRef>& messageSubs,
                                                std::vector<NodeRef>& subs) {
  // A failure to read the table's own sub-node tree ends the read before `subs` is touched.
  Result<std::vector<NodeRef>> own = store.ReadSubnodes(table.sub);
  if (!own) return own.error();
  subs = std::move(own).value();
  subs.insert(subs.end(), messageSubs.begin(), messageSubs.end());
  return store.ReadTable(table, subs);
}

}  // namespace

// Only the first sub-node with the recipient table's id is read. A table with no rows still gives
// true; `out` is changed only on true.
Result<bool> ReadRecipientTable(const StoreReader& store, const std::vector<NodeRef>& messageSubs,
                                RecipientTable& out) {
  for (const auto& s : messageSubs) {
    if (s.nid != kNidRecipientTable) continue;
    std::vector<NodeRef> subs;
    Result<std::vector<ReadPropList>> rows = ReadPartTable(store, s, messageSubs, subs);
    if (!rows) return rows.error();
    out.node = s;
    out.rows = std::move(rows).value();
    out.subs = std::move(subs);
    return true;
  }
  return false;
}

// Every sub-node with the attachment table's id adds its ids. `columns` ends up with the tags of
// the last such table that has a row.
Result<std::vector<Nid>> ReadAttachmentIds(const StoreReader& store, const std::vector<NodeRef>& messageSubs,
                                           std::vector<uint32_t>* columns) {
  std::vector<Nid> ids;
  for (const auto& s : messageSubs) {
    if (s.nid != kNidAttachmentTable) continue;
    std::vector<NodeRef> subs;
    const Result<std::vector<ReadPropList>> rows = ReadPartTable(store, s, messageSubs, subs);
    if (!rows) return rows.error();
    // Every row has a cell for every column, with a value or not.
    if (columns != nullptr && !rows->empty()) {
      columns->clear();
      for (const auto& cell : rows->front()) columns->push_back(PropTag(cell.id, cell.type));
    }
    for (const auto& row : *rows) {
      for (const auto& cell : row) {
        // A row adds an id only if its row-id cell is present and exactly 4 bytes long, so `ids`
        // can be shorter than the table.
        if (cell.id == kRowNodeId && cell.present && cell.data.size() == 4) ids.push_back(Get32(cell.data.data()));
      }
    }
  }
  return ids;
}

Result<std::vector<Nid>> ReadAssociatedIds(const StoreReader& store, Nid folder) {
  std::vector<Nid> ids;
  NodeRef table;
  // The associated contents table shares the folder's index: for a folder with index N, the
  // table's node id is N with the table's node type.
  if (store.FindNode(MakeNid(kNidTypeAssocContentsTable, NidIndex(folder)), table)) {
    const Result<std::vector<NodeRef>> subs = store.ReadSubnodes(table.sub);
    if (!subs) return subs.error();
    const Result<std::vector<ReadPropList>> rows = store.ReadTable(table, *subs);
    if (!rows) return rows.error();
    for (const auto& row : *rows) {
      for (const auto& cell : row) {
        // Any 4-byte cell under the row-id property is taken as a message id.
        if (cell.id == kRowNodeId && cell.data.size() == 4) ids.push_back(Get32(cell.data.data()));
      }
    }
  } else {
    // Without that table, the folder's associated message nodes come from the node B-tree.
    ids = store.Children(folder, kNidTypeAssocMessage);
  }
  // Sorting puts both sources in node id order, so the table's row order is not kept.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace pstformat
